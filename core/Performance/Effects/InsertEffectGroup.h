#pragma once

#include "Context/CostRecord.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Performance/Effects/InsertEffectContainerInfo.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class DynamicInsertEffect;
class ModulationSourceData;

/** "Insert Effects": the insert-effect slots of an effect rack, at most
    the limit of insert effects per rack, and within a performance at most
    its limit of effects in all. New slots are named by their index and
    told it (their default names follow); a slot added while the group is
    active is activated in the group's performance slot.

    The model side changes the slots under the context's write lock; the
    per-block step runs on the engine's sub-rate side. */
class InsertEffectGroup : public InsertEffectContainerInfo, public DynamicSizeObjectGroupBase
{
public:
    /** containerKind: trackRack or outputRack. */
    InsertEffectGroup(Context* context, int32_t containerKind);
    ~InsertEffectGroup() override;

    DynamicInsertEffect* getEffect(int index) const;

    /** The performance that owns the rack (null for none): the selectors of
        the effects follow it, and the group's slots count toward its effects. */
    void setOwner(PerformanceServices* performance);
    /** The track of a track's rack (null for none), and its performance as owner. */
    void setTrack(EffectRackTrack* track);

    /** Active in performance slot slot: every effect requests its activation. */
    void activate(int32_t slot);
    /** Every effect deactivates; the slot becomes -1. */
    void deactivate();
    int32_t getActiveSlot() const override { return activeSlot.load(std::memory_order_relaxed); }

    /** The per-block step: each effect writes its processing slot (or 255)
        into out[i]; the rest up to the per-rack limit gets 255. The
        effects' parameters are modulated with modulation (null: stored).
        Allocates nothing. */
    void updateSubRate(uint8_t* out, const ModulationSourceData* modulation = nullptr);
    /** The slots the per-block step writes: the per-rack limit, at most maxSlots. */
    static int getSlotLimit();
    /** The last per-block step found every slot an idle bypass and keeps its
        result for the slot-change count changes and limit. Sub-rate side. */
    bool isIdleAt(uint32_t changes, int limit) const { return idle.limit == limit && idle.changes == changes; }
    /** The sum of the effects' cost records. */
    CostRecord getTotalCost() const;
    /** The effects that hold or wait for a processing slot. */
    int32_t countActiveEffects() const;

    int getMaxNumChildren() const override;
    int getNumCreatableChildren(int count) const override;
    ServerObject* createChild(int index) override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;
    void onChildrenRearranged(const std::vector<int>& newOrder) override;
    /** The slots that go leave the per-block step before they are removed. */
    void removeChildEntries(int start, int count, bool destroy) override;
    Context* getContext() const override;

    /** The most slots a group holds, whatever the limits say. */
    static constexpr int maxSlots = 4;

private:
    /** updateSubRate past its idle result (out of line: the idle step saves
        no registers for it); changes is the slot-change count read first. */
    [[gnu::noinline]] void updateSlots(uint8_t* out, const ModulationSourceData* modulation, int limit,
                                       uint32_t changes);
    void renumberFrom(int index);
    /** Republishes the slots for the per-block step, without the count
        slots from skipStart on. */
    void publishSlots(int skipStart = 0, int skipCount = 0);

    std::atomic<int32_t> activeSlot{-1};
    std::array<std::atomic<DynamicInsertEffect*>, maxSlots> published{};
    std::atomic<int32_t> numPublished{0};

    /** The per-block step's result while every slot is an idle bypass:
        written out again as long as no slot changed (the slot-change count
        stays) and the limit is the same. Used by the per-block step only. */
    struct IdleResult
    {
        std::array<uint8_t, maxSlots> out{};
        uint32_t changes = 0;
        int32_t limit = -1; ///< -1: none kept
    };
    IdleResult idle;
};

} // namespace Calypter
