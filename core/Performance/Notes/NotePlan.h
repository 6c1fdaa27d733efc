#pragma once

#include "MIDI/MidiMessage.h"
#include "Performance/Notes/PatchEntry.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** The program's unison settings that a cluster copies when it starts; a
    cluster is only retriggered while they still match the program's. */
struct UnisonSnapshot
{
    int32_t count = 1;
    bool enabled = false;
    int32_t third = 0;
    /** "Unison Thickness" and "Unison Stereo Spread" as modulated values,
        "Unison Detune" as a modulated integer, refreshed every block; they
        take no part in the match. */
    float thickness = 0.0f;
    float stereoSpread = 0.0f;
    int32_t detune = 0;

    bool operator==(const UnisonSnapshot& other) const
    {
        return count == other.count && enabled == other.enabled && third == other.third;
    }
    bool operator!=(const UnisonSnapshot& other) const { return !(*this == other); }
};

/** The voices one note needs: one entry per patch that sounds it. Copies
    without allocating (the message is a short note message). */
struct NotePlan
{
    static constexpr int maxEntries = 10;

    uint32_t time = 0;
    MidiMessage message;
    bool legato = false;
    bool legatoReturn = false;
    std::array<PatchEntry, maxEntries> entries;
    int32_t numEntries = 0;
    int32_t totalVoices = 0;
    int32_t totalStreams = 0;
    UnisonSnapshot unison;
    /** The program's voice multiplier and the cost of the planned records. */
    int32_t costSum = 0;
    int32_t unisonVoices = 1;
    int32_t chordNotes = 0;
    bool chordActive = false;

    void clear()
    {
        for (PatchEntry& entry : entries)
            entry.clear();
        numEntries = 0;
        totalVoices = 0;
        totalStreams = 0;
        unison = UnisonSnapshot();
        costSum = 0;
        unisonVoices = 1;
        chordNotes = 0;
        chordActive = false;
        legato = false;
        legatoReturn = false;
    }
};

/** What the program's note allocation fills for one note. */
using NoteVoiceRequest = NotePlan;

} // namespace Calypter
