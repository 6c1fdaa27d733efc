/*
 * Carries channel messages to the tracks, the arpeggiator and the audio channels, and remembers
 * each started note so that it can be ended later. Played notes pass the chord processor, the hold
 * latch and the arpeggiator in that order; what none of them keeps is dispatched. The shared
 * memory is activeNotes: an entry holds the target (null for the arpeggiator), the source, the
 * input channel and the shift used, so a note-off finds what its note-on started even after the
 * transposition has changed. reserveNotes has to give that list room first, because a note without
 * room for its entry is not started on a track.
 */
#include "Performance/PerformanceNotePath.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Parameter/BoolParameter.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/PerformancePhysicsBlock.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Product/ProductResources.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Midi/MidiNotes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Calypter
{
namespace
{

/** The message's first three bytes, transposed by shift semitones (notes
    folded): a note-on of velocity 0 becomes a note-off of release velocity
    64, poly pressure gets the shifted note, anything else is copied. */
MidiMessage shiftedMessage(const MidiMessage& message, int32_t shift)
{
    const uint8_t* bytes = message.getData();
    const int32_t size = std::min(message.getSize(), 3);
    const uint8_t kind = size > 0 ? MidiStatus::kindOf(bytes[0]) : uint8_t(0);
    // A note message cut short has no complete note and value to shift, so it is copied as it is.
    // The size test comes first, which keeps bytes[1] and bytes[2] from being read when they are
    // not there.
    if (size < 3 || (kind != MidiStatus::noteOff && kind != MidiStatus::noteOn && kind != MidiStatus::polyPressure))
        return MidiMessage(bytes, size);
    const int32_t channel = MidiStatus::channelOf(bytes[0]);
    const uint8_t note = static_cast<uint8_t>(MidiNote::foldNote(bytes[1] + shift));
    if (kind == MidiStatus::noteOn && bytes[2] == 0)
        return MidiMessage::channelMessage(MidiStatus::noteOff, channel, note, MidiNote::defaultReleaseVelocity);
    return MidiMessage::channelMessage(kind, channel, note, MidiData::bitsOf(bytes[2]));
}

} // namespace

PerformanceNotePath::PerformanceNotePath(const Links& links)
    : parts(links), context(links.context), performances(links.context.get<PerformanceResources>()),
      productParts(links.context.get<ProductResources>())
{
}

std::size_t PerformanceNotePath::getActiveNoteCapacity()
{
    // Room for every note once on each nominal track. The count is raised to at least 1, so the
    // list has MidiNote::count entries even when the limit says 0 tracks.
    return static_cast<std::size_t>(std::max(1, SynthLimits::getNominalMaxPerformanceTracks())) * MidiNote::count;
}

// The order of the gates matters. The transition gate comes first and, once a product is loaded,
// lets just release messages through while the state is not Active. The sustain value and the
// physics block are served before the suspend check, so they keep following the player during an
// edit while the tracks get nothing.
void PerformanceNotePath::receiveMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message,
                                             bool sustainPassThrough)
{
    if (!message.isChannelMessage())
        return;
    if (parts.transition.getState() != QftStateMachine::Active)
        if (productParts.product.load() != nullptr && !isReleaseMessage(message))
            return;
    if (message.isController(MidiController::sustain))
        heldSustain.store(message.controllerValue());
    if (!midiContext.releaseOnly)
        parts.physicsBlock.handleMidiMessage(message);
    // Suspended for an edit: its gate released the notes before, and the
    // tracks may be changing.
    if (parts.suspendCount.load() != 0)
        return;
    // A release-only message skips the chord processor, the hold latch, the input values and the
    // audio channels. It can end notes of the arpeggiator or the tracks but start none.
    if (midiContext.releaseOnly)
    {
        if (!routeThroughArpeggiator(midiContext, message))
            dispatchToTracks(midiContext, message);
        return;
    }
    // The chord processor takes the notes that can be latched; its chord notes go on below.
    const bool latchable =
        midiContext.kind == MidiMessageContext::ownPlaying || midiContext.kind == MidiMessageContext::generated;
    // A true result means the processor has taken the note over. It is handed this object so that
    // it can send its own notes back in at continueNotePath, behind this test, where they are not
    // turned into chords again.
    if (latchable && (message.isNoteOn() || message.isNoteOff())
        && parts.chordProcessor.processNote(midiContext, message, *this))
        return;
    continueNotePath(midiContext, message, sustainPassThrough);
}

