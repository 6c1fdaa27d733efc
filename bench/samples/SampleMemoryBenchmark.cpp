// The sample memory pool: allocate-and-release pairs of mixed sizes (64 B to
// 64 KiB, alignment 4) on a pool of 64 MiB (BM_PoolPairs) against the same
// sequence on posix_memalign/free (BM_HeapPairs). Goal: at most 2x.
#include "Bank/PCM/SampleMemoryPool.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// Both benchmarks walk the whole list once per iteration, so an iteration is 4096 pairs and the
// item rate counts pairs.
constexpr size_t pairCount = 4096;

// Built on the first call and kept; the fixed seed gives both benchmarks the same sizes in the
// same order.
const std::vector<size_t>& sizes()
{
    static const std::vector<size_t> values = [] {
        std::vector<size_t> out(pairCount);
        std::mt19937 random(50);
        std::uniform_int_distribution<int> shift(6, 15);
        for (size_t& size : out)
        {
            // Each power of two from 64 to 32768 is equally likely, so small blocks dominate:
            // shift 6 gives 64 to 128 bytes, shift 15 gives 32768 to 65536.
            const size_t base = size_t{1} << shift(random);
            size = base + std::uniform_int_distribution<size_t>(0, base)(random);
        }
        return out;
    }();
    return values;
}

void BM_PoolPairs(benchmark::State& state)
{
    Calypter::SampleMemoryPool pool;
    if (!pool.initializeOwned(size_t{64} << 20))
    {
        state.SkipWithError("no pool");
        return;
    }
    const std::vector<size_t>& input = sizes();
    for (auto _ : state)
        for (const size_t size : input)
        {
            // At most one block of the pool is live at a time, so fragmentation is not measured.
            void* block = pool.allocate(size, 4);
            benchmark::DoNotOptimize(block);
            pool.release(block);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pairCount));
}
BENCHMARK(BM_PoolPairs);

void BM_HeapPairs(benchmark::State& state)
{
    const std::vector<size_t>& input = sizes();
    for (auto _ : state)
        for (const size_t size : input)
        {
            void* block = nullptr;
            // posix_memalign rejects an alignment that is not a multiple of the pointer size, so
            // with 8-byte pointers 8 replaces 4. After a failure block is reset to null, which
            // free ignores.
            if (posix_memalign(&block, sizeof(void*) > 4 ? sizeof(void*) : 4, size) != 0)
                block = nullptr;
            // Makes the pointer observable, so the compiler cannot drop the allocate-and-free
            // pair.
            benchmark::DoNotOptimize(block);
            std::free(block);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pairCount));
}
BENCHMARK(BM_HeapPairs);

} // namespace

int main(int argc, char** argv)
{
    // The benchmark names repeat those registered above; rename them together.
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"sample_memory", "BM_PoolPairs", "BM_HeapPairs", "<=", 2},
                                   });
}
