// The musical clock: slot tempos, the clock count and positions, the tempo
// and external-clock meters, the beat LED, and a block without allocation.
#include "../support/AllocationCounter.h"
#include "../support/EditThreadHold.h"
#include "../support/WaitFor.h"
#include "Engine/EngineResources.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/OfflineAudioDriver.h"
#include "MIDI/MidiClockBroadcaster.h"
#include "MIDI/MidiClockSync.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Parameter/TimedMeterValue.h"
#include "Thread/Clock.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace Calypter;

namespace
{

/** Records every value set on it (the beat LED). */
class RecordingLed : public ServerObject
{
public:
    // The reserve keeps push_back from allocating while ABlockAllocatesNothing counts allocations;
    // that test records far fewer than 1024 changes.
    RecordingLed() : ServerObject("Tempo LED") { values.reserve(1024); }
    void setValue(const ParameterValue& value, int) override { values.push_back({blocks, value.toInt()}); }

    struct Change
    {
        int block;
        int value;
    };
    std::vector<Change> values;
    // SyncFixture::runBlocks raises this before it processes a block, so the numbers start at 1
    // and a change stamped 375 was made during the 375th block.
    int blocks = 0;
};

/** A beat LED in the context: its changes come through the edit thread. */
class PostedLed : public ServerObject
{
public:
    explicit PostedLed(Context& owner) : ServerObject("Tempo LED"), owner(owner) {}
    // Returning a context is what sets this LED apart from RecordingLed: it gives the change an
    // edit thread to travel through, so the value arrives some time after the block that caused
    // it.
    Context* getContext() const override { return &owner; }
    void setValue(const ParameterValue& value, int) override
    {
        // Values arrive on the edit thread while the test thread polls seen(), so both sides take
        // the lock.
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(value.toInt());
    }
    // Hands out a copy made under the lock, so a caller can compare the whole list while further
    // values arrive.
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }

private:
    Context& owner;
    std::mutex mutex;
    std::vector<int> values;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own context, a
// clock count of 0 and freshly attached meters.
struct SyncFixture : ::testing::Test
{
    void SetUp() override
    {
        sync = context.get<EngineResources>().midiSyncManager;
        ASSERT_NE(sync, nullptr);
        sync->attachMeters(&tempo, &led, &usingExternal);
    }

    // Calls the manager directly, with no audio driver, so a test decides exactly how many blocks
    // have passed. The LED's block number goes up first, because a change made in the block must
    // carry that block's number.
    void runBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ++led.blocks;
            sync->processBlock();
        }
    }

    EngineContext context;
    MidiSyncManager* sync = nullptr;
    TimedMeterValue tempo{"Current System Tempo", 250};
    TimedMeterValue usingExternal{"Using External Clock", 250};
    RecordingLed led;
};

} // namespace

// The 500 blocks would hold 32 clocks at 120 BPM, more than one beat, so the zero count and the
// dark LED come from the missing performance tempo and not from too short a run.
TEST_F(SyncFixture, NothingMovesBeforeAPerformanceTempo)
{
    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    // A negative number is no tempo, so finding it again later shows that the meter was left
    // alone.
    tempo.setPending(-7);
    runBlocks(500);
    EXPECT_EQ(sync->getClockCount(), 0u);
    EXPECT_EQ(sync->getGlobalClock().position, 0);
    EXPECT_EQ(tempo.getPending(), -7) << "no meter is written while inactive";
    EXPECT_TRUE(led.values.empty());
}