void PerformanceNotePath::continueNotePath(const MidiMessageContext& midiContext, const MidiMessage& message,
                                           bool sustainPassThrough)
{
    const bool latchable = midiContext.kind == MidiMessageContext::ownPlaying
                           || midiContext.kind == MidiMessageContext::generated;
    const bool holdOn = latchable && parts.hold.getModulatedIntValues(&parts.inputValues)[0] != 0;
    // The latch is asked first: a note-off it withholds must not reach the arpeggiator or the
    // tracks. Both calls return true when they keep the message, and dispatching is left for what
    // neither kept.
    if (!(holdOn && latchForHold(midiContext, message, sustainPassThrough))
        && !routeThroughArpeggiator(midiContext, message))
        dispatchMidiMessage(midiContext, message);
    // Counting comes last because latchForHold recognises a new chord by numPlayedKeys being 0.
    // For keys 60 and 64 pressed together, 60 sees 0 and ends the old chord, then 64 sees 1 and
    // joins it. Counted earlier, 60 would see 1 and the old chord would go on sounding.
    if (latchable)
        countPlayedKey(message);
}

void PerformanceNotePath::countPlayedKey(const MidiMessage& message)
{
    // numPlayedKeys stays the sum of playedKeys, as both change together or not at all. A note-off
    // for a key with count 0 is ignored, so a stray release can't push the sum below the keys
    // really down. The mask keeps the index in 0 to 127.
    uint8_t& count = playedKeys[static_cast<size_t>(message.noteNumber() & 0x7f)];
    if (message.isNoteOn() && count < UINT8_MAX)
    {
        ++count;
        ++numPlayedKeys;
    }
    else if (message.isNoteOff() && count > 0)
    {
        --count;
        --numPlayedKeys;
    }
}

void PerformanceNotePath::dispatchMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message)
{
    // Messages addressed by channel and release-only ones leave the input values alone.
    // ActiveNote::recorded follows the same split, which lets allNotesOff take back just the keys
    // that were entered here.
    if (!midiContext.releaseOnly && midiContext.kind != MidiMessageContext::byChannel)
        parts.inputValues.processMidiMessage(message);
    // Before the tracks: a note-on's note vector EG is there when its voices are planned.
    if (VectorEGPool* vectorEGs = performances.vectorEGPool)
        vectorEGs->handleMidiEvent(parts.services, message);
    dispatchToTracks(midiContext, message);
    const bool byChannel = midiContext.kind == MidiMessageContext::byChannel;
    const int32_t global = context.getGlobalMidiChannel();
    for (int i = 0; i < parts.audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = parts.audioInputs.getChannel(i))
            if (channel->acceptsMidiMessage(message, byChannel, global))
                channel->handleMidiMessage(message);
    for (int i = 0; i < parts.audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = parts.audioOutputs.getChannel(i))
            if (channel->acceptsMidiMessage(message, byChannel, global))
                channel->handleMidiMessage(message);
    // Tested after the message has gone out, so the note-off that releases the last note can
    // itself move a waiting transition on to its hold.
    if (parts.transition.getState() == QftStateMachine::Waiting && parts.transition.isReleased())
        parts.transition.beginHold();
}

void PerformanceNotePath::sendToTrack(DynamicTrack& track, const MidiMessage& message, int64_t source)
{
    if (Track* typed = track.getTrack())
        typed->processMidiMessage(message, source);
}

