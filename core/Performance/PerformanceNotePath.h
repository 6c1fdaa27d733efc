#pragma once

#include "Bank/ChordProcessor.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/PerformancePieceLinks.h"
#include "SubRate/Midi/MidiNotes.h"

#include <boost/container/flat_map.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calypter
{

class BoolParameter;
class ChannelValues;
class Context;
class DynamicArpeggiator;
class DynamicTrack;
class MidiMessage;
class PerformancePhysicsBlock;
class PerformanceSoundServices;
class QftStateMachine;
struct ProductResources;
class Track;
struct MidiMessageContext;
struct PerformanceResources;

/** A performance's note path: the MIDI entry with the product's filter, the
    held sustain value, the chord processor, the Hold latch and the
    arpeggiator, then the routing of channel messages to the tracks by
    channel, zones and note shift. It remembers every note-on routed to a
    track, so that its note-off, an all-notes-off or a release reaches that
    track and note whatever the shift is by then, and the note-offs the Hold
    latch withholds.

    Held by its performance, which forwards its MIDI methods here; it works
    on the parts of the performance it is given and routes to the tracks the
    engine passes walk (which it reads, as the slot index). It owns the
    remembered and withheld notes, the held sustain value and the note shift
    the performance computes. Processing thread
    (the held sustain value: any thread); allocates nothing but in
    reserveNotes. */
class PerformanceNotePath : private ChordProcessor::Output
{
public:
    /** One note a track was given: the incoming note is the list's key. */
    struct ActiveNote
    {
        int64_t source = 0;
        int32_t channel = 0;
        /** Its note-on is among the keys the input channel values hold. */
        bool recorded = false;
        /** Null for a note handed to the arpeggiator. */
        DynamicTrack* target = nullptr;
        int32_t outputChannel = 0;
        /** Semitones added to the incoming note. */
        int32_t shift = 0;
    };
    /** Sorted by incoming note; equal notes in insertion order. */
    using ActiveNoteList = boost::container::flat_multimap<int32_t, ActiveNote>;

    /** What the note path works on: parts of its performance, made before
        it and kept as long. */
    struct Links
    {
        Context& context;
        /** What the context's vector-EG pool knows the performance by. */
        PerformanceSoundServices& services;
        /** The performance's sound-transition state (a waiting one begins its hold). */
        QftStateMachine& transition;
        PerformanceAudioInputs& audioInputs;
        PerformanceAudioOutputs& audioOutputs;
        /** Value set 0, from MIDI. */
        ChannelValues& inputValues;
        DynamicArpeggiator& arpeggiator;
        ChordProcessor& chordProcessor;
        PerformancePhysicsBlock& physicsBlock;
        const BoolParameter& hold;
        /** Suspensions of the per-block work: while not 0 MIDI goes no further than the physics. */
        const std::atomic<int32_t>& suspendCount;
        const LayerRotation& layerRotation;
        /** What the engine passes walk; swapped only on the processing thread. */
        const std::vector<DynamicTrack*>& tracks;
        /** The engine slot (0 or 1) the performance was last installed in; -1 before. */
        const std::atomic<int32_t>& slotIndex;
    };

    explicit PerformanceNotePath(const Links& links);

    PerformanceNotePath(const PerformanceNotePath&) = delete;
    PerformanceNotePath& operator=(const PerformanceNotePath&) = delete;

    /** The MIDI entry (see the performance's receiveMidiMessage). */
    void receiveMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message,
                            bool sustainPassThrough);
    /** The part after Hold and arpeggiator; also the entry of released held notes. */
    void dispatchMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message);
    /** Releases the remembered notes of source (every source for 0) that came
        in on channel (1 to 16). */
    void allNotesOff(int64_t source, int32_t channel);
    /** The withheld note-offs and sustain release of the Hold latch, sent. */
    void releaseHeldNotes();

    /** Forgets the remembered notes of track. */
    void forgetNotesOf(const DynamicTrack& track);
    /** Forgets the remembered notes whose track is not in tracks. */
    void forgetNotesOutside(const std::vector<DynamicTrack*>& tracks);
    /** Forgets the remembered and withheld notes; no note is held. */
    void clearNotes();
    /** Forgets the remembered notes and the played keys. */
    void forgetActiveNotes()
    {
        activeNotes.clear();
        forgetPlayedKeys();
    }
    /** Forgets the withheld note-offs and sustain release, and the played keys. */
    void clearSuppressedEvents()
    {
        suppressedEvents.clear();
        forgetPlayedKeys();
    }
    /** Off the processing thread: room for the most notes the list may hold. */
    void reserveNotes();

    const ActiveNoteList& getActiveNotes() const { return activeNotes; }
    /** tracks x 128: the most notes the list takes. */
    static std::size_t getActiveNoteCapacity();
    const SuppressedMidiEventList& getSuppressedEvents() const { return suppressedEvents; }
    /** Set when a note reached a track; cleared at release. Any thread. */
    bool isNoteHeld() const { return noteHeld.load(std::memory_order_relaxed); }
    /** Whether the track's effective MIDI input channel is the global one. */
    bool listensOnGlobalChannel(const Track& track) const;
    /** The value (0..127) of the sustain pedal the performance holds. Any thread. */
    int32_t getHeldSustainValue() const { return heldSustain.load(); }
    void resetHeldSustain() { heldSustain.store(0); }
    /** The semitones a transposed note is shifted by. Any thread. */
    int32_t getNoteShift() const { return noteShift.load(); }
    void setNoteShift(int32_t semitones) { noteShift.store(semitones); }