// Increments are clocks per block in units of 2^32. One clock per block is 1875 BPM, so 120 BPM is
// 120 / 1875 = 0.064 clocks per block, and 0.064 * 2^32 rounds to 274877907.
TEST_F(SyncFixture, InternalClockAtTheSlotTempo)
{
    EXPECT_EQ(MidiSyncManager::incrementForTempo(150.0f), 343597384u);
    EXPECT_EQ(MidiSyncManager::incrementForTempo(120.0f), MidiClockPhase::defaultIncrement);

    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    sync->setPerformanceTempo(0, 120.0f);
    runBlocks(1000);
    // 1000 blocks of 0.064 clocks make 64. The increment is rounded up, so the phase stands 56
    // units past the 64th clock and the last one is already counted.
    EXPECT_EQ(sync->getClockCount(), 64u);
    EXPECT_EQ(sync->getGlobalClock().delta, 274877907);
    EXPECT_EQ(sync->getSlotClock(0).delta, 274877907) << "the current slot follows the global clock";
    // The tempo is read back from the rounded increment, so it lies a hair above 120 and is
    // compared with the same formula instead of the plain number.
    EXPECT_DOUBLE_EQ(sync->getTempo(0), 274877907.0 / 4294967296.0 * 1875.0);
    EXPECT_EQ(sync->getTempo(5), sync->getTempo(0)) << "slot indices above 1 read slot 0";
    // The meter carries hundredths of a BPM.
    EXPECT_EQ(tempo.getPending(), 12000);
    EXPECT_EQ(usingExternal.getPending(), 0);

    // A new tempo in the other slot: it becomes current and restarts its phase.
    sync->setPerformanceTempo(1, 150.0f);
    runBlocks(1);
    EXPECT_EQ(sync->getCurrentSlot(), 1);
    // Exactly one increment: the phase began at 0 and has advanced by the single block since the
    // switch.
    EXPECT_EQ(sync->getPhase(1).getPhase(), 343597384u);
    // The old slot's fraction after 1000 blocks is 56, and the new slot's after one block is
    // 343597384, so the position moves by 343597328 in this block. The cast comes before the
    // subtraction so that it is done with signed numbers.
    EXPECT_EQ(sync->getGlobalClock().delta, 343597384 - static_cast<int64_t>(1000 * 274877907ull % 4294967296ull))
        << "the clock count goes on; the fraction is the new slot's";
    EXPECT_EQ(tempo.getPending(), 15000);
    // The old slot free-runs at its own rate.
    const MidiSyncManager::ClockState& old = sync->getSlotClock(0);
    // The rate is in clocks per block, so multiplying by 1875 gives BPM. Logarithmic tempo is
    // measured against 120 BPM, which is why it reads 0 here.
    EXPECT_NEAR(old.rate * 1875.0, 120.0, 1e-6);
    EXPECT_NEAR(old.logTempo, 0.0f, 1e-6f);
}

TEST_F(SyncFixture, ExternalSourceWithoutClockShowsExternalAndNoTempo)
{
    sync->setClockSource(MidiSyncManager::clockSourceExternal);
    sync->setPerformanceTempo(0, 120.0f);
    // Starts from a plausible tempo, so the 0 read below must have been written by the manager.
    tempo.setPending(12000);
    runBlocks(400);
    EXPECT_EQ(usingExternal.getPending(), 1);
    EXPECT_EQ(tempo.getPending(), 0);
    // At 120 BPM an internal clock would have counted 25 clocks in these 400 blocks.
    EXPECT_EQ(sync->getClockCount(), 0u) << "no clock is counted";
    EXPECT_GT(sync->getPhase(0).getPhase(), 0u) << "the slot phases advance silently";
    // Slot 1 was given no tempo in this test, and its phase advances all the same.
    EXPECT_GT(sync->getPhase(1).getPhase(), 0u);
}

TEST_F(SyncFixture, TheBeatLedLightsEveryTwentyFourClocksForSeventyFiveBlocks)
{
    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    sync->setPerformanceTempo(0, 120.0f);
    // 24 clocks take 375 blocks at 120 BPM.
    runBlocks(1325);
    std::vector<std::pair<int, int>> seen;
    for (const auto& change : led.values)
        seen.push_back({change.block, change.value});
    // Three beats fit, at blocks 375, 750 and 1125, and each light ends 75 blocks later, the last
    // at 1200. The fourth beat would come at block 1500, so the run ends with the LED dark and an
    // even number of changes.
    ASSERT_EQ(seen.size(), 6u);
    for (size_t beat = 0; beat < 3; ++beat)
    {
        // Even entries are the switch-on of a beat, odd entries the switch-off that follows it.
        EXPECT_EQ(seen[2 * beat].second, 1);
        EXPECT_EQ(seen[2 * beat + 1].second, 0);
        EXPECT_EQ(seen[2 * beat + 1].first - seen[2 * beat].first, MidiSyncManager::ledBlocks);
    }
    // Lit at the blocks where the count reached 24, 48 and 72.
    EXPECT_EQ(seen[0].first, 375);
    EXPECT_EQ(seen[2].first, 750);
    EXPECT_EQ(seen[4].first, 1125);
}

