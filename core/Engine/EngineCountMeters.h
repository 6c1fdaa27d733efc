#pragma once

#include "Parameter/TimedMeterValue.h"

#include <cstdint>

namespace Calypter
{

class FileSystemBase;
class SampleMemoryPool;
struct EngineResources;

// Meters that read a quantity of the engine directly at each tick, on the
// shared timer thread, without a lock: a value may be momentarily
// inconsistent with its neighbours, which a meter tolerates. Those that read
// a component of their context answer 0 while it has none.

/** "Used Memory": capacity minus free bytes of a sample memory pool (not
    owned; it outlives the meter). */
class UsedMemoryMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 250;

    explicit UsedMemoryMeter(const SampleMemoryPool& pool, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    const SampleMemoryPool& pool;
};

/** "Available Storage": free user storage in kilobytes (bytes / 1000,
    saturated to the int32 range), 0 when the query fails. Asks the storage given (not owned), or the
    FileSystem singleton when none is given. */
class AvailableStorageMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 1000;

    explicit AvailableStorageMeter(FileSystemBase* storage = nullptr, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    FileSystemBase* storage;
};

/** "Streaming Buffer Count": the streaming manager's active streams. */
class StreamingBufferCountMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 100;

    explicit StreamingBufferCountMeter(const EngineResources& engine, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    const EngineResources& engineParts;
};

/** "Voice Count": the voices in the voice pool's Active list. */
class VoiceCountMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 100;

    explicit VoiceCountMeter(const EngineResources& engine, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    const EngineResources& engineParts;
};

/** "Orvane Equivalent Voice Count": the voice pool's sounding cost. */
class OrvaneEquivalentVoiceCountMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 100;

    explicit OrvaneEquivalentVoiceCountMeter(const EngineResources& engine, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    const EngineResources& engineParts;
};

/** "Voice Vector Count": the voice pool's vectors in use. */
class VoiceVectorCountMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 100;

    explicit VoiceVectorCountMeter(const EngineResources& engine, int32_t periodMs = defaultPeriodMs);
    int32_t readValue() override;

private:
    const EngineResources& engineParts;
};

/** "Slot Allocator": the slots in use of one of the context's slot
    allocators, which a derived class reads. */
class SlotAllocatorMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 250;

    explicit SlotAllocatorMeter(int32_t periodMs = defaultPeriodMs) : TimedMeterValue("Slot Allocator", periodMs) {}
    int32_t readValue() override = 0;
};

} // namespace Calypter
