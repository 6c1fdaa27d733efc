#pragma once

#include "Context/FixedMixerCostAllocationTracker.h"
#include "Object/StorableServerObject.h"
#include "Object/TypeChangeAction.h"
#include "Parameter/DynamicTypedObject.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Performance/Effects/DelayedDynamicEffectEnablement.h"
#include "SoundLibrary/DatabaseObject.h"
#include "SubRate/Fx/Effect.pb.h"
#include "SubRate/Fx/EffectBase.h"

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class EffectAlgorithmBase;
class EffectSlotManager;
class InsertEffectContainerInfo;
class ModulationSourceData;
struct CostRecord;

/** One insert-effect slot of an effect rack: "Name", "Type" (the effect
    algorithm) and the effect itself as "Object". Stored as an Effect
    message: the type by its algorithm's UUID, the effect's own settings as
    data. An Effect whose type is not known here reads as the bypass but is
    kept whole and written back unchanged until the type is set or the
    effect edited.

    At run time the slot holds one of the engine's effect processing slots
    while it is active (its activation: 0 inactive, 1 waiting for a
    processing slot, 2 active, 3 deactivation pending) and, while its effect
    is switched on, the effect's fixed mixer cost (the enablement). The
    bookkeeping runs under the sound-transition lock, which the per-block
    step only tries: when busy the slot keeps its state until the next
    block. Model changes reach the run-time side as edit-transaction jobs. */
class DynamicInsertEffect
    : public DatabaseObject<StorableServerObject<ZarvProtocolMessage::Effect,
                                                 NamedDynamicTypedObject<EffectBase, int32_t, TypeChangeAction>>>,
      public DelayedActivationBase,
      private EffectBase::Listener
{
public:
    using Message = ZarvProtocolMessage::Effect;
    using Enablement = DelayedDynamicEffectEnablement<DynamicInsertEffect, FixedMixerCostAllocationTracker>;
    static constexpr uint8_t noSlot = 255;

    /** A slot of rack (not owned; it outlives the slot) with the bypass. */
    DynamicInsertEffect(const std::string& name, InsertEffectContainerInfo& rack);
    /** Deactivates first (as a job) when not inactive. */
    ~DynamicInsertEffect() override;

    // --- Model ------------------------------------------------------------------------
    Context* getContext() const override;
    /** The slot's place in its rack; the default name follows it. */
    void setDisplayIndex(int32_t index);
    int32_t getDisplayIndex() const { return displayIndex; }
    /** "Effect " and the display index + 1. */
    std::string getDefaultName() const override;
    /** The effect of the algorithm at type; a type outside the list gives the bypass. */
    EffectBase* createObjectForType(int32_t type) override;
    void typedObjectReplaced(EffectBase* oldObject) override;
    void typedObjectInstalled(EffectBase* newObject) override;
    void onParameterChanged(ServerObject* child) override;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    /** Clears texts, then the current effect appends its algorithm's names. */
    void appendAlgorithmNames(std::vector<std::string>& texts) const;
    /** Whether an Effect of a type not known here is kept for writing back. */
    bool keepsUnknownEffect() const { return keptMessage != nullptr; }
    const int32_t* getDatabaseTypes() const override;
    /** The record's additional types: cleared, then the effect's own unless
        it is the bypass. */
    void fillObjectInfo(ObjectInfo& info) override;

    // --- Run time ---------------------------------------------------------------------
    /** The rack becomes active in rackIndex (or the slot joins an active
        rack); nothing while the slot is not inactive. */
    void requestActivation(uint8_t rackIndex);
    /** Takes a processing slot when it holds none; whether it holds one. */
    bool isReadyToActivate() override;
    void activate() override;
    /** Gives back the effect's cost and the processing slot; state 0. */
    void deactivate() override;
    /** The per-block step: writes the processing slot, or 255 when not
        active. Tries the sound-transition lock; when busy only the slot is
        written and the state waits for the next block. */
    void updateSubRate(uint8_t& processorSlot, const ModulationSourceData* modulation = nullptr);
    /** The same with the lock held by the caller (lockHeld), or not taken:
        then a slot with bookkeeping due only writes its slot and waits.
        First a switch-off the full edit FIFO refused is posted again. */
    void updateSubRate(uint8_t& processorSlot, bool lockHeld, const ModulationSourceData* modulation = nullptr);
    /** A pending activation or deactivation of the slot or its enablement,
        or a configuration due: the next step needs the lock. */
    bool needsBookkeeping() const
    {
        const int32_t state = getActivationState();
        const int32_t enableState = enablement.getActivationState();
        return state == ActivationPending || state == DeactivationPending || enableState == ActivationPending
               || enableState == DeactivationPending || configure;
    }
    /** A bypass slot with nothing due needs no more of its block step than
        its processing slot (255 when not active): written into out, true.
        False (out untouched) for any other slot. */
    bool writeIdleBypass(uint8_t& out) const
    {
        if (!bypass.load(std::memory_order_relaxed) || needsBookkeeping())
            return false;
        out = isActivated() ? processorSlot.load(std::memory_order_relaxed) : noSlot;
        return true;
    }
    /** (0, 0, the mixer cost the enablement holds). */
    CostRecord getCostRecord() const;
    /** Holds or waits for a processing slot (activation state not 0). */
    bool holdsOrAwaitsSlot() const { return getActivationState() != Inactive; }
    uint8_t getProcessorSlot() const { return processorSlot.load(std::memory_order_relaxed); }
    Enablement& getEnablement() { return enablement; }

    // What the enablement asks of its slot.
    Context* getEngineContext() const;
    EffectBase* getEffect() const { return getTypedObject(); }
    int32_t getEffectMixerCost() const;
    /** A refused budget: a track's rack switches its track off ("Insufficient
        Fixed Cost For Insert Effect"), an output's rack the effect (a
        switch-off the full edit FIFO refuses: again in the next block). */
    void refuseEffectCost();

private:
    void effectSwitchChanged(EffectBase& effect) override;
    void effectEdited(EffectBase& effect) override;
    /** Runs the job through the engine's edit-transaction queue (waited
        for), or at once without one. */
    void runJob(const Job& job);
    EffectSlotManager* getSlotManager() const;
    /** The type as a position in the algorithm list; 0 outside it. */
    int32_t getObjectTypeIndex() const;
    /** Counts the slot among the active insert effects (lock held). */
    void count(EffectSlotManager& manager);

    InsertEffectContainerInfo& rack;
    /** The engine context's, fixed at construction (null without one). */
    EffectSlotManager* const slotManager;
    int32_t displayIndex = 0;
    std::atomic<uint8_t> rackIndex{noSlot};
    std::atomic<uint8_t> processorSlot{noSlot};
    bool counted = false;
    bool configure = false;
    /** The effect is the bypass (set with the effect, while the slot pauses). */
    std::atomic<bool> bypass{false};
    /** The effect's switch-off was refused by the full edit FIFO. */
    std::atomic<bool> switchOffRefused{false};
    Enablement enablement{*this};
    std::unique_ptr<Message> keptMessage;
    bool reading = false;
};

} // namespace Calypter