private:
    /** The chord processor's notes continue along the note path. */
    void sendChordNote(const MidiMessageContext& midiContext, const MidiMessage& message) override
    {
        continueNotePath(midiContext, message, false);
    }
    const ModulationSourceData* getModulationData() const override;
    /** Hold latch, arpeggiator and dispatch: the note path after the chord processor. */
    void continueNotePath(const MidiMessageContext& midiContext, const MidiMessage& message,
                          bool sustainPassThrough);
    bool latchForHold(const MidiMessageContext& midiContext, const MidiMessage& message, bool sustainPassThrough);
    bool routeThroughArpeggiator(const MidiMessageContext& midiContext, const MidiMessage& message);
    /** A withheld release of the Hold latch: through the arpeggiator, then to the tracks. */
    void sendHeldRelease(const MidiMessageContext& midiContext, const MidiMessage& message);

    int32_t noteShiftOf(const MidiMessageContext& midiContext) const;
    /** A channel message to the tracks: all-notes-off, note-off, other
        messages, note-on (through Layer Rotate when it is on). */
    void dispatchToTracks(const MidiMessageContext& midiContext, const MidiMessage& message);
    /** A note-off to the tracks whose remembered notes it ends (same note,
        source and channel), whose entries go. */
    void releaseNote(const MidiMessageContext& midiContext, const MidiMessage& message, int32_t channel);
    /** After an all-notes-off: each receiving track ends the notes it still
        holds beyond those remembered for it (whose entries went missing). */
    void endForgottenNotes(const MidiMessageContext& midiContext, int32_t channel);
    /** Whether track takes a message of channel (0 to 15): by its own input
        channel for a message by channel, else when it listens on the global channel. */
    bool receives(const MidiMessageContext& midiContext, const DynamicTrack& track, int32_t channel) const;
    /** A message but a note to every receiving track; poly pressure with the track's shifted note. */
    void sendToReceivingTracks(const MidiMessageContext& midiContext, const MidiMessage& message, int32_t channel);
    /** With Layer Rotate on in the slot's record, the note-on to the receiving
        instrument tracks of the selected layers; false when it is off. */
    bool startNoteOnLayers(const MidiMessageContext& midiContext, const MidiMessage& message, int32_t channel);
    bool startNoteOnTrack(const MidiMessageContext& midiContext, const MidiMessage& message, DynamicTrack& track);
    /** Voices of the active tracks (only those on the global channel with
        onlyGlobal) released, held keys forgotten with forgetHeldKeys, and
        their remembered notes dropped. */
    void releaseTrackVoices(bool forgetHeldKeys, bool onlyGlobal);
    /** Takes the first remembered note of note that match accepts out of
        the list into taken; false when there is none. */
    template <typename Match>
    bool takeEntry(int32_t note, ActiveNote& taken, Match match);
    /** A note-off for a remembered note, to its track or, without one, the arpeggiator. */
    void sendNoteOff(const ActiveNote& entry, int32_t note);
    /** Counts the keys played into the Hold latch, apart from the notes the
        arpeggiator plays (which the channel values list as well). */
    void countPlayedKey(const MidiMessage& message);
    void forgetPlayedKeys()
    {
        playedKeys.fill(0);
        numPlayedKeys = 0;
    }
    /** The message on the track's MIDI path. */
    static void sendToTrack(DynamicTrack& track, const MidiMessage& message, int64_t source = 0);

    Links parts;
    Context& context;
    const PerformanceResources& performances;
    /** The product's parts, taken from the context. */
    const ProductResources& productParts;
    std::atomic<int32_t> heldSustain{0};
    std::atomic<int32_t> noteShift{0};
    ActiveNoteList activeNotes;
    SuppressedMidiEventList suppressedEvents;
    std::array<uint8_t, MidiNote::count> playedKeys{};
    int32_t numPlayedKeys = 0;
    std::atomic<bool> noteHeld{false};
};

} // namespace Calypter
