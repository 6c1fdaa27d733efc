// The real-time audio driver: blocks on absolute deadlines at the block rate,
// the audio threads started and stopped with it, late blocks and their
// headroom, and no allocation on its thread in steady blocks. Also built with
// ThreadSanitizer.
#include "../support/WaitFor.h"
#include "AudioTestSupport.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/RealtimeAudioDriver.h"
#include "Object/SynchronousEditQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Calypter;
using namespace AudioTest;
using TestSupport::AllocationCounter;
using TestSupport::waitFor;

namespace
{

/** A product whose blocks take as long as the test says. */
class SlowProduct : public AudioTestProduct
{
public:
    void processBlock(Context& context, ProductEngineData* data) override
    {
        AudioTestProduct::processBlock(context, data);
        const int micros = blockMicros.load();
        if (micros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    std::atomic<int> blockMicros{0};
};

/** Two tracks playing. */
struct RealtimeFixture : AudioTest::DriverFixture<SlowProduct, RealtimeAudioDriver>
{
    explicit RealtimeFixture(bool multiThreaded) : DriverFixture(multiThreaded, 2) {}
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
        AudioThreadManager& manager = *audio.context.getAudioThreadManager();
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run == 0 ? "first start" : "second start");
            const uint64_t before = audio.context.getBlockCounter();
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(audio.driver->start());
            EXPECT_FALSE(audio.driver->start()) << "it runs already";
            EXPECT_TRUE(audio.context.getSynchronousEditQueue()->areBlocksRunning());
            ASSERT_TRUE(waitFor([&] { return audio.context.getBlockCounter() - before >= 60; }));
            EXPECT_EQ(manager.areThreadsStarted(), multiThreaded);

            // A job of the synchronous edit queue runs between two blocks, on the driver's side.
            bool onAudioSide = false;
            audio.context.getSynchronousEditQueue()->callAndWait([&] { onAudioSide = manager.isOnAudioSide(); });
            EXPECT_TRUE(onAudioSide);

            audio.driver->stop();
            const double elapsed = secondsSince(started);
            const uint64_t blocks = audio.context.getBlockCounter() - before;
            EXPECT_FALSE(audio.driver->isRunning());
            EXPECT_FALSE(manager.areThreadsStarted());
            EXPECT_FALSE(audio.context.getSynchronousEditQueue()->areBlocksRunning());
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
    RealtimeFixture audio(false);
    audio.driver = std::make_unique<RealtimeAudioDriver>(audio.context);
    ASSERT_TRUE(audio.driver->start());
    ASSERT_TRUE(waitFor([&] { return audio.driver->getBlocksRun() >= 5; }));
    EXPECT_EQ(audio.driver->getLastHeadroom(), RealtimeAudioDriver::queuedBlocks);

    // Two and a half periods a block: each ends late, and the queue soon runs dry.
    audio.product.blockMicros.store(3333);
    ASSERT_TRUE(waitFor([&] { return audio.driver->getSkippedBlocks() > 0; }));
    EXPECT_GT(audio.driver->getLateBlocks(), 0u);
    EXPECT_LT(audio.driver->getLastHeadroom(), RealtimeAudioDriver::queuedBlocks);
    EXPECT_GT(audio.driver->getLastLoad(), 1.0f);

    // On time again, the queue is full again.
    audio.product.blockMicros.store(0);
    ASSERT_TRUE(waitFor([&] { return audio.driver->getLastHeadroom() == RealtimeAudioDriver::queuedBlocks; }));
    audio.driver->stop();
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
