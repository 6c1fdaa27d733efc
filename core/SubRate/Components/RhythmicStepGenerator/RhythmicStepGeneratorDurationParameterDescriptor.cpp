/*
 * Sets up the taper that turns control travel into a duration in ticks, giving short times most of
 * the way: the first three quarters of the travel reach only 17% of the taper's span.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"

#include <cmath>

namespace Calypter
{

// Each product is floored to whole ticks. With 3 seconds at 750 ticks per second the points after
// the minimum are 13 (from 13.5), 74 (from 74.25), 382 (from 382.5) and 2250.
RhythmicStepGeneratorDurationParameterDescriptor::DurationTaper::DurationTaper(
    const MultiplicativelyModulatedTimeParameterDescriptor& descriptor, int32_t seconds)
{
    const float span = static_cast<float>(seconds);
    const float ticks = descriptor.getTicksPerSecond();
    addBreakPoint(0.0f, descriptor.getMinIntValue());
    addBreakPoint(0.25f, static_cast<int32_t>(std::floor(span * 0.006f * ticks)));
    addBreakPoint(0.5f, static_cast<int32_t>(std::floor(span * 0.033f * ticks)));
    addBreakPoint(0.75f, static_cast<int32_t>(std::floor(span * 0.17f * ticks)));
    addBreakPoint(1.0f, static_cast<int32_t>(std::floor(span * ticks)));
}

// The taper reads the minimum and the tick rate through *this, which works because the base class
// is constructed before the member.
RhythmicStepGeneratorDurationParameterDescriptor::RhythmicStepGeneratorDurationParameterDescriptor(
    const char* descriptorName, float minimumSeconds, float maximumSeconds, float ticksPerSecond,
    int32_t taperSeconds, bool modulatable)
    : SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor(descriptorName, minimumSeconds, maximumSeconds,
                                                                       minimumSeconds, maximumSeconds, 0.001f,
                                                                       ticksPerSecond, modulatable),
      taper(*this, taperSeconds)
{
}

} // namespace Calypter
