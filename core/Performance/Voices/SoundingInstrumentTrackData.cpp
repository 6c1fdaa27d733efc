/*
 * Turns the channel messages of one instrument track into the state that a program and its voice
 * allocator sound from. A message first updates inputValues, then the held keys and stored pedals,
 * then may let a waiting transition begin its hold, and last goes to the allocator. Activation
 * attaches the program before it starts the allocator; deactivation stops the allocator first,
 * then the program, and only then lets the base give its mixer channel back. Both value sets read
 * context and trackOwner while they are built, so those fields must stay declared ahead of them.
 */
#include "Performance/Voices/SoundingInstrumentTrackData.h"

#include "Context/Context.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "SubRate/Midi/MidiControllers.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

// --- Channel values ---------------------------------------------------------------------------

SoundingInstrumentTrackData::SoundingInstrumentTrackDataChannelValues::SoundingInstrumentTrackDataChannelValues(
    SoundingInstrumentTrackData& data, bool secondary)
    : SoundingTrackDataChannelValuesBase(data.getContext(), data.trackOwner, secondary), owner(data)
{
}

int32_t SoundingInstrumentTrackData::SoundingInstrumentTrackDataChannelValues::getProgramVoiceCount() const
{
    // Voices already released are left out: 5 voices of which 2 are released give 3.
    return owner.countSoundingVoices(false);
}

const PerformanceSoundServices* SoundingInstrumentTrackData::SoundingInstrumentTrackDataChannelValues::getOwner() const
{
    // Null for data outside a track. The pointer converts to its PerformanceSoundServices base
    // here, which needs the full class definition.
    return owner.getPerformanceServices();
}

const PerformanceServices*
SoundingInstrumentTrackData::SoundingInstrumentTrackDataChannelValues::getPerformanceServices() const
{
    return owner.getPerformanceServices();
}

const void* SoundingInstrumentTrackData::SoundingInstrumentTrackDataChannelValues::getModulationState() const
{
    // Hands out the field's address, not its value, so a holder sees what the program writes
    // later; the pointer is valid only as long as this data lives.
    return &owner.programBlock;
}

// --- Construction ------------------------------------------------------------------------------

SoundingInstrumentTrackData::SoundingInstrumentTrackData(SoundingDataOwner& track, std::shared_ptr<Program> program,
                                                         int startMode)
    : SoundingTrackData(track, program.get(), program != nullptr ? &program->getEffectRack() : nullptr, startMode),
      context(*track.getContext()), voiceParts(context.get<VoiceResources>()), trackOwner(&track),
      inputValues(*this, false), processingValues(*this, true), sharedProgram(std::move(program)),
      allocator(std::make_unique<TimbreVoiceAllocator>(context))
{
    // Attached last, when every member is built. The base took its raw program pointer before the
    // move into sharedProgram emptied the parameter.
    allocator->attachTrackData(*this);
}

SoundingInstrumentTrackData::SoundingInstrumentTrackData(Context& owner, Program& trackProgram, int startMode)
    : SoundingTrackData(owner, trackProgram, startMode), context(owner), voiceParts(owner.get<VoiceResources>()),
      trackOwner(nullptr), inputValues(*this, false), processingValues(*this, true),
      allocator(std::make_unique<TimbreVoiceAllocator>(owner))
{
    // Nothing is claimed through start() here, so the state is set directly. The program itself is
    // not attached until activateProgram is called.
    setActivationState(DelayedActivationBase::Active);
    allocator->attachTrackData(*this);
}

SoundingInstrumentTrackData::~SoundingInstrumentTrackData()
{
    deactivateProgram();
    // The lock covers the detaching and the giving up of the program, and ends with this body: the
    // allocator is destroyed after it. The base destructor then runs with a program pointer that
    // may dangle, so it must not read it.
    Context::WriteLock exclusive(context);
    allocator->detachTrackData();
    // The program goes here when this was its last holder.
    sharedProgram.reset();
}

void SoundingInstrumentTrackData::activateProgram(bool flag)
{
    Program* program = getProgram();
    // programActive pairs each activate with one deactivate, however often the two methods are
    // called.
    if (programActive || program == nullptr)
        return;
    programActive = true;
    program->activate(*this, flag);
}

void SoundingInstrumentTrackData::deactivateProgram()
{
    if (!programActive)
        return;
    // Cleared before the call, so a nested call returns at the check above.
    programActive = false;
    if (Program* program = getProgram())
        program->deactivate();
}

