/*
 * Supplies the value lists, control tapers, tick rate and curve text of the envelope parameters.
 * Times are held in ticks, so each taper converts its positions in seconds with the rate of the
 * descriptor that owns it. The tapers are members built from that descriptor, which works because
 * its base class, holding rate and limits, is constructed before them.
 */
#include "SubRate/Components/Modulator/EG/EnvelopeParameterDescriptors.h"

#include "Utility/SaturatingConversion.h"

#include <cmath>

namespace Calypter
{

// Paired by position with the wire numbers in the constructor below, so both lists must be
// reordered together. The position is not the stored number: "Pro" stands at index 7 but is stored
// as 9.
const char* const ParameterDescriptorEGPreset::names[9] = {
    "Custom", "Stellan", "Brell EG 1", "Brell EG 2", "Marivel ADSR", "Marivel AR", "Mini", "Pro", "Linear"};

ParameterDescriptorEGPreset::ParameterDescriptorEGPreset(const char* descriptorName)
    : TableStringListParameterDescriptor(
          descriptorName, names,
          {ZarvProtocolMessage::ADSR_Preset_PRESET_CUSTOM, ZarvProtocolMessage::ADSR_Preset_PRESET_STELLAN,
           ZarvProtocolMessage::ADSR_Preset_PRESET_BRELL_EG1, ZarvProtocolMessage::ADSR_Preset_PRESET_BRELL_EG2,
           ZarvProtocolMessage::ADSR_Preset_PRESET_MARIVEL_ADSR, ZarvProtocolMessage::ADSR_Preset_PRESET_MARIVEL_AR,
           ZarvProtocolMessage::ADSR_Preset_PRESET_MINI, ZarvProtocolMessage::ADSR_Preset_PRESET_PRO,
           ZarvProtocolMessage::ADSR_Preset_PRESET_LINEAR})
{
}

const char* const ParameterDescriptorEGStartFrom::names[2] = {"Zero", "Current Value"};

ParameterDescriptorEGStartFrom::ParameterDescriptorEGStartFrom(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

AnalogAdsrTimeParameterDescriptor::ControlTaper::ControlTaper(
    const MultiplicativelyModulatedTimeParameterDescriptor& descriptor)
{
    // At 750 ticks per second the inner points are 75, 750 and 3750 ticks. The points rise along
    // the travel only if the minimum lies below 0.1 s and the maximum above 5 s.
    const float ticks = descriptor.getTicksPerSecond();
    addBreakPoint(0.0f, descriptor.getMinIntValue());
    addBreakPoint(0.25f, static_cast<int32_t>(std::floor(0.1f * ticks)));
    addBreakPoint(0.5f, static_cast<int32_t>(std::floor(ticks)));
    addBreakPoint(0.75f, static_cast<int32_t>(std::floor(5.0f * ticks)));
    addBreakPoint(1.0f, descriptor.getMaxIntValue());
}

AnalogAdsrTimeParameterDescriptor::AnalogAdsrTimeParameterDescriptor(
    const char* descriptorName, float minimumSeconds, float maximumSeconds, float lowerModulationSeconds,
    float upperModulationSeconds, float smallestModulatedSeconds, float ticksPerSecond, bool modulatable)
    : MultiplicativelyModulatedTimeParameterDescriptor(descriptorName, minimumSeconds, maximumSeconds,
                                                       lowerModulationSeconds, upperModulationSeconds,
                                                       smallestModulatedSeconds, ticksPerSecond, modulatable),
      minimumTime(minimumSeconds), taper(*this)
{
}

EGTimeParameterDescriptor::ControlTaper::ControlTaper(const MultiplicativelyModulatedTimeParameterDescriptor& descriptor,
                                                     int32_t tickDivider)
{
    const float ticks = descriptor.getTicksPerSecond();
    // For N = 8 there are 93.75 ticks per second: 0.5 s puts the first quarter at 46 ticks, where
    // 0.1 s would leave it only 9 steps.
    const float first = tickDivider >= 8 ? 0.5f : 0.1f;
    addBreakPoint(0.0f, descriptor.getMinIntValue());
    addBreakPoint(0.25f, saturatingInt32(std::floor(first * ticks)));
    addBreakPoint(0.5f, saturatingInt32(std::floor(ticks)));
    addBreakPoint(0.75f, saturatingInt32(std::floor(5.0f * ticks)));
    addBreakPoint(1.0f, descriptor.getMaxIntValue());
}

EGTimeParameterDescriptor::EGTimeParameterDescriptor(int32_t tickDivider, float ceilingSeconds)
    : SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor("EG Time", 0.0f, 90.0f, 0.0f, ceilingSeconds,
                                                                       0.00533f, ticksPerSecond(tickDivider), true),
      taper(*this, tickDivider)
{
}

float EGTimeParameterDescriptor::ticksPerSecond(int32_t tickDivider)
{
    // N = 1 gives 750 ticks per second and N = 4 gives 187.5. Zero and negative dividers count as
    // 1, which also rules out a division by zero.
    return 48000.0f / (64.0f * static_cast<float>(tickDivider > 1 ? tickDivider : 1));
}

ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange::
    ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange(const char* descriptorName)
    : ParameterDescriptorEGLevelBase(descriptorName, 0.0f, 100.0f, false)
{
    // The base is constructed as not modulatable; the modulation range comes from this wider
    // intensity descriptor, which takes the present object as its target.
    setModulationIntensity(std::make_unique<EGUnipolarExtendedLevelModulationIntensityParameterDescriptor>(this));
}

std::string ParameterDescriptorEGCurve::convertValueToText(const ParameterValue& value) const
{
    // Clipping comes first, so the text describes a value within the range. "linear" is
    // approximate: curve table 0 has base 1.5 and stands at about 0.55 halfway.
    const int32_t curve = intOf(clipped(value));
    std::string text = std::to_string(curve);
    if (curve <= 0)
        text += " (linear)";
    else if (curve > 9)
        text += " (exp/log)";
    return text;
}

} // namespace Calypter
