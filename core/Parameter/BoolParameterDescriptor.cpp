/*
 * Writes its texts itself, so the base gets no text converter.
 */
#include "Parameter/BoolParameterDescriptor.h"

namespace Calypter
{

BoolParameterDescriptor::BoolParameterDescriptor(const char* descriptorName, bool modulatable)
    : BasicParameterDescriptor(descriptorName, 0, 1, nullptr, TypeToggle, nullptr, modulatable, false)
{
}

std::string BoolParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (!value.isInt() || value.toInt() == 0)
        return "Off";
    // An int outside the range, such as 2 or -1, gives the empty text.
    return value.toInt() == 1 ? "On" : "";
}

} // namespace Calypter
