/*
 * Checks the pool that lends out rows of shuffled step orders, first from one thread and then from
 * two at once. A caller takes a row for a step range, reads it through getRow() or lookUp() and
 * has to release it; takeRow() answers -1 while no row is free. The threaded test keeps its own
 * table of holders beside the pool, so a row lent twice shows up there.
 */
#include "Context/ShufflePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

TEST(ShufflePoolTest, RowsAreTakenLastFirstAndHoldOrdersOfTheirRange)
{
    EXPECT_EQ(64 * 8, ShufflePool::rowsForVoices(128));
    EXPECT_EQ(8, ShufflePool::rowsForVoices(3));
    ShufflePool pool(3);
    uint32_t seed = 12345;
    EXPECT_EQ(2, pool.takeRow(seed, 4, 9));
    // The range 4 to 9 has six steps, so only the first six entries belong to the order; step 4 is
    // looked up in entry 0.
    std::vector<int32_t> order(pool.getRow(2).entries.begin(), pool.getRow(2).entries.begin() + 6);
    std::sort(order.begin(), order.end());
    EXPECT_EQ((std::vector<int32_t>{4, 5, 6, 7, 8, 9}), order);
    for (int32_t step = 4; step <= 9; ++step)
        EXPECT_EQ(pool.getRow(2).entries[static_cast<size_t>(step - 4)], pool.lookUp(2, step));
    // Outside the row or the pool a step stays itself.
    EXPECT_EQ(3, pool.lookUp(2, 3));
    EXPECT_EQ(10, pool.lookUp(2, 10));
    EXPECT_EQ(5, pool.lookUp(-1, 5));
    EXPECT_EQ(5, pool.lookUp(3, 5));

    EXPECT_EQ(1, pool.takeRow(seed, 0, 63));
    // A range wider than a row is cut to its 64 entries, which makes 63 the highest step.
    EXPECT_EQ(0, pool.takeRow(seed, 0, 100));
    EXPECT_EQ(63, pool.getRow(0).high);
    EXPECT_EQ(-1, pool.takeRow(seed, 0, 3));
    pool.releaseRow(1);
    // Row 7 does not exist in a pool of three, and releasing it must add nothing: the takes below
    // get row 1 and then -1.
    pool.releaseRow(7);
    EXPECT_EQ(1, pool.takeRow(seed, 0, 3));
    EXPECT_EQ(-1, pool.takeRow(seed, 0, 3));
}

TEST(ShufflePoolTest, TwoThreadsThatTakeAndReturnRowsNeverShareARow)
{
    // Each thread holds up to three rows, so together they can empty the pool of six.
    constexpr int32_t rows = 6;
    constexpr int rounds = 20000;
    ShufflePool pool(rows);
    // A holder is 0 for a free row and the thread's id plus 1 for a taken one.
    std::vector<std::atomic<int>> holders(rows);
    std::atomic<bool> shared{false};
    std::atomic<int> ready{0};

    const auto run = [&](uint32_t seed, int id) {
        // Both threads wait for each other here so that their rounds overlap.
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        std::vector<int32_t> held;
        for (int i = 0; i < rounds; ++i)
        {
            if (held.size() < 3)
            {
                const int32_t row = pool.takeRow(seed, id * 8, id * 8 + 7);
                if (row >= 0)
                {
                    int expected = 0;
                    if (!holders[static_cast<size_t>(row)].compare_exchange_strong(expected, id + 1))
                        shared.store(true);
                    // The row's order is this thread's own while it holds it.
                    if (pool.getRow(row).low != id * 8)
                        shared.store(true);
                    held.push_back(row);
                }
            }
            // Releases on two rounds out of three and also whenever three rows are held, so the
            // number held keeps changing.
            if (!held.empty() && (i % 3 != 0 || held.size() == 3))
            {
                const int32_t row = held.back();
                held.pop_back();
                // The mark is cleared before the row goes back; the other way round, the other
                // thread could take the row and find the old mark.
                holders[static_cast<size_t>(row)].store(0);
                pool.releaseRow(row);
            }
        }
        for (int32_t row : held)
        {
            holders[static_cast<size_t>(row)].store(0);
            pool.releaseRow(row);
        }
    };
    std::thread first(run, 1u, 0);
    std::thread second(run, 2u, 1);
    first.join();
    second.join();
    EXPECT_FALSE(shared.load());

    // Every row is free again, each once.
    uint32_t seed = 3;
    // Sorting what a full drain yields shows a lost row as a gap and a row returned twice as a
    // duplicate.
    std::vector<int32_t> all;
    for (int32_t row = pool.takeRow(seed, 0, 0); row >= 0; row = pool.takeRow(seed, 0, 0))
        all.push_back(row);
    std::sort(all.begin(), all.end());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5}), all);
}

} // namespace
