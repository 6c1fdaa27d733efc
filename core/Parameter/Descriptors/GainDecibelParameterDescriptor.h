#pragma once

#include "Parameter/Descriptors/GainDecibelParameterDescriptorBase.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A gain in tenths of a decibel over a plain range (no minus infinity),
    shown with one decimal ("+" before positive values when the range goes
    below 0 dB) and unit "dB", stored as a float in dB. Continuous, no control
    taper; a modulatable one owns its modulation intensity. */
class GainDecibelParameterDescriptor : public GainDecibelParameterDescriptorBase,
                                       public ScaledValueParameterDescriptor<10>
{
public:
    /** name is not copied (a static text). Range lroundf(minimumDecibels x 10)
        .. lroundf(maximumDecibels x 10). */
    GainDecibelParameterDescriptor(const char* name, float minimumDecibels, float maximumDecibels, bool modulatable)
        : ScaledValueParameterDescriptor<10>(name, minimumDecibels, maximumDecibels, modulatable, true)
    {
    }

    int32_t getCoarseStepSize() const override { return coarseStepSize; }
    std::string getUnitText() const override { return unitText; }
};

} // namespace Calypter
