#pragma once

#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"

namespace Calypter
{

/** A frequency in whole hertz whose coarse steps move by 100 Hz. */
class FrequencyParameterDescriptor : public LinearFrequencyParameterDescriptor<1>
{
public:
    /** name is not copied (a static text). */
    FrequencyParameterDescriptor(const char* name, float minimumHz, float maximumHz, bool modulatable)
        : LinearFrequencyParameterDescriptor<1>(name, minimumHz, maximumHz, modulatable)
    {
    }

    int32_t getCoarseStepSize() const override { return 100; }
};

} // namespace Calypter
