/*
 * Claims the mixer cost and channel that a track's sound needs, waits while they are not to be
 * had, and gives them back. start reserves the cost and counts the data as waiting, claim commits
 * the cost and takes a channel, and giveBack undoes whatever part of this was reached, for
 * deactivate, leaveEngine and the destructor. updateSubRate drives the waiting data block by
 * block. It sets onSubRate, which makes the claiming and returning steps try the sound-transition
 * lock instead of blocking on it.
 */
#include "Performance/Voices/SoundingTrackData.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceServices.h"

#include <mutex>

namespace Calypter
{

// The owner may be null, and then the track is null with it. No rack is set, so such data reports
// no effect slots.
SoundingTrackData::SoundingTrackData(Context& context, Program& trackProgram, int startMode,
                                     SoundingDataOwner* trackOwner)
    : QftStateMachine(context, startMode), DelayedActivationBase(context.getBlockCounterSource()),
      program(&trackProgram), owner(trackOwner), track(trackOwner != nullptr ? &trackOwner->asTrack() : nullptr)
{
}

SoundingTrackData::SoundingTrackData(SoundingDataOwner& trackOwner, TrackEffectRack* rack, int startMode)
    : SoundingTrackData(trackOwner, nullptr, rack, startMode)
{
}

// The track's context is dereferenced for both bases and must not be null, while program and rack
// may be.
SoundingTrackData::SoundingTrackData(SoundingDataOwner& trackOwner, Program* trackProgram, TrackEffectRack* rack,
                                     int startMode)
    : QftStateMachine(*trackOwner.getContext(), startMode),
      DelayedActivationBase(trackOwner.getContext()->getBlockCounterSource()), program(trackProgram),
      owner(&trackOwner), track(&trackOwner.asTrack()), effectRack(rack)
{
}

SoundingTrackData::~SoundingTrackData()
{
    // Tests the three things that can be held, so data that holds nothing never takes the lock.
    // Freeing a channel notifies the owner's performance, so a non-null owner must still be alive
    // here.
    if (costTracker.getState() != FixedMixerCostAllocationTracker::None || getMixerChannel() >= 0
        || isWaitingForChannel())
        giveBack(false);
}

SoundingTrackData::SoundingTrackDataChannelValuesBase::SoundingTrackDataChannelValuesBase(SoundingDataOwner& track,
                                                                                          bool secondary)
    : SoundingTrackDataChannelValuesBase(*track.getContext(), &track, secondary)
{
}

SoundingTrackData::SoundingTrackDataChannelValuesBase::SoundingTrackDataChannelValuesBase(Context& context,
                                                                                          SoundingDataOwner* track,
                                                                                          bool secondary)
    : ChannelValues(context, secondary ? 1 : 0)
{
    // Without a prototype nothing is loaded and the values stay as the base class built them.
    const ChannelValuesPrototype* prototype = getDefaultValues();
    if (prototype == nullptr)
        return;
    // A track without channel values of its own falls back to the prototype as the source, but its
    // own receive flags still apply.
    const ChannelValuesBase* own = track != nullptr ? track->getChannelValues() : nullptr;
    initialiseFromSource(track != nullptr ? track->getReceiveFlags() : uint16_t(0x0101), *prototype,
                         own != nullptr ? *own : *prototype);
}

void SoundingTrackData::SoundingTrackDataChannelValuesBase::refreshFlags(SoundingDataOwner& track)
{
    // With no channel values to read from, the flags in force are kept.
    const ChannelValuesBase* own = track.getChannelValues();
    if (own != nullptr)
        setReceiveFlags(track.getReceiveFlags(), *own);
}

int32_t SoundingTrackData::SoundingTrackDataChannelValuesBase::getOwningTrackState() const
{
    const SoundingTrackData* data = getSoundingTrackData();
    const SoundingDataOwner* track = data != nullptr ? data->owner : nullptr;
    if (track == nullptr)
        return 0;
    // Gives 1 only when both conditions hold: data still waiting for a channel on an enabled track
    // gives 2. The 0 above stands for no track at all.
    return data->isActive() && track->isEnabled() ? 1 : 2;
}

bool SoundingTrackData::SoundingTrackDataChannelValuesBase::switchOffOwningTrack() const
{
    const SoundingTrackData* data = getSoundingTrackData();
    SoundingDataOwner* track = data != nullptr ? data->owner : nullptr;
    // False tells the caller that there was no track to switch off.
    if (track == nullptr)
        return false;
    track->switchOffForInsufficientCost();
    return true;
}

float SoundingTrackData::SoundingTrackDataChannelValuesBase::getPitchLfoFrequencyMacro() const
{
    // A null program is passed on when there is no data or the data has none, so the callee has to
    // accept null. The selector picks the primary or secondary value set.
    const SoundingTrackData* data = getSoundingTrackData();
    return Program::pitchLfoFrequencyMacroOf(data != nullptr ? data->getProgram() : nullptr, getValueSetSelector());
}

PerformanceServices* SoundingTrackData::getPerformanceServices() const
{
    return owner != nullptr ? owner->getPerformanceServices() : nullptr;
}

int32_t SoundingTrackData::getPerformanceSlotIndex() const
{
    const PerformanceServices* performance = getPerformanceServices();
    return performance != nullptr ? performance->getSlotIndex() : -1;
}

void SoundingTrackData::receiveMidiMessage(const MidiMessage&)
{
    // Overrides that do not call this must make the check themselves, after they have taken the
    // message, so that isReleased sees its effect.
    if (isActivated() && getState() == QftStateMachine::Waiting && isReleased())
        beginHold();
}

int32_t SoundingTrackData::getNumEffectSlots() const
{
    return effectRack != nullptr ? effectRack->getInsertEffects().countActiveEffects() : 0;
}

CostRecord SoundingTrackData::getResourceCost() const
{
    CostRecord record;
    // Only this field is filled in here; derived data adds its program's cost to the record.
    record.fixedMixer = costTracker.getHeldCost();
    return record;
}

int32_t SoundingTrackData::getNumPatchSlots() const
{
    // A negative slot index means no slot: patches with indices 3, -1 and 0 count as 2.
    int32_t slotted = 0;
    if (program == nullptr)
        return 0;
    for (int i = 0; i < program->getNumPatches(); ++i)
        if (program->getPatch(i).getSlotIndex() >= 0)
            ++slotted;
    return slotted;
}

bool SoundingTrackData::start(bool flag)
{
    Context& context = getQftContext();
    bool delayed = false;
    {
        // The lock is held only for the reservation, so that a refusal can be handled below
        // without it.
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        costTracker.allocate(context, fixedMixerCost, delayed);
    }
    if (costTracker.getState() != FixedMixerCostAllocationTracker::Reserved)
    {
        // Outside the lock: the switch may notify listeners.
        if (owner != nullptr)
            owner->switchOffForInsufficientCost();
        // The data has not been counted as waiting yet, so there is no channel count to undo.
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        if (AudioBusRegistry* registry = getAudioBusRegistry())
        {
            AudioBusRegistry::ChannelAllocator& channels = registry->getChannelAllocator();
            // With 2 channels free and 1 being freed, 3 waiting data use up all of them (3 >= 1 +
            // 2) and one more is asked for; with 2 waiting none is. The later test uses this same
            // value, not one read after the request.
            const int32_t free = channels.getSlotCount() - channels.getNumUsed();
            // Waiting data that already use up the free channels and those
            // being freed: end transitions for one more.
            if (channels.getPending() >= channels.getReserved() + free)
                context.freeSoundResources(1, 0, 0);
            // From here this data counts too, and only free channels help it: with 2 free, a
            // pending total of 2 adds no delay and 3 does. The flag records that the count was
            // raised, so giveBack knows to lower it.
            channels.addPending(1);
            waitingForChannel.store(true, std::memory_order_relaxed);
            if (channels.getPending() > free)
                delayed = true;
        }
        else
            delayed = true;
    }
    // Stored before either call, because activate() reads it through getStartFlag and may run at
    // once.
    startFlag = flag;
    if (delayed)
        activateAfter(2);
    else
        activateNow();
    // True means that the cost is reserved, not that the data already sounds: it may still be
    // waiting for its channel.
    return true;
}

bool SoundingTrackData::claim()
{
    Context& context = getQftContext();
    // Needs the transition lock held. The method may run many times while the data waits: a part
    // already obtained is kept, and a held channel is not taken a second time.
    costTracker.commit(context);
    if (getMixerChannel() < 0)
        if (AudioBusRegistry* registry = getAudioBusRegistry())
        {
            const int32_t channel = registry->allocateMixerChannel();
            if (channel >= 0)
            {
                // Once the flag is cleared, giveBack releases the channel and leaves the pending
                // counts alone.
                setMixerChannel(channel);
                waitingForChannel.store(false, std::memory_order_relaxed);
            }
        }
    return costTracker.getState() == FixedMixerCostAllocationTracker::Committed && getMixerChannel() >= 0;
}

bool SoundingTrackData::isReadyToActivate()
{
    std::unique_lock<std::recursive_mutex> guard(getSoundTransitionLock(), std::defer_lock);
    if (onSubRate)
    {
        // A busy lock counts as not ready; the data stays pending and is asked again in a later
        // block, so the sub-rate side does not block here.
        if (!guard.try_lock())
            return false;
    }
    else
        guard.lock();
    return claim();
}

void SoundingTrackData::activate()
{
    // Covers an activation that did not pass through a successful isReadyToActivate; with cost and
    // channel both held it is skipped.
    if (costTracker.getState() != FixedMixerCostAllocationTracker::Committed || getMixerChannel() < 0)
        isReadyToActivate();
    routingChanged();
}

void SoundingTrackData::routingChanged()
{
    if (PerformanceServices* performance = getPerformanceServices())
        performance->setRoutingChanged();
}

bool SoundingTrackData::giveBack(bool tryOnly)
{
    // Built unlocked so that the caller's choice decides between trying and waiting. Nothing is
    // changed before the lock is held.
    std::unique_lock<std::recursive_mutex> guard(getSoundTransitionLock(), std::defer_lock);
    if (tryOnly)
    {
        if (!guard.try_lock())
            return false;
    }
    else
        guard.lock();
    Context& context = getQftContext();
    AudioBusRegistry* registry = getAudioBusRegistry();
    bool routing = false;
    if (const int32_t channel = getMixerChannel(); channel >= 0)
    {
        if (registry != nullptr)
            registry->releaseMixerChannel(channel);
        // Set to -1 even without a registry, so that a second call finds no channel to release.
        setMixerChannel(-1);
        routing = true;
    }
    // Applies to data that start() counted but that never got a channel.
    if (isWaitingForChannel())
    {
        if (registry != nullptr)
        {
            registry->getChannelAllocator().lowerReserved(1);
            registry->getChannelAllocator().lowerPending(1);
        }
        waitingForChannel.store(false, std::memory_order_relaxed);
    }
    costTracker.releaseHeld(context);
    // Unlocked by hand, so that the performance is notified outside the lock. Only a channel that
    // was really held changes the routing.
    guard.unlock();
    if (routing)
        routingChanged();
    return true;
}

void SoundingTrackData::deactivate()
{
    if (!giveBack(onSubRate))
        return; // tried on the sub-rate side: again next block
    // Reached only after everything is given back, so a busy lock leaves state and holdings as
    // they were for the next try.
    setActivationState(Inactive);
    setDeactivateAfterActivation(false);
    reset();
}

void SoundingTrackData::leaveEngine()
{
    // The result can be ignored: what a busy lock leaves behind still shows in the cost tracker,
    // the channel and the waiting flag, which the destructor tests.
    giveBack(true);
    setActivationState(Inactive);
    setDeactivateAfterActivation(false);
}

void SoundingTrackData::updateSubRate()
{
    // Covers deactivate() and update() below, which may both reach the transition lock; it is
    // cleared again before advanceBlock().
    onSubRate = true;
    const int32_t transition = getState();
    const bool switchedAway = transition == QftStateMachine::Waiting || transition == QftStateMachine::Holding
                              || transition == QftStateMachine::FadingOut;
    // Data switched away before it ever sounded gives up its place in the queue. Active data is
    // left alone here and goes on through its transition.
    if (switchedAway && getActivationState() == ActivationPending)
        deactivate();
    update();
    onSubRate = false;
    advanceBlock();
}

} // namespace Calypter
