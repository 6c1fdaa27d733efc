#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A frequency in units of 1/N Hz, stored as a float in hertz, shown in
    hertz with unit "Hz". Its control taper spreads frequency ratios evenly
    over the travel (ExpPiecewiseControlTaper with base 3.0). Continuous; a
    modulatable one owns its modulation intensity (default intensity 0).
    Immutable after construction; any thread. */
template <int N>
class LinearFrequencyParameterDescriptor : public ScaledValueParameterDescriptor<N>
{
public:
    /** name is not copied (a static text). Range lroundf(minimumHz x N) ..
        lroundf(maximumHz x N); "+" is shown when minimumHz is below 0. */
    LinearFrequencyParameterDescriptor(const char* name, float minimumHz, float maximumHz, bool modulatable)
        : ScaledValueParameterDescriptor<N>(name, minimumHz, maximumHz, modulatable, true),
          controlTaper(*this, minimumHz, maximumHz, 3.0f)
    {
    }

    std::string getUnitText() const override { return "Hz"; }
    /** The owned taper; it lives as long as the descriptor. */
    ParameterControlTaper* getControlTaper() const override { return &controlTaper; }

private:
    mutable typename ScaledValueParameterDescriptorSupport<N>::ExpPiecewiseControlTaper controlTaper;
};

} // namespace Calypter
