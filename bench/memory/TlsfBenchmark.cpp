// Sample-start caches take their bytes from the TLSF pool. Replaying one
// trace of their sizes (512 B to 256 KiB, frees interleaved), TLSF should
// cost at most 1.25 times malloc/free (BM_TraceTlsf/0 against
// BM_TraceMalloc), and among 10000 live, fragmented blocks at most 1.5 times
// its cost on a fresh pool (BM_TraceTlsf/10000 against BM_TraceTlsf/0).
#include "Utility/Tlsf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr size_t poolBytes = size_t{1} << 30;
constexpr int traceLength = 20000;

/** One step: allocate size bytes into slot, or free the slot (size 0). */
struct Step
{
    uint32_t slot;
    uint32_t size;
};

/** A fixed trace of cache sizes: a power-of-two spread from 512 B to 256
    KiB, with about one free for every allocation once 256 slots are live. */
const std::vector<Step>& trace()
{
    static const std::vector<Step> steps = [] {
        std::vector<Step> out;
        std::mt19937 random(43);
        std::uniform_int_distribution<int> shift(9, 18);
        std::uniform_int_distribution<int> coin(0, 1);
        std::vector<uint32_t> live;
        std::vector<uint32_t> freeSlots;
        uint32_t nextSlot = 0;
        while (out.size() < traceLength)
        {
            if (live.size() > 256 && coin(random) == 1)
            {
                const size_t pick = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
                out.push_back({live[pick], 0});
                freeSlots.push_back(live[pick]);
                live[pick] = live.back();
                live.pop_back();
                continue;
            }
            const uint32_t base = 1u << shift(random);
            const uint32_t size = base + std::uniform_int_distribution<uint32_t>(0, base - 1)(random);
            uint32_t slot = nextSlot;
            if (!freeSlots.empty())
            {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            else
                ++nextSlot;
            out.push_back({slot, size > 262144 ? 262144 : size});
            live.push_back(slot);
        }
        for (uint32_t slot : live)
            out.push_back({slot, 0});
        return out;
    }();
    return steps;
}

size_t slotCount()
{
    size_t count = 0;
    for (const Step& step : trace())
        count = std::max<size_t>(count, step.slot + 1);
    return count;
}

struct Arena
{
    Arena() : memory(static_cast<char*>(std::malloc(poolBytes + Calypter::tlsf_size())))
    {
        tlsf = Calypter::tlsf_create_with_pool(memory.get(), poolBytes + Calypter::tlsf_size());
    }
    struct Free
    {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> memory;
    Calypter::tlsf_t tlsf = nullptr;
};

} // namespace

/** Replays the trace on a pool that holds `live` blocks of 512 B to 16 KiB
    left after freeing every other one of twice as many (0: a fresh pool). */
static void BM_TraceTlsf(benchmark::State& state)
{
    const int live = static_cast<int>(state.range(0));
    Arena arena;
    std::vector<void*> blocks;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> shift(9, 14);
    for (int i = 0; i < 2 * live; ++i)
        blocks.push_back(Calypter::tlsf_malloc(arena.tlsf, 1u << shift(random)));
    for (int i = 0; i < 2 * live; i += 2)
        Calypter::tlsf_free(arena.tlsf, blocks[static_cast<size_t>(i)]);

    std::vector<void*> slots(slotCount(), nullptr);
    for (auto _ : state)
    {
        for (const Step& step : trace())
        {
            void*& slot = slots[step.slot];
            if (step.size == 0)
                Calypter::tlsf_free(arena.tlsf, slot);
            else
                slot = Calypter::tlsf_malloc(arena.tlsf, step.size);
            benchmark::DoNotOptimize(slot);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace().size()));
}
BENCHMARK(BM_TraceTlsf)->Arg(0)->Arg(10000);


// Baseline: the same trace on the C library's heap.
static void BM_TraceMalloc(benchmark::State& state)
{
    std::vector<void*> slots(slotCount(), nullptr);
    for (auto _ : state)
    {
        for (const Step& step : trace())
        {
            void*& slot = slots[step.slot];
            if (step.size == 0)
                std::free(slot);
            else
                slot = std::malloc(step.size);
            benchmark::DoNotOptimize(slot);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace().size()));
}
BENCHMARK(BM_TraceMalloc);


BENCHMARK_MAIN();
