/*
 * Supplies the engine's load figures as integers, each read on demand by a readValue override,
 * while the label and the period in milliseconds go to TimedMeterValue. The streaming and voice
 * meters fetch their manager through engineParts at each reading and report 0 when they have no
 * context or the manager is null. The memory and storage meters need no context.
 */
#include "Engine/EngineCountMeters.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Context/Context.h"
#include "Engine/EngineResources.h"
#include "Engine/StreamingManager.h"
#include "Engine/VoicePool.h"
#include "FileSystem/FileSystem.h"

#include <algorithm>
#include <limits>

namespace Calypter
{
namespace
{

/** The voice pool of the meter's context; null outside a context or without a pool. */
VoicePool* voicePoolOf(const TimedMeterValue& meter, const EngineResources& engine)
{
    return meter.getContext() != nullptr ? engine.voicePool : nullptr;
}

} // namespace

UsedMemoryMeter::UsedMemoryMeter(const SampleMemoryPool& memory, int32_t periodMs)
    : TimedMeterValue("Used Memory", periodMs), pool(memory)
{
}

int32_t UsedMemoryMeter::readValue()
{
    // Used means whatever is not free: a 64 MiB pool with 16 MiB free reads 50331648 bytes.
    return pool.getCapacityBytes() - pool.getFreeBytes();
}

AvailableStorageMeter::AvailableStorageMeter(FileSystemBase* fileSystem, int32_t periodMs)
    : TimedMeterValue("Available Storage", periodMs), storage(fileSystem)
{
}

// The unit is 1000 bytes, rounded down: 5000999 bytes free reads 5000. Readings stop at
// 2147483647, about 2.1 TB.
int32_t AvailableStorageMeter::readValue()
{
    // The fallback is chosen at each reading, so constructing the meter with null does not touch
    // the singleton.
    FileSystemBase& queried = storage != nullptr ? *storage : FileSystem::getInstance();
    std::uint64_t bytes = 0;
    // A failed query reads the same as less than 1000 bytes free.
    if (!queried.getAvailableUserStorageSpace(bytes, 0))
        return 0;
    // Saturated: a wrapped figure would show a full disk as nearly empty.
    return static_cast<int32_t>(std::min<std::uint64_t>(bytes / 1000, std::numeric_limits<int32_t>::max()));
}

StreamingBufferCountMeter::StreamingBufferCountMeter(const EngineResources& engine, int32_t periodMs)
    : TimedMeterValue("Streaming Buffer Count", periodMs), engineParts(engine)
{
}

int32_t StreamingBufferCountMeter::readValue()
{
    StreamingManager* streaming = getContext() != nullptr ? engineParts.streamingManager : nullptr;
    return streaming != nullptr ? streaming->getActiveStreams() : 0;
}

VoiceCountMeter::VoiceCountMeter(const EngineResources& engine, int32_t periodMs)
    : TimedMeterValue("Voice Count", periodMs), engineParts(engine)
{
}

int32_t VoiceCountMeter::readValue()
{
    VoicePool* pool = voicePoolOf(*this, engineParts);
    return pool != nullptr ? pool->getVoices(VoicePool::Active).size() : 0;
}

OrvaneEquivalentVoiceCountMeter::OrvaneEquivalentVoiceCountMeter(const EngineResources& engine, int32_t periodMs)
    : TimedMeterValue("Orvane Equivalent Voice Count", periodMs), engineParts(engine)
{
}

int32_t OrvaneEquivalentVoiceCountMeter::readValue()
{
    VoicePool* pool = voicePoolOf(*this, engineParts);
    // Reads the pool's summed cost, not its number of voices, so it can differ from
    // VoiceCountMeter at the same moment.
    return pool != nullptr ? pool->getSoundingCost() : 0;
}

VoiceVectorCountMeter::VoiceVectorCountMeter(const EngineResources& engine, int32_t periodMs)
    : TimedMeterValue("Voice Vector Count", periodMs), engineParts(engine)
{
}

int32_t VoiceVectorCountMeter::readValue()
{
    VoicePool* pool = voicePoolOf(*this, engineParts);
    return pool != nullptr ? pool->getVectorsInUse() : 0;
}

} // namespace Calypter
