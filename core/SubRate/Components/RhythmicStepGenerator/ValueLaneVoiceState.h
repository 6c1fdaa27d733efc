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
    active slot per lane and the fixed-modulation block. The vector EG lane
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
    std::array<float*, 2> slotBlocks{};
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
    /** The active oscillator slot's wave-sequence block of the voice lane; null for none. */
    float* activeSlotBlock(int voice) const { return slotBlocks[static_cast<size_t>(activeSlot[static_cast<size_t>(voice & 3)] & 1)]; }
};

} // namespace Calypter
