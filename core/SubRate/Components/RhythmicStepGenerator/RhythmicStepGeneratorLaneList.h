#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/TypeChangeAction.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/DynamicTypedObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneTypeParameterDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class RhythmicStepGeneratorLaneList;

/** One slot of a generator's value lanes: a "Type" (its own "Lane Types"
    descriptor, whose selectable types the list sets) and the typed lane
    "Object", with a "Name" that follows the type. Stored as
    ZarvProtocolMessage::RhythmicStepGeneratorLane (the one-of case is the
    type). Type changes pause the slot's sub-rate work and are undone with
    the old lane's stored data.

    Threads: edits on the editing thread; the generator reads the type and
    the typed lane on the sub-rate threads. */
class DynamicRhythmicStepGeneratorLane
    : public TypedStorableObjectBase<
          ZarvProtocolMessage::RhythmicStepGeneratorLane,
          DatabaseBoundObject<NamedDynamicTypedObject<RhythmicStepGeneratorLaneBase, int, TypeChangeAction>>>
{
public:
    using Message = ZarvProtocolMessage::RhythmicStepGeneratorLane;

    DynamicRhythmicStepGeneratorLane(RhythmicStepGeneratorLaneList* list, const std::string& name, int index,
                                     bool loopRangeOnly);
    ~DynamicRhythmicStepGeneratorLane() override;

    RhythmicStepGeneratorLaneBase* createObjectForType(int type) override;
    std::string getDefaultName() const override;
    /** Its own record in the sound library: data type 15. */
    const int32_t* getDatabaseTypes() const override;
    void onParameterChanged(ServerObject* child) override;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    int getIndex() const { return index; }
    ValueLaneTypeParameterDescriptor& getLaneTypes() { return laneTypes; }
    void setOwningList(RhythmicStepGeneratorLaneList* list) { owningList = list; }
    /** A type change is under way: the generator advances no voice. */
    bool isPausing() const { return getPauseCount() > 0; }
    /** Also counts the pause in the owning list. */
    void adjustEditDepth(int delta) override;
    /** The owning list's blocks compile their lanes again. */
    void typedObjectInstalled(RhythmicStepGeneratorLaneBase* newObject) override;

private:
    RhythmicStepGeneratorLaneList* owningList;
    const int index;
    const bool loopRangeOnly;
    ValueLaneTypeParameterDescriptor laneTypes;
};

/** The "Value Lanes" of a generator: at most six slots, at most as many of
    each type as the generator's limits allow (only types still available
    are selectable), visited in the order of their types.

    Threads: edits on the editing thread; the visiting order and the slots
    are read on the sub-rate threads. */
class RhythmicStepGeneratorLaneList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxLanes = 6;
    static constexpr int numTypes = ValueLaneTypeParameterDescriptor::numTypes;

    explicit RhythmicStepGeneratorLaneList(bool loopRangeOnly, const std::string& name = "Value Lanes");
    ~RhythmicStepGeneratorLaneList() override;

    std::string getChildStorageTypeName() const override;
    int getNumCreatableChildren(int count) const override { return maxAddableLanes(count); }
    int getMaxNumChildren() const override { return maxLanes; }
    ServerObject* createChild(int index) override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;

    /** Copies the limits (type 0 gets 16) and offers the types with a limit. */
    void setLaneTypeLimits(const std::array<int32_t, numTypes>& limits);
    /** The visiting key of every lane type (lanes of lower keys first); sorts again. */
    void setLaneOrderKeys(const std::array<int32_t, 16>& keys);
    int maxAddableLanes(int requested) const;
    void updateAvailableLaneTypes();
    void sortLaneOrder();

    DynamicRhythmicStepGeneratorLane* getSlot(int position) const;
    /** The slots as the sub-rate side reads them (a copy refreshed on every change). */
    int getCachedSlotCount() const { return cachedCount.load(std::memory_order_acquire); }
    DynamicRhythmicStepGeneratorLane* getCachedSlot(int position) const
    {
        return position >= 0 && position < getCachedSlotCount()
                   ? cachedSlots[static_cast<size_t>(position)].load(std::memory_order_acquire)
                   : nullptr;
    }
    /** The typed lanes that tick this block, in visiting order, into lanes,
        skipping slots of type Off; answers their number, or -1 (and no lane)
        while a slot pauses for a type change. One walk of the slots as the
        sub-rate side reads them. */
    int collectRunningLanes(std::array<RhythmicStepGeneratorLaneBase*, maxLanes>& lanes) const;
    /** lanes, compiled again from the slots as the sub-rate side reads
        them unless compiled at the current change count. Sub-rate side;
        lanes belongs to the calling thread's block. */
    const CompiledLanes& compiledLanes(CompiledLanes& lanes) const
    {
        const uint32_t now = changes.load(std::memory_order_acquire);
        if (lanes.listSerial != serial || lanes.changes != now)
            compileLanes(lanes, now);
        return lanes;
    }
    /** Moves the change count after a change of anything compiledLanes
        reads: the slots, their types, typed lanes and pauses, the visiting order. */
    void noteLaneChange() { changes.fetch_add(1, std::memory_order_acq_rel); }
    /** The list position visited order-th. */
    int getLaneOrder(int order) const { return laneOrder[static_cast<size_t>(order & 15)]; }
    /** A slot's pause begins (+1) or ends (-1); pauses below a slot pass through it too. */
    void addSlotPauses(int delta) { slotPauses.fetch_add(delta); }
    int getTypeCount(int type) const { return typeCounts[static_cast<size_t>(type)]; }

private:
    void refreshSlotCache();
    void compileLanes(CompiledLanes& lanes, uint32_t now) const;

    const bool loopRangeOnly;
    /** Unique to this list: a block that outlived a list made at the same
        address compiles again for the new one. */
    const uint64_t serial;
    std::array<std::atomic<DynamicRhythmicStepGeneratorLane*>, maxLanes> cachedSlots{};
    std::atomic<int> cachedCount{0};
    /** Nonzero while any slot may pause: only then are the slots asked. */
    std::atomic<int> slotPauses{0};
    std::atomic<uint32_t> changes{0};
    std::array<int32_t, numTypes> typeLimits{};
    std::array<int32_t, numTypes> typeCounts{};
    std::array<int32_t, 16> typeOrder{};
    std::array<int32_t, 16> laneOrder{};
};

inline int
RhythmicStepGeneratorLaneList::collectRunningLanes(std::array<RhythmicStepGeneratorLaneBase*, maxLanes>& lanes) const
{
    const int count = std::min(getCachedSlotCount(), maxLanes);
    // Every slot's pause is counted in the list too: without one under way,
    // no slot needs asking.
    if (slotPauses.load(std::memory_order_acquire) != 0)
        for (int i = 0; i < count; ++i)
        {
            DynamicRhythmicStepGeneratorLane* slot =
                cachedSlots[static_cast<size_t>(i)].load(std::memory_order_acquire);
            if (slot != nullptr && slot->isPausing())
                return -1;
        }
    int found = 0;
    for (int order = 0; order < count; ++order)
    {
        const int position = getLaneOrder(order);
        DynamicRhythmicStepGeneratorLane* slot =
            position >= 0 && position < count
                ? cachedSlots[static_cast<size_t>(position)].load(std::memory_order_acquire)
                : nullptr;
        if (slot == nullptr || slot->getObjectType() == 0)
            continue;
        RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject();
        if (lane != nullptr && lane->ticksThisBlock())
            lanes[static_cast<size_t>(found++)] = lane;
    }
    return found;
}

} // namespace Calypter
