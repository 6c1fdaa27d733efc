#pragma once

#include "Context/FixedSynthesisCostAllocationTracker.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/DynamicModulator.h"

#include <array>
#include <atomic>
#include <string>

namespace Calypter
{

class CommonModulatorList;
class Context;

/** A modulator slot computed once per owner (performance, program, track,
    patch) and read by every voice: it reserves its modulator's fixed
    synthesis cost before it runs, computes lane 0 into its own block each
    sub-rate block and copies it to all lanes.

    The activation and the per-block update run on the owner's sub-rate
    side: they allocate nothing, take no lock on the steady path and only
    try the sound-transition lock (the cost books' lock) otherwise, leaving
    the state as it is to retry at the next block when it is busy. Model
    changes on the edit side; the deactivations they cause run as jobs on
    the engine's edit-transaction queue. */
class DynamicCommonModulator : public DynamicModulator, public DelayedActivationBase
{
public:
    explicit DynamicCommonModulator(const std::string& name = "0");
    ~DynamicCommonModulator() override;

    // --- Sub-rate side ----------------------------------------------------------------
    /** Once per sub-rate block while the list is active. */
    void updateSubRate(const ModulationSourceData* data);
    /** Reserves the cost and activates (at once or at the next block);
        false when the budget refused it. True without doing anything while
        "Enable" is off or the cost lock is busy. */
    bool requestActivation();
    /** Commits a delayed reservation; false while the cost lock is busy. */
    bool isReadyToActivate() override;
    /** Commits the cost, builds the block and starts lane 0. */
    void activate() override;
    /** Forgets the block and gives the cost back. */
    void deactivate() override;

    const ModulatorBaseSubRateParams* getSubRateBlock(const ModulationSourceData* data) const override;
    /** The secondary record reads the held outputs (the previous block's
        lane 0) with no change; otherwise the block's output, zeros without one. */
    ValueAndDelta getValueAndDelta(const ModulationSourceData* data, int32_t outputIndex) const override;

    int32_t getBlockType() const { return blockType.load(std::memory_order_acquire); }
    float getHeldOutput(int outputIndex) const { return heldOutputs[static_cast<size_t>(outputIndex & 3)]; }
    FixedSynthesisCostAllocationTracker& getCostTracker() { return tracker; }
    const FixedSynthesisCostAllocationTracker& getCostTracker() const { return tracker; }
    /** The list the slot is in; null outside one. */
    CommonModulatorList* getOwningList() const;

protected:
    void onObjectReplaced(ModulatorBase* oldObject) override;
    void onEnableChanged() override;

private:
    Context* engineContext() const;
    const ModulationSourceData* listData() const;
    /** The activation steps of the update; true when the slot is active after them. */
    bool updateActivation(const ModulationSourceData* data);
    /** The block for the current modulator, built anew in the slot's memory. */
    ModulatorBaseSubRateParams* rebuildBlock();
    void dropBlock();
    /** Commits a reservation (the cost lock held). */
    void commitCost(Context& context);
    void runJob(const std::function<void()>& job);

    // What every block reads comes first, together.
    std::atomic<int32_t> blockType{-1};
    /** A release that found the cost lock busy, finished at the next update. */
    std::atomic<bool> releasePending{false};
    std::atomic<ModulatorBaseSubRateParams*> block{nullptr};
    std::array<float, 4> heldOutputs{};
    FixedSynthesisCostAllocationTracker tracker{"DynamicCommonModulator"};
    ModulatorBlockMemory memory;
};

} // namespace Calypter
