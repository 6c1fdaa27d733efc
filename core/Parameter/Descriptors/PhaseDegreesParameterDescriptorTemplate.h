#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A phase in 1/N degrees, -180..180 degrees, "+" before positive values,
    unit "deg", stored as a float of degrees; coarse step 10 degrees.
    Continuous only when built so. */
template <int N>
class PhaseDegreesParameterDescriptorTemplate : public ScaledValueParameterDescriptor<N>
{
public:
    PhaseDegreesParameterDescriptorTemplate(const char* name, bool modulatable, bool continuous = false)
        : ScaledValueParameterDescriptor<N>(name, -180.0f, 180.0f, modulatable, continuous)
    {
    }

    int32_t getCoarseStepSize() const override { return 10 * N; }
    std::string getUnitText() const override { return "deg"; }
};

} // namespace Calypter
