#include "SubRate/Components/Modulator/EG/EGSubRateParams.h"

#include "SubRate/Components/Modulator/EG/EGCurveTables.h"
#include "Utility/SaturatingConversion.h"

#include <algorithm>

namespace Calypter
{

uint32_t EGSubRateParams::incrementFor(int32_t length)
{
    return phaseEnd / static_cast<uint32_t>(std::max(length, 1));
}

void EGSubRateParams::clearEnvelopeLane(int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    triggered[i] = 0;
    target[i] = 0.0f;
    evaluatedLength[i] = 0;
    totalTicks[i] = 0;
    elapsedTicks[i] = 0;
    phaseIncrement[i] = 0;
    phase[i] = 0;
    segmentStart[i] = 0.0f;
    span[i] = 0.0f;
    curveIndex[i] = 0;
    stage[i] = idle;
    zeroLength[i] = 0;
    finishTick[i] = 0;
}

void EGSubRateParams::beginSegment(int lane, float newTarget, int32_t length, int32_t curve)
{
    const auto i = static_cast<size_t>(lane & 3);
    elapsedTicks[i] = 0;
    totalTicks[i] = length;
    phaseIncrement[i] = incrementFor(length);
    zeroLength[i] = length == 0 ? -1 : 0;
    phase[i] = 0;
    segmentStart[i] = outputs[0].value[i];
    span[i] = newTarget - segmentStart[i];
    target[i] = newTarget;
    evaluatedLength[i] = length;
    curveIndex[i] = std::min(std::max(curve, 0), 10);
}

void EGSubRateParams::replanSegment(int lane, float newTarget)
{
    const auto i = static_cast<size_t>(lane & 3);
    const int32_t remaining = totalTicks[i] - elapsedTicks[i];
    totalTicks[i] = remaining;
    elapsedTicks[i] = 0;
    phaseIncrement[i] = incrementFor(remaining);
    zeroLength[i] = evaluatedLength[i] == 0 ? -1 : 0;
    phase[i] = 0;
    segmentStart[i] = outputs[0].value[i];
    span[i] = newTarget - segmentStart[i];
    target[i] = newTarget;
}

void EGSubRateParams::changeSegmentLength(int lane, int32_t newLength)
{
    const auto i = static_cast<size_t>(lane & 3);
    phaseIncrement[i] = incrementFor(newLength);
    zeroLength[i] = newLength == 0 ? -1 : 0;
    // An old total of 0 has no elapsed part to scale.
    elapsedTicks[i] = totalTicks[i] != 0
                          ? saturatingInt32(static_cast<float>(newLength) * static_cast<float>(elapsedTicks[i])
                                            / static_cast<float>(totalTicks[i]))
                          : 0;
    totalTicks[i] = newLength;
}

void EGSubRateParams::advance(const FourInts& mask)
{
    for (size_t i = 0; i < 4; ++i)
    {
        if (mask[i] == 0)
            continue;
        // Unsigned: an increment of 2^31 from any phase ends the segment.
        const uint32_t next = phase[i] + phaseIncrement[i];
        phase[i] = next < phase[i] || next > phaseEnd ? phaseEnd : next;
        const float value =
            segmentStart[i] + EGCurveTables::valueAt(EGCurveTables::table(curveIndex[i]), phase[i]) * span[i];
        float& output = outputs[0].value[i];
        const float jump = std::min(std::max(value - output, -1.0f), 1.0f);
        outputs[0].delta[i] = zeroLength[i] != 0 ? jump : 0.0f;
        output = value;
        elapsedTicks[i] += 1;
    }
    zeroLength = FourInts{};
}

bool EGSubRateParams::isSegmentDone(int lane) const
{
    const auto i = static_cast<size_t>(lane & 3);
    return elapsedTicks[i] >= totalTicks[i] || phase[i] >= phaseEnd;
}

} // namespace Calypter
