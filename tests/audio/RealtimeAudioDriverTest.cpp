// The real-time audio driver: blocks on absolute deadlines at the block rate,
// the audio threads started and stopped with it, late blocks and their
// headroom (on a clock of the test's, so that a busy machine does not make
// blocks late), the longer wake-ups while no voice sounds, and no allocation
// on its thread in steady blocks. Also built with ThreadSanitizer.
#include "../support/WaitFor.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "PerformanceTestHelpers.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/RealtimeAudioDriver.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace AudioTest;
using TestSupport::AllocationCounter;
using TestSupport::waitFor;

namespace
{

/** Two tracks playing. */
struct RealtimeFixture : AudioTest::DriverFixture<AudioTestProduct, RealtimeAudioDriver>
{
    explicit RealtimeFixture(bool multiThreaded) : DriverFixture(multiThreaded, 2) {}
};

/** The driver's time in a test: it moves only when the driver sleeps to a
    deadline or a block takes the time the test gives it. Read and moved on
    the driver's thread only. */
class TestClock : public AudioDriverThread::Clock
{
public:
    int64_t nowNanoseconds() override { return now; }
    void sleepUntil(int64_t deadlineNs) override { now = std::max(now, deadlineNs); }
    void advance(int64_t nanoseconds) { now += nanoseconds; }

private:
    int64_t now = 0;
};

/** A product whose blocks run one at a time as the test lets them, each
    taking blockNanoseconds on the test clock. */
class SteppedProduct : public AudioTestProduct
{
public:
    void processBlock(Context& context, ProductEngineData* data) override
    {
        bool stepped;
        {
            std::unique_lock<std::mutex> lock(gate);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [this] { return allowed > 0 || open; });
            stepped = allowed > 0;
            if (stepped)
                --allowed;
        }
        // Once the gate is open the driver stops soon; its thread must not spin until then.
        if (!stepped)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        AudioTestProduct::processBlock(context, data);
        if (duringBlock)
            duringBlock(blockIndex);
        ++blockIndex;
        if (clock != nullptr)
        {
            {
                std::lock_guard<std::mutex> lock(gate);
                starts.push_back(clock->nowNanoseconds());
            }
            clock->advance(blockNanoseconds.load());
        }
    }

    /** The test clock's time as each block ran. */
    std::vector<int64_t> blockStarts()
    {
        std::lock_guard<std::mutex> lock(gate);
        return starts;
    }

    /** Lets n blocks run and returns once the next one waits: the driver's
        figures of the last block are final then. False after a generous
        time (the driver stopped). */
    bool runBlocks(int n)
    {
        std::unique_lock<std::mutex> lock(gate);
        const int next = std::max(entered, 1) + n;
        allowed += n;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= next; });
    }

    /** Every later block runs at once (before the driver stops). */
    void openGate()
    {
        std::lock_guard<std::mutex> lock(gate);
        open = true;
        changed.notify_all();
    }

    TestClock* clock = nullptr;
    std::atomic<int64_t> blockNanoseconds{0};
    /** Called on the driver's thread in each block with its index; set before the driver starts. */
    std::function<void(int)> duringBlock;

private:
    std::mutex gate;
    std::condition_variable changed;
    int entered = 0;
    int allowed = 0;
    int blockIndex = 0; // driver's thread
    bool open = false;
    std::vector<int64_t> starts;
};

/** A single-threaded engine whose real-time driver runs on a test clock,
    one block at a time. */
struct SteppedRealtimeFixture : AudioTest::DriverFixture<SteppedProduct, RealtimeAudioDriver>
{
    explicit SteppedRealtimeFixture(int blocksPerWake = 1, int idleBlocksPerWake = 0) : DriverFixture(false, 2)
    {
        product.clock = &clock;
        driver = std::make_unique<RealtimeAudioDriver>(context, clock, blocksPerWake, idleBlocksPerWake);
    }
    ~SteppedRealtimeFixture()
    {
        product.openGate();
        driver.reset();
    }

