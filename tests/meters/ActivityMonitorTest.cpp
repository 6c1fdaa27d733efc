// The activity monitor: where patch slots and voice vectors run, shown only
// while "Enable" is on, at the "Update Interval".
#include "Engine/EngineResources.h"
#include "MeterTestSupport.h"

#include "Context/SynthLimits.h"
#include "Engine/ActivityMonitor.h"
#include "Engine/EngineContext.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/VoicePool.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace MeterTest;

namespace
{

// Reads one child of a monitor group as an integer. The result of getChild is dereferenced
// unchecked, so index must name an existing child.
int32_t valueOf(Object& group, int index)
{
    return group.getChild(index)->getValue().toInt();
}

} // namespace

TEST(ActivityMonitor, ChildrenAndTheirSizes)
{
    EngineContext context;
    ActivityMonitor monitor(context);
    // The order matters, because the loop below compares names by child index. A child inserted in
    // the middle shifts each later name and fails the test from that point on.
    const std::vector<std::string> expected = {"Enable",
                                               "Update Interval",
                                               "# Patches Before Voices",
                                               "# Patches After Voices",
                                               "# Voice Vectors",
                                               "Patch Before Voices CPU #",
                                               "Patch After Voices CPU #",
                                               "Voice Vector CPU #"};
    // This has to be an ASSERT: with more children than names, the loop would read past the end of
    // expected.
    ASSERT_EQ(monitor.getNumChildren(), static_cast<int>(expected.size()));
    for (int i = 0; i < monitor.getNumChildren(); ++i)
        EXPECT_EQ(monitor.getChild(i)->getName(), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(monitor.getUpdateInterval().getValue().toInt(), 1000);
    EXPECT_FALSE(monitor.getEnable().isOn());
    EXPECT_FALSE(monitor.isTimerRunning());

    // Both patch groups have one child per slot, and there are two slots for each patch a
    // performance can hold. The child index is the slot index.
    const int slots = 2 * SynthLimits::getMaxNumPatchesPerPerformance();
    EXPECT_EQ(monitor.getPatchBeforeVoicesCpu().getNumChildren(), slots);
    EXPECT_EQ(monitor.getPatchAfterVoicesCpu().getNumChildren(), slots);
    // Four voices share a vector, so this group has a quarter as many children as there are
    // voices.
    EXPECT_EQ(monitor.getVoiceVectorCpu().getNumChildren(), SynthLimits::getMaxNumVoices() / 4);
    // Children are named by their zero-based index, so the last one is called slots - 1 and not
    // slots.
    EXPECT_EQ(monitor.getPatchBeforeVoicesCpu().getChild(slots - 1)->getName(), std::to_string(slots - 1));
    EXPECT_EQ(std::string(monitor.getVoiceVectors().getChild(2)->getParameterDescriptor()->getName()),
              "# Voice Vectors");
    EXPECT_EQ(std::string(monitor.getPatchesAfterVoices().getChild(0)->getParameterDescriptor()->getName()),
              "# Patch Slots");
}

TEST(ActivityMonitor, ShowsWhereSlotsAndVectorsRunWhileEnabled)
{
    EngineContext context;
    ActivityMonitor monitor(context);
    PatchSlotManager& slots = *context.get<EngineResources>().patchSlotManager;
    // Only the address is used: it is what slots 0 and 3 are given to count as in use.
    int marker = 0;
    // Slot 0: in use on thread 0; slot 1: free, last placed on thread 1;
    // slot 2: never placed; slot 3: in use, before on thread 2, after on none.
    slots.setSlotInfo(0, 0, &marker, 0, 0);
    slots.setSlotThread(0, 0);
    slots.setSlotThread(1, 1);
    slots.setSlotInfo(3, 0, &marker, 0, 0);
    slots.getSlotRecord(3)->threadBytes = {2, PatchSlotManager::noByte};
    // A free vector last on thread 1.
    context.get<EngineResources>().voicePool->getVector(5).setThreadIndex(1);

    // The interval is set while the monitor is disabled, which must not start the timer. At 10 ms,
    // the 60 ms sleep would leave room for several ticks if it did.
    monitor.getUpdateInterval().setValue(ParameterValue(int32_t(10)), Object::ChangedInternallyDirect);
    Thread::sleep(60);
    EXPECT_EQ(valueOf(monitor.getPatchBeforeVoicesCpu(), 0), 0) << "nothing is shown while disabled";
    EXPECT_EQ(valueOf(monitor.getPatchesBeforeVoices(), 0), 0);

    monitor.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    // The interval chosen while disabled was kept and is what enabling arms the timer with.
    EXPECT_EQ(monitor.getTimerInterval(), 10);
    // A value holds the thread index plus one, so that 0 can mean "no thread". It is negative for
    // a free slot that still remembers its thread: slot 0 on thread 0 gives 1, free slot 1 on
    // thread 1 gives -2, slot 3 on thread 2 gives 3.
    const std::vector<std::pair<int, int32_t>> before = {{0, 1}, {1, -2}, {2, 0}, {3, 3}};
    // Slot 3 differs from the list above: its second thread byte is noByte, so it shows 0 here.
    const std::vector<std::pair<int, int32_t>> after = {{0, 1}, {1, -2}, {2, 0}, {3, 0}};
    // A tick writes the children one by one: wait until one has written them all.
    const auto shown = [&] {
        // The count groups are indexed by thread, not by slot. Threads 0 and 2 each run one patch
        // before the voices, from slots 0 and 3.
        bool all = valueOf(monitor.getPatchesBeforeVoices(), 0) == 1 && valueOf(monitor.getPatchesBeforeVoices(), 2) == 1
                   && valueOf(monitor.getPatchesAfterVoices(), 0) == 1
                   && valueOf(monitor.getVoiceVectorCpu(), 5) == -2;
        for (const auto& [slot, value] : before)
            all = all && valueOf(monitor.getPatchBeforeVoicesCpu(), slot) == value;
        for (const auto& [slot, value] : after)
            all = all && valueOf(monitor.getPatchAfterVoicesCpu(), slot) == value;
        return all;
    };
    ASSERT_TRUE(waitFor(shown));

    for (const auto& [slot, shown] : before)
        EXPECT_EQ(valueOf(monitor.getPatchBeforeVoicesCpu(), slot), shown) << "slot " << slot;
    for (const auto& [slot, shown] : after)
        EXPECT_EQ(valueOf(monitor.getPatchAfterVoicesCpu(), slot), shown) << "slot " << slot;
    EXPECT_EQ(valueOf(monitor.getPatchesBeforeVoices(), 2), 1);
    EXPECT_EQ(valueOf(monitor.getPatchesAfterVoices(), 0), 1);
    // Thread 2 counts slot 3 before the voices only, since that slot has no thread after them.
    EXPECT_EQ(valueOf(monitor.getPatchesAfterVoices(), 2), 0);
    EXPECT_EQ(valueOf(monitor.getVoiceVectorCpu(), 5), -2);
    // Vector 4 was never given a thread, so it shows 0, unlike its neighbour.
    EXPECT_EQ(valueOf(monitor.getVoiceVectorCpu(), 4), 0);
    EXPECT_EQ(valueOf(monitor.getVoiceVectors(), 1), 0) << "a free vector counts for no thread";

    // A new interval re-arms the running timer.
    monitor.getUpdateInterval().setValue(ParameterValue(int32_t(500)), Object::ChangedInternallyDirect);
    EXPECT_EQ(monitor.getTimerInterval(), 500);

    // Disabled: the timer stops and no value changes any more.
    monitor.getEnable().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_FALSE(monitor.isTimerRunning());
    // Slot 0 is emptied only after the timer has stopped, so the 1 still expected below is the
    // value the last tick wrote.
    slots.clearSlotInfo(0);
    Thread::sleep(60);
    EXPECT_EQ(valueOf(monitor.getPatchBeforeVoicesCpu(), 0), 1);
    // Slot 0 was cleared above. With this call neither slot is left in use with the address of
    // marker, which goes out of scope before the context does.
    slots.clearSlotInfo(3);
}
