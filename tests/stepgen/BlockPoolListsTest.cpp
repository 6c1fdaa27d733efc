// The lock-free lists under the wave sequencers' block pool: one list
// thread takes blocks and applies releases while other threads give blocks
// back through their own rings and search the active lists.
#include "Utility/BlockPoolLists.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

struct Block
{
    std::atomic<int> state{0};
    std::atomic<int> owner{-1};
};

} // namespace

TEST(BlockPoolListsTest, ListsInOrder)
{
    std::array<Block, 4> blocks;
    BlockPoolLists<Block> lists(2, 1, 4);
    for (Block& block : blocks)
        ASSERT_TRUE(lists.pushFree(&block));
    EXPECT_FALSE(lists.pushFree(&blocks[0])) << "full";
    EXPECT_EQ(lists.popFree(), &blocks[3]) << "the last given back is taken first";
    ASSERT_TRUE(lists.appendActive(0, &blocks[3]));
    ASSERT_TRUE(lists.appendActive(0, &blocks[2]));
    ASSERT_TRUE(lists.appendActive(0, &blocks[1]));
    EXPECT_TRUE(lists.removeActive(0, &blocks[2]));
    EXPECT_FALSE(lists.removeActive(0, &blocks[2]));
    std::vector<Block*> seen;
    lists.forEachActive(0, [&](Block* block) {
        seen.push_back(block);
        return false;
    });
    EXPECT_EQ(seen, (std::vector<Block*>{&blocks[3], &blocks[1]}));
    EXPECT_EQ(lists.getNumActive(1), 0);

    EXPECT_TRUE(lists.queueRelease(0, 0, &blocks[3]));
    EXPECT_FALSE(lists.queueRelease(1, 0, &blocks[3])) << "no such ring";
    int drained = 0;
    lists.drainReleases([&](int list, Block* block) {
        EXPECT_EQ(list, 0);
        EXPECT_EQ(block, &blocks[3]);
        ++drained;
    });
    EXPECT_EQ(drained, 1);
}

// Three producer threads hand every block they are given back through
// their own ring while a reader searches; the list thread deals the blocks
// out, applies the releases and finds each block back exactly once.
TEST(BlockPoolListsTest, ReleasesFromThreadsComeBackOnce)
{
    constexpr int numBlocks = 48;
    constexpr int numThreads = 3;
    constexpr int rounds = 200;
    std::vector<Block> blocks(numBlocks);
    BlockPoolLists<Block> lists(1, numThreads, numBlocks);
    for (Block& block : blocks)
        lists.pushFree(&block);

    // Per thread a hand-over slot: the list thread stores a block, the thread takes it.
    std::array<std::atomic<Block*>, numThreads> handOver{};
    std::atomic<bool> done{false};
    std::atomic<int> released{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < numThreads; ++t)
        producers.emplace_back([&, t] {
            while (!done.load())
            {
                Block* block = handOver[static_cast<size_t>(t)].exchange(nullptr);
                if (block == nullptr)
                {
                    std::this_thread::yield();
                    continue;
                }
                EXPECT_EQ(block->owner.load(), t);
                block->state.store(0);
                while (!lists.queueRelease(t, 0, block))
                    std::this_thread::yield();
                released.fetch_add(1);
            }
        });
    std::thread reader([&] {
        while (!done.load())
            lists.forEachActive(0, [](Block* block) {
                (void)block->state.load();
                return false;
            });
    });

    int handedOut = 0;
    int backOnFree = 0;
    while (handedOut < rounds * numThreads)
    {
        lists.drainReleases([&](int list, Block* block) {
            EXPECT_TRUE(lists.removeActive(list, block));
            EXPECT_TRUE(lists.pushFree(block));
            ++backOnFree;
        });
        for (int t = 0; t < numThreads && handedOut < rounds * numThreads; ++t)
        {
            if (handOver[static_cast<size_t>(t)].load() != nullptr)
                continue;
            Block* block = lists.popFree();
            if (block == nullptr)
                break;
            block->owner.store(t);
            block->state.store(2);
            ASSERT_TRUE(lists.appendActive(0, block));
            handOver[static_cast<size_t>(t)].store(block);
            ++handedOut;
        }
    }
    // Wait for the condition asserted: every block handed out was released.
    while (released.load() < handedOut)
        std::this_thread::yield();
    lists.drainReleases([&](int list, Block* block) {
        EXPECT_TRUE(lists.removeActive(list, block));
        EXPECT_TRUE(lists.pushFree(block));
        ++backOnFree;
    });
    done.store(true);
    for (std::thread& producer : producers)
        producer.join();
    reader.join();
    EXPECT_EQ(backOnFree, handedOut);
    EXPECT_EQ(lists.getNumActive(0), 0);
    EXPECT_EQ(lists.getNumFree(), numBlocks);
}
