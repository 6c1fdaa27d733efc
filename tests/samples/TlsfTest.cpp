// The two-level segregated fit allocator: size classes, pool layout, messages
// and a long random trace checked against a model.
#include "Utility/Tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** 8-aligned memory for a control structure and one pool. */
struct Arena
{
    // The division drops a remainder and the extra word covers it: 6536 + 4096 bytes make 1329
    // words, plus one. Members are initialised in declaration order and each uses the ones before
    // it, so reordering the fields would read uninitialised pointers.
    explicit Arena(size_t poolBytes)
        : words(new uint64_t[(tlsf_size() + poolBytes) / 8 + 1]()),
          tlsf(tlsf_create(words.get())),
          poolStart(reinterpret_cast<char*>(words.get()) + tlsf_size()),
          pool(tlsf_add_pool(tlsf, poolStart, poolBytes))
    {
    }

    // Owns both the control structure and the pool; the other members are plain pointers into it.
    std::unique_ptr<uint64_t[]> words;
    tlsf_t tlsf;
    char* poolStart;
    pool_t pool;
};

struct BlockInfo
{
    size_t size;
    bool used;
};

// The walker takes a plain function pointer, so the lambda captures nothing and gets the result
// vector through the user argument.
std::vector<BlockInfo> blocksOf(pool_t pool)
{
    std::vector<BlockInfo> blocks;
    tlsf_walk_pool(
        pool,
        [](void*, size_t size, int used, void* user) {
            static_cast<std::vector<BlockInfo>*>(user)->push_back({size, used != 0});
        },
        &blocks);
    return blocks;
}

} // namespace

TEST(Tlsf, RequestsTakeBlocksOfTheirSizeClass)
{
    Arena arena(1 << 20);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 0), nullptr);
    // The shift needs a 64-bit size_t. 2^32 is the value tlsf_block_size_max() returns, and a
    // request of that size is refused.
    EXPECT_EQ(tlsf_malloc(arena.tlsf, size_t{1} << 32), nullptr);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 0xFFFFFFFFu), nullptr) << "rounds up to 2^32";
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 0xFFFFFFF0u), nullptr) << "its search class lies past the tables";

    struct Case
    {
        size_t request;
        size_t block;
    };
    // Requests round up to a multiple of 8 with a floor of 24: 1 becomes 24, 25 becomes 32, 100
    // becomes 104, and 1000 stays. Nothing is freed in the loop, so no block of an earlier case is
    // reused.
    for (const Case& c : {Case{1, 24}, Case{24, 24}, Case{25, 32}, Case{100, 104}, Case{1000, 1000}})
    {
        void* p = tlsf_malloc(arena.tlsf, c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(tlsf_block_size(p), c.block) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(arena.pool), 0);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);

    EXPECT_EQ(tlsf_size(), 6536u);
    EXPECT_EQ(tlsf_align_size(), 8u);
    EXPECT_EQ(tlsf_block_size_min(), 24u);
    EXPECT_EQ(tlsf_block_size_max(), size_t{1} << 32);
    // Pool overhead plus the smallest block, 16 + 24, gives the 40-byte minimum pool used further
    // down.
    EXPECT_EQ(tlsf_pool_overhead(), 16u);
    EXPECT_EQ(tlsf_alloc_overhead(), 8u);
}

TEST(Tlsf, SizeClassesSeenThroughTheFreeLists)
{
    // Sizes 255, 256 and 1024 fall into (0, 31), (1, 0) and (3, 0): a freed
    // block of one class serves a request of the same class and not one of
    // the class above.
    Arena arena(1 << 16);
    // The guards stay allocated between the tested blocks. Without them freed neighbours would
    // merge, and the merged block would land in another class.
    void* guard1 = tlsf_malloc(arena.tlsf, 24);
    void* a = tlsf_malloc(arena.tlsf, 248); // class (0, 31)
    void* guard2 = tlsf_malloc(arena.tlsf, 24);
    void* b = tlsf_malloc(arena.tlsf, 256); // class (1, 0)
    void* guard3 = tlsf_malloc(arena.tlsf, 24);
    void* d = tlsf_malloc(arena.tlsf, 1024); // class (3, 0)
    void* guard4 = tlsf_malloc(arena.tlsf, 24);
    tlsf_free(arena.tlsf, a);
    tlsf_free(arena.tlsf, b);
    tlsf_free(arena.tlsf, d);
    // 248 / 8 is 31, the last list of the first level, and a is the one block there. With an exact
    // fit nothing is split off, so the same address comes back.
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 248), a);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 256), b);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 1024), d);
    for (void* g : {guard1, guard2, guard3, guard4})
        EXPECT_NE(g, nullptr);
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
}

