// A performance copies its input channel values into its processing set every
// block: copyFrom must cost no more than 1.2 times a memcpy of the record's
// size, measured side by side on the same records.
#include "Performance/Notes/ChannelValuesBase.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
/** Records as an owner sees them: keys held, controllers moved. */
std::vector<Calypter::ChannelValuesBase> makeRecords(int count)
{
    std::vector<Calypter::ChannelValuesBase> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const uint8_t noteOn[3] = {0x90, static_cast<uint8_t>(40 + i), 100};
        const uint8_t controller[3] = {0xB0, 1, static_cast<uint8_t>(i)};
        records[static_cast<size_t>(i)].processMidiMessage(i, noteOn, 3);
        records[static_cast<size_t>(i)].processMidiMessage(i, controller, 3);
        records[static_cast<size_t>(i)].advanceBlock();
    }
    return records;
}

constexpr int numRecords = 16;
} // namespace

static void BM_ChannelValuesCopyFrom(benchmark::State& state)
{
    const std::vector<Calypter::ChannelValuesBase> sources = makeRecords(numRecords);
    std::vector<Calypter::ChannelValuesBase> targets(numRecords);
    for (auto _ : state)
    {
        for (int i = 0; i < numRecords; ++i)
            targets[static_cast<size_t>(i)].copyFrom(sources[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * numRecords * static_cast<int64_t>(sizeof(Calypter::ChannelValuesBase)));
}
BENCHMARK(BM_ChannelValuesCopyFrom);

// Baseline: memcpy of the record's size between the same records.
static void BM_MemcpyOfRecordSize(benchmark::State& state)
{
    const std::vector<Calypter::ChannelValuesBase> sources = makeRecords(numRecords);
    std::vector<Calypter::ChannelValuesBase> targets(numRecords);
    for (auto _ : state)
    {
        for (int i = 0; i < numRecords; ++i)
            std::memcpy(static_cast<void*>(&targets[static_cast<size_t>(i)]), &sources[static_cast<size_t>(i)],
                        sizeof(Calypter::ChannelValuesBase));
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * numRecords * static_cast<int64_t>(sizeof(Calypter::ChannelValuesBase)));
}
BENCHMARK(BM_MemcpyOfRecordSize);

BENCHMARK_MAIN();
