/*
 * Publishes which synthesis thread carries which work as read-only parameters, refreshed by a
 * timer. The constructor builds the whole parameter tree; after that, a change of either setting
 * reaches onParameterChanged, which arms or stops the timer. Each timerCallback walks the slot
 * records and then the voice vectors, writes every single assignment through show as it goes, and
 * collects the totals in local arrays that it writes last.
 */
#include "Engine/ActivityMonitor.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Engine/EngineResources.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/VoicePool.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Programs/SoundingVoiceVector.h"

#include <algorithm>

namespace Calypter
{
namespace
{

/** The shown assignment of a thread byte (0xFF: none). */
int32_t slotAssignment(uint8_t thread, bool inUse)
{
    // Caught before the arithmetic, since 0xFF would otherwise show as 256 or -256.
    if (thread == PatchSlotManager::noByte)
        return 0;
    // Adding 1 keeps thread 0 apart from "none", and the sign tells in use from idle: thread 2
    // shows as 3 or -3.
    return inUse ? thread + 1 : -(thread + 1);
}

} // namespace

ActivityMonitor::CpuAssignmentParameter::CpuAssignmentParameter()
{
    initialise(std::string(), &NamedDescriptors::cpuAssignment(), ParameterValue(int32_t(0)), 1);
}

ActivityMonitor::ActivityMonitor(Context& owner)
    : ServerObject("Activity Monitor"), context(owner), engineParts(owner.get<EngineResources>())
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&updateInterval, "Update Interval", &NamedDescriptors::activityMonitorUpdateInterval(),
                 ParameterValue(defaultUpdateIntervalMs), 1);

    for (ThreadCounts* group : {&patchesBeforeVoices, &patchesAfterVoices, &voiceVectors})
    {
        ParameterDescriptor* descriptor = group == &voiceVectors ? &NamedDescriptors::numVoiceVectors()
                                                                 : &NamedDescriptors::numPatchSlots();
        for (int i = 0; i < numSynthesisThreads; ++i)
        {
            ReadOnlyIntParameter& count = (*group)[static_cast<size_t>(i)];
            // initialise takes a name, so the child's present one is handed back to keep it.
            count.initialise(count.getName(), descriptor, ParameterValue(int32_t(0)), 1);
        }
        appendChild(group);
    }

    // The sizes are set once from the limits, and timerCallback bounds its loops by them. A voice
    // vector stands for four voices, so a limit of 64 voices would give 16 children.
    const int numPatchSlots = 2 * SynthLimits::getMaxNumPatchesPerPerformance();
    patchBeforeVoicesCpu.resize(numPatchSlots);
    patchAfterVoicesCpu.resize(numPatchSlots);
    voiceVectorCpu.resize(SynthLimits::getMaxNumVoices() / 4);
    appendChild(&patchBeforeVoicesCpu);
    appendChild(&patchAfterVoicesCpu);
    appendChild(&voiceVectorCpu);
}

ActivityMonitor::~ActivityMonitor()
{
    // Must happen before the members go, because a callback still running would write to
    // parameters under destruction.
    stopTimer(context, true);
}

void ActivityMonitor::onParameterChanged(ServerObject* child)
{
    // Changes of the counts and assignments must not re-arm the timer.
    if (child != &enable && child != &updateInterval)
        return;
    // A new interval also takes this path, so it applies without switching the monitor off and on.
    if (enable.isOn())
        startTimer(context, updateInterval.getStoredValue());
    else
        stopTimer(context, true);
}

void ActivityMonitor::show(ServerObject* child, int32_t value)
{
    // Callers pass on the result of getChild without a test, so null is dropped here.
    if (child != nullptr)
        child->setValue(ParameterValue(value), ChangedInternallyDirect);
}

void ActivityMonitor::timerCallback()
{
    // Zero on every pass: without a slot manager or voice pool the totals show 0, while the single
    // assignments keep their last values.
    int32_t before[numSynthesisThreads] = {};
    int32_t after[numSynthesisThreads] = {};
    int32_t vectors[numSynthesisThreads] = {};

    if (PatchSlotManager* slots = engineParts.patchSlotManager)
    {
        // The smaller size keeps both the child index and the record index in range.
        const int count = std::min(patchBeforeVoicesCpu.getNumChildren(), slots->getNumRecords());
        for (int i = 0; i < count; ++i)
        {
            const PatchSlotManager::SlotRecord* record = slots->getSlotRecord(i);
            const uint8_t b = record->threadBytes[0];
            const uint8_t a = record->threadBytes[1];
            const bool inUse = record->pointer != nullptr;
            if (inUse)
            {
                // The range test also leaves out the no-thread byte. The two bytes count
                // separately: 0 and 2 add one to before[0] and one to after[2].
                if (b < numSynthesisThreads)
                    ++before[b];
                if (a < numSynthesisThreads)
                    ++after[a];
            }
            show(static_cast<ServerObject*>(patchBeforeVoicesCpu.getChild(i)), slotAssignment(b, inUse));
            show(static_cast<ServerObject*>(patchAfterVoicesCpu.getChild(i)), slotAssignment(a, inUse));
        }
    }

    if (VoicePool* pool = engineParts.voicePool)
    {
        const int count = std::min(voiceVectorCpu.getNumChildren(), pool->getNumVectors());
        for (int i = 0; i < count; ++i)
        {
            SoundingVoiceVector& vector = pool->getVector(i);
            const int32_t thread = vector.getThreadIndex();
            // In use means absent from the pool's free vectors.
            const bool inUse = !pool->getFreeVectors().contains(vector);
            int32_t shown = 0;
            // Thread 1 shows as 2 while in use and as -2 when free; a negative index leaves 0.
            if (inUse && thread >= 0)
            {
                if (thread < numSynthesisThreads)
                    ++vectors[thread];
                shown = thread + 1;
            }
            else if (thread >= 0)
            {
                shown = -(thread + 1);
            }
            show(static_cast<ServerObject*>(voiceVectorCpu.getChild(i)), shown);
        }
    }

    // Written after both walks, so listeners see finished totals and not each step of the count.
    for (int i = 0; i < numSynthesisThreads; ++i)
    {
        show(&patchesBeforeVoices[static_cast<size_t>(i)], before[i]);
        show(&patchesAfterVoices[static_cast<size_t>(i)], after[i]);
        show(&voiceVectors[static_cast<size_t>(i)], vectors[i]);
    }
}

} // namespace Calypter
