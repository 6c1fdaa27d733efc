/*
 * Supplies the constructors and the computed limits of the engine's meter descriptors. The
 * constructors hand the name to IntParameterDescriptor and keep the limit, multiplier or unit they
 * are given. The processor, streaming buffer and voice maxima ask CpuInfo or SynthLimits during
 * the call, so a caller that stores a result may hold an outdated one. Only the temperature meter
 * installs its own text converter here.
 */
#include "Engine/MeterParameterDescriptors.h"

#include "Context/SynthLimits.h"
#include "Engine/CpuInfo.h"

#include <algorithm>
#include <cstdio>

namespace Calypter
{

CpuUsageMeterParameterDescriptor::CpuUsageMeterParameterDescriptor(const char* descriptorName, int32_t cyclesMultiplier)
    : IntParameterDescriptor(descriptorName), multiplier(cyclesMultiplier)
{
}

int32_t CpuUsageMeterParameterDescriptor::getMaxIntValue() const
{
    // With no processor information the range collapses to 0..0 until a later call finds it.
    const CpuInfo* cpu = CpuInfo::getInstance();
    if (cpu == nullptr)
        return 0;
    // Widened before multiplying: 3,000,000 cycles x 1000 is 3,000,000,000, which the clamp below
    // limits to 2147483647 instead of letting an int32 product overflow.
    const int64_t cycles = static_cast<int64_t>(cpu->getCyclesPerBlock()) * multiplier;
    return static_cast<int32_t>(std::clamp<int64_t>(cycles, INT32_MIN, INT32_MAX));
}

std::string CpuTemperatureMeterParameterDescriptor::TemperatureTextConverter::convertValueToText(int32_t value) const
{
    char text[64];
    // The third decimal is rounded away, so 45678 shows "45.68".
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(static_cast<float>(value) / 1000.0f));
    return text;
}

CpuTemperatureMeterParameterDescriptor::CpuTemperatureMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
    // Done in the constructor body because the converter is a member, and members are constructed
    // only after the base class.
    setTextConverter(&temperatureTextConverter);
}

// A null unit becomes the empty text, since getUnitText builds a std::string from the pointer and
// that must not be null.
SlotAllocatorMeterParameterDescriptor::SlotAllocatorMeterParameterDescriptor(const char* descriptorName,
                                                                             int32_t slotMaximum, const char* unit)
    : IntParameterDescriptor(descriptorName), maximum(slotMaximum), unitText(unit != nullptr ? unit : "")
{
}

MemoryMeterParameterDescriptor::MemoryMeterParameterDescriptor(const char* descriptorName, int32_t capacityBytes)
    : IntParameterDescriptor(descriptorName), maximum(capacityBytes)
{
}

DiskThroughputMeterParameterDescriptor::DiskThroughputMeterParameterDescriptor(const char* descriptorName,
                                                                               int32_t bytesMaximum)
    : IntParameterDescriptor(descriptorName), maximum(bytesMaximum)
{
}

AvailableStorageMeterParameterDescriptor::AvailableStorageMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

StreamingBufferCountMeterParameterDescriptor::StreamingBufferCountMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

int32_t StreamingBufferCountMeterParameterDescriptor::getMaxIntValue() const
{
    return SynthLimits::getMaxNumStreamingBuffers();
}

VoiceCountMeterParameterDescriptor::VoiceCountMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

int32_t VoiceCountMeterParameterDescriptor::getMaxIntValue() const
{
    return SynthLimits::getMaxNumVoices();
}

OrvaneEquivalentVoiceCountMeterParameterDescriptor::OrvaneEquivalentVoiceCountMeterParameterDescriptor(
    const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

int32_t OrvaneEquivalentVoiceCountMeterParameterDescriptor::getMaxIntValue() const
{
    return 2 * SynthLimits::getMaxNumVoices();
}

VoiceVectorCountMeterParameterDescriptor::VoiceVectorCountMeterParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
}

int32_t VoiceVectorCountMeterParameterDescriptor::getMaxIntValue() const
{
    // Integer division: 128 voices give 32 vectors.
    return SynthLimits::getMaxNumVoices() / 4;
}

} // namespace Calypter
