/*
 * Holds the lane operations on a block's mask, outputs and seeds. Lane numbers are reduced to 0 to
 * 3 before use.
 */
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

#include "Thread/TimeStampCounter.h"

namespace Calypter
{

namespace
{
uint32_t addressPart(const void* address)
{
    // Dividing by 8 drops the low three address bits, so fields 8 bytes apart give parts that
    // differ by one.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) / 8);
}
} // namespace

ModulatorBaseSubRateParams::ModulatorBaseSubRateParams()
{
    laneSeeds[0] = static_cast<uint32_t>(readTimeStampCounter()) + addressPart(&laneSeeds[0]);
    // Each seed derives from the one before, in wrapping 32-bit arithmetic: a seed of 1 gives ~5,
    // which is 4294967290.
    for (std::size_t lane = 1; lane < laneSeeds.size(); ++lane)
        laneSeeds[lane] = ~(laneSeeds[lane - 1] * 5u);
    blockSeed = static_cast<uint32_t>(readTimeStampCounter()) + addressPart(&blockSeed);
}

ModulatorBaseSubRateParams::~ModulatorBaseSubRateParams() = default;

void ModulatorBaseSubRateParams::copyLane(int destinationLane, int sourceLane,
                                          const ModulatorBaseSubRateParams& source)
{
    const auto to = static_cast<std::size_t>(destinationLane & 3);
    const auto from = static_cast<std::size_t>(sourceLane & 3);
    // Any nonzero source mask becomes -1, so the copy has all bits set.
    laneMask[to] = source.laneMask[from] != 0 ? -1 : 0;
    for (int output = 0; output < numOutputs; ++output)
    {
        outputs[static_cast<std::size_t>(output)].value[to] = source.outputs[static_cast<std::size_t>(output)].value[from];
        outputs[static_cast<std::size_t>(output)].delta[to] = source.outputs[static_cast<std::size_t>(output)].delta[from];
    }
    // The lane's seed moves with it, while blockSeed and startWithoutTriggerTest belong to the
    // whole block and stay.
    laneSeeds[to] = source.laneSeeds[from];
}

void ModulatorBaseSubRateParams::clearLaneOutputs(int lane)
{
    const auto index = static_cast<std::size_t>(lane & 3);
    for (Output& output : outputs)
        output.value[index] = output.delta[index] = 0.0f;
}

void ModulatorBaseSubRateParams::spreadLaneZero()
{
    for (Output& output : outputs)
    {
        output.value = fourFloats(output.value[0]);
        output.delta = fourFloats(output.delta[0]);
    }
}

} // namespace Calypter
