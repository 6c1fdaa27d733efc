/*
 * Runs the channel state of a sounding audio or aux track and feeds its input settings to the
 * mixer channel. MIDI and smoothing act on the primary record, and copyChannelValues carries the
 * result to the secondary one. The same primary record decides when the track may stop. Input
 * routing runs only for a track with an input selector, and writes straight into the channel's
 * record in the bus registry.
 */
#include "Performance/Tracks/SoundingAudioTrackData.h"

#include "Context/Context.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/AudioTrackBase.h"
#include "Performance/Tracks/InputSignalSelector.h"
#include "SubRate/Midi/MidiControllers.h"

namespace Calypter
{

SoundingAudioTrackData::SoundingAudioTrackDataChannelValues::SoundingAudioTrackDataChannelValues(
    SoundingAudioTrackData& data, Track& track, bool secondary)
    : SoundingTrackDataChannelValuesBase(track, secondary), owner(data)
{
}

const PerformanceSoundServices* SoundingAudioTrackData::SoundingAudioTrackDataChannelValues::getOwner() const
{
    return owner.getPerformanceServices();
}

const PerformanceServices* SoundingAudioTrackData::SoundingAudioTrackDataChannelValues::getPerformanceServices() const
{
    return owner.getPerformanceServices();
}

SoundingAudioTrackData::SoundingAudioTrackData(AudioTrackBase& track, int startMode)
    : SoundingTrackData(track, &track.getEffectRack(), startMode),
      audioTrack(track),
      primary(*this, track, false),
      secondary(*this, track, true),
      modulators(track.getModulatorList()),
      inputSource(track.getAudioInputSource())
{
    audioTrackData = true;
}

SoundingAudioTrackData::~SoundingAudioTrackData() = default;

// Adds the modulators' held cost to the fixed synthesis share, then the rack's three shares if
// there is a rack. The rack fills a record of its own, so the sums made so far stand whatever it
// does with that record.
CostRecord SoundingAudioTrackData::getResourceCost() const
{
    CostRecord cost = SoundingTrackData::getResourceCost();
    cost.fixedSynthesis += modulators.getHeldFixedCost();
    if (const TrackEffectRack* rack = getEffectRack())
    {
        CostRecord effects;
        rack->getCost(effects);
        cost.voice += effects.voice;
        cost.fixedSynthesis += effects.fixedSynthesis;
        cost.fixedMixer += effects.fixedMixer;
    }
    return cost;
}

// With no key held, a damper of 79 and a sostenuto of 63 let the track stop, while a damper of 80
// holds it.
bool SoundingAudioTrackData::canStop() const
{
    return primary.getNumHeldKeys() == 0
           && primary.getController(MidiController::sustain).value < ChannelValuesBase::damperDownValue
           && primary.getController(MidiController::sostenuto).value < MidiController::switchOnValue;
}

void SoundingAudioTrackData::refreshChannelFlags()
{
    primary.refreshFlags(audioTrack);
    secondary.refreshFlags(audioTrack);
}

void SoundingAudioTrackData::updateSubRate()
{
    SoundingTrackData::updateSubRate();
    // Only the primary record advances; the secondary one gets smoothed values when it is next
    // copied.
    primary.advanceBlock();
}

// Needs a non-null inputSource, which updateInputRouting checks, because the selector is used
// below without a test.
void SoundingAudioTrackData::routeInput()
{
    const InputSignalSelector* selector = inputSource;
    AudioBusRegistry* registry = getAudioBusRegistry();
    MixerChannelAudioRateParams* record = registry != nullptr ? registry->getChannelRecord(getMixerChannel()) : nullptr;
    if (record == nullptr)
        return; // no channel: nothing to route
    const PerformanceServices* performance = getPerformanceServices();
    const bool current = performance != nullptr && performance->getSoundTransitionState() == QftStateMachine::Active;
    MixerChannelAudioRateParams::InputRouting& input = record->input;
    if (!audioTrack.isAudioInputMonitored() || !current)
    {
        // Gain 0 alone silences the input; the slot, source and channel choice keep their last
        // values.
        input.gain = 0.0f;
        return;
    }
    // The performance cannot be null here, since current is true only when there is one.
    input.performanceSlot = performance->getSlotIndex();
    input.source = selector->getSignal();
    const IntParameter* channelSelect = audioTrack.getAudioInputChannelSelect();
    input.channelSelect = static_cast<uint8_t>(channelSelect != nullptr ? channelSelect->getStoredValue() : 0);
    // Follows the source just stored: a selector set to off gives gain 0 even while monitoring is
    // on.
    input.gain = input.source.kind != MixerSignal::KindOff ? 1.0f : 0.0f;
}

void SoundingAudioTrackData::receiveMidiMessage(const MidiMessage& message)
{
    primary.processMidiMessage(message);
    SoundingTrackData::receiveMidiMessage(message);
}

void SoundingAudioTrackData::resetChannelValues()
{
    // Without a prototype both records keep their values.
    if (const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues())
    {
        primary.loadControllerState(*prototype);
        secondary.loadControllerState(*prototype);
    }
}

// Clears both records directly, so the secondary one does not wait for the next copy to lose old
// pressures and note state.
void SoundingAudioTrackData::clearNoteState()
{
    primary.clearPolyPressure();
    primary.resetNoteState();
    secondary.clearPolyPressure();
    secondary.resetNoteState();
}

MixerMidiControl* SoundingAudioTrackData::getMixerMidiControl() const
{
    return &audioTrack.getMixerMidiControl();
}

} // namespace Calypter