TEST(Tlsf, APoolIsOneFreeBlockAndAllocationsStartAtItsFront)
{
    Arena arena(4096);
    ASSERT_EQ(arena.pool, static_cast<void*>(arena.poolStart));
    std::vector<BlockInfo> blocks = blocksOf(arena.pool);
    ASSERT_EQ(blocks.size(), 1u);
    // 4096 bytes less the 16 of pool overhead.
    EXPECT_EQ(blocks[0].size, 4080u);
    EXPECT_FALSE(blocks[0].used);

    char* first = static_cast<char*>(tlsf_malloc(arena.tlsf, 100));
    // The 8 bytes in front of the pointer equal tlsf_alloc_overhead().
    EXPECT_EQ(first, arena.poolStart + 8);

    void* aligned = tlsf_memalign(arena.tlsf, 64, 100);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    // 100 rounds up to 104; the check is a lower bound, so a larger block would pass as well.
    EXPECT_GE(tlsf_block_size(aligned), 104u);
    EXPECT_EQ(tlsf_memalign(arena.tlsf, 48, 100), nullptr) << "not a power of two";
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(arena.pool), 0);

    // Freed neighbours merge back into the one block of the pool.
    tlsf_free(arena.tlsf, first);
    // The first free leaves the aligned block between two free areas. Not until this one can they
    // all join.
    tlsf_free(arena.tlsf, aligned);
    blocks = blocksOf(arena.pool);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 4080u);
    // A pool may be removed only when it is a single free block, which the checks above establish.
    // The pool handle is stale afterwards, so just the control structure is checked from here on.
    tlsf_remove_pool(arena.tlsf, arena.pool);
    EXPECT_EQ(tlsf_malloc(arena.tlsf, 8), nullptr) << "the removed pool serves nothing";
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
}