bool PerformanceNotePath::listensOnGlobalChannel(const Track& track) const
{
    // The global channel is passed in for the track to resolve its input channel against; the
    // answer is true when the two coincide.
    const int32_t global = context.getGlobalMidiChannel();
    return track.getMidiInputChannel(global) == global;
}

// The shift comes from the entry, not from the current transposition. A key 60 started with shift
// 12 sounds as 72 and is ended as 72, even if the transposition is back at 0 by now.
void PerformanceNotePath::sendNoteOff(const ActiveNote& entry, int32_t note)
{
    const MidiMessage off = MidiMessage::channelMessage(
        MidiStatus::noteOff, entry.outputChannel, static_cast<uint8_t>(MidiNote::foldNote(note + entry.shift)), 0);
    if (entry.target != nullptr)
        sendToTrack(*entry.target, off);
    else
        parts.arpeggiator.handleMidiEvent(off);
}

void PerformanceNotePath::dispatchToTracks(const MidiMessageContext& midiContext, const MidiMessage& message)
{
    const int32_t channel = message.channel();
    // All notes off and the mode messages that imply it (124 to 127).
    if (message.isController() && message.controllerNumber() >= MidiController::allNotesOff
        && message.controllerNumber() <= MidiController::polyOn)
    {
        // allNotesOff counts channels from 1, while channel counts from 0 here. Entries of other
        // sources stay, as midiContext.source is handed on.
        allNotesOff(midiContext.source, channel + 1);
        endForgottenNotes(midiContext, channel);
        // The mode messages go on to the tracks as ordinary controllers after the notes have
        // ended. All notes off itself has done its work and stops here.
        if (midiContext.releaseOnly || message.isController(MidiController::allNotesOff))
            return;
    }
    if (message.isNoteOff())
    {
        releaseNote(midiContext, message, channel);
        return;
    }
    if (midiContext.releaseOnly)
        return;
    if (!message.isNoteOn())
    {
        sendToReceivingTracks(midiContext, message, channel);
        return;
    }
    // Notes addressed by channel do not take part in layer rotation. When startNoteOnLayers
    // returns false it has started nothing, so the loop below can offer the note to every
    // receiving track without doubling it.
    if (midiContext.kind != MidiMessageContext::byChannel && startNoteOnLayers(midiContext, message, channel))
        return;
    for (DynamicTrack* track : parts.tracks)
        if (receives(midiContext, *track, channel))
            startNoteOnTrack(midiContext, message, *track);
}

// Ends at most one entry per track. If key 60 is struck twice on tracks A and B, the list reads A,
// B, A, B; the first note-off takes the front A and B, and the second pair waits for the next one.
// Entries with a null target are passed over, since the keys of the arpeggiator are released in
// routeThroughArpeggiator.
void PerformanceNotePath::releaseNote(const MidiMessageContext& midiContext, const MidiMessage& message,
                                      int32_t channel)
{
    const int32_t note = message.noteNumber();
    // A note-on of velocity 0 ends its notes with release velocity 0.
    const bool zeroVelocityNoteOn = MidiStatus::kindOf(message.getData()[0]) == MidiStatus::noteOn;
    const uint8_t releaseVelocity = static_cast<uint8_t>(zeroVelocityNoteOn ? 0 : message.velocity());
    // One note-off ends one note-on: each track's oldest matching entry,
    // so that a key struck again keeps the entries of its later note-ons.
    std::array<DynamicTrack*, SynthLimits::UpperBounds::NumPerformanceTracks> released{};
    std::size_t numReleased = 0;
    auto entry = activeNotes.lower_bound(note);
    while (entry != activeNotes.end() && entry->first == note)
    {
        const ActiveNote& active = entry->second;
        const auto end = released.begin() + static_cast<std::ptrdiff_t>(numReleased);
        if (active.target == nullptr || active.source != midiContext.source || active.channel != channel
            || std::find(released.begin(), end, active.target) != end)
        {
            ++entry;
            continue;
        }
        // The copy is needed because active refers into the list and is gone after the erase.
        // Erasing before sending also keeps the track's reaction from meeting the same entry
        // again.
        const ActiveNote taken = active;
        entry = activeNotes.erase(entry);
        if (numReleased < released.size())
            released[numReleased++] = taken.target;
        sendToTrack(*taken.target, MidiMessage::channelMessage(
                                       MidiStatus::noteOff, taken.outputChannel,
                                       static_cast<uint8_t>(MidiNote::foldNote(note + taken.shift)), releaseVelocity));
        // Sending may change the list: the scan starts again at the note.
        entry = activeNotes.lower_bound(note);
    }
}

