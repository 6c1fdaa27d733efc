#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** What the voice engine keeps for one voice that its amplifier reads. */
struct VoiceAmpVoiceRecord
{
    float startGain = 1.0f;
    /** Factors the piano's amplifier applies: always the second, the third for a flagged voice. */
    float secondGain = 1.0f;
    float thirdGain = 1.0f;
    /** The piano voice engine's flag (it also fixes the amplitude envelope). */
    bool flagged = false;
};

/** What the voice engine tells the amplifier of one vector per block. */
struct VoiceAmpInputs
{
    /** The lanes' velocities, 0..127. */
    FourInts velocity{};
    /** The engine's current sample time. */
    uint32_t sampleTime = 0;
    std::array<VoiceAmpVoiceRecord, 4> voices{};
};

/** The amplifier state of a vector's four lanes, owned by the voice engine
    and written only by the amplifier's lane operations. */
struct VoiceAmpLanes
{
    FourFloats fadeFloor = fourFloats(1.0f);
    FourFloats fadeLevel = fourFloats(1.0f);
    FourFloats fadeStep{};
    /** Sample time at which a lane's fade reached 0. */
    std::array<uint32_t, 4> endTime{};
    FourFloats startGain = fourFloats(1.0f);
    /** "Velocity Intensity" normalised, -1..1. */
    FourFloats velocityIntensity{};
    FourFloats lastGain{};
    FourFloats limitedGain{};
    /** The share of the remaining distance a fade covers per block. */
    float fadeRate = 0.0f;
    /** Added to the sample time when a lane's fade reaches 0. */
    uint32_t endTimeOffset = 0;
    /** The amplitude envelope's output for the four lanes; none reads as 1.0. Not owned. */
    const FourFloats* envelope = nullptr;
    /** The lanes' two outputs. */
    std::array<FourFloats, 2> outputs{};
};

} // namespace Calypter
