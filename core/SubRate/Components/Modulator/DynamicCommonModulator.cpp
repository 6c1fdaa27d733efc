/*
 * Runs one shared modulator slot through its life: reserve the cost, commit it, build a parameter
 * block in the slot's own memory, compute lane 0 once per sub-rate block and spread it to the
 * other lanes. updateSubRate drives this and repeats steps that met a busy cost lock, guided by
 * the activation state, the tracker's state and releasePending. Readers take their values from the
 * block or, for the secondary record, from heldOutputs. Edits that stop the slot go through
 * runJob, which queues the deactivation and waits for it.
 */
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

namespace Calypter
{

namespace
{
// Lane mask for processing: a nonzero entry selects the lane, so the modulator computes lane 0
// alone.
const FourInts laneZeroOnly{-1, 0, 0, 0};
} // namespace

DynamicCommonModulator::DynamicCommonModulator(const std::string& name) : DynamicModulator(name, false)
{
    initialise(&NamedDescriptors::commonModulatorType(), 0);
}

DynamicCommonModulator::~DynamicCommonModulator()
{
    // An inactive slot may still hold cost from a release that met a busy lock, so the tracker is
    // tested as well. The job is waited for, so it ends while the members still exist.
    if (getActivationState() != Inactive || tracker.getState() != FixedCostAllocationTrackerBase::None)
        runJob([this] { deactivate(); });
    dropBlock();
}

Context* DynamicCommonModulator::engineContext() const
{
    return getContext();
}

CommonModulatorList* DynamicCommonModulator::getOwningList() const
{
    return dynamic_cast<CommonModulatorList*>(getParent());
}

const ModulationSourceData* DynamicCommonModulator::listData() const
{
    const CommonModulatorList* list = getOwningList();
    return list != nullptr ? list->getListData() : nullptr;
}

void DynamicCommonModulator::runJob(const std::function<void()>& job)
{
    if (EditTransactionFifoSet* queues = getEditResources().editTransactionFifoSet)
        queues->callAndWait(job);
    else
        job();
}

// --- Blocks ---------------------------------------------------------------------------

ModulatorBaseSubRateParams* DynamicCommonModulator::rebuildBlock()
{
    // The new block is built in the same memory, so the old one has to be destroyed first.
    dropBlock();
    ModulatorBase* modulator = getModulator();
    if (modulator == nullptr)
        return nullptr;
    const int32_t type = getStoredType();
    ModulatorBaseSubRateParams* built = modulator->createSubRateParams(memory);
    // The block is published before its type, and dropBlock clears them in the opposite order, so
    // a type other than -1 is not announced ahead of its block.
    block.store(built, std::memory_order_release);
    blockType.store(type, std::memory_order_release);
    return built;
}

void DynamicCommonModulator::dropBlock()
{
    blockType.store(-1, std::memory_order_release);
    // The exchange hands the pointer to one caller only, which makes a second call do nothing. The
    // destructor is called directly because the block lives in the slot's memory and is not freed.
    if (ModulatorBaseSubRateParams* old = block.exchange(nullptr, std::memory_order_acq_rel))
        old->~ModulatorBaseSubRateParams();
}

const ModulatorBaseSubRateParams* DynamicCommonModulator::getSubRateBlock(const ModulationSourceData*) const
{
    return block.load(std::memory_order_acquire);
}

ModulationSource::ValueAndDelta DynamicCommonModulator::getValueAndDelta(const ModulationSourceData* data,
                                                                         int32_t outputIndex) const
{
    ValueAndDelta result{};
    if (outputIndex < 0 || outputIndex >= ModulatorBaseSubRateParams::numOutputs)
        return result;
    // The held value comes with a delta of zero, since result starts zeroed and only the block's
    // branch sets one.
    if (data != nullptr && data->getValueSetSelector())
    {
        result.value = fourFloats(heldOutputs[static_cast<size_t>(outputIndex)]);
        return result;
    }
    if (const ModulatorBaseSubRateParams* current = getSubRateBlock(data))
    {
        result.value = current->outputs[static_cast<size_t>(outputIndex)].value;
        result.delta = current->outputs[static_cast<size_t>(outputIndex)].delta;
    }
    return result;
}

// --- Activation -------------------------------------------------------------------------

void DynamicCommonModulator::commitCost(Context& context)
{
    if (tracker.getState() != FixedCostAllocationTrackerBase::Committed)
        tracker.commit(context);
}

bool DynamicCommonModulator::requestActivation()
{
    if (!enable.isOn())
        return true;
    Context* context = engineContext();
    ModulatorBase* modulator = getModulator();
    if (context == nullptr || modulator == nullptr)
        return true;
    bool delayed = false;
    {
        // Returning true on a busy lock lets activateAll go on to the later slots. This slot stays
        // inactive, and updateActivation asks again.
        auto lock = lockSoundTransitions(true);
        if (!lock.owns_lock())
            return true; // Tried again at the next block.
        tracker.allocate(*context, modulator->getFixedCost(), delayed);
    }
    if (tracker.getState() == FixedCostAllocationTrackerBase::Reserved)
    {
        // A delayed reservation is committed through isReadyToActivate once the wait is over; an
        // undelayed one is committed in activate.
        if (delayed)
        {
            setFrameCounter(context->getBlockCounterSource());
            activateAfter(2);
        }
        else
            activateNow();
        return true;
    }
    // The cost was refused. Switching off the owning track is tried first, and if that succeeds
    // the slot's own enable setting is left alone.
    const ModulationSourceData* data = listData();
    if (data != nullptr && data->switchOffOwningTrack())
        return false;
    // No track to switch off: the slot switches itself off.
    if (enable.getStoredValue() != 0)
        enable.setValueAsync(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    tracker.setSwitchedOff(true);
    return false;
}

bool DynamicCommonModulator::isReadyToActivate()
{
    Context* context = engineContext();
    if (context == nullptr)
        return false;
    auto lock = lockSoundTransitions(true);
    if (!lock.owns_lock())
        return false;
    commitCost(*context);
    return true;
}

void DynamicCommonModulator::activate()
{
    if (Context* context = engineContext())
    {
        // The lock covers only the commit. If it is busy the slot starts all the same with its
        // reservation, and updateSubRate takes the activation path until the commit is made.
        auto lock = lockSoundTransitions(true);
        if (lock.owns_lock())
            commitCost(*context);
    }
    if (ModulatorBaseSubRateParams* built = rebuildBlock())
        getModulator()->startVoice(listData(), *built, 0);
    heldOutputs = {};
    tracker.setSwitchedOff(false);
}

void DynamicCommonModulator::deactivate()
{
    // The block goes first and without the lock, so readers get zeros from here on even when
    // giving back the cost has to wait.
    dropBlock();
    heldOutputs = {};
    if (Context* context = engineContext())
    {
        // On the audio thread the lock is only tried. If that fails, the cost stays held and
        // releasePending has a later update finish the release.
        auto lock = lockSoundTransitions(context->isAudioThread());
        if (lock.owns_lock())
        {
            tracker.releaseHeld(*context);
            releasePending.store(false, std::memory_order_relaxed);
        }
        else
            releasePending.store(true, std::memory_order_relaxed);
    }
    setActivationState(Inactive);
    setDeactivateAfterActivation(false);
}

// --- Per block ------------------------------------------------------------------------------

void DynamicCommonModulator::updateSubRate(const ModulationSourceData* data)
{
    if (getPauseCount() != 0)
        return;
    // An active slot with committed cost and no pending release skips the activation steps, and
    // with them the lock.
    if (getActivationState() != Active || releasePending.load(std::memory_order_relaxed)
        || tracker.getState() == FixedCostAllocationTrackerBase::Reserved)
        if (!updateActivation(data))
            return;
    ModulatorBaseSubRateParams* current = block.load(std::memory_order_acquire);
    if (getSelectorList().isEmpty())
    {
        // Nothing reads the slot: it is not computed.
        if (current != nullptr)
            current->clearOutputs();
        heldOutputs = {};
        return;
    }
    ModulatorBase* modulator = getModulator();
    // A type that no longer matches the block means the block was built for another modulator. It
    // is rebuilt and lane 0 starts afresh.
    if (getStoredType() != getBlockType() || current == nullptr)
    {
        current = modulator != nullptr ? rebuildBlock() : nullptr;
        if (current == nullptr)
            return;
        modulator->startVoice(data, *current, 0);
    }
    // Copied before processing overwrites the block: if an output goes from 0.25 to 0.5 in this
    // block, the secondary record reads 0.25 while other readers get 0.5.
    for (size_t output = 0; output < heldOutputs.size(); ++output)
        heldOutputs[output] = current->outputs[output].value[0];
    modulator->processSubRateBlock(data, *current, laneZeroOnly);
    current->spreadLaneZero();
}

bool DynamicCommonModulator::updateActivation(const ModulationSourceData* data)
{
    if (releasePending.load(std::memory_order_relaxed))
    {
        Context* context = engineContext();
        auto lock = lockSoundTransitions(true);
        if (context != nullptr && lock.owns_lock())
        {
            // A slot activated again in the meantime is using the cost, so the pending release is
            // dropped without giving anything back.
            if (getActivationState() == Inactive)
                tracker.releaseHeld(*context);
            releasePending.store(false, std::memory_order_relaxed);
        }
    }
    // An activation that met the busy lock still holds only a reservation.
    if (isActivated() && tracker.getState() == FixedCostAllocationTrackerBase::Reserved)
        if (Context* context = engineContext())
        {
            auto lock = lockSoundTransitions(true);
            if (lock.owns_lock())
                commitCost(*context);
        }
    update();
    if (getActivationState() == Inactive && enable.isOn())
    {
        if (data != nullptr && data->getOwningTrackState() == 2)
            return false;
        requestActivation();
    }
    return isActivated();
}

// --- Edit side ------------------------------------------------------------------------------

void DynamicCommonModulator::onObjectReplaced(ModulatorBase*)
{
    // The next block reserves the cost of the new type.
    runJob([this] { deactivate(); });
}

void DynamicCommonModulator::onEnableChanged()
{
    if (enable.isOn())
        return;
    runJob([this] {
        // The conditions are tested when the job runs, because the slot may have been switched on
        // again or already stopped while the job was queued.
        const CommonModulatorList* list = getOwningList();
        if (list != nullptr && list->isActive() && !enable.isOn() && getActivationState() != Inactive)
            deactivate();
    });
}

} // namespace Calypter
