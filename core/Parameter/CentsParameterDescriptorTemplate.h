#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A pitch offset in 1/N cents: unit "cents"; a coarse step is 10 cents
    (10 units for N = 1, 100 for N = 10). */
template <int N>
class CentsParameterDescriptorTemplate : public ScaledValueParameterDescriptor<N>
{
public:
    /** Range in cents; the plus sign is shown when the minimum is below 0. */
    CentsParameterDescriptorTemplate(const char* name, float minimum, float maximum, bool modulatable = false,
                                     bool continuous = true)
        : ScaledValueParameterDescriptor<N>(name, minimum, maximum, modulatable, continuous)
    {
    }

    int32_t getCoarseStepSize() const override { return 10 * N; }
    std::string getUnitText() const override { return "cents"; }
};

} // namespace Calypter
