/*
 * Treats the bottom of a gain range as silence in text and storage, and shapes the control travel
 * in straight segments. The converters handle that one special case and leave other values to
 * their base classes. They are members of the descriptor, so the pointers it registers last as
 * long as it does.
 */
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"

#include "Parameter/Descriptors/Gain.pb.h"

#include <cmath>

namespace Calypter
{

MinusInfinityGainDecibelParameterDescriptor::GainControlTaper::GainControlTaper(const ParameterDescriptor& descriptor)
{
    const int32_t maximum = descriptor.getMaxIntValue();
    addBreakPoint(0.0f, descriptor.getMinIntValue());
    // Above 3.0 dB the range has room for 0 dB as a point of its own. With a maximum of 120 (12.0
    // dB), 0.5 of the travel gives -60, 0.71 gives 0 and 1.0 gives 120.
    if (maximum > 30)
    {
        addBreakPoint(0.14f, static_cast<int32_t>(std::lroundf(-240.0f)));
        addBreakPoint(0.5f, static_cast<int32_t>(std::lroundf(-60.0f)));
        addBreakPoint(0.71f, static_cast<int32_t>(std::lroundf(0.0f)));
    }
    else
    {
        // Here the middle 70 % of the travel covers -40.0 to -6.0 dB, and the last 15 % runs from
        // there to the maximum.
        addBreakPoint(0.15f, static_cast<int32_t>(std::lroundf(-400.0f)));
        addBreakPoint(0.85f, static_cast<int32_t>(std::lroundf(-60.0f)));
    }
    addBreakPoint(1.0f, maximum);
}

std::string MinusInfinityGainDecibelParameterDescriptor::GainParameterTextConverter::convertValueToText(
    int32_t value) const
{
    // Values below -850 count too, since the lower modulation limit is -1000.
    if (value <= minusInfinity)
        return "-Inf";
    return DecimalNumberParameterTextConverter::convertValueToText(value);
}

int32_t MinusInfinityGainDecibelParameterDescriptor::GainParameterTextConverter::convertTextToValue(
    const std::string& text) const
{
    const std::string cleaned = trimAndUpperCaseAscii(text);
    // Must be tested before the decimal parser, which handles the remaining texts.
    if (cleaned == "-INF")
        return minusInfinity;
    return DecimalNumberParameterTextConverter::convertTextToValue(cleaned);
}

ParameterValue MinusInfinityGainDecibelParameterDescriptor::GainStorageConverter::convertValueToStorage(
    const ParameterDescriptor* descriptor, const ParameterValue& value) const
{
    // The step is abrupt: -849 is stored as -84.9, but -850 as the threshold constant instead of
    // -85.0.
    if (ParameterDescriptor::intOf(value) <= minusInfinity)
        return ParameterValue(static_cast<float>(ZarvProtocolMessage::Gain_GainConstants_MINUS_INFINITY_THRESHOLD_DB));
    return ScaledFloatParameterStorageConverter<10>::convertValueToStorage(descriptor, value);
}

// The intensity is a difference, where -85.0 dB means nothing special: it is
// stored as a plain float in dB, so that every intensity reads back unchanged.
MinusInfinityGainDecibelParameterDescriptor::GainModulationIntensityParameterDescriptor::
    GainModulationIntensityParameterDescriptor(MinusInfinityGainDecibelParameterDescriptor* target)
    : ScaledValueParameterDescriptorSupport<10>(true),
      ModulationIntensityParameterDescriptor(target, &defaultTextConverter,
                                             &ScaledFloatParameterStorageConverter<10>::getSharedInstance())
{
}

// The base is complete before controlTaper is initialized, so the taper can already read the range
// from this object.
MinusInfinityGainDecibelParameterDescriptor::MinusInfinityGainDecibelParameterDescriptor(const char* descriptorName,
                                                                                         float maximumDecibels,
                                                                                         bool modulatable)
    : ScaledValueParameterDescriptor<10>(descriptorName, -85.0f, maximumDecibels, false, true), controlTaper(*this)
{
    setTextConverter(&gainTextConverter);
    setStorageConverter(&gainStorageConverter);
    // Made here, not by the base: the intensity reads this class's modulation limits.
    if (modulatable)
        setModulationIntensity(std::make_unique<GainModulationIntensityParameterDescriptor>(this));
}

} // namespace Calypter
