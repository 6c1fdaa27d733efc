/*
 * Turns a gain held in tenths of a dB into a linear factor, for one voice lane or for four at
 * once. Both modulated forms read the stored value and the modulation sum, take a shortcut when
 * nothing modulates, and otherwise shift and limit the value before converting it. The single form
 * converts with std::exp and the four-lane form with fastExp2x4, so the two need not agree to the
 * last bit.
 */
#include "Parameter/Descriptors/ModulatedLinearGain.h"

#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Utility/FastExp2.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

/** ln 10 / 200: e^(tenths x this) = 10^(tenths / 200). */
constexpr float naturalGainFactor = 0.0115129268f;
/** log2 10 / 200: 2^(tenths x this) = 10^(tenths / 200). */
constexpr float binaryGainFactor = 0.0166096389f;
constexpr float minusInfinity = static_cast<float>(MinusInfinityGainDecibelParameterDescriptor::minusInfinity);
/** Where a positive modulation of a silent gain starts. */
constexpr float modulationFloor =
    static_cast<float>(MinusInfinityGainDecibelParameterDescriptor::minModulationValue);

struct GainRange
{
    float minimum;
    float maximum;
    /** Tenths of a dB that a modulation amount of 1 moves. */
    float span;
};

GainRange rangeOf(const IntParameter& parameter)
{
    const ParameterDescriptor* descriptor = parameter.getParameterDescriptor();
    const ModulationIntensityParameterDescriptor* intensity = parameter.getIntensityDescriptor();
    // Without an intensity descriptor the span is 0: a modulation amount then moves nothing and
    // only the range limit applies.
    return {static_cast<float>(descriptor->getMinIntValue()), static_cast<float>(descriptor->getMaxIntValue()),
            intensity != nullptr ? static_cast<float>(intensity->getLargestMagnitude()) : 0.0f};
}

float unmodulatedGain(float tenths)
{
    return tenths <= minusInfinity ? 0.0f : std::exp(tenths * naturalGainFactor);
}

float modulatedTenths(float tenths, float amount, const GainRange& range)
{
    const float offset = range.span * amount;
    // With a span of 1000, an amount of 0.5 brings a silent gain to -1000 + 500 = -500 tenths, a
    // factor of about 0.003. A zero or negative offset starts from the stored value instead.
    const float start = tenths <= minusInfinity && offset > 0.0f ? modulationFloor : tenths;
    return std::min(std::max(start + offset, range.minimum), range.maximum);
}

} // namespace

float linearGainOfTenths(int32_t tenths)
{
    return unmodulatedGain(static_cast<float>(tenths));
}

float getModulatedLinearGainSingle(const IntParameter& parameter, const ModulationSourceData* voices)
{
    const float tenths = static_cast<float>(parameter.getStoredValue());
    const float amount = voices != nullptr ? parameter.getModulationSum(voices)[0] : 0.0f;
    if (amount == 0.0f)
        return unmodulatedGain(tenths);
    return unmodulatedGain(modulatedTenths(tenths, amount, rangeOf(parameter)));
}

FourFloats getModulatedLinearGain(const IntParameter& parameter, const ModulationSourceData* voices)
{
    const float tenths = static_cast<float>(parameter.getStoredValue());
    const FourFloats amounts = voices != nullptr ? parameter.getModulationSum(voices) : fourFloats(0.0f);
    // One moving lane is enough to send all four through the conversion below, where the lanes
    // with amount 0 are limited to the range too.
    if (amounts[0] == 0.0f && amounts[1] == 0.0f && amounts[2] == 0.0f && amounts[3] == 0.0f)
        return fourFloats(unmodulatedGain(tenths));

    const GainRange range = rangeOf(parameter);
    FourFloats modulated;
    FourFloats exponents;
    for (size_t lane = 0; lane < 4; ++lane)
    {
        modulated[lane] = modulatedTenths(tenths, amounts[lane], range);
        exponents[lane] = modulated[lane] * binaryGainFactor;
    }
    FourFloats gains;
    fastExp2x4(exponents.data(), gains.data());
    // A power of two does not reach 0, so silence has to be written after the conversion: -850
    // tenths would otherwise leave a factor of about 0.00006.
    for (size_t lane = 0; lane < 4; ++lane)
        if (modulated[lane] <= minusInfinity)
            gains[lane] = 0.0f;
    return gains;
}

} // namespace Calypter
