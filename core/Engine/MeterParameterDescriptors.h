#pragma once

#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"

#include <cstdint>

namespace Calypter
{

// Descriptors of the engine's read-only meters. Each is an integer from 0
// to a maximum that its class gives, shown as the plain integer with a unit
// text unless the class says otherwise, stored as itself, not modulatable
// and not continuous (the signal peak level's is PeakLevelMeterParameterDescriptor).
// Maxima that follow the processor or the synthesizer limits are read on each
// call. Names and texts are not copied (static texts). Any thread.

/** Processor cycles of one audio block: 0 .. cycles per block x multiplier;
    "cycles". Makes the processor information on first use. */
class CpuUsageMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    CpuUsageMeterParameterDescriptor(const char* name, int32_t multiplier);

    int32_t getMinIntValue() const override { return 0; }
    /** Limited to the int32 range; 0 while the processor information is being made. */
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "cycles"; }

    int32_t getMultiplier() const { return multiplier; }

private:
    int32_t multiplier;
};

/** A temperature in thousandths of a degree, 0..90000, shown in degrees with
    two decimals (45500 shows "45.50"); "Celsius". */
class CpuTemperatureMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    static constexpr int32_t maximum = 90000;

    /** value / 1000 in single precision, two decimals; reads plain integers. */
    class TemperatureTextConverter : public IntegerNumberParameterTextConverter<0>
    {
    public:
        std::string convertValueToText(int32_t value) const override;
    };

    explicit CpuTemperatureMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "Celsius"; }

private:
    TemperatureTextConverter temperatureTextConverter;
};

/** Slots in use of one of the engine's slot allocators: 0..maximum with the
    unit text given (kept by pointer). */
class SlotAllocatorMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    SlotAllocatorMeterParameterDescriptor(const char* name, int32_t maximum, const char* unitText);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return unitText; }

private:
    int32_t maximum;
    const char* unitText;
};

/** Bytes of the sample memory in use: 0..the pool's capacity given at
    construction; "bytes". One per system meters object. */
class MemoryMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    MemoryMeterParameterDescriptor(const char* name, int32_t capacityBytes);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "bytes"; }

private:
    int32_t maximum;
};

/** Bytes read from storage per second: 0..maximum; "bytes/sec". */
class DiskThroughputMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    DiskThroughputMeterParameterDescriptor(const char* name, int32_t maximum);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "bytes/sec"; }

private:
    int32_t maximum;
};

/** Free user storage in kilobytes: 0..500000000; "KB". */
class AvailableStorageMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    static constexpr int32_t maximum = 500000000;

    explicit AvailableStorageMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maximum; }
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "KB"; }
};

/** Streaming buffers in use: 0..the synthesizer's streaming buffers; "buffers". */
class StreamingBufferCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit StreamingBufferCountMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "buffers"; }
};

/** Voices: 0..the synthesizer's voices; "voices". */
class VoiceCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit VoiceCountMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "voices"; }
};

/** Sounding cost in voices of the reference instrument: 0..2 x the
    synthesizer's voices; "voices". */
class OrvaneEquivalentVoiceCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit OrvaneEquivalentVoiceCountMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "voices"; }
};

/** Voice vectors of four voices: 0..the synthesizer's voices / 4; "voice vectors". */
class VoiceVectorCountMeterParameterDescriptor : public IntParameterDescriptor
{
public:
    explicit VoiceVectorCountMeterParameterDescriptor(const char* name);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string getUnitText() const override { return "voice vectors"; }
};

} // namespace Calypter