TEST_F(SyncFixture, ABeatWhileLitKeepsTheLedOn)
{
    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    // 1875 BPM: one clock per block, a beat every 24 blocks, inside the 75-block light.
    sync->setPerformanceTempo(0, 1800.0f);
    runBlocks(24 * 4);
    // RecordingLed stores every call, repeats included, so a size of 1 also shows that the later
    // beats did not send another 1.
    ASSERT_EQ(led.values.size(), 1u) << "lit once, kept lit";
    EXPECT_EQ(led.values[0].value, 1);
}

// The manager has to remember a change that could not be queued and offer it again. If it dropped
// the change, the LED would stay lit until the next beat's light ended.
TEST_F(SyncFixture, ALedChangeTheFullEditQueueRefusesGoesInALaterBlock)
{
    PostedLed posted(context);
    sync->attachMeters(&tempo, &posted, &usingExternal);
    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    sync->setPerformanceTempo(0, 120.0f);
    runBlocks(375);
    // The switch-on has to arrive before the edit thread is held, or it would be stuck in the
    // queue together with the switch-off.
    ASSERT_TRUE(TestSupport::waitFor([&] { return posted.seen() == std::vector<int>{1}; })) << "lit at the beat";
    {
        // The light's end comes while the edit thread is held and this thread's FIFO is full.
        TestSupport::EditThreadHold hold(context);
        ASSERT_TRUE(hold.isHolding());
        hold.fillCallingThreadsFifo();
        // The light ends 75 blocks after the beat, and the extra block makes sure that the
        // switch-off is tried while the FIFO has no room.
        runBlocks(MidiSyncManager::ledBlocks + 1);
    }
    const EditTransactionFifo& fifo = context.get<EditResources>().editTransactionFifoSet->getFallbackFifo();
    // Room must be back before the next block, since that block is the one expected to repeat the
    // switch-off.
    ASSERT_TRUE(TestSupport::waitFor([&] { return fifo.getNumEntries() == 0; }));
    runBlocks(1);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return posted.seen() == std::vector<int>{1, 0};
        }))
        << "the LED goes off once there is room";
    // The posted LED is local to this test while the manager lives on in the fixture, so the
    // manager is pointed back at the fixture's LED.
    sync->attachMeters(&tempo, &led, &usingExternal);
}

TEST_F(SyncFixture, ABlockAllocatesNothing)
{
    sync->setClockSource(MidiSyncManager::clockSourceAuto);
    sync->setPerformanceTempo(0, 133.0f);
    // These blocks run before the counter exists, so work done once at the start is not counted.
    runBlocks(10);
    TestSupport::AllocationCounter counter;
    runBlocks(2000);
    sync->setSlotTempo(0, 90.0f);
    runBlocks(2000);
    EXPECT_EQ(counter.getCount(), 0u);
    // Shows that the counted blocks included LED changes and not just idle clock steps.
    EXPECT_GT(led.values.size(), 4u);
}

