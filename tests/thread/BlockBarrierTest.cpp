// The audio threads' barrier: nobody leaves a round before every party has
// arrived, rounds follow each other without a reset, and 0 parties is refused.
#include "Thread/BlockBarrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using Calypter::BlockBarrier;

TEST(BlockBarrier, EveryRoundWaitsForAllPartiesAndOneOfThemArrivesLast)
{
    constexpr int parties = 5;
    constexpr int rounds = 2000;
    BlockBarrier barrier(parties);
    std::atomic<int> arrivals{0};
    std::atomic<int> early{0};
    std::atomic<int> last{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < parties; ++t)
        threads.emplace_back(
            [&]
            {
                for (int round = 1; round <= rounds; ++round)
                {
                    arrivals.fetch_add(1);
                    if (barrier.wait())
                        last.fetch_add(1);
                    if (arrivals.load() < round * parties)
                        early.fetch_add(1);
                    // The next round's arrivals wait until everyone has checked this one.
                    barrier.wait();
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(last.load(), rounds);
}

TEST(BlockBarrier, ZeroPartiesAreRefused)
{
    try
    {
        BlockBarrier barrier(0);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "barrier constructor: count cannot be zero.");
    }
    BlockBarrier alone(1);
    EXPECT_TRUE(alone.wait()) << "one party never waits";
}
