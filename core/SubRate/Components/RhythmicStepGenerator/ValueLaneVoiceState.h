#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstdint>

namespace Calypter
{

struct FixedModulationBlock;

/** What the value lanes keep in a generator's sub-rate block besides the
    sequence records, and where they write. Per lane record (value lanes 0 to
    5): the next step looked ahead at step start, the current step's value
    and its pitch (16.16 semitones). Per voice lane: the shape value and start
    phase, the step-sequence lane's step memory and the vector position.

    The targets are supplied by the voice's instrument model (none in this
    system; null targets take no writes): the pitch block (element 32 + lane:
    pitch offset in semitones), the wave-sequence blocks of the two
    oscillator slots (element 40 + lane: the slot's amplitude) with the
    active slot per lane and the fixed-modulation block. A wave sequence's
    lanes run for its note's first voice but write at the lane of the
    oscillator slot's own voice (pitchBlockLane, slotLanes). The vector EG lane
    reads the voices' vector controls from their parameter block.

    Touched only by the thread that processes the block. */
struct ValueLaneVoiceState
{
    static constexpr int numLaneRecords = 6;
    static constexpr int pitchOffsetElement = 32;
    static constexpr int slotAmplitudeElement = 40;

    std::array<int32_t, numLaneRecords> nextStep{};
    std::array<float, numLaneRecords> currentValue{};
    std::array<int32_t, numLaneRecords> currentPitch{};

    FourFloats shapeValue = fourFloats(1.0f);
    FourFloats shapeStartPhase{};
    FourFloats stepMemory{};
    FourInts vectorX{};
    FourInts vectorY{};

    float* pitchBlock = nullptr;
    /** The voice lane whose element of pitchBlock takes the offset; -1: the lane the lane runs for. */
    int32_t pitchBlockLane = -1;
    std::array<float*, 2> slotBlocks{};
    /** Each oscillator slot's voice lane (its elements in its block); -1: the lane the lane runs for. */
    std::array<int32_t, 2> slotLanes{-1, -1};
    FourInts activeSlot{};
    FixedModulationBlock* fixedModulation = nullptr;

    /** Everything as new, targets included. */
    void clear() { *this = ValueLaneVoiceState(); }
    /** The voice lane's values as a voice starts: shape 1.0, phase, memory and position 0. */
    void startVoice(int voice)
    {
        const auto lane = static_cast<size_t>(voice & 3);
        shapeValue[lane] = 1.0f;
        shapeStartPhase[lane] = 0.0f;
        stepMemory[lane] = 0.0f;
        vectorX[lane] = 0;
        vectorY[lane] = 0;
    }
    /** The lane records and the source voice lane's values into the voice lane; targets stay. */
    void copyVoice(int voice, int sourceVoice, const ValueLaneVoiceState& other)
    {
        const auto to = static_cast<size_t>(voice & 3);
        const auto from = static_cast<size_t>(sourceVoice & 3);
        nextStep = other.nextStep;
        currentValue = other.currentValue;
        currentPitch = other.currentPitch;
        shapeValue[to] = other.shapeValue[from];
        shapeStartPhase[to] = other.shapeStartPhase[from];
        stepMemory[to] = other.stepMemory[from];
        vectorX[to] = other.vectorX[from];
        vectorY[to] = other.vectorY[from];
    }
    /** Where the pitch offset of the voice lane goes; null for nowhere. */
    float* pitchOffsetOf(int voice) const
    {
        return pitchBlock != nullptr
                   ? pitchBlock + pitchOffsetElement + (pitchBlockLane >= 0 ? pitchBlockLane : voice & 3)
                   : nullptr;
    }
    /** The amplitude of the voice lane's active oscillator slot, at the slot
        voice's own lane of its block; null for none. */
    float* activeSlotAmplitude(int voice) const
    {
        const auto slot = static_cast<size_t>(activeSlot[static_cast<size_t>(voice & 3)] & 1);
        const int32_t lane = slotLanes[slot] >= 0 ? slotLanes[slot] : voice & 3;
        return slotBlocks[slot] != nullptr ? slotBlocks[slot] + slotAmplitudeElement + lane : nullptr;
    }
};

} // namespace Calypter
