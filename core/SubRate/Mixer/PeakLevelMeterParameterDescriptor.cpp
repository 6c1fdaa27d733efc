/*
 * Hands the name to the integer descriptor base and adds no state.
 */
#include "SubRate/Mixer/PeakLevelMeterParameterDescriptor.h"

namespace Calypter
{

PeakLevelMeterParameterDescriptor::PeakLevelMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

} // namespace Calypter
