// The offline audio driver: its modes, its output and load figures, and no
// allocation on the callback and audio threads in steady blocks.
#include "AudioTestSupport.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Thread/Clock.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace AudioTest;
using TestSupport::AllocationCounter;

namespace
{

using OfflineFixture = AudioTest::DriverFixture<AudioTestProduct, OfflineAudioDriver>;

} // namespace

TEST(OfflineAudioDriver, ASteppedBlockLeavesTheMixInTheDriversBuffers)
{
    // The same checks run with and without audio threads, so both ways of rendering have to give
    // the same mix.
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        OfflineFixture audio(multiThreaded, 3);
        audio.driver = std::make_unique<OfflineAudioDriver>(audio.context);
        EXPECT_EQ(audio.driver->getHeadroom(), OfflineAudioDriver::defaultHeadroom);
        ASSERT_TRUE(audio.driver->start());
        // Two blocks run before the output is read. If the buffers were not cleared in between,
        // left[1] would hold 2 instead of 1.
        audio.driver->runBlocks(2);
        EXPECT_EQ(audio.driver->getBlocksRun(), 2u);
        EXPECT_EQ(audio.product.blocks.load(), 2);
        const float* left = audio.driver->getOutput(0);
        // The right channel carries the negated ramp, so swapped or doubled channels would show.
        const float* right = audio.driver->getOutput(1);
        EXPECT_EQ(left[0], 0.0f) << "each block starts silent";
        for (int i = 1; i <= 3; ++i)
        {
            EXPECT_EQ(left[i], static_cast<float>(i));
            EXPECT_EQ(right[i], -static_cast<float>(i));
        }
        EXPECT_EQ(left[4], 0.0f);
        EXPECT_TRUE(audio.context.get<MixerResources>().mixerDsp->isWritingInternalBuffers())
            << "after the block the mixer writes its own buffers again";
        EXPECT_GT(audio.driver->getLastLoad(), 0.0f);
    }
}

TEST(OfflineAudioDriver, FreeRunningAndPacedModesRunUntilStopped)
{
    OfflineFixture audio(true, 2);
    audio.driver = std::make_unique<OfflineAudioDriver>(audio.context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(audio.driver->start());
    // The driver runs on its own, so the test waits for a lower bound; the exact number of blocks
    // depends on the machine.
    EXPECT_TRUE(waitFor([&] { return audio.driver->getBlocksRun() >= 200; }));
    audio.driver->stop();
    EXPECT_FALSE(audio.driver->isRunning());
    // The two counters agree because no other driver has run blocks on this new context. They are
    // compared after the stop, when neither moves.
    EXPECT_EQ(audio.context.getBlockCounter(), audio.driver->getBlocksRun());

    // Fifty times real time: 40 blocks take at least 40 × 1333 µs / 50.
    auto paced = std::make_unique<OfflineAudioDriver>(audio.context, OfflineAudioDriver::Mode::paced, 50.0);
    // The first driver is destroyed before the second starts on the same context. The context's
    // block counter goes on from its old value, so the difference from before is compared below.
    audio.driver.reset();
    const uint64_t before = audio.context.getBlockCounter();
    // The time is taken before the start, so the span covers all of the blocks. The bound is about
    // 1.07 ms; there is no upper bound, as a busy machine may take longer.
    const double started = getMillisecondTimeHiRes();
    ASSERT_TRUE(paced->start());
    ASSERT_TRUE(waitFor([&] { return paced->getBlocksRun() >= 40; }));
    const double elapsed = getMillisecondTimeHiRes() - started;
    paced->stop();
    EXPECT_GE(elapsed, 40 * 1.3333 / 50.0) << "blocks never come before their deadlines";
    EXPECT_EQ(audio.context.getBlockCounter() - before, paced->getBlocksRun());
}

TEST(OfflineAudioDriver, TheCallbackAndAudioThreadsAllocateNothingInSteadyBlocks)
{
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        OfflineFixture audio(multiThreaded, 5);
        audio.driver = std::make_unique<OfflineAudioDriver>(audio.context);
        ASSERT_TRUE(audio.driver->start());
        // The first blocks run unwatched, so that allocations made while starting up do not count.
        audio.driver->runBlocks(2);

        // From the next block on the rendering threads count their allocations.
        audio.product.watchAllocations = true;
        audio.board.watchAllocations = true;
        // One block runs with the flags set before the count is cleared, so what the change itself
        // brings is not charged to the 1000 blocks that follow.
        audio.driver->runBlocks(1);
        AllocationCounter::resetWatchedCount();
        audio.driver->runBlocks(1000);
        EXPECT_EQ(AllocationCounter::getWatchedCount(), 0u);
        // The sum of the three runs: 2 + 1 + 1000. It shows that the product really rendered the
        // blocks whose allocations were counted.
        EXPECT_EQ(audio.product.blocks.load(), 1003);
        // Watching ends before the stop, so allocations made while the threads shut down are not
        // counted.
        audio.product.watchAllocations = false;
        audio.board.watchAllocations = false;
        audio.driver->stop();
    }
}