    TestClock clock;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(RealtimeAudioDriver, RunsBlocksAtTheBlockRateWithTheAudioThreadsUntilStopped)
{
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        RealtimeFixture audio(multiThreaded);
        audio.driver = std::make_unique<RealtimeAudioDriver>(audio.context);
        AudioThreadManager& manager = *audio.context.get<EngineResources>().audioThreadManager;
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run == 0 ? "first start" : "second start");
            const uint64_t before = audio.context.getBlockCounter();
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(audio.driver->start());
            EXPECT_FALSE(audio.driver->start()) << "it runs already";
            EXPECT_TRUE(audio.context.get<EditResources>().synchronousEditQueue->areBlocksRunning());
            ASSERT_TRUE(waitFor([&] { return audio.context.getBlockCounter() - before >= 60; }));
            EXPECT_EQ(manager.areThreadsStarted(), multiThreaded);

            // A job of the synchronous edit queue runs between two blocks, on the driver's side.
            bool onAudioSide = false;
            audio.context.get<EditResources>().synchronousEditQueue->callAndWait(
                [&] { onAudioSide = manager.isOnAudioSide(); });
            EXPECT_TRUE(onAudioSide);

            audio.driver->stop();
            const double elapsed = secondsSince(started);
            const uint64_t blocks = audio.context.getBlockCounter() - before;
            EXPECT_FALSE(audio.driver->isRunning());
            EXPECT_FALSE(manager.areThreadsStarted());
            EXPECT_FALSE(audio.context.get<EditResources>().synchronousEditQueue->areBlocksRunning());
            // Block n starts at its deadline, (n - 1) periods after the first.
            EXPECT_GE(elapsed * 1e9, static_cast<double>(blocks - 1) * RealtimeAudioDriver::blockNanoseconds);
            EXPECT_EQ(audio.context.getBlockCounter() - before, blocks) << "no block after the stop";
        }
        EXPECT_EQ(audio.driver->getBlocksRun(), audio.context.getBlockCounter());
        EXPECT_EQ(audio.product.blocks.load(), static_cast<int>(audio.context.getBlockCounter()));
    }
}

TEST(RealtimeAudioDriver, LateBlocksLowerTheHeadroomAndAnUnderrunSkipsTheMissedBlocks)
{
    SteppedRealtimeFixture audio;
    RealtimeAudioDriver& driver = *audio.driver;
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(audio.product.runBlocks(5));
    EXPECT_EQ(RealtimeAudioDriver::queuedBlocks, driver.getLastHeadroom()) << "on time, the queue is full";
    EXPECT_EQ(0u, driver.getLateBlocks());
    EXPECT_EQ(0.0f, driver.getLastLoad());

    // Blocks of two and a half periods each end later; the third ends 4.5
    // periods behind, past the queue: the five periods due are skipped and
    // the next block starts on the next period, 1.5 periods late again. Then
    // blocks that take no time catch up.
    const auto periods = [](double n) { return static_cast<int64_t>(n * RealtimeAudioDriver::blockNanoseconds); };
    struct Step
    {
        int64_t blockNanoseconds;
        float headroom;
        uint64_t late;
        uint64_t skipped;
    };
    for (const Step& step :
         {Step{periods(2.5), 2.5f, 1, 0}, Step{periods(2.5), 1.0f, 2, 0}, Step{periods(2.5), 0.0f, 3, 5},
          Step{periods(2.5), 2.5f, 4, 5}, Step{0, 3.5f, 5, 5}, Step{0, 4.0f, 5, 5}})
    {
        SCOPED_TRACE(testing::Message() << "late blocks " << step.late);
        audio.product.blockNanoseconds.store(step.blockNanoseconds);
        ASSERT_TRUE(audio.product.runBlocks(1));
        EXPECT_NEAR(step.headroom, driver.getLastHeadroom(), 1e-4f);
        EXPECT_EQ(step.late, driver.getLateBlocks());
        EXPECT_EQ(step.skipped, driver.getSkippedBlocks());
        EXPECT_NEAR(static_cast<double>(step.blockNanoseconds) / RealtimeAudioDriver::blockNanoseconds,
                    driver.getLastLoad(), 1e-4);
        // The block now waiting had the engine's cost books take the figure.
        EXPECT_NEAR(step.headroom, audio.context.get<EngineResources>().engine->getSystemCost()->getLastHeadroom(),
                    1e-4f);
    }
    EXPECT_EQ(11u, driver.getBlocksRun());
}

