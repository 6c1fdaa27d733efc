/*
 * Pairs the display names of five string lists with their stored numbers. The link is by position:
 * index 1 of the track types is "Instrument" and index 1 of its number list is 10, so both must be
 * reordered together. The tables are constant-initialised, ready for descriptors built during
 * static initialisation.
 */
#include "Performance/Shared/PerformanceParameterDescriptors.h"

namespace Calypter
{

const char* const SendRoutingDescriptor::names[2] = {"Post-Fader", "Pre-Fader"};

SendRoutingDescriptor::SendRoutingDescriptor(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

const char* const ParameterDescriptorTrackType::names[4] = {"Off", "Instrument", "Audio", "Aux"};

ParameterDescriptorTrackType::ParameterDescriptorTrackType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 10, 12, 13})
{
}

// "Off" sits last, at index 4, although its number is 0; the class's last template argument gives
// that index as the default.
const char* const ParameterDescriptorVectorEGOutputSelect::names[5] = {"X+", "X-", "Y+", "Y-", "Off"};

ParameterDescriptorVectorEGOutputSelect::ParameterDescriptorVectorEGOutputSelect(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {1, 2, 3, 4, 0})
{
}

const char* const ParameterDescriptorDirection::names[4] = {"Forward", "Backward", "Forward/Backward", "Random"};

ParameterDescriptorDirection::ParameterDescriptorDirection(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3})
{
}

const char* const ParameterDescriptorArpeggiatorType::names[2] = {"Off", "Standard"};

ParameterDescriptorArpeggiatorType::ParameterDescriptorArpeggiatorType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 10})
{
}

} // namespace Calypter
