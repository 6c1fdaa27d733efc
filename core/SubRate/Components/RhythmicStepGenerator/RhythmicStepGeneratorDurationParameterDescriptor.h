#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"

namespace Calypter
{

/** The step and master durations of the rhythmic step generator: a time in
    ticks whose control travel gives most of its way to short times. */
class RhythmicStepGeneratorDurationParameterDescriptor
    : public SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** Piecewise linear through (minimum, 0.0) and floor(M x f x ticks per
        second) at 0.25, 0.5, 0.75 and 1.0 for f = 0.006, 0.033, 0.17 and 1,
        in single precision; M is a whole number of seconds. No detents. */
    class DurationTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        DurationTaper(const MultiplicativelyModulatedTimeParameterDescriptor& descriptor, int32_t seconds);
    };

    /** The range and modulation bounds run from minimumSeconds to
        maximumSeconds; the smallest modulated time is 1 ms; the taper spans
        taperSeconds. */
    RhythmicStepGeneratorDurationParameterDescriptor(const char* name, float minimumSeconds, float maximumSeconds,
                                                     float ticksPerSecond, int32_t taperSeconds, bool modulatable);

    ParameterControlTaper* getControlTaper() const override { return &taper; }

private:
    mutable DurationTaper taper;
};

} // namespace Calypter
