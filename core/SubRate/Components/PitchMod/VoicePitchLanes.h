#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>

namespace Calypter
{

/** What the voice engine tells the pitch of one voice vector: per lane and
    per block, filled before the pitch operations run. Plain data. */
struct VoicePitchInputs
{
    /** The lanes' MIDI keys. */
    FourInts keys{};
    /** Semitones the performance and track shift each lane's key by; taken
        back out before the scale look-up. */
    FourInts keyShifts{};
    /** The tuning offsets in semitones of notes 0..127 in the scale that
        applies to the voices; null: none. Not owned. */
    const float* scaleOffsets = nullptr;
    /** The voices' random-pitch values w. */
    FourFloats randomPitch{};
    /** The performance's "Random Pitch Range" plus the track's random
        pitch, in tenths of a cent. */
    float randomPitchRange = 0.0f;
    /** A byte of each voice's serial number: its index in the random table. */
    FourInts randomIndex{};

    /** The patch has voice-variation settings. */
    bool hasVariation = false;
    /** Their "Master" in percent (0..200) and "Pitch" normalised (0..1), per lane after modulation. */
    FourFloats variationMaster{};
    FourFloats variationPitch{};
    /** Each lane's variation (curve index) among variationCount. */
    FourInts variationIndex{};
    int32_t variationCount = 0;
    /** The block's position on the variation curves (0..1) and its pitch range in cents. */
    float variationPosition = 0.0f;
    float variationPitchRangeCents = 0.0f;

    /** The system "Master Tune" in cents. */
    float masterTuneCents = 0.0f;
    /** The semitone offset the voice engine reports for each sounding voice. */
    FourFloats engineOffset{};
    /** The voices' pitch bend, -1..1. */
    FourFloats bend{};
    /** Bit per lane whose voice is active. */
    uint32_t activeLanes = 0xF;
};

/** The pitch state of a vector's four lanes, written only by the pitch
    operations. pitch and second come first, in this order: they are the
    pitch block the oscillator reads (Pcm oscillator's pitch link). */
struct VoicePitchLanes
{
    FourFloats pitch = fourFloats(69.0f);
    FourFloats second{};
    FourFloats random{};
    FourFloats keyPitch = fourFloats(69.0f);
    FourFloats offsetKeyPitch = fourFloats(69.0f);
    /** The legato change last applied, and the part of it not yet computed. */
    FourFloats change{};
    FourFloats pending{};
    /** The distance to the other key of a legato pair. */
    FourFloats distance{};
    /** A term the lane adds after each update (a sequencer's step offset), times the variation factor. */
    FourFloats offsetTerm{};

    /** The pitch block: pitch of the lanes, then their second values. */
    const float* pitchBlock() const { return pitch.data(); }
};

static_assert(sizeof(FourFloats) == 4 * sizeof(float), "pitch and second form one block of eight floats");

} // namespace Calypter
