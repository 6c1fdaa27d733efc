#pragma once

#include "Context/SharedThreadTimer.h"
#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DynamicSizeObjectGroup.h"
#include "Parameter/FixedSizeObjectGroup.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ReadOnlyIntParameter.h"

#include <cstdint>

namespace Calypter
{

class Context;
struct EngineResources;

/** "Activity Monitor": while "Enable" is on, shows every "Update Interval"
    milliseconds on which synthesis thread each patch slot and each voice
    vector runs, and how many of each every synthesis thread carries.

    Values of a CPU assignment child: 0 = no synthesis thread; t + 1 = in use
    on synthesis thread t; -(t + 1) = not in use, last placed on thread t.

    Built stopped. "Enable" and "Update Interval" start, re-arm or stop the
    timer when they change (on the changing thread). The callback runs on the
    context's shared timer thread and reads the slot records and vectors
    without a lock: a snapshot that may lag one interval. Every value is set
    with change type 2 and so notifies listeners from the timer thread. */
class ActivityMonitor : public ServerObject, public SharedThreadTimer
{
public:
    static constexpr int numSynthesisThreads = 3;
    static constexpr int32_t defaultUpdateIntervalMs = 1000;

    /** A read-only int with the "CPU Assignment" descriptor, 0 at first. */
    class CpuAssignmentParameter : public ReadOnlyIntParameter
    {
    public:
        CpuAssignmentParameter();
    };

    using ThreadCounts = FixedSizeObjectGroup<ReadOnlyIntParameter, numSynthesisThreads>;
    using CpuAssignments = DynamicSizeObjectGroup<CpuAssignmentParameter, 0>;

    explicit ActivityMonitor(Context& context);
    /** Stops the timer, waiting for a running callback, then the children go. */
    ~ActivityMonitor() override;

    Context* getContext() const override { return &context; }
    void onParameterChanged(ServerObject* child) override;
    void timerCallback() override;

    BoolParameter& getEnable() { return enable; }
    IntParameter& getUpdateInterval() { return updateInterval; }
    ThreadCounts& getPatchesBeforeVoices() { return patchesBeforeVoices; }
    ThreadCounts& getPatchesAfterVoices() { return patchesAfterVoices; }
    ThreadCounts& getVoiceVectors() { return voiceVectors; }
    CpuAssignments& getPatchBeforeVoicesCpu() { return patchBeforeVoicesCpu; }
    CpuAssignments& getPatchAfterVoicesCpu() { return patchAfterVoicesCpu; }
    CpuAssignments& getVoiceVectorCpu() { return voiceVectorCpu; }

private:
    static void show(ServerObject* child, int32_t value);

    Context& context;
    const EngineResources& engineParts;
    BoolParameter enable;
    IntParameter updateInterval;
    ThreadCounts patchesBeforeVoices{"# Patches Before Voices"};
    ThreadCounts patchesAfterVoices{"# Patches After Voices"};
    ThreadCounts voiceVectors{"# Voice Vectors"};
    CpuAssignments patchBeforeVoicesCpu{"Patch Before Voices CPU #"};
    CpuAssignments patchAfterVoicesCpu{"Patch After Voices CPU #"};
    CpuAssignments voiceVectorCpu{"Voice Vector CPU #"};
};

} // namespace Calypter