// Ends keys a track still holds although no entry accounts for them. Entries that survived
// allNotesOff, such as those of another source, are counted first and so protect their keys.
void PerformanceNotePath::endForgottenNotes(const MidiMessageContext& midiContext, int32_t channel)
{
    const int32_t forced = context.getForcedTrackMidiChannel();
    const int32_t outputChannel = forced >= 0 && forced <= 15 ? forced : 0;
    for (DynamicTrack* track : parts.tracks)
    {
        Track* typed = track->getTrack();
        if (typed == nullptr || !typed->isTrackActive() || !receives(midiContext, *track, channel))
            continue;
        std::array<uint8_t, MidiNote::count> remembered{};
        for (const auto& [note, entry] : activeNotes)
            if (entry.target == track)
            {
                // Counted by the note as it was sent, since the track knows its keys after the
                // shift: an entry for 60 with shift 12 counts for key 72. The count stops at 255
                // instead of wrapping to 0, which would leave the key unprotected.
                uint8_t& count = remembered[static_cast<size_t>(MidiNote::foldNote(note + entry.shift))];
                count = static_cast<uint8_t>(std::min(count + 1, UINT8_MAX));
            }
        typed->endKeysBeyond(remembered, outputChannel);
    }
}

bool PerformanceNotePath::receives(const MidiMessageContext& midiContext, const DynamicTrack& track,
                                   int32_t channel) const
{
    const Track* typed = track.getTrack();
    if (typed == nullptr)
        return false;
    // By channel, the message's own channel decides. For the other kinds that channel is ignored
    // and the tracks on the global channel get the message.
    return midiContext.kind == MidiMessageContext::byChannel
               ? typed->getMidiInputChannel(context.getGlobalMidiChannel()) == channel
               : listensOnGlobalChannel(*typed);
}

void PerformanceNotePath::sendToReceivingTracks(const MidiMessageContext& midiContext, const MidiMessage& message,
                                                int32_t channel)
{
    const bool polyPressure = message.isPolyPressure();
    for (DynamicTrack* track : parts.tracks)
    {
        if (!receives(midiContext, *track, channel))
            continue;
        if (polyPressure)
        {
            // Pressure has to name the key that sounds, so it gets the same two shifts as a
            // note-on. With a transposition of 2 and an octave shift of 12, pressure on 60 goes
            // out for 74. getTrack() can be followed here because receives() is false without one.
            sendToTrack(*track, shiftedMessage(message, noteShiftOf(midiContext)
                                                            + track->getTrack()->getOctaveShiftSemitones()));
        }
        else
            sendToTrack(*track, message, midiContext.source);
    }
}