TEST_F(SyncFixture, FollowsTheClockOfAnExternalInputWhenTheSourceAllowsIt)
{
    MidiInputDevice port(&context, nullptr, "Port", MidiInputDevice::trackClock);
    MidiDeviceGroup& external = context.get<EngineResources>().engine->getExternalMidiGroup();
    external.addInput(&port);
    const uint8_t clockByte = 0xF8;
    const MidiMessage clock(&clockByte, 1);
    // 150 BPM: 60 clocks per second, 16666.67 microseconds apart, sent in
    // step with the blocks: each block first takes the clocks due by its start.
    const double interval = 1000000.0 / 60.0;
    double now = 5.0e6;
    // The first clock falls 100 microseconds into the first block, so clocks do not coincide with
    // block edges.
    double next = now + 100.0;
    int sent = 0;
    // Advances simulated time by one block, delivers each clock that has come due with its own
    // timestamp, then runs the block. At 150 BPM a clock comes every 12.5 blocks, so most blocks
    // receive none.
    const auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            now += MidiClockSync::blockMicroseconds;
            for (; next <= now; next += interval, ++sent)
                port.handleIncomingMessage(&port, clock, static_cast<uint64_t>(next));
            runBlocks(1);
        }
    };

    sync->setClockSource(MidiSyncManager::clockSourceAuto);
    sync->setPerformanceTempo(0, 120.0f);
    runBlocks(1);
    // 40 blocks last about 53333 microseconds and bring four clocks, enough to be followed but far
    // from the 96 that move the shown tempo.
    blocks(40);
    ASSERT_EQ(sync->getExternalReceiver(), port.getClockSync()) << "followed from the second clock";
    EXPECT_EQ(usingExternal.getPending(), 1);
    EXPECT_NEAR(sync->getGlobalClock().rate * 1875.0, 150.0, 0.1) << "the rate follows at once";
    EXPECT_EQ(sync->getTempo(0), 120.0) << "the shown tempo moves only after 96 deviating clocks";

    // 1300 blocks at 0.08 clocks each bring 104 more clocks, which passes the 96.
    blocks(1300);
    EXPECT_NEAR(sync->getTempo(0), 150.0, 0.1);
    EXPECT_NEAR(tempo.getPending(), 15000, 10);
    const uint32_t counted = sync->getClockCount();
    const int sentBefore = sent;
    const int64_t position = sync->getGlobalClock().position;
    blocks(100);
    // 100 blocks at 150 BPM bring 8 clocks. The count must match the clocks sent exactly, while
    // the smoothed position below is given a tolerance.
    EXPECT_EQ(sync->getClockCount() - counted, static_cast<uint32_t>(sent - sentBefore))
        << "the received clocks are the clock";
    // Positions are fixed point with 32 fraction bits, so dividing by 2^32 gives clocks.
    EXPECT_NEAR(static_cast<double>(sync->getGlobalClock().position - position) / 4294967296.0, 100 * 0.08, 0.1)
        << "the position moves with the smoothed phase";
    EXPECT_NEAR(sync->getGlobalClock().rate * 1875.0, 150.0, 0.1);

    // "Internal" ignores the input: the slot's own tempo again.
    sync->setClockSource(MidiSyncManager::clockSourceInternal);
    blocks(1);
    EXPECT_EQ(usingExternal.getPending(), 0);
    EXPECT_NEAR(sync->getGlobalClock().rate * 1875.0, 120.0, 1e-6);
    // The port is a local object and the group belongs to the engine, which outlives it, so it is
    // taken out before it is destroyed.
    external.removeInput(&port);
}

TEST_F(SyncFixture, AnExternalClockIsFollowedFromItsSecondTick)
{
    MidiInputDevice port(&context, nullptr, "Port", MidiInputDevice::trackClock);
    MidiDeviceGroup& external = context.get<EngineResources>().engine->getExternalMidiGroup();
    external.addInput(&port);
    sync->setClockSource(MidiSyncManager::clockSourceAuto);
    sync->setPerformanceTempo(0, 120.0f);
    runBlocks(1);
    const uint8_t clockByte = 0xF8;
    const MidiMessage clock(&clockByte, 1);
    // A block takes the received ticks after it chose the receiver to follow.
    port.handleIncomingMessage(&port, clock, 5000000);
    // The first block takes the tick in, and only the second can act on it when it chooses a
    // receiver. With a single block the check would pass even if one tick were enough.
    runBlocks(2);
    EXPECT_EQ(sync->getExternalReceiver(), nullptr) << "one tick measures no interval";
    // 20833 microseconds is the clock interval at 120 BPM: 1000000 / 48.
    port.handleIncomingMessage(&port, clock, 5020833);
    runBlocks(2);
    EXPECT_EQ(sync->getExternalReceiver(), port.getClockSync());
    external.removeInput(&port);
}

