// "Meters" in a context with a server port: its children, its first values,
// and the producers that feed it (audio threads, cost books, slots, streaming).
#include "../audio/AudioTestSupport.h"
#include "../context/ContextTestSupport.h"
#include "../support/EngineOptions.h"
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "MeterTestSupport.h"
#include "Performance/Shared/AudioBusResources.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/StreamingManager.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemMeters.h"
#include "Engine/SystemPreferences.h"
#include "Object/ParameterDescriptor.h"
#include "Performance/Shared/AudioBusRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace MeterTest;

using ContextTest::childNames;

namespace
{

/** Reads the value of object and of every object below it, as a client's
    digest does. */
int64_t readTree(const Object& object)
{
    // A value that is not an int adds 0. The sum itself has no meaning; it gives the caller a
    // result to use after each value was read.
    int64_t sum = object.getValue().isInt() ? object.getValue().toInt() : 0;
    for (int i = 0; i < object.getNumChildren(); ++i)
        sum += readTree(*object.getChild(i));
    return sum;
}

/** Every value an object published, in order. */
class ValueLog : public Object::Listener
{
public:
    // Registers with the watched object and leaves it in the destructor, so a log has to be
    // destroyed before the object it watches. The tests get that by declaring their logs after the
    // context.
    explicit ValueLog(Object& watched) : object(watched) { object.addListener(this); }
    ~ValueLog() override { object.removeListener(this); }

    void objectValueChanged(Object* changed, int) override
    {
        // Notifications can come from another thread than the test's, so the append and both
        // readers take the same lock.
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(changed->getValue().toInt());
    }
    std::vector<int32_t> seen() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }
    bool lastIs(int32_t value) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        // An empty log matches no value: lastIs(0) holds only once a 0 was really published, not
        // merely because the object holds 0.
        return !values.empty() && values.back() == value;
    }

private:
    Object& object;
    mutable std::mutex mutex;
    std::vector<int32_t> values;
};

} // namespace

TEST(SystemMeters, OnlyAContextWithAServerPortHasThem)
{
    // Declared before the contexts so that it is destroyed after them; the tests below keep this
    // order.
    MeterTestProduct product;
    EngineContext::Options options = TestSupport::clockedOptions(4);
    options.serverCreator = treeOnlyServers();
    EngineContext portless(options);
    EXPECT_EQ(portless.get<EngineResources>().systemMeters, nullptr);

    auto served = makeServedContext();
    ASSERT_NE(served->get<EngineResources>().systemMeters, nullptr);
    EXPECT_EQ(served->get<EngineResources>().systemMeters->getName(), "Meters");
    EXPECT_EQ(served->get<EngineResources>().systemMeters->getContext(), served.get());
}