bool SoundingInstrumentTrackData::isSoundTransitionPending() const
{
    return transitionFlags != nullptr && ((*transitionFlags)[0].load() || (*transitionFlags)[1].load());
}

// --- Activation and block --------------------------------------------------------------------

void SoundingInstrumentTrackData::activate()
{
    SoundingTrackData::activate();
    // The base comes first because it claims the mixer channel and cost. The flag is the one
    // stored by start().
    activateProgram(getStartFlag());
    allocator->setActive();
    allocator->updatePedalStates();
}

void SoundingInstrumentTrackData::deactivate()
{
    // The base may find the transition lock busy and leave the state as it is, so this method can
    // run again in a later block. The check here and the one on programActive make the repeated
    // steps do nothing.
    if (allocator->isActive())
        allocator->deactivate();
    deactivateProgram();
    SoundingTrackData::deactivate();
}

void SoundingInstrumentTrackData::leaveEngine()
{
    // Without a voice provider and allocator table there are no clusters to hand back, so the
    // allocator is left alone.
    if (voiceParts.voiceProvider != nullptr && voiceParts.voiceAllocatorTable != nullptr)
    {
        allocator->deactivate();
        allocator->dropDelayedEvents();
    }
    deactivateProgram();
    SoundingTrackData::leaveEngine();
}

void SoundingInstrumentTrackData::updateSubRate()
{
    SoundingTrackData::updateSubRate();
    // Runs whatever the activation state is, and after the base's step, which may have just
    // activated or deactivated the data.
    inputValues.advanceBlock();
}

// --- MIDI and channel values ------------------------------------------------------------------

bool SoundingInstrumentTrackData::isKeyHeld(int key) const
{
    // Only the first numHeldKeys entries count; those behind them are left over from earlier
    // presses.
    return std::find(heldKeys.begin(), heldKeys.begin() + numHeldKeys, key) != heldKeys.begin() + numHeldKeys;
}

void SoundingInstrumentTrackData::receiveMidiMessage(const MidiMessage& message)
{
    if (message.getSize() < 1)
        return;
    // Must come before the isReleased check below, which reads held keys and pedals from this set:
    // the note-off of the last key then counts at once.
    inputValues.processMidiMessage(message);
    if (message.isNoteOn())
    {
        // The velocity is stored even when the key list is full and the press itself is dropped.
        lastVelocity = message.velocity();
        if (numHeldKeys < maxHeldKeys)
            heldKeys[static_cast<size_t>(numHeldKeys++)] = static_cast<uint8_t>(message.noteNumber());
    }
    else if (message.isNoteOff())
    {
        // Removes the oldest press of the key and closes the gap, keeping the order: 60, 64, 60
        // becomes 64, 60 after one note-off for 60. A note-off for a key not listed changes
        // nothing.
        auto end = heldKeys.begin() + numHeldKeys;
        auto it = std::find(heldKeys.begin(), end, message.noteNumber());
        if (it != end)
        {
            std::copy(it + 1, end, it);
            --numHeldKeys;
        }
    }
    else if (message.isController(MidiController::sustain))
        controller64 = message.controllerValue();
    else if (message.isController(MidiController::sostenuto))
        controller66 = message.controllerValue();
    // The allocator has not seen this message yet, so its voice count is the one from before it,
    // while inputValues already includes it.
    if (getState() == Waiting && isReleased())
        beginHold();
    // Relies on the numeric order of the states. Inactive data has still updated its keys and
    // pedals above; only the allocator misses the message.
    const int32_t activation = getActivationState();
    if (activation >= ActivationPending && activation <= DeactivationPending)
        allocator->handleMidiMessage(context.getBlockCounter(), message);
}

int32_t SoundingInstrumentTrackData::countKeysDown(int32_t note) const
{
    const auto end = heldKeys.begin() + numHeldKeys;
    const auto presses = static_cast<int32_t>(std::count(heldKeys.begin(), end, note));
    // The same press can appear in both counts, so they are not added: 2 listed presses and 1
    // allocator note give 2, and an emptied list with 1 allocator note gives 1.
    return std::max(presses, allocator->countKeyDownNotes(note));
}

void SoundingInstrumentTrackData::forgetKeys()
{
    // Emptying the count is enough, as the array is read only up to it. lastVelocity is kept.
    numHeldKeys = 0;
    controller64 = 0;
    controller66 = 0;
}

