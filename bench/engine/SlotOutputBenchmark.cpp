// One block of a performance slot's output stage with four output channels
// (LFO phases, bus chain, four channel strips, the ramped mix into the engine
// outputs) must cost at most 1.5 times a hand-written loop that does the same
// level smoothing, peak search and ramped mix on the same buffers.
#include "../../tests/support/EngineOptions.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "SubRate/Mixer/MixerDsp.h"
#include "SubRate/Mixer/MixerResources.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

using namespace Calypter;

namespace
{

constexpr int numOutputs = 4;

/** A context whose slot-0 channel inputs hold signal and whose engine
    outputs were written once, so both sides add into them. */
struct Bench
{
    Bench()
    {
        context.get<EngineResources>().qftManager->stopTimer();
        MixerDsp& mixer = *context.get<MixerResources>().mixerDsp;
        for (int i = 0; i < numOutputs; ++i)
        {
            MixerDsp::StereoBlock& input = mixer.getChannelBuffers(0, i).input;
            for (int k = 0; k < MixerDsp::blockSamples; ++k)
                input.frames[static_cast<size_t>(k)] = 0.001f * static_cast<float>((k * 7 + i) % 200 - 100);
            input.hasSignal = true;
            mixer.getEngineOutput(i).hasSignal = true;
        }
    }

    EngineContext context{TestSupport::clockedOptions(4)};
};

/** Targets that move every block: gain and levels alternate. */
float gainOf(int64_t block)
{
    return (block & 1) != 0 ? 1.0f : 0.5f;
}
float levelOf(int64_t block, int channel)
{
    return (block & 1) != 0 ? 0.25f * static_cast<float>(channel + 1) : 1.0f;
}

void BM_SlotProcessBlock(benchmark::State& state)
{
    Bench bench;
    PerformanceSlotAudioState stage(&bench.context, 0);
    PerformanceAudioRateParams record;
    record.outputCount = numOutputs;
    record.gain = gainOf(0);
    for (auto& rate : record.lfoRates)
        rate.phaseIncrement = 89478;
    for (int i = 0; i < numOutputs; ++i)
        record.outputParams[static_cast<size_t>(i)].level = levelOf(0, i);
    stage.start(record);

    int64_t block = 0;
    for (auto _ : state)
    {
        ++block;
        record.gain = gainOf(block);
        for (int i = 0; i < numOutputs; ++i)
            record.outputParams[static_cast<size_t>(i)].level = levelOf(block, i);
        stage.processBlock(record);
        benchmark::DoNotOptimize(stage.getStripState(numOutputs - 1).peakLeft);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SlotProcessBlock);

// Baseline: per output, the level smoothing from the input into the strip's
// output buffer, its peaks, and the ramped add into the engine output.
void BM_HandWrittenSlotLoop(benchmark::State& state)
{
    Bench bench;
    MixerDsp& mixer = *bench.context.get<MixerResources>().mixerDsp;
    std::array<double, numOutputs> levels{};
    std::array<float, 2 * numOutputs> peaks{};
    for (int i = 0; i < numOutputs; ++i)
        levels[static_cast<size_t>(i)] = levelOf(0, i);
    float gain = gainOf(0);

    int64_t block = 0;
    for (auto _ : state)
    {
        ++block;
        const float target = gainOf(block);
        const float step = (target - gain) * 0.015625f;
        for (int i = 0; i < numOutputs; ++i)
        {
            MixerDsp::ChannelBuffers& buffers = mixer.getChannelBuffers(0, i);
            const float* in = buffers.input.frames.data();
            float* strip = buffers.output.data();
            const double level = levelOf(block, i);
            double smoothed = levels[static_cast<size_t>(i)];
            for (int k = 0; k < MixerDsp::blockSamples; k += 2)
            {
                smoothed += (level - smoothed) * (1.0 / 256.0);
                strip[k] = in[k] * static_cast<float>(smoothed);
                strip[k + 1] = in[k + 1] * static_cast<float>(smoothed);
            }
            levels[static_cast<size_t>(i)] = smoothed;

            float left = 0.0f;
            float right = 0.0f;
            for (int k = 0; k < MixerDsp::blockSamples; k += 2)
            {
                left = std::max(left, std::fabs(strip[k]));
                right = std::max(right, std::fabs(strip[k + 1]));
            }
            peaks[static_cast<size_t>(2 * i)] = left;
            peaks[static_cast<size_t>(2 * i + 1)] = right;

            float* out = mixer.getEngineOutput(i).frames.data();
            float g = gain;
            for (int k = 0; k < MixerDsp::blockSamples; k += 2)
            {
                g += step;
                out[k] += g * strip[k];
                out[k + 1] += g * strip[k + 1];
            }
        }
        gain = target;
        benchmark::DoNotOptimize(peaks.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HandWrittenSlotLoop);

} // namespace

BENCHMARK_MAIN();
