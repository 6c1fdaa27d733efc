#pragma once

#include "Engine/ActivityMonitor.h"
#include "Engine/CpuUsageMeter.h"
#include "Engine/DiskThroughputMeter.h"
#include "Engine/EngineCountMeters.h"
#include "Engine/VoiceStealingMeter.h"
#include "Object/ServerObject.h"
#include "Parameter/FixedSizeObjectGroup.h"
#include "Parameter/ReadOnlyBoolParameter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace Calypter
{

class Context;
struct AudioBusResources;
struct EngineResources;
struct MixerResources;
class FileSystemBase;
class MemoryMeterParameterDescriptor;

/** "Meters": the instrument's run-time meters as read-only int parameters,
    so that clients watch CPU load per audio thread, sample memory, storage,
    disk throughput, voices, vectors, slots and tempo through the ordinary
    object and notification paths.

    The context makes one when it has a server port and keeps it for its
    lifetime; the server appends it to its children. The meters use the
    named descriptor instances, so the context makes them through the
    function that the instances' library installs (a process without those
    instances has no meters). Every meter publishes on
    the context's shared timer thread from construction until destruction.

    Producers write pending values with atomics only (any thread, no lock, no
    allocation): the audio threads the synthesis and mixer usage, the system
    cost the total usage and the stolen voices, the MIDI sync manager the
    tempo (and the tempo light, as an ordinary posted value change), the
    streaming thread the disk throughput (as its listener). */
class SystemMeters : public ServerObject
{
public:
    static constexpr int numSynthesisThreads = 3;
    static constexpr int32_t initialTempo = 12000;

    /** Reports its value as editable; otherwise a plain meter of the pending value. */
    class SystemTempoMeterValue : public TimedMeterValue
    {
    public:
        static constexpr int32_t defaultPeriodMs = 250;
        explicit SystemTempoMeterValue(int32_t periodMs = defaultPeriodMs)
            : TimedMeterValue("Current System Tempo", periodMs)
        {
        }
        bool isValueEditable() const override { return true; }
    };

    /** Effect slots in use of the context's effect slot manager; 0 without one. */
    class EffectSlotAllocatorMeter : public SlotAllocatorMeter
    {
    public:
        explicit EffectSlotAllocatorMeter(const MixerResources& parts) : mixerParts(parts) {}
        int32_t readValue() override;

    private:
        const MixerResources& mixerParts;
    };

    /** Patch slots in use of the context's patch slot manager; 0 without one. */
    class PatchSlotAllocatorMeter : public SlotAllocatorMeter
    {
    public:
        explicit PatchSlotAllocatorMeter(const EngineResources& parts) : engineParts(parts) {}
        int32_t readValue() override;

    private:
        const EngineResources& engineParts;
    };

    /** Mixer channels in use of the context's audio-bus registry; 0 without one. */
    class MixerChannelAllocatorMeter : public SlotAllocatorMeter
    {
    public:
        explicit MixerChannelAllocatorMeter(const AudioBusResources& parts) : audioBusParts(parts) {}
        int32_t readValue() override;

    private:
        const AudioBusResources& audioBusParts;
    };

    using SynthesisThreadUsage = FixedSizeObjectGroup<CpuUsageMeter, numSynthesisThreads>;

    /** Builds the children and starts the meters. storage: what "Available
        Storage" asks (not owned); the FileSystem singleton when null. */
    explicit SystemMeters(Context& context, FileSystemBase* storage = nullptr);
    /** Stops and destroys the activity monitor and the used-memory meter
        with its descriptor, then "Tempo LED" and the other meters in reverse
        order of construction; each meter waits for a running tick. */
    ~SystemMeters() override;

    Context* getContext() const override { return &context; }

    // --- The producers' meters -----------------------------------------------
    CpuUsageMeter& getTotalCpuUsage() { return totalCpuUsage; }
    /** The meter of synthesis thread index (0..2). */
    CpuUsageMeter& getSynthesisThreadUsage(int index) { return synthesisThreadUsage[static_cast<size_t>(index)]; }
    CpuUsageMeter& getMixerThreadUsage() { return mixerThreadUsage; }
    DiskThroughputMeter& getDiskThroughput() { return diskThroughput; }
    VoiceStealingMeter& getVoiceStealing() { return voiceStealing; }
    SystemTempoMeterValue& getCurrentTempo() { return currentTempo; }
    ReadOnlyBoolParameter& getTempoLed() { return tempoLed; }
    ActivityMonitor& getActivityMonitor() { return *activityMonitor; }
    /** Null when the sample memory pool has no capacity. */
    UsedMemoryMeter* getUsedMemory() const { return usedMemory.get(); }

    /** Adds stolen voices to "Voice Stealing" with one compare-and-exchange
        (a lost race drops the report; a negative total is stored as 0). */
    void addStolenVoices(int32_t count)
    {
        const int32_t seen = voiceStealing.getPending();
        const int64_t sum = static_cast<int64_t>(seen) + count;
        voiceStealing.compareAndSetPending(
            seen, static_cast<int32_t>(std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max())));
    }

    /** Makes the meters of a context with a server port. */
    using Creator = std::function<std::unique_ptr<SystemMeters>(Context&)>;
    /** Installs the process-wide creation function; an empty one removes it. Any thread. */
    static void installCreator(Creator creator);
    /** The installed function; empty when none is installed. */
    static Creator getCreator();

private:
    void startMeter(TimedMeterValue& meter) { meter.start(false); }

    Context& context;
    AvailableStorageMeter availableStorage;
    CpuUsageMeter totalCpuUsage;
    SynthesisThreadUsage synthesisThreadUsage{"Synthesis Thread Usage"};
    CpuUsageMeter mixerThreadUsage;
    DiskThroughputMeter diskThroughput;
    StreamingBufferCountMeter streamingBufferCount;
    VoiceCountMeter voiceCount;
    OrvaneEquivalentVoiceCountMeter orvaneEquivalentVoiceCount;
    VoiceVectorCountMeter voiceVectorCount;
    VoiceStealingMeter voiceStealing;
    EffectSlotAllocatorMeter effectCount;
    PatchSlotAllocatorMeter patchSlotCount;
    MixerChannelAllocatorMeter mixerChannelCount;
    SystemTempoMeterValue currentTempo;
    ReadOnlyBoolParameter tempoLed;
    std::unique_ptr<ActivityMonitor> activityMonitor;
    std::unique_ptr<MemoryMeterParameterDescriptor> memoryDescriptor;
    std::unique_ptr<UsedMemoryMeter> usedMemory;
};

} // namespace Calypter