bool PerformanceNotePath::startNoteOnLayers(const MidiMessageContext& midiContext, const MidiMessage& message,
                                            int32_t channel)
{
    const int32_t slot = parts.slotIndex.load(std::memory_order_relaxed);
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    const LayerRotation& layerRotation = parts.layerRotation;
    // False tells the caller to treat the note as unlayered. Past this point the result is true
    // even if no track took the note, so the caller must not offer it again.
    if (record == nullptr || !layerRotation.isEnabled())
        return false;
    // The layers are the instrument tracks in track order; every other
    // track still gets every note.
    LayerRotation::Selection selection;
    layerRotation.selectLayers(selection, record->layerRotate);
    const auto end = selection.layers.begin() + selection.count;
    int32_t layer = 0;
    for (DynamicTrack* track : parts.tracks)
        if (track->getTrackType() == TrackTypeInstrument)
        {
            // The increment sits in the first operand so that each instrument track uses up a
            // layer number, whether or not it receives the note. For the tracks instrument, other,
            // instrument the layers are 0 and 1; if layer 1 is selected, the third track starts
            // first and the second follows in the next loop.
            if (std::find(selection.layers.begin(), end, layer++) != end && receives(midiContext, *track, channel))
                startNoteOnTrack(midiContext, message, *track);
        }
    for (DynamicTrack* track : parts.tracks)
        if (track->getTrackType() != TrackTypeInstrument && receives(midiContext, *track, channel))
            startNoteOnTrack(midiContext, message, *track);
    return true;
}

bool PerformanceNotePath::startNoteOnTrack(const MidiMessageContext& midiContext, const MidiMessage& message,
                                           DynamicTrack& track)
{
    Track* typed = track.getTrack();
    if (typed == nullptr || !typed->isTrackActive())
        return false;
    const int32_t note = message.noteNumber();
    const int32_t velocity = message.isNoteOn() ? message.velocity() : MidiNote::defaultReleaseVelocity;
    // A gain of 0 means the note lies outside the zone. Such a note leaves no entry, so its
    // note-off later finds nothing to end on this track.
    if (typed->getVelocityZoneGain(velocity) <= 0.0f)
        return false;
    const int32_t shift = noteShiftOf(midiContext);
    // The key zone is tested before the track's octave shift is added. For note 60 with a
    // transposition of 2 and an octave shift of 12, the zone is asked about 62 while the track is
    // sent 74.
    if (typed->getKeyZoneGain(MidiNote::foldNote(note + shift)) <= 0.0f)
        return false;
    // A note whose note-off could not be remembered is not played.
    if (activeNotes.size() >= activeNotes.capacity())
        return false;
    const int32_t total = shift + typed->getOctaveShiftSemitones();
    const int32_t forced = context.getForcedTrackMidiChannel();
    const int32_t outputChannel = forced >= 0 && forced <= 15 ? forced : 0;
    sendToTrack(track, MidiMessage::channelMessage(MidiStatus::noteOn, outputChannel,
                                                   static_cast<uint8_t>(MidiNote::foldNote(note + total)),
                                                   MidiData::bitsOf(velocity)));
    ActiveNote entry;
    entry.source = midiContext.source;
    // This is the channel the note came in on, which its note-off has to match. outputChannel is
    // what the track was sent and can differ when a channel is forced.
    entry.channel = message.channel();
    entry.recorded = midiContext.kind != MidiMessageContext::byChannel;
    entry.target = &track;
    entry.outputChannel = outputChannel;
    entry.shift = total;
    // A multimap inserts after the entries of the same note.
    activeNotes.emplace(note, entry);
    noteHeld = true;
    return true;
}

const ModulationSourceData* PerformanceNotePath::getModulationData() const
{
    return &parts.inputValues;
}

