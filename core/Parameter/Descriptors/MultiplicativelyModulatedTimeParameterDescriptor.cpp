#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Calypter
{

// --- Quantized values ----------------------------------------------------------

QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::DefaultParameterTextConverter(
    float stepSize, bool plusSign)
    : step(stepSize), decimals(0), showPlusSign(plusSign)
{
    const int32_t d = decimalsForMagnitude(1.0 / static_cast<double>(step));
    const float power = std::pow(10.0f, static_cast<float>(d));
    decimals = (step != power && power != 2.0f * step && power != 5.0f * step) ? d + 1 : d;
}

std::string QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::convertValueToText(
    int32_t value) const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals),
                  static_cast<double>(static_cast<float>(value) / step));
    return (showPlusSign && value > 0 ? "+" : "") + std::string(buffer);
}

int32_t QuantizedValueParameterDescriptorSupport::DefaultParameterTextConverter::convertTextToValue(
    const std::string& text) const
{
    return DecimalNumberParameterTextConverter::parseScaled(text, static_cast<double>(step));
}

ParameterValue QuantizedValueParameterDescriptorSupport::StorageConverter::convertValueToStorage(
    const ParameterDescriptor*, const ParameterValue& value) const
{
    return ParameterValue(static_cast<float>(ParameterDescriptor::intOf(value)) / factor);
}

ParameterValue QuantizedValueParameterDescriptorSupport::StorageConverter::convertValueFromStorage(
    const ParameterDescriptor*, const ParameterValue& stored) const
{
    if (!stored.isFloat())
        return ParameterValue(int32_t(0));
    const float ticks = std::roundf(stored.toFloat() * factor);
    if (!(ticks >= -2147483648.0f && ticks < 2147483648.0f))
        return ParameterValue(int32_t(0));
    return ParameterValue(static_cast<int32_t>(ticks));
}

// --- Multiplicatively modulated times -----------------------------------------

namespace
{
int32_t ticksFloor(float seconds, float ticksPerSecond)
{
    return static_cast<int32_t>(std::floor(seconds * ticksPerSecond));
}

int32_t ticksCeil(float seconds, float ticksPerSecond)
{
    return static_cast<int32_t>(std::ceil(seconds * ticksPerSecond));
}
} // namespace

MultiplicativelyModulatedTimeParameterDescriptor::MultiplicativelyModulatedTimeParameterDescriptor(
    const char* descriptorName, float minimumSeconds, float maximumSeconds, float lowerModulationSeconds,
    float upperModulationSeconds, float smallestSeconds, float ticks, bool modulatable)
    : QuantizedValueParameterDescriptorSupport(ticks, minimumSeconds < 0.0f),
      BasicParameterDescriptor(descriptorName, ticksFloor(minimumSeconds, ticks), ticksCeil(maximumSeconds, ticks),
                               nullptr, TypeNumericInt, nullptr, false, false),
      ticksPerSecond(ticks), smallestModulatedSeconds(smallestSeconds), smallestModulatedTicks(ticks * smallestSeconds)
{
    if (maximumSeconds >= 1.0f)
        timeTextConverter = std::make_unique<MultiplicativelyModulatedTimeParameterDescriptorSupport::SecondsTextConverter>(
            ticks, minimumSeconds < 0.0f);
    else
        timeTextConverter =
            std::make_unique<MultiplicativelyModulatedTimeParameterDescriptorSupport::MillisecondsTextConverter>(
                ticks, minimumSeconds < 0.0f);
    setTextConverter(timeTextConverter.get());
    setStorageConverter(&quantizedStorageConverter);

    lnLowerBound = std::log(std::max(smallestModulatedTicks,
                                     static_cast<float>(ticksFloor(lowerModulationSeconds, ticks))));
    lnUpperBound = std::log(static_cast<float>(ticksCeil(upperModulationSeconds, ticks)));

    // Built here, where the modulation range above answers for this class.
    if (modulatable)
        setModulationIntensity(std::make_unique<IntensityDescriptor>(this));
}

MultiplicativelyModulatedTimeParameterDescriptor::~MultiplicativelyModulatedTimeParameterDescriptor()
{
    // The intensity reads this descriptor's converters: it goes first.
    setModulationIntensity(nullptr);
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::getMinModulationValue() const
{
    const float seconds = std::max(static_cast<float>(getMinIntValue()) / ticksPerSecond, smallestModulatedSeconds);
    return static_cast<int32_t>(std::floor(100.0 * std::log2(static_cast<double>(seconds))));
}

int32_t MultiplicativelyModulatedTimeParameterDescriptor::getMaxModulationValue() const
{
    const float seconds = std::max(static_cast<float>(getMaxIntValue()) / ticksPerSecond, smallestModulatedSeconds);
    return static_cast<int32_t>(std::ceil(100.0 * std::log2(static_cast<double>(seconds))));
}

} // namespace Calypter
