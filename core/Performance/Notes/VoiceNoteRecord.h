#pragma once

#include "MIDI/MidiMessage.h"

#include <cstdint>

namespace Calypter
{

class ProgramPatchBase;
class VoiceNoteListener;
class WaveSequencerSubRateParams;

/** The voice-side state of one note of one patch: what a voice plays. The
    context's note record pool owns the records; a program takes one per voice
    when it plans a note, the voice gives it back when it ends.

    A record copies into another without allocating (its messages are short
    enough to live inline). Used on the engine's note path only. */
struct VoiceNoteRecord
{
    /** How the voice starts, and how it answers a note-off that comes
        before it sounds. */
    enum StartKind : int32_t
    {
        /** Queued at once; released right after it starts. */
        startAtOnce = 0,
        /** Waits for its countdown (the patch's delay); dropped by a note-off. */
        startAfterDelay = 1,
        /** Waits for the note-off and sounds from it. */
        startOnRelease = 2
    };

    /** The key of the note: keyReleased once its note-off came. */
    enum KeyState : int32_t
    {
        keyHeld = 0,
        keyReleased = 2
    };

    /** The default record: note-on channel 1, key 60, velocity 100. */
    VoiceNoteRecord();
    /** Copies every field; the copy is its own source. */
    VoiceNoteRecord(const VoiceNoteRecord& other);
    VoiceNoteRecord& operator=(const VoiceNoteRecord& other);

    /** The patch that plays the note (not owned). */
    ProgramPatchBase* patch = nullptr;
    /** The patch whose linked voice this note's voice takes over from (set
        by the voice model); null: the voice continues no patch in particular. */
    ProgramPatchBase* handOverPatch = nullptr;
    /** The triggering message and a second one (the note a retrigger keeps). */
    MidiMessage message;
    MidiMessage secondMessage;
    /** 255 without chord processing. */
    uint8_t chordNoteIndex = 0xFF;
    uint8_t chordVelocity = 127;
    int32_t noteOffset = 0;
    float level = 1.0f;
    bool enabled = true;
    /** The first record of the note's unison and chord group; null for that one. */
    VoiceNoteRecord* leader = nullptr;
    /** The record this one was copied from; the record itself by default. */
    const VoiceNoteRecord* source = this;
    /** The next record of the same plan entry; null at its end. */
    VoiceNoteRecord* nextInEntry = nullptr;
    /** The note's wave-sequencer block (from the context's pool; not owned), or none. */
    WaveSequencerSubRateParams* waveSequencerState = nullptr;
    /** The vector envelope the note's voice follows (the record's listener:
        told when the voice starts sounding and when it is freed); not owned. */
    VoiceNoteListener* vectorEG = nullptr;
    /** The unison layout: the detune fraction (-1..1) and the stereo side (-1, 0, +1). */
    float unisonDetune = 0.0f;
    int32_t unisonSpreadSign = 0;
    /** The value startNote stores with the messages. */
    int32_t value = 0;
    /** The pitch offset the patch computed for the note. */
    float pitchOffset = 0.0f;
    uint32_t randomSeed = 0;
    float randomValue = 0.0f;
    /** Blocks before the voice begins to sound. */
    int32_t delay = 0;
    int32_t startKind = startAtOnce;
    int32_t keyState = keyHeld;
    /** Further unison voices that this voice leads (started in the same block). */
    int32_t unisonFollowers = 0;
    /** Cycles per block while the voice is allocated, and while it sounds. */
    int32_t cost = 0;
    int32_t soundingCost = 0;
    /** Sample streams the voice plays. */
    int32_t streamCount = 0;
    /** The voice asks for a cluster of its own (a duplicate cluster). */
    bool ownCluster = false;
};

} // namespace Calypter
