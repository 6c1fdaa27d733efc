// Decoding compressed sample data: 1 Mi codes through decodeStep
// (BM_DecodeStep) against a plain loop of the same second-order recurrence
// without the table, the rounding or the saturation (BM_PlainRecurrence),
// the serial work that no decoder avoids. Goal: at most 2x.
#include "Bank/PCM/SampleCodec.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr size_t codeCount = size_t{1} << 20;

const std::vector<int8_t>& codes()
{
    static const std::vector<int8_t> values = [] {
        std::vector<int8_t> out(codeCount);
        std::mt19937 random(50);
        std::uniform_int_distribution<int> code(-128, 127);
        for (int8_t& c : out)
            c = static_cast<int8_t>(code(random));
        return out;
    }();
    return values;
}

// A stable predictor: c0 = 1.5, c1 = -0.6 in units of 2^-14.
constexpr int16_t c0 = 24576;
constexpr int16_t c1 = -9830;

void BM_DecodeStep(benchmark::State& state)
{
    const std::vector<int8_t>& input = codes();
    for (auto _ : state)
    {
        Calypter::SampleCodec::History history;
        int64_t sum = 0;
        for (const int8_t code : input)
            sum += Calypter::SampleCodec::decodeStep(code, c0, c1, history);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codeCount));
}
BENCHMARK(BM_DecodeStep);

void BM_PlainRecurrence(benchmark::State& state)
{
    const std::vector<int8_t>& input = codes();
    for (auto _ : state)
    {
        int64_t previous = 0;
        int64_t beforePrevious = 0;
        int64_t sum = 0;
        for (const int8_t code : input)
        {
            const int64_t y = ((c0 * previous + c1 * beforePrevious) >> 14) + (int64_t{code} << 16);
            beforePrevious = previous;
            previous = y;
            sum += y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codeCount));
}
BENCHMARK(BM_PlainRecurrence);

} // namespace

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"sample_codec", "BM_DecodeStep", "BM_PlainRecurrence", "<=", 2},
                                   });
}
