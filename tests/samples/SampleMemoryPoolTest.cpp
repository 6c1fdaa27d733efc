// The sample memory of a context: a TLSF pool with its byte accounting, or
// the heap when the context has no sample memory.
#include "Bank/PCM/SampleMemoryPool.h"
#include "../support/EngineOptions.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>

using namespace Calypter;

// The 64 MiB block, 67108864 bytes, loses 16 to the pool itself, and the threshold equals the
// capacity divided by 64, rounded down.
TEST(SampleMemoryPool, AContextsPoolHasItsSizeAndGivesBackWhatItTook)
{
    EngineContext context(TestSupport::sampleMemoryOptions(64));
    SampleMemoryPool& pool = *context.get<SampleResources>().sampleMemoryPool;
    ASSERT_TRUE(pool.hasBlock());
    EXPECT_EQ(pool.getCapacityBytes(), 67108848);
    EXPECT_EQ(pool.getReclaimThreshold(), 1048575);
    EXPECT_EQ(pool.getFreeBytes(), 67108848);

    void* a = pool.allocate(1000);
    void* b = pool.allocate(100, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    // Each allocation costs its size rounded up to 8 plus 8 bytes of header: 1008 and 112 here. A
    // gap skipped to align b to 64 is not charged.
    EXPECT_EQ(pool.getFreeBytes(), 67108848 - (1000 + 8) - (104 + 8));
    pool.release(a);
    pool.release(b);
    // Releasing null changes neither the free bytes nor the release count.
    pool.release(nullptr);
    EXPECT_EQ(pool.getFreeBytes(), 67108848);
    EXPECT_EQ(pool.getAllocationCount(), 2);
    EXPECT_EQ(pool.getReleaseCount(), 2);
}

TEST(SampleMemoryPool, ARequestBeyondTheFreeBytesIsRefused)
{
    SampleMemoryPool pool;
    ASSERT_TRUE(pool.initializeOwned(4096));
    EXPECT_FALSE(pool.initializeOwned(4096)) << "once only";
    EXPECT_THROW(pool.allocate(5000), std::bad_alloc);
    EXPECT_EQ(pool.getAllocationCount(), 0) << "a refusal is not counted";

    // Within the free bytes but without a fitting block: none, counted.
    void* most = pool.allocate(3000);
    ASSERT_NE(most, nullptr);
    // The request equals the free bytes, so it does not throw, but no single block can hold it;
    // the result is null and the attempt still counts.
    EXPECT_EQ(pool.allocate(pool.getFreeBytes()), nullptr);
    EXPECT_EQ(pool.getAllocationCount(), 2);
    pool.release(most);
    EXPECT_EQ(pool.getFreeBytes(), pool.getCapacityBytes());

    SampleMemoryPool outOfRange;
    // 2^31 is one more than an int32_t can hold. The 2048 MiB option below asks for the same size
    // and makes the context's constructor throw.
    EXPECT_FALSE(outOfRange.initializeOwned(size_t{1} << 31));
    EXPECT_FALSE(outOfRange.hasBlock());
    EXPECT_THROW(EngineContext{TestSupport::sampleMemoryOptions(2048)}, std::runtime_error);
}

TEST(SampleMemoryPool, WithoutSampleMemoryTheHeapServes)
{
    EngineContext context;
    SampleMemoryPool& pool = *context.get<SampleResources>().sampleMemoryPool;
    EXPECT_FALSE(pool.hasBlock());
    EXPECT_EQ(pool.getCapacityBytes(), 0);
    // The heap has to honour the alignment too, and its block goes back through the same release.
    void* block = pool.allocate(1 << 20, 128);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
    pool.release(block);
}
