#pragma once

#include "SubRate/Mixer/PeakLevelMeterParameterDescriptor.h"

namespace Calypter
{

/** The named instances of the mixer's descriptor classes (the rules of
    NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

PeakLevelMeterParameterDescriptor& peakLevelMeter(); // "Peak Level Meter"

} // namespace NamedDescriptors
} // namespace Calypter
