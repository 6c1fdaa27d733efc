#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorParameterDescriptors.h"

#include <memory>

namespace Calypter
{

const char* const SpeedRatioParameterDescriptor::names[11] = {"1/4", "1/3",    "1/2", "2/3", "3/4", "Normal",
                                                              "4/3", "3/2",    "2x",  "3x",  "4x"};

SpeedRatioParameterDescriptor::SpeedRatioParameterDescriptor(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, modulatable)
{
}

const char* const ParameterDescriptorSequenceMode::names[2] = {"Time", "Tempo"};

ParameterDescriptorSequenceMode::ParameterDescriptorSequenceMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

const char* const ParameterDescriptorXFadeType::names[3] = {"Off", "Time", "Tempo"};

ParameterDescriptorXFadeType::ParameterDescriptorXFadeType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2})
{
}

const char* const classicVEGModeNames[7] = {"Loud", "Smooth", "0->3", "1->3", "2->3", "0<->3", "1<->3"};

ParameterDescriptorClassicVEGVolumeMode::ParameterDescriptorClassicVEGVolumeMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, classicVEGModeNames, {0, 1})
{
}

ParameterDescriptorClassicVEGLoopType::ParameterDescriptorClassicVEGLoopType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, classicVEGModeNames + 2, {0, 1, 2, 3, 4})
{
}

std::string LoopCountParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (!value.isInt() || value.toInt() == 0)
        return "Off";
    if (value.toInt() >= getMaxIntValue())
        return "Inf";
    return std::to_string(value.toInt());
}

TimingLane::SpeedScaleParameterDescriptor::SpeedScaleParameterDescriptor(const char* descriptorName)
    : ScaledValueParameterDescriptor<100>(descriptorName, 0.01f, 100.0f, false, true)
{
    taper.addBreakPoint(0.0f, getMinIntValue());
    taper.addBreakPoint(0.5f, 100);
    taper.addBreakPoint(0.75f, 1000);
    taper.addBreakPoint(1.0f, getMaxIntValue());
    setModulationIntensity(std::make_unique<SpeedScaleParameterIntensity>(this));
}

TimingLane::SpeedScaleParameterIntensity::SpeedScaleParameterIntensity(ParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, 100, 0)
{
    taper.addBreakPoint(0.0f, getMinIntValue());
    taper.addBreakPoint(0.33f, 100);
    taper.addBreakPoint(0.67f, 1000);
    taper.addBreakPoint(1.0f, getMaxIntValue());
}

} // namespace Calypter
