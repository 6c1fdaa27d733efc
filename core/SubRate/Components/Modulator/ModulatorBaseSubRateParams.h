#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** The sub-rate block of a running modulator for one group of four voices
    (one lane per voice), built in memory that a slot or a voice vector
    provides (ModulatorBlockMemory), never allocated by the modulator.

    Written by the thread that runs the modulator; nothing here allocates
    or locks. */
class alignas(16) ModulatorBaseSubRateParams
{
public:
    static constexpr int numOutputs = 4;

    /** One output: the value and its change over the block, per lane. */
    struct Output
    {
        FourFloats value{};
        FourFloats delta{};
    };

    /** Mask, outputs and flag cleared; the seeds from the time-stamp counter
        and their own addresses. */
    ModulatorBaseSubRateParams();
    virtual ~ModulatorBaseSubRateParams();

    ModulatorBaseSubRateParams(const ModulatorBaseSubRateParams&) = delete;
    ModulatorBaseSubRateParams& operator=(const ModulatorBaseSubRateParams&) = delete;

    /** The destination lane takes the source lane's mask (-1 when it is set),
        its lane of the eight output vectors and its lane seed. */
    virtual void copyLane(int destinationLane, int sourceLane, const ModulatorBaseSubRateParams& source);

    /** The lane of the mask, of all output vectors. */
    void clearLaneOutputs(int lane);
    void clearOutputs() { outputs = {}; }
    /** Lane 0 of each output vector into all four lanes. */
    void spreadLaneZero();
    bool isLaneStarted(int lane) const { return laneMask[static_cast<std::size_t>(lane & 3)] != 0; }

    /** -1 for lanes whose voice has started. */
    FourInts laneMask{};
    /** A lane start skips the trigger's note-on test (a voice slot's channel block). */
    bool startWithoutTriggerTest = false;
    std::array<Output, numOutputs> outputs{};
    std::array<uint32_t, 4> laneSeeds{};
    uint32_t blockSeed = 0;
};

} // namespace Calypter