TEST(SystemMeters, ChildrenInOrderWithAndWithoutSampleMemory)
{
    MeterTestProduct product;
    const std::vector<std::string> common = {
        "Available Storage",   "Average Total CPU Usage", "Synthesis Thread Usage",
        "Mixer Thread Usage",  "Activity Monitor",        "Disk Throughput",
        "Streaming Buffer Count", "Voice Count",          "Orvane Equivalent Voice Count",
        "Voice Vector Count",  "Voice Stealing",          "Effect Count",
        "Patch Slot Count",    "Mixer Channel Count",     "Current Tempo",
        "Tempo LED"};
    for (uint32_t memoryMiB : {0u, 1u})
    {
        SCOPED_TRACE(memoryMiB);
        auto context = makeServedContext(memoryMiB);
        SystemMeters& meters = *context->get<EngineResources>().systemMeters;
        std::vector<std::string> expected = common;
        // The memory meter comes first, so with sample memory the other children move up by one
        // index. That is why the checks below find them by name.
        if (memoryMiB != 0)
            expected.insert(expected.begin(), "Used PCM Memory");
        EXPECT_EQ(childNames(meters), expected);

        if (memoryMiB != 0)
        {
            Object* used = meters.getChild(0);
            ParameterDescriptor* descriptor = used->getParameterDescriptor();
            EXPECT_EQ(std::string(descriptor->getName()), "Pcm Memory Meter");
            EXPECT_EQ(descriptor->getMaxIntValue(),
                      context->get<SampleResources>().sampleMemoryPool->getCapacityBytes());
            EXPECT_EQ(descriptor->getUnitText(), "bytes");
        }
        else
        {
            EXPECT_EQ(meters.getUsedMemory(), nullptr);
        }

        Object* synthesis = meters.findChildByName("Synthesis Thread Usage");
        ASSERT_NE(synthesis, nullptr);
        EXPECT_EQ(childNames(*synthesis), (std::vector<std::string>{"0", "1", "2"}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::string(synthesis->getChild(i)->getParameterDescriptor()->getName()), "Cpu Usage Meter");
        // Index 3 is one past the last thread; getChild answers it with null.
        EXPECT_EQ(synthesis->getChild(3), nullptr);

        // Descriptors of the table, by child.
        const std::vector<std::pair<std::string, std::string>> descriptors = {
            {"Available Storage", "Available Storage Meter"}, {"Mixer Thread Usage", "Cpu Usage Meter"},
            {"Disk Throughput", "Disk Throughput Meter"},     {"Streaming Buffer Count", "Streaming Buffer Meter"},
            {"Voice Stealing", "Voice Count Meter"},          {"Effect Count", "Effect Slot Meter"},
            {"Patch Slot Count", "Patch Slot Meter"},         {"Mixer Channel Count", "Mixer Channels Meter"},
            {"Current Tempo", "System Tempo"},                {"Tempo LED", "Bool Non-Modulatable"}};
        for (const auto& [child, descriptor] : descriptors)
            EXPECT_EQ(std::string(meters.findChildByName(child)->getParameterDescriptor()->getName()), descriptor) << child;
    }
}

TEST(SystemMeters, TheTempoStartsAt120AndShowsZeroAfterItsFirstTick)
{
    MeterTestProduct product;
    auto context = makeServedContext();
    SystemMeters& meters = *context->get<EngineResources>().systemMeters;
    Object& tempo = meters.getCurrentTempo();
    EXPECT_FALSE(tempo.isEnabled());
    EXPECT_TRUE(tempo.isValueEditable());
    EXPECT_FALSE(meters.getTempoLed().isEnabled());
    EXPECT_EQ(meters.getTempoLed().getValue().toInt(), 0);
    EXPECT_FALSE(meters.getVoiceStealing().isValueEditable());

    // Constructed with 12000; the first tick publishes what was stored since.
    // Whether it already ticked or not, the value goes to 0 and stays there.
    const int32_t first = tempo.getValue().toInt();
    EXPECT_TRUE(first == 12000 || first == 0) << first;
    ASSERT_TRUE(waitFor([&] { return tempo.getValue().toInt() == 0; }));

    // A pending value is published for one tick only (the next tick resets
    // it), so the published values are logged rather than polled.
    ValueLog published(tempo);
    // setPending only stores the value and a later tick publishes it. The log has to be listening
    // first: in the other order a tick could publish 13350 in between, and the wait would never
    // see it.
    meters.getCurrentTempo().setPending(13350);
    const auto wasPublished = [&] {
        const std::vector<int32_t> values = published.seen();
        return std::find(values.begin(), values.end(), 13350) != values.end();
    };
    ASSERT_TRUE(waitFor(wasPublished));
    // The text comes from the value passed in, not from the meter's current one, which may be 0
    // again. The tempo counts in hundredths: 13350 / 100 gives 133.50.
    EXPECT_EQ(tempo.getValueAsText(ParameterValue(int32_t(13350))), "133.50");
}

TEST(SystemMeters, TheDiskThroughputMeterListensToTheStreamingManagerWhileItLives)
{
    MeterTestProduct product;
    auto context = makeServedContext();
    StreamingManager* streaming = context->get<EngineResources>().streamingManager;
    std::vector<StreamingManager::Listener*> listeners;
    // Collects the listeners by address; the integer that forEachListener passes on plays no part
    // here. Comparing the whole vector also proves that nothing else is registered.
    const auto collect = [&] {
        listeners.clear();
        streaming->forEachListener([&](StreamingManager::Listener& l, int32_t) { listeners.push_back(&l); }, 0);
        return listeners;
    };
    EXPECT_EQ(collect(), (std::vector<StreamingManager::Listener*>{
                             &context->get<EngineResources>().systemMeters->getDiskThroughput()}));

    // What the streaming thread reports reaches the meter, scaled to a second.
    ValueWatcher watcher(context->get<EngineResources>().systemMeters->getDiskThroughput());
    // Plays the streaming thread's part by calling bytesRead on each listener. 100000 bytes must
    // show as 400000 per second, a factor of 4, so one report stands for a quarter of a second.
    // The largest value is polled because the meter may have moved on by the time the test looks.
    streaming->forEachListener([](StreamingManager::Listener& l, int32_t bytes) { l.bytesRead(bytes); }, 100000);
    ASSERT_TRUE(waitFor([&] { return watcher.largest.load() == 400000; }));
}

TEST(SystemMeters, SlotsAndStolenVoicesReachTheirMeters)
{
    MeterTestProduct product;
    auto context = makeServedContext();
    SystemMeters& meters = *context->get<EngineResources>().systemMeters;

    // The watcher is attached before the slots are taken, so that the change to 2 can't pass
    // unseen.
    ValueWatcher patches(*meters.findChildByName("Patch Slot Count"));
    PatchSlotManager& slots = *context->get<EngineResources>().patchSlotManager;
    const int32_t first = slots.takeSlot();
    const int32_t second = slots.takeSlot();
    ASSERT_TRUE(waitFor([&] { return patches.last.load() == 2; }));
    slots.giveBackSlot(first);
    slots.giveBackSlot(second);
    ASSERT_TRUE(waitFor([&] { return patches.last.load() == 0; }));

    ValueWatcher mixerChannels(*meters.findChildByName("Mixer Channel Count"));
    AudioBusRegistry& buses = *context->get<AudioBusResources>().audioBusRegistry;
    const int32_t channel = buses.allocateMixerChannel();
    ASSERT_TRUE(waitFor([&] { return mixerChannels.last.load() == 1; }));
    buses.releaseMixerChannel(channel);
    ASSERT_TRUE(waitFor([&] { return mixerChannels.last.load() == 0; }));

    // The cost books add each update's stolen voices.
    ValueWatcher stealing(meters.getVoiceStealing());
    // A cost book of the test's own over the same context, so its update feeds the same meters.
    // The pool double supplies the number of stolen voices.
    SystemCost cost(*context);
    AudioTest::VoicePoolDouble pool;
    cost.setVoicePool(&pool);
    cost.setReactiveStealingEnabled(true);
    pool.stolen = 10;
    cost.update(0.1f, 10.0f, 0);
    // The 10 is shown for a short time only, so the largest value is asked for; the wait after it
    // uses the last value to see the fall back to 0.
    ASSERT_TRUE(waitFor([&] { return stealing.largest.load() == 10; }));
    ASSERT_TRUE(waitFor([&] { return stealing.last.load() == 0; })) << "the display falls back to 0";

    // Taking 50 from a total that is at most the 10 added above would make it negative. The check
    // is for at least 0, whatever a tick does in between.
    meters.addStolenVoices(-50);
    EXPECT_GE(meters.getVoiceStealing().getPending(), 0) << "a negative total is stored as 0";
}

TEST(SystemMeters, BlocksOfTheOfflineDriverRaiseTheUsageMeters)
{
    MeterTestProduct product;
    auto context = makeServedContext(0, true);
    SystemMeters& meters = *context->get<EngineResources>().systemMeters;
    ValueWatcher total(meters.getTotalCpuUsage());
    ValueWatcher mixer(meters.getMixerThreadUsage());
    // Held by pointer, so that a growing vector does not move watchers that are already attached.
    std::vector<std::unique_ptr<ValueWatcher>> synthesis;
    for (int i = 0; i < SystemMeters::numSynthesisThreads; ++i)
        synthesis.push_back(std::make_unique<ValueWatcher>(meters.getSynthesisThreadUsage(i)));

    // A client reads every meter while the ticks publish new values.
    std::atomic<bool> reading{true};
    std::atomic<int64_t> reads{0};
    std::thread client([&] {
        while (reading.load())
        {
            // The read lock is taken anew for each pass, so that threads that change the tree get
            // their turn between passes.
            Context::ReadLock lock(*context);
            reads.fetch_add(readTree(meters) != INT64_MIN ? 1 : 0);
        }
    });

    // In this mode the driver runs blocks on its own, so the test makes no runBlocks call and just
    // waits.
    OfflineAudioDriver driver(*context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    const auto raised = [&] {
        // The watchers keep their maximum, so the meters need not be above zero at the same
        // moment; each must have risen once.
        bool all = total.largest.load() > 0 && mixer.largest.load() > 0;
        for (const auto& watcher : synthesis)
            all = all && watcher->largest.load() > 0;
        return all;
    };
    // EXPECT and not ASSERT: a failed wait must not leave the test before the client thread is
    // joined.
    EXPECT_TRUE(waitFor(raised));
    EXPECT_TRUE(waitFor([&] { return reads.load() > 0; }));
    driver.stop();
    // The client uses the context, the meters and both atomics by reference, so it is told to end
    // and joined before they go out of scope.
    reading.store(false);
    client.join();
}

TEST(SystemMeters, TheMusicalClockDrivesTheTempoMeterTheLedAndTheExternalClockMeter)
{
    MeterTestProduct product;
    auto context = makeServedContext();
    SystemMeters& meters = *context->get<EngineResources>().systemMeters;
    SystemPreferences& preferences = *context->get<EngineResources>().engine->getSystemPreferences();
    Object& clockSource = *preferences.findChildByName("Midi Clock Source");
    ValueLog tempo(meters.getCurrentTempo());
    ValueLog led(meters.getTempoLed());
    ValueLog external(preferences.getUsingExtClock());
    // Before any tempo the meter's first tick shows 0.
    ASSERT_TRUE(waitFor([&] { return tempo.lastIs(0); }));

    clockSource.setValue(ParameterValue(int32_t(MidiSyncManager::clockSourceInternal)), Object::ChangedInternallyDirect);
    context->get<EngineResources>().midiSyncManager->setPerformanceTempo(0, 120.0f);
    OfflineAudioDriver driver(*context);
    ASSERT_TRUE(driver.start());
    // 24 clocks take 375 blocks at 120 BPM; the LED stays lit for 75 blocks.
    driver.runBlocks(375);
    // No block runs between the calls of runBlocks, so the clock and the LED stand still while
    // waitFor polls.
    EXPECT_TRUE(waitFor([&] { return led.lastIs(1); })) << "lit at the clock count 24";
    EXPECT_TRUE(waitFor([&] { return tempo.lastIs(12000); })) << "120.00 BPM";
    driver.runBlocks(75);
    EXPECT_TRUE(waitFor([&] { return led.lastIs(0); })) << "out 75 blocks later";
    // This makes 1200 blocks in all. The LED goes on at blocks 375, 750 and 1125 and out at 450,
    // 825 and 1200, so the last block brings the sixth change.
    driver.runBlocks(750);
    EXPECT_TRUE(waitFor([&] { return led.seen().size() >= 6; }));
    EXPECT_EQ(led.seen(), (std::vector<int32_t>{1, 0, 1, 0, 1, 0})) << "lit at 24, 48 and 72 clocks";
    // With the internal source the external clock indicator may never publish at all, so an empty
    // log passes as well as a final 0.
    EXPECT_TRUE(external.seen().empty() || external.lastIs(0));

    // "External" without a clock: no tempo, and the external clock shows in use.
    clockSource.setValue(ParameterValue(int32_t(MidiSyncManager::clockSourceExternal)), Object::ChangedInternallyDirect);
    driver.runBlocks(10);
    EXPECT_TRUE(waitFor([&] { return external.lastIs(1); }));
    EXPECT_TRUE(waitFor([&] { return tempo.lastIs(0); }));
    driver.stop();
}