// Returns true when the arpeggiator has kept the message. Each key given to it is remembered as an
// entry with a null target and the transposition of that moment; the octave shift is left out
// because it belongs to a single track.
bool PerformanceNotePath::routeThroughArpeggiator(const MidiMessageContext& midiContext, const MidiMessage& message)
{
    const int32_t channel = message.channel();
    // The arpeggiator plays the keys as shifted when they went in; true when
    // it keeps the message from the tracks.
    const auto feed = [this, &midiContext, &message](int32_t shift)
    {
        // Here a true result from the arpeggiator means that the message goes on to the tracks,
        // hence the reversed return value. A kept message skips dispatchMidiMessage, so the input
        // values have to be updated in this place.
        if (parts.arpeggiator.handleMidiEvent(shiftedMessage(message, shift)))
            return false;
        // Consumed: the input channel values still follow the keys and pedals.
        if (!midiContext.releaseOnly && midiContext.kind != MidiMessageContext::byChannel)
            parts.inputValues.processMidiMessage(message);
        return true;
    };
    if (message.isNoteOff())
    {
        const int32_t note = message.noteNumber();
        for (auto entry = activeNotes.lower_bound(note); entry != activeNotes.end() && entry->first == note; ++entry)
        {
            const ActiveNote& active = entry->second;
            if (active.target != nullptr || active.source != midiContext.source || active.channel != channel)
                continue;
            const int32_t shift = active.shift;
            // Erased before feeding, because the arpeggiator may send notes that change the list.
            // The shift is copied out first, and the loop is left at once since its iterator no
            // longer holds.
            activeNotes.erase(entry);
            return feed(shift);
        }
        // No matching entry means the arpeggiator was not given this key, so the note-off belongs
        // to the tracks.
        return false;
    }
    // While the arpeggiator is off everything goes to the tracks directly;
    // the note-offs of keys it was given still find it above.
    if (midiContext.releaseOnly || midiContext.kind == MidiMessageContext::byChannel || !parts.arpeggiator.isOn())
        return false;
    const int32_t shift = noteShiftOf(midiContext);
    if (message.isNoteOn())
    {
        // Without room for its note-off the key bypasses the arpeggiator.
        if (activeNotes.size() >= activeNotes.capacity())
            return false;
        ActiveNote entry;
        entry.source = midiContext.source;
        entry.channel = channel;
        entry.recorded = true;
        entry.shift = shift;
        activeNotes.emplace(message.noteNumber(), entry);
    }
    return feed(shift);
}

// Returns true for a message that is withheld until releaseHeldNotes. With hold on, releasing keys
// 60 and 64 stores two events and both notes go on sounding; pressing 67 then finds no key down,
// ends the latched notes and empties the list. A note-on itself passes through, as it has to
// sound.
bool PerformanceNotePath::latchForHold(const MidiMessageContext& midiContext, const MidiMessage& message,
                                       bool sustainPassThrough)
{
    const bool recorded = !midiContext.releaseOnly && midiContext.kind != MidiMessageContext::byChannel;
    if (message.isNoteOn())
    {
        // Played keys only: the channel values also list the arpeggiator's notes.
        if (numPlayedKeys > 0)
            return false;
        // A new latched chord: the latched notes of the global channel end first.
        releaseTrackVoices(true, true);
        suppressedEvents.clear();
        return false;
    }
    if (message.isNoteOff())
    {
        SuppressedMidiEventList::Event event;
        event.note = message.noteNumber();
        event.channel = message.channel();
        event.source = midiContext.source;
        event.kind = midiContext.kind;
        event.releaseOnly = midiContext.releaseOnly;
        // A full list withholds nothing more: the note-off goes on at once.
        if (!suppressedEvents.add(event))
            return false;
        // A withheld message does not get to dispatchMidiMessage, so the input values are told
        // here that the key is up.
        if (recorded)
            parts.inputValues.processMidiMessage(message);
        return true;
    }
    if (message.isController(MidiController::sustain) && !sustainPassThrough)
    {
        if (message.controllerValue() >= MidiController::switchOnValue)
        {
            // Pressing the pedal again cancels the withheld release; otherwise a later
            // releaseHeldNotes would lift a pedal that is down.
            suppressedEvents.clearPendingSustainRelease();
            return false;
        }
        if (recorded)
            parts.inputValues.processMidiMessage(message);
        suppressedEvents.setPendingSustainRelease(midiContext.source, midiContext.kind, midiContext.releaseOnly);
        return true;
    }
    return false;
}