TEST(RealtimeAudioDriver, TheDriverAndAudioThreadsAllocateNothingInSteadyBlocks)
{
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        RealtimeFixture audio(multiThreaded);
        audio.driver = std::make_unique<RealtimeAudioDriver>(audio.context);
        ASSERT_TRUE(audio.driver->start());
        ASSERT_TRUE(waitFor([&] { return audio.product.blocks.load() >= 3; }));

        audio.product.watchAllocations = true;
        audio.board.watchAllocations = true;
        const int watchedFrom = audio.product.blocks.load() + 1;
        ASSERT_TRUE(waitFor([&] { return audio.product.blocks.load() > watchedFrom; }));
        AllocationCounter::resetWatchedCount();
        const int counted = audio.product.blocks.load();
        ASSERT_TRUE(waitFor([&] { return audio.product.blocks.load() >= counted + 200; }));
        EXPECT_EQ(AllocationCounter::getWatchedCount(), 0u);
        audio.product.watchAllocations = false;
        audio.board.watchAllocations = false;
        audio.driver->stop();
    }
}

TEST(RealtimeAudioDriver, BlocksOfOneWakeUpRunBackToBackFromTheDeadlineOfTheFirst)
{
    SteppedRealtimeFixture audio(RealtimeAudioDriver::maxBlocksPerWake);
    RealtimeAudioDriver& driver = *audio.driver;
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(audio.product.runBlocks(12));
    // The block now waiting ran up to the product's gate: its start is noted once it is let through.
    const std::vector<int64_t> starts = audio.product.blockStarts();
    ASSERT_GE(starts.size(), 12u);
    for (size_t block = 0; block < 12; ++block)
    {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const size_t first = block / RealtimeAudioDriver::maxBlocksPerWake * RealtimeAudioDriver::maxBlocksPerWake;
        EXPECT_EQ(starts[block] - starts[0],
                  std::llround(static_cast<double>(first) * RealtimeAudioDriver::blockNanoseconds));
    }
    EXPECT_EQ(0u, driver.getLateBlocks());
    EXPECT_EQ(RealtimeAudioDriver::queuedBlocks, driver.getLastHeadroom());
}

TEST(RealtimeAudioDriver, WhileNoVoiceSoundsAWakeUpRunsTheIdleBlocksAndANoteEndsItAfterTheNormalOnes)
{
    constexpr int normal = RealtimeAudioDriver::maxBlocksPerWake;
    constexpr int idle = RealtimeAudioDriver::maxIdleBlocksPerWake;
    constexpr int noteBlock = 2 * idle + 1; // the second block of the third wake-up
    SteppedRealtimeFixture audio(normal, idle);
    Program program;
    ProgramPatchBase& patch = program.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = 1;
    patch.getNoteVoices().cost = 10;
    SoundingInstrumentTrackData data(audio.context, program);
    data.getVoiceAllocator().setActive();
    // The note comes in a block, as MIDI reaches the engine; its voice starts in the next one.
    audio.product.duringBlock = [&](int block)
    {
        if (block == noteBlock)
            data.receiveMidiMessage(message(0x90, 60, 100));
    };
    // The driver stops before the track data goes, also when an assertion ends the test.
    struct StopFirst
    {
        SteppedRealtimeFixture& audio;
        ~StopFirst()
        {
            audio.product.openGate();
            audio.driver->stop();
        }
    } stopFirst{audio};
    RealtimeAudioDriver& driver = *audio.driver;
    ASSERT_TRUE(driver.start());
    constexpr int blocks = noteBlock + 3 * normal;
    ASSERT_TRUE(audio.product.runBlocks(blocks));
    EXPECT_EQ(1, audio.context.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size())
        << "the note sounds";

    // Each block starts at its wake-up's first deadline: idle blocks per wake-up up to the
    // note's, then the normal ones (the note's wake-up ends at its first normal boundary).
    const std::vector<int64_t> starts = audio.product.blockStarts();
    ASSERT_GE(starts.size(), static_cast<size_t>(blocks));
    for (int block = 0; block < blocks; ++block)
    {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const int first = block < 2 * idle ? block / idle * idle : 2 * idle + (block - 2 * idle) / normal * normal;
        EXPECT_EQ(starts[static_cast<size_t>(block)] - starts[0],
                  std::llround(static_cast<double>(first) * RealtimeAudioDriver::blockNanoseconds));
    }
    EXPECT_EQ(0u, driver.getLateBlocks());
    EXPECT_EQ(RealtimeAudioDriver::queuedBlocks, driver.getLastHeadroom());
}