// Takes the same path as the fixture test before it, but the blocks come from an audio driver
// running the engine, so it also covers the engine's own call to the manager.
TEST(MidiSyncEngine, TheEnginesBlocksFollowAnExternalClockFromItsSecondTick)
{
    EngineContext context;
    MidiSyncManager& sync = *context.get<EngineResources>().midiSyncManager;
    MidiInputDevice port(&context, nullptr, "Port", MidiInputDevice::trackClock);
    MidiDeviceGroup& external = context.get<EngineResources>().engine->getExternalMidiGroup();
    external.addInput(&port);
    sync.setClockSource(MidiSyncManager::clockSourceAuto);
    sync.setPerformanceTempo(0, 120.0f);
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    const uint8_t clockByte = 0xF8;
    const MidiMessage clock(&clockByte, 1);
    port.handleIncomingMessage(&port, clock, 5000000);
    driver.runBlocks(2);
    EXPECT_EQ(sync.getExternalReceiver(), nullptr) << "one tick measures no interval";
    // 150 BPM: the second tick 16667 microseconds later.
    port.handleIncomingMessage(&port, clock, 5016667);
    driver.runBlocks(2);
    EXPECT_EQ(sync.getExternalReceiver(), port.getClockSync()) << "followed after the second tick";
    // An interval of 16667 instead of 16666.67 microseconds gives about 149.997 BPM, well within
    // the tolerance.
    EXPECT_NEAR(sync.getGlobalClock().rate * 1875.0, 150.0, 0.1) << "at the measured rate";
    driver.stop();
    external.removeInput(&port);
}

TEST(MidiClockTicks, EachTickIsQueuedAtItsPlaceInsideTheBlock)
{
    // Tempos whose first tick falls early, in the middle and late in its block.
    for (const float bpm : {100.0f, 133.0f, 171.0f, 1875.0f})
    {
        // A new context for each tempo starts the phase and the count at 0, so the first tick's
        // place depends on the tempo alone.
        EngineContext context;
        MidiSyncManager& sync = *context.get<EngineResources>().midiSyncManager;
        sync.createClockBroadcaster();
        MidiClockBroadcaster* broadcaster = sync.getClockBroadcaster();
        ASSERT_NE(broadcaster, nullptr);
        sync.setClockSource(MidiSyncManager::clockSourceInternal);
        sync.setPerformanceTempo(0, bpm);
        const double increment = static_cast<double>(MidiSyncManager::incrementForTempo(bpm));
        uint64_t before = 0;
        uint64_t after = 0;
        // Stops at the first tick, so the two times enclose just the block that queued it. At 100
        // BPM, the slowest tempo here, that is block 19.
        for (int block = 0; block < 100 && sync.getClockCount() == 0; ++block)
        {
            before = getMicrosecondTime();
            sync.processBlock();
            after = getMicrosecondTime();
        }
        ASSERT_EQ(sync.getClockCount(), 1u) << bpm;
        // The phase is now this far past the tick: the tick came that much before the block's end.
        const double past = static_cast<double>(sync.getPhase(0).getPhase() & 0xFFFFFFFFu) / increment;
        // At 100 BPM the phase after 19 blocks is 1.01333 clocks. The excess is a quarter of the
        // 0.05333 increment, so the tick came at three quarters of the block, 1000 microseconds
        // after its start.
        const auto offset = static_cast<uint64_t>(MidiClockSync::blockMicroseconds * (1.0 - past));
        // The manager reads the time somewhere between the two readings, so the queued time is
        // checked against a range.
        EXPECT_GE(broadcaster->getLastQueuedTime(), before + offset) << bpm;
        EXPECT_LE(broadcaster->getLastQueuedTime(), after + offset) << bpm;
    }
}

TEST(MidiClockBroadcaster, TicksNeverGoBackInTime)
{
    // Atomic because the callback runs on the broadcaster's thread, and declared first so that it
    // outlives the broadcaster that uses it.
    std::atomic<int> sent{0};
    MidiClockBroadcaster broadcaster([&sent](const MidiMessage&) { ++sent; });
    EXPECT_TRUE(broadcaster.queueTick(1000));
    EXPECT_TRUE(broadcaster.queueTick(500));
    EXPECT_EQ(broadcaster.getLastQueuedTime(), 1000u) << "the earlier time is queued as the later one";
    EXPECT_TRUE(TestSupport::waitFor([&] { return sent.load() == 2; })) << "both long due";
}

TEST(MidiClockBroadcaster, SendsEachTickNoEarlierThanItsTimeAndSleepsWhileIdle)
{
    std::atomic<int> sent{0};
    std::atomic<uint64_t> sentAt{0};
    MidiClockBroadcaster broadcaster([&](const MidiMessage& message) {
        EXPECT_EQ(message.getSize(), 1);
        EXPECT_EQ(message.getData()[0], 0xF8);
        // The time is stored before the count goes up, so once the test sees a count of 1 the time
        // is there to read.
        sentAt.store(getMicrosecondTime());
        ++sent;
    });
    Thread::sleep(300);
    // Fewer than 30 wake-ups in 300 ms means an average of more than 10 ms between them.
    EXPECT_LT(broadcaster.getNumWakeUps(), 30u) << "no busy waiting while nothing is queued";

    const uint64_t due = getMicrosecondTime() + 30000;
    ASSERT_TRUE(broadcaster.queueTick(due));
    ASSERT_TRUE(TestSupport::waitFor([&] { return sent.load() == 1; }));
    EXPECT_GE(sentAt.load(), due);
}