// Sends the withheld note-offs under their original source and kind, which is what the entries are
// matched by. The pedal comes after the notes. Everything goes through sendHeldRelease, which
// passes by the latch, so nothing is withheld a second time even if hold is still on.
void PerformanceNotePath::releaseHeldNotes()
{
    // Clamped to 0 to 15 so that it forms a valid channel: a global channel of -1 becomes 0.
    const uint8_t global = static_cast<uint8_t>(std::min(std::max(context.getGlobalMidiChannel(), 0), 15));
    for (const SuppressedMidiEventList::Event& event : suppressedEvents)
    {
        MidiMessageContext origin;
        origin.source = event.source;
        origin.kind = event.kind;
        origin.releaseOnly = event.releaseOnly;
        sendHeldRelease(origin, MidiMessage::noteOff(event.channel, event.note, 0));
    }
    // Copied before the list is cleared, as the sustain release is kept in the same object.
    const SuppressedMidiEventList::SustainRelease sustain = suppressedEvents.getPendingSustainRelease();
    suppressedEvents.clear();
    if (!sustain.set)
        return;
    MidiMessageContext origin;
    origin.source = sustain.source;
    origin.kind = sustain.kind;
    origin.releaseOnly = sustain.releaseOnly;
    sendHeldRelease(origin, MidiMessage::controller(global, MidiController::sustain, 0));
}

void PerformanceNotePath::sendHeldRelease(const MidiMessageContext& midiContext, const MidiMessage& message)
{
    // A key the arpeggiator plays was withheld before it: it ends there.
    if (!routeThroughArpeggiator(midiContext, message))
        dispatchMidiMessage(midiContext, message);
}

// Channels count from 1 here, and source 0 matches entries of every source. Entries that don't
// match stay and wait for their own note-offs.
void PerformanceNotePath::allNotesOff(int64_t source, int32_t channel)
{
    // Each entry goes before its note-off: a note-off into the arpeggiator
    // may send its notes, which change the list.
    for (int32_t note = 0; note < MidiNote::count; ++note)
    {
        // A recorded note-on made one entry per track (or one for the
        // arpeggiator): the most entries of one target are its presses.
        std::array<std::pair<const DynamicTrack*, int32_t>, SynthLimits::UpperBounds::NumPerformanceTracks + 1>
            presses{};
        // Example: key 60 struck twice on three tracks leaves six entries, two for each target.
        // numPresses becomes 2, so the input values get two note-offs and not six. The array has
        // one place more than there can be tracks, for the null target of the arpeggiator.
        std::size_t numTargets = 0;
        int32_t numPresses = 0;
        ActiveNote taken;
        while (takeEntry(note, taken,
                         [source, channel](const ActiveNote& active)
                         { return active.channel == channel - 1 && (source == 0 || active.source == source); }))
        {
            if (taken.recorded)
            {
                std::size_t i = 0;
                while (i < numTargets && presses[i].first != taken.target)
                    ++i;
                if (i == numTargets && numTargets < presses.size())
                    presses[numTargets++] = {taken.target, 0};
                if (i < numTargets)
                    numPresses = std::max(numPresses, ++presses[i].second);
            }
            sendNoteOff(taken, note);
        }
        // The input channel values let go of the keys whose notes ended here.
        for (int32_t i = 0; i < numPresses; ++i)
            parts.inputValues.processMidiMessage(MidiMessage::noteOff(channel - 1, note, 0));
    }
}

// Removes the first entry of the note that matches, which is the oldest, and hands back a copy. It
// returns right after the erase, and callers repeat the call to take further ones; each call
// searches afresh, so the list may change in between.
template <typename Match>
bool PerformanceNotePath::takeEntry(int32_t note, ActiveNote& taken, Match match)
{
    for (auto entry = activeNotes.lower_bound(note); entry != activeNotes.end() && entry->first == note; ++entry)
        if (match(entry->second))
        {
            taken = entry->second;
            activeNotes.erase(entry);
            return true;
        }
    return false;
}

