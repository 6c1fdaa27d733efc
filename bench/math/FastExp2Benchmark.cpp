// Gains of four voices at once go through fastExp2x4 on the audio path: it
// must cost no more than four calls of the C library's exp2f, measured side by
// side over the same inputs.
#include "Utility/FastExp2.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 1024;

/** Gains from -85 dB to +6 dB turned into exponents of 2, as the engine feeds them. */
std::vector<float> makeInputs()
{
    std::vector<float> inputs(blockSize);
    for (int i = 0; i < blockSize; ++i)
        inputs[i] = (-850.0f + 910.0f * static_cast<float>(i) / blockSize) * 0.0166096389f;
    return inputs;
}
} // namespace

static void BM_FastExp2x4(benchmark::State& state)
{
    const std::vector<float> inputs = makeInputs();
    std::vector<float> outputs(blockSize);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += 4)
            Calypter::fastExp2x4(&inputs[i], &outputs[i]);
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_FastExp2x4);

// Baseline: four exp2f calls per group of four.
static void BM_Exp2fTimesFour(benchmark::State& state)
{
    const std::vector<float> inputs = makeInputs();
    std::vector<float> outputs(blockSize);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += 4)
        {
            outputs[i] = exp2f(inputs[i]);
            outputs[i + 1] = exp2f(inputs[i + 1]);
            outputs[i + 2] = exp2f(inputs[i + 2]);
            outputs[i + 3] = exp2f(inputs[i + 3]);
        }
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_Exp2fTimesFour);

BENCHMARK_MAIN();
