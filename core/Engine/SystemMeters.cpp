/*
 * Builds the tree of run-time meters, gives each its descriptor and starts the timed ones. Slot
 * meters fetch their value from a manager at each reading, while meters such as CPU usage show
 * pending values that producers store. Construction adds each timed meter before starting it, so
 * it has its descriptor when it begins to publish. Teardown first drops the separately allocated
 * parts, then the members.
 */
#include "Engine/SystemMeters.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Engine/EngineResources.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/StreamingManager.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Mixer/MixerResources.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Calypter
{

int32_t SystemMeters::EffectSlotAllocatorMeter::readValue()
{
    // The manager pointer is looked up at each reading rather than kept, so the meter follows a
    // manager that is set or cleared later. The context test comes first because a meter may be
    // read while it has none.
    EffectSlotManager* slots = getContext() != nullptr ? mixerParts.effectSlotManager : nullptr;
    return slots != nullptr ? slots->getNumUsed() : 0;
}

int32_t SystemMeters::PatchSlotAllocatorMeter::readValue()
{
    PatchSlotManager* slots = getContext() != nullptr ? engineParts.patchSlotManager : nullptr;
    return slots != nullptr ? slots->getNumUsed() : 0;
}

int32_t SystemMeters::MixerChannelAllocatorMeter::readValue()
{
    AudioBusRegistry* buses = getContext() != nullptr ? audioBusParts.audioBusRegistry : nullptr;
    return buses != nullptr ? buses->getNumUsed() : 0;
}

SystemMeters::SystemMeters(Context& owner, FileSystemBase* storage)
    : ServerObject("Meters"), context(owner), availableStorage(storage),
      diskThroughput(owner.get<EngineResources>().streamingManager), streamingBufferCount(owner.get<EngineResources>()),
      voiceCount(owner.get<EngineResources>()), orvaneEquivalentVoiceCount(owner.get<EngineResources>()),
      voiceVectorCount(owner.get<EngineResources>()), effectCount(owner.get<MixerResources>()),
      patchSlotCount(owner.get<EngineResources>()), mixerChannelCount(owner.get<AudioBusResources>()),
      tempoLed("Tempo LED")
{
    using namespace NamedDescriptors;
    const ParameterValue zero(int32_t(0));

    SampleMemoryPool* pool = context.get<SampleResources>().sampleMemoryPool;
    // With no pool or a capacity of 0 this meter is not made at all, and getUsedMemory() returns
    // null, which callers must handle. Its descriptor is made here rather than shared because it
    // is built with this pool's capacity.
    if (pool != nullptr && pool->getCapacityBytes() > 0)
    {
        memoryDescriptor = std::make_unique<MemoryMeterParameterDescriptor>("Pcm Memory Meter", pool->getCapacityBytes());
        usedMemory = std::make_unique<UsedMemoryMeter>(*pool);
        addParameter(usedMemory.get(), "Used PCM Memory", memoryDescriptor.get(), zero, 1);
        startMeter(*usedMemory);
    }

    addParameter(&availableStorage, "Available Storage", &availableStorageMeter(), zero, 1);
    startMeter(availableStorage);
    addParameter(&totalCpuUsage, "Average Total CPU Usage", &cpuUsageMeter(), zero, 1);
    startMeter(totalCpuUsage);

    appendChild(&synthesisThreadUsage);
    for (int i = 0; i < numSynthesisThreads; ++i)
    {
        // These meters are already elements of the group, so they are initialised in place under
        // their existing names instead of being added as parameters of this object.
        CpuUsageMeter& meter = synthesisThreadUsage[static_cast<size_t>(i)];
        meter.initialise(meter.getName(), &cpuUsageMeter(), zero, 1);
        startMeter(meter);
    }

    addParameter(&mixerThreadUsage, "Mixer Thread Usage", &cpuUsageMeter(), zero, 1);
    startMeter(mixerThreadUsage);

    activityMonitor = std::make_unique<ActivityMonitor>(context);
    appendChild(activityMonitor.get());

    addParameter(&diskThroughput, "Disk Throughput", &diskThroughputMeter(), zero, 1);
    addParameter(&streamingBufferCount, "Streaming Buffer Count", &streamingBufferMeter(), zero, 1);
    addParameter(&voiceCount, "Voice Count", &voiceCountMeter(), zero, 1);
    addParameter(&orvaneEquivalentVoiceCount, "Orvane Equivalent Voice Count", &orvaneEquivalentVoiceCountMeter(),
                 zero, 1);
    addParameter(&voiceVectorCount, "Voice Vector Count", &voiceVectorCountMeter(), zero, 1);
    // Uses the same descriptor as "Voice Count", so a change to that descriptor affects both
    // meters.
    addParameter(&voiceStealing, "Voice Stealing", &voiceCountMeter(), zero, 1);
    addParameter(&effectCount, "Effect Count", &effectSlotMeter(), zero, 1);
    addParameter(&patchSlotCount, "Patch Slot Count", &patchSlotMeter(), zero, 1);
    addParameter(&mixerChannelCount, "Mixer Channel Count", &mixerChannelsMeter(), zero, 1);
    // Starts at initialTempo, unlike the other meters, which start at 0, so a tempo is shown
    // before any producer reports one.
    addParameter(&currentTempo, "Current Tempo", &systemTempo(),
                 ParameterValue(static_cast<int32_t>(std::lround(static_cast<float>(initialTempo)))), 0);
    addParameter(&tempoLed, "Tempo LED", &boolNonModulatable(), zero, 1);
    tempoLed.setEnabled(false);

    // Starts the timed meters that were added without a startMeter() call of their own. A new one
    // added that way must be listed here too, or it never publishes. The tempo light is absent
    // because its value changes are posted directly, not published by a timer.
    for (TimedMeterValue* meter : std::initializer_list<TimedMeterValue*>{
             &diskThroughput, &streamingBufferCount, &voiceCount, &orvaneEquivalentVoiceCount, &voiceVectorCount,
             &voiceStealing, &effectCount, &patchSlotCount, &mixerChannelCount, &currentTempo})
        startMeter(*meter);
}

SystemMeters::~SystemMeters()
{
    // "Tempo LED" and the other meters are members: they go after this body.
    activityMonitor.reset();
    // The meter must go before its descriptor: it was added with a plain pointer to it, which
    // would dangle if the descriptor went first.
    usedMemory.reset();
    memoryDescriptor.reset();
}

} // namespace Calypter