// Releases the instrument tracks directly instead of sending note-offs for their entries. With
// onlyGlobal, tracks on other channels keep their voices and their entries, so their later
// note-offs still work.
void PerformanceNotePath::releaseTrackVoices(bool forgetHeldKeys, bool onlyGlobal)
{
    for (DynamicTrack* track : parts.tracks)
    {
        const Track* typed = track->getTrack();
        if (typed == nullptr || !typed->isTrackActive() || track->getObjectType() != TrackTypeInstrument)
            continue;
        if (onlyGlobal && !listensOnGlobalChannel(*typed))
            continue;
        track->releaseAllNotes();
        if (SoundingTrackData* data = track->getCurrentSoundingData())
            data->releaseAllVoices();
        if (forgetHeldKeys)
            track->resetHeldNotes();
    }
    for (int i = 0; i < parts.audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = parts.audioOutputs.getChannel(i))
            channel->getChannelValues(0).resetNoteState();
    if (!onlyGlobal)
    {
        // The keys given to the arpeggiator are forgotten here too, without a note-off to it. The
        // onlyGlobal path below does send those.
        activeNotes.clear();
        return;
    }
    auto entry = activeNotes.begin();
    while (entry != activeNotes.end())
    {
        const Track* typed = entry->second.target != nullptr ? entry->second.target->getTrack() : nullptr;
        // An entry whose target no longer has a Track is dropped as well, since a note-off could
        // not be delivered to it. Null targets are kept for the loop below.
        if (entry->second.target != nullptr && (typed == nullptr || listensOnGlobalChannel(*typed)))
            entry = activeNotes.erase(entry);
        else
            ++entry;
    }
    // The keys given to the arpeggiator end there.
    for (int32_t note = 0; note < MidiNote::count; ++note)
    {
        ActiveNote taken;
        while (takeEntry(note, taken, [](const ActiveNote& active) { return active.target == nullptr; }))
            sendNoteOff(taken, note);
    }
}

int32_t PerformanceNotePath::noteShiftOf(const MidiMessageContext& midiContext) const
{
    return midiContext.isTransposed() ? noteShift.load() : 0;
}

// Sends no note-offs; it just removes the pointers to this track. Entries left behind would be
// followed by the next note-off, so this has to happen before the track goes away.
void PerformanceNotePath::forgetNotesOf(const DynamicTrack& track)
{
    auto entry = activeNotes.begin();
    while (entry != activeNotes.end())
        if (entry->second.target == &track)
            entry = activeNotes.erase(entry);
        else
            ++entry;
}

// Targets are compared by address and not followed, so an entry may point to a track that is
// already gone. Null targets stay, because the arpeggiator's keys do not depend on the track list.
void PerformanceNotePath::forgetNotesOutside(const std::vector<DynamicTrack*>& tracks)
{
    auto entry = activeNotes.begin();
    while (entry != activeNotes.end())
        if (entry->second.target != nullptr
            && std::find(tracks.begin(), tracks.end(), entry->second.target) == tracks.end())
            entry = activeNotes.erase(entry);
        else
            ++entry;
}

// Forgets everything without sending a note-off, so sounding notes have to be ended by other
// means. The played keys go too; a leftover count would keep the next chord from being seen as new
// under hold.
void PerformanceNotePath::clearNotes()
{
    activeNotes.clear();
    suppressedEvents.clear();
    forgetPlayedKeys();
    noteHeld = false;
}

// Grows the list but does not shrink it. Notes are refused once size reaches capacity, so the list
// does not grow while playing, and with a capacity of 0 no track note starts at all.
void PerformanceNotePath::reserveNotes()
{
    if (activeNotes.capacity() < getActiveNoteCapacity())
        activeNotes.reserve(getActiveNoteCapacity());
}

} // namespace Calypter
