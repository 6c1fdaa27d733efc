#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** The run-time block of a segment envelope (EGBase) for a group of four
    voices, one lane each: the stage, the current segment (start, span,
    target, curve, lengths, 31-bit phase) and output 0 (value, and the jump
    of a zero-length segment as its delta). The trigger block's triggered
    vector is the lanes' running flag.

    Written only by the sub-rate thread that processes the group; nothing
    here allocates or locks. */
class EGSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
public:
    enum Stage : int32_t
    {
        idle = 0,
        attack = 1,
        decay = 2,
        slope = 3,
        sustain = 4,
        release = 5,
        finished = 6
    };

    /** The phase at a segment's end. */
    static constexpr uint32_t phaseEnd = 0x80000000u;

    /** 2^31 / max(length, 1). */
    static uint32_t incrementFor(int32_t length);

    /** Every envelope field of the lane back to 0 (stage idle, not running). */
    void clearEnvelopeLane(int lane);
    /** A segment of length ticks from the lane's present output to target,
        on curve (0..10): elapsed 0, phase 0. */
    void beginSegment(int lane, float newTarget, int32_t length, int32_t curve);
    /** The target changed: the rest of the segment (total - elapsed ticks)
        runs from the present output to newTarget. */
    void replanSegment(int lane, float newTarget);
    /** The length changed: the phase stays, elapsed scales to the new
        length (0 when the old total is 0). */
    void changeSegmentLength(int lane, int32_t newLength);
    /** One tick of the segments of the lanes in mask: phase, value, output,
        delta (the jump of zero-length segments), elapsed. Clears every
        zero-length flag. */
    void advance(const FourInts& mask);
    /** The lane's segment has run out (elapsed >= total or phase at its end). */
    bool isSegmentDone(int lane) const;

    FourInts& running() { return triggered; }
    const FourInts& running() const { return triggered; }
    FourFloats& outputValue() { return outputs[0].value; }
    FourFloats& outputDelta() { return outputs[0].delta; }
    const FourFloats& outputValue() const { return outputs[0].value; }
    const FourFloats& outputDelta() const { return outputs[0].delta; }

    FourFloats target{};
    FourInts evaluatedLength{};
    FourInts totalTicks{};
    FourInts elapsedTicks{};
    std::array<uint32_t, 4> phaseIncrement{};
    std::array<uint32_t, 4> phase{};
    FourFloats segmentStart{};
    FourFloats span{};
    FourInts curveIndex{};
    FourInts stage{};
    FourInts zeroLength{};
    /** The engine's block count at Finished, plus N. */
    FourInts finishTick{};
};

} // namespace Calypter