TEST(MidiClockBroadcaster, DropsTicksFallingDueWhileSuppressedAndQueues32)
{
    std::atomic<int> sent{0};
    MidiClockBroadcaster broadcaster([&](const MidiMessage&) { ++sent; });
    // Thread names are cut to a maximum length, so the expected name is cut the same way.
    EXPECT_EQ(broadcaster.getName(), std::string(MidiClockBroadcaster::threadName).substr(0, Thread::maxNameLength));

    broadcaster.incrementSuppressCount();
    const uint64_t now = getMicrosecondTime();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(broadcaster.queueTick(now));
    // A tick is dropped when it falls due, not when it is queued, so all three must be gone before
    // suppression ends; one still waiting could be sent after all.
    ASSERT_TRUE(TestSupport::waitFor([&] { return broadcaster.getNumSuppressed() == 3; }));
    broadcaster.decrementSuppressCount();
    ASSERT_TRUE(broadcaster.queueTick(now));
    ASSERT_TRUE(TestSupport::waitFor([&] { return sent.load() == 1; }));
    EXPECT_EQ(broadcaster.getNumSuppressed(), 3u) << "the suppressed ticks are never sent later";

    // Ticks far in the future wait in the ring: it holds 32 of its 33 slots.
    const uint64_t later = getMicrosecondTime() + 3600u * 1000000u;
    // The ticks lie an hour ahead, so none leaves the ring while it is being filled. One slot
    // stays empty, as usual in a ring that has to tell full from empty.
    for (size_t i = 0; i < MidiClockBroadcaster::ringSize - 1; ++i)
        EXPECT_TRUE(broadcaster.queueTick(later)) << i;
    EXPECT_FALSE(broadcaster.queueTick(later)) << "full";
    EXPECT_EQ(broadcaster.getLastQueuedTime(), later);
}

TEST(MidiSyncSettings, TheClockSourceFollowsTheSystemSettingAndShowsExternalWithoutClock)
{
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    MidiSyncManager& sync = *context.get<EngineResources>().midiSyncManager;
    Object* source = engine.findSystemSetting("Midi Clock Source");
    auto* usingExternal = dynamic_cast<TimedMeterValue*>(engine.findSystemSetting("Using Ext Clock"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(usingExternal, nullptr);
    EXPECT_EQ(sync.getClockSource(), MidiSyncManager::clockSourceAuto) << "the setting's default";

    // Needed for any clock to run at all. It is set once, and the cases below show that it
    // survives each change of source.
    sync.setPerformanceTempo(0, 120.0f);
    // External comes both first and after a running source, so the count is seen to stop and to
    // start again. Off keeps counting at the slot tempo, as Internal does.
    const struct
    {
        int32_t source;
        int32_t usingExternal;
        uint32_t clocks;
    } cases[] = {
        {MidiSyncManager::clockSourceExternal, 1, 0},
        {MidiSyncManager::clockSourceInternal, 0, 24},
        {MidiSyncManager::clockSourceAuto, 0, 24},
        {MidiSyncManager::clockSourceExternal, 1, 0},
        {MidiSyncManager::clockSourceOff, 0, 24},
    };
    for (const auto& c : cases)
    {
        source->setValue(ParameterValue(c.source), 2);
        EXPECT_EQ(sync.getClockSource(), c.source);
        // The count runs on from case to case, so each case is measured by the difference: 375 *
        // 0.064 = 24 clocks.
        const uint32_t before = sync.getClockCount();
        for (int block = 0; block < 375; ++block)
            sync.processBlock();
        EXPECT_EQ(usingExternal->getPending(), c.usingExternal) << c.source;
        EXPECT_EQ(sync.getClockCount() - before, c.clocks) << c.source << ": 375 blocks at 120 BPM";
    }
}