void SoundingInstrumentTrackData::resetChannelValues()
{
    // Without a prototype the two sets stay as they are, but keys, stored pedals and voices are
    // still reset.
    if (const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues())
    {
        inputValues.loadControllerState(*prototype);
        processingValues.loadControllerState(*prototype);
    }
    forgetKeys();
    if (isActive())
    {
        allocator->releaseAllVoices();
        // The sets and the stored pedals are already reset at this point, so the allocator picks
        // up the new values and not the old ones.
        allocator->updatePedalStates();
    }
}

void SoundingInstrumentTrackData::clearNoteState()
{
    // Their note-offs no longer reach this data: the keys are forgotten.
    inputValues.clearPolyPressure();
    inputValues.resetNoteState();
    processingValues.clearPolyPressure();
    processingValues.resetNoteState();
    // Unlike forgetKeys, this keeps controller64 and controller66: a pedal that is down stays
    // down.
    numHeldKeys = 0;
    if (isActive())
        allocator->releaseAllVoices();
}

void SoundingInstrumentTrackData::allSoundOff()
{
    if (isActive() && voiceParts.voiceProvider != nullptr)
        allocator->killAllVoices();
}

void SoundingInstrumentTrackData::refreshChannelFlags()
{
    // Data outside a track has no switches to take. The pedals are read after both sets are
    // refreshed, since a switch can change which damper value applies.
    if (trackOwner != nullptr)
    {
        inputValues.refreshFlags(*trackOwner);
        processingValues.refreshFlags(*trackOwner);
    }
    if (isActive())
        allocator->updatePedalStates();
}

void SoundingInstrumentTrackData::copyChannelValues()
{
    processingValues.copyFrom(inputValues);
}

MixerMidiControl* SoundingInstrumentTrackData::getMixerMidiControl() const
{
    Program* program = getProgram();
    return program != nullptr ? &program->getMixerMidiControl() : nullptr;
}

float SoundingInstrumentTrackData::getVolumeGain() const
{
    Program* program = getProgram();
    if (program == nullptr)
        return 1.0f;
    // The factor is ln(10) / 200, which turns tenths of a decibel into a gain: 0 gives 1, -60
    // gives about 0.501 and -849 about 0.000057. From -850 down the result is exactly 0.
    const int32_t tenths = program->getVolumeParameter().getStoredValue();
    if (tenths <= -850)
        return 0.0f;
    return std::exp(static_cast<float>(tenths) * 0.011512927f);
}

// --- Voices ------------------------------------------------------------------------------------

int32_t SoundingInstrumentTrackData::countSoundingVoices(bool countReleased) const
{
    // The clamp keeps the result at 0 if the released count is ever the larger of the two.
    const int32_t voices = allocator->getVoiceCount();
    return countReleased ? voices : std::max(0, voices - allocator->getReleasedVoiceCount());
}

void SoundingInstrumentTrackData::releaseAllVoices()
{
    allocator->releaseAllVoices();
    if (trackOwner != nullptr)
        trackOwner->allVoicesReleased();
}

void SoundingInstrumentTrackData::holdIfWaiting()
{
    // Does not ask isReleased, unlike receiveMidiMessage: the hold begins even with keys or pedals
    // down.
    if (getState() == Waiting)
        beginHold();
}

void SoundingInstrumentTrackData::releaseVoices(StealRequest& request)
{
    allocator->stealAllClusters(request);
}

CostRecord SoundingInstrumentTrackData::getResourceCost() const
{
    // The base's record comes first because the program works on that same record.
    CostRecord record = SoundingTrackData::getResourceCost();
    if (const Program* program = getProgram())
        program->getCost(record);
    return record;
}

int32_t SoundingInstrumentTrackData::getNumPatchSlots() const
{
    // Replaces the base's count, which leaves out patches that are still waiting for a slot.
    const Program* program = getProgram();
    return program != nullptr ? program->getNumPatchSlotsInUse() : 0;
}

bool SoundingInstrumentTrackData::isReleased() const
{
    // No voices means released even while a key is held. Otherwise all three conditions must hold:
    // with no key down, damper 79 and sostenuto 63 are released, damper 80 is not.
    return allocator->getVoiceCount() == 0
           || (inputValues.getNumHeldKeys() == 0
               && inputValues.getController(MidiController::sustain).value < ChannelValuesBase::damperDownValue
               && inputValues.getController(MidiController::sostenuto).value < MidiController::switchOnValue);
}

bool SoundingInstrumentTrackData::wantsHoldAfterRelease() const
{
    // Counts released voices too, so tails that still sound ask for the hold.
    return allocator->getVoiceCount() > 0;
}

} // namespace Calypter
