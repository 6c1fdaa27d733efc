/*
 * Maps a value from one descriptor's range to another's by its relative position. Both public
 * directions go through transform(), which only swaps the roles of source and target.
 */
#include "ParameterDescriptorLinearRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"

#include <cmath>

namespace Calypter
{

namespace
{
// A bound that is not a float counts as 0.
float floatOf(const ParameterValue& value)
{
    return value.isFloat() ? value.toFloat() : 0.0f;
}
} // namespace

ParameterValue ParameterDescriptorLinearRemapping::remapValueFromServer(const ParameterDescriptor& instrument,
                                                                        const ParameterValue& value) const
{
    return transform(instrument, value, true);
}

ParameterValue ParameterDescriptorLinearRemapping::remapValueToServer(const ParameterDescriptor& instrument,
                                                                      const ParameterValue& value) const
{
    return transform(instrument, value, false);
}

int32_t ParameterDescriptorLinearRemapping::getTransformType() const
{
    return ZarvProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_LINEAR;
}

ParameterValue ParameterDescriptorLinearRemapping::transform(const ParameterDescriptor& instrument,
                                                             const ParameterValue& value, bool fromServer) const
{
    const ParameterDescriptor& source = fromServer ? instrument : getReplacement();
    const ParameterDescriptor& target = fromServer ? getReplacement() : instrument;

    // The type of the value, not that of the descriptors, chooses between float and integer
    // arithmetic.
    if (value.isFloat())
    {
        const float sourceLow = floatOf(source.getMinValue());
        const float sourceHigh = floatOf(source.getMaxValue());
        const float targetLow = floatOf(target.getMinValue());
        const float targetHigh = floatOf(target.getMaxValue());
        // A source range of zero width would make the division below divide by zero.
        if (sourceHigh == sourceLow)
            return ParameterValue(targetLow);
        // Example: 0.25 from 0..1 to -10..10 gives 0.25 * 20 - 10 = -5. Nothing is clamped: 1.5
        // gives 20.
        return ParameterValue((value.toFloat() - sourceLow) / (sourceHigh - sourceLow) * (targetHigh - targetLow)
                              + targetLow);
    }

    // 64 bits keep the differences below from overflowing when the bounds lie at the int32
    // extremes.
    const int64_t sourceLow = ParameterDescriptor::intOf(source.getMinValue());
    const int64_t sourceHigh = ParameterDescriptor::intOf(source.getMaxValue());
    const int64_t targetLow = ParameterDescriptor::intOf(target.getMinValue());
    const int64_t targetHigh = ParameterDescriptor::intOf(target.getMaxValue());
    if (sourceHigh == sourceLow)
        return ParameterValue(static_cast<int32_t>(targetLow));
    const float scaled = static_cast<float>(ParameterDescriptor::intOf(value) - sourceLow)
                         / static_cast<float>(sourceHigh - sourceLow) * static_cast<float>(targetHigh - targetLow);
    // Rounds the offset, not the final value. Example: 1 from 0..4 to -5..5 gives the offset 2.5,
    // rounded to 3, so the result is -2, where rounding -2.5 itself would give -3.
    return ParameterValue(static_cast<int32_t>(targetLow + std::lround(scaled)));
}

} // namespace Calypter