TEST(Tlsf, WrongMemoryAndPoolSizesPrintTheirMessages)
{
    // 6536 + 4096 divides by 8 without remainder, so no spare word is needed. The pool offset 6536
    // is itself a multiple of 8, which keeps the pool aligned.
    std::unique_ptr<uint64_t[]> words(new uint64_t[(tlsf_size() + 4096) / 8]());
    char* base = reinterpret_cast<char*>(words.get());
    tlsf_t tlsf = tlsf_create(base);
    char* pool = base + tlsf_size();

    struct Case
    {
        void* memory;
        size_t bytes;
        const char* message;
    };
    // Each row breaks one condition, so the expected message is unambiguous. 39 is one byte short
    // of 24 + 16; 2^32 + 16 less the overhead leaves exactly 2^32, which is refused too. The
    // buffer is far smaller than that claim, so the size must be rejected before the pool's end is
    // written.
    const Case cases[] = {
        {pool, 39, "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n"},
        {pool, 0, "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n"},
        {pool, (size_t{1} << 32) + 16, "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n"},
        {pool + 4, 1024, "tlsf_add_pool: Memory must be aligned by 8 bytes.\n"},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(tlsf_add_pool(tlsf, c.memory, c.bytes), nullptr) << c.bytes;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.bytes;
    }
    testing::internal::CaptureStdout();
    // The control structure at base is used again below, so this refused call must leave it
    // untouched.
    EXPECT_EQ(tlsf_create(base + 3), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Memory must be aligned to 8 bytes.\n");

    // 40 bytes is the smallest pool: one 24-byte block.
    ASSERT_NE(tlsf_add_pool(tlsf, pool, 40), nullptr);
    void* only = tlsf_malloc(tlsf, 24);
    EXPECT_NE(only, nullptr);
    // The single block is taken, so even the smallest request fails.
    EXPECT_EQ(tlsf_malloc(tlsf, 8), nullptr);
    EXPECT_EQ(tlsf_check(tlsf), 0);
}

TEST(Tlsf, ReallocGrowsInPlaceWhenTheNextBlockIsFreeAndMovesOtherwise)
{
    Arena arena(1 << 16);
    char* p = static_cast<char*>(tlsf_malloc(arena.tlsf, 64));
    std::memset(p, 0x5A, 64);
    char* grown = static_cast<char*>(tlsf_realloc(arena.tlsf, p, 200));
    EXPECT_EQ(grown, p) << "the free rest of the pool follows it";
    EXPECT_EQ(tlsf_block_size(grown), 200u);

    // Taken from the front of the free rest, this block lies directly behind the grown one and
    // stops it from growing in place.
    void* blocker = tlsf_malloc(arena.tlsf, 32);
    char* moved = static_cast<char*>(tlsf_realloc(arena.tlsf, grown, 1000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, grown);
    // Only the first 64 bytes were ever written, so only they can be compared.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(moved[i], 0x5A);

    char* shrunk = static_cast<char*>(tlsf_realloc(arena.tlsf, moved, 100));
    EXPECT_EQ(shrunk, moved);
    EXPECT_EQ(tlsf_block_size(shrunk), 104u);
    EXPECT_EQ(tlsf_realloc(arena.tlsf, shrunk, size_t{1} << 32), nullptr) << "too large: the block stays";
    EXPECT_EQ(tlsf_block_size(shrunk), 104u);
    // Size 0 frees the block and returns null, so shrunk must not be freed again below.
    EXPECT_EQ(tlsf_realloc(arena.tlsf, shrunk, 0), nullptr);
    tlsf_free(arena.tlsf, blocker);
    tlsf_free(arena.tlsf, nullptr);
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(arena.pool), 0);
    // One remaining block shows that the move and the shrink gave back all they left behind.
    EXPECT_EQ(blocksOf(arena.pool).size(), 1u);
}

TEST(Tlsf, ARandomTraceAgreesWithAModel)
{
    constexpr size_t poolBytes = 1 << 20;
    Arena arena(poolBytes);
    // The size is the requested one, not the rounded block size, so fill checks stay within what
    // the caller asked for.
    struct Live
    {
        size_t size;
        uint8_t fill;
    };
    // Ordered by address, which lets place find the neighbours of a new block by a lookup.
    std::map<char*, Live> live;
    // The fixed seed repeats the same raw numbers on each run; how the distributions map them
    // depends on the standard library.
    std::mt19937 random(20241213);
    std::uniform_int_distribution<int> operation(0, 99);
    std::uniform_int_distribution<int> smallOrLarge(0, 9);
    std::uniform_int_distribution<size_t> smallSize(1, 300);
    std::uniform_int_distribution<size_t> largeSize(301, 40000);
    // Shifts 4 to 9 give alignments from 16 to 512 bytes.
    std::uniform_int_distribution<int> alignShift(4, 9);

    const auto checkFill = [](char* p, const Live& l) {
        for (size_t i = 0; i < l.size; ++i)
            if (static_cast<uint8_t>(p[i]) != l.fill)
                return false;
        return true;
    };
    // Checks a new block against the pool's bounds and the model, then fills and records it. The
    // gtest ASSERT macros need a void return here, and a failed one leaves the lambda, not the
    // test.
    const auto place = [&](char* p, size_t size) {
        ASSERT_GE(tlsf_block_size(p), size);
        ASSERT_GE(p, arena.poolStart);
        ASSERT_LE(p + size, arena.poolStart + poolBytes);
        // No overlap with the live neighbours.
        auto after = live.lower_bound(p);
        // lower_bound also finds an entry at p itself, so an address handed out twice fails this
        // check.
        if (after != live.end())
        {
            ASSERT_LE(p + size, after->first);
        }
        if (after != live.begin())
        {
            auto before = std::prev(after);
            ASSERT_LE(before->first + before->second.size, p);
        }
        const uint8_t fill = static_cast<uint8_t>(random());
        std::memset(p, fill, size);
        live[p] = {size, fill};
    };
    const auto pickLive = [&]() {
        auto it = live.begin();
        // Needs a non-empty map, or size() - 1 would wrap. The loop ensures it by allocating
        // whenever nothing is live.
        std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(random));
        return it;
    };

    int failures = 0;
    for (int step = 0; step < 60000; ++step)
    {
        // Of 100 values, 40 allocate, 10 allocate aligned, 10 reallocate and 40 free, so live
        // blocks tend to grow in number. Sizes average about 4150 bytes, so roughly 250 blocks
        // fill the pool.
        const int op = operation(random);
        const size_t size = smallOrLarge(random) < 8 ? smallSize(random) : largeSize(random);
        if (op < 40 || live.empty())
        {
            char* p = static_cast<char*>(tlsf_malloc(arena.tlsf, size));
            if (p == nullptr)
                ++failures;
            else
                place(p, size);
        }
        else if (op < 50)
        {
            const size_t align = size_t{1} << alignShift(random);
            char* p = static_cast<char*>(tlsf_memalign(arena.tlsf, align, size));
            if (p == nullptr)
                ++failures;
            else
            {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
                place(p, size);
            }
        }
        else if (op < 60)
        {
            auto it = pickLive();
            char* old = it->first;
            const Live before = it->second;
            ASSERT_TRUE(checkFill(old, before));
            // The entry goes before the call, because a block resized in place would otherwise
            // collide with its own old entry in place. The copy made above is needed as erase
            // invalidates the iterator.
            live.erase(it);
            char* p = static_cast<char*>(tlsf_realloc(arena.tlsf, old, size));
            if (p == nullptr)
            {
                ++failures;
                live[old] = before; // a failed move keeps the old block
                continue;
            }
            // When shrinking, only the new size is still ours to read; when growing, bytes past
            // the old size hold no known value.
            const size_t kept = std::min(before.size, size);
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(static_cast<uint8_t>(p[i]), before.fill) << "realloc keeps the contents";
            place(p, size);
        }
        else
        {
            auto it = pickLive();
            ASSERT_TRUE(checkFill(it->first, it->second)) << "a neighbour wrote into the block";
            tlsf_free(arena.tlsf, it->first);
            live.erase(it);
        }
        // Runs at steps 0, 5000 and so on up to 55000.
        if (step % 5000 == 0)
        {
            ASSERT_EQ(tlsf_check(arena.tlsf), 0) << step;
            ASSERT_EQ(tlsf_check_pool(arena.pool), 0) << step;
        }
    }
    EXPECT_GT(failures, 0) << "the trace ran the pool full at times";
    EXPECT_EQ(tlsf_check(arena.tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(arena.pool), 0);

    // The walk sees exactly the live blocks, and no two free blocks side by side.
    size_t usedBlocks = 0;
    // Two free blocks in a row would mean that a free missed a merge.
    bool previousFree = false;
    for (const BlockInfo& block : blocksOf(arena.pool))
    {
        usedBlocks += block.used ? 1 : 0;
        EXPECT_FALSE(!block.used && previousFree);
        previousFree = !block.used;
    }
    EXPECT_EQ(usedBlocks, live.size());

    for (auto& entry : live)
    {
        ASSERT_TRUE(checkFill(entry.first, entry.second));
        // The map keeps its entries while their memory is freed; the keys are not dereferenced
        // afterwards.
        tlsf_free(arena.tlsf, entry.first);
    }
    const std::vector<BlockInfo> blocks = blocksOf(arena.pool);
    ASSERT_EQ(blocks.size(), 1u) << "every neighbour merged";
    EXPECT_EQ(blocks[0].size, poolBytes - 16);
}
