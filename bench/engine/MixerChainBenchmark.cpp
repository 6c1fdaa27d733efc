// The processing thread's part of a mixer order rebuild: replacing a
// performance slot's chain of mixer channels, against writing the same
// links into a plain array (the baseline, measured in the same run).
#include "Performance/Shared/AudioBusRegistry.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace Calypter;

namespace
{

constexpr int numChannels = 16;

/** Channels 0..numChannels - 1 taken, in an order that is not their own. */
std::vector<int32_t> takeChannels(AudioBusRegistry& registry)
{
    std::vector<int32_t> order;
    for (int i = 0; i < numChannels; ++i)
        order.push_back(registry.allocateMixerChannel());
    for (std::size_t i = 0; i + 1 < order.size(); i += 2)
        std::swap(order[i], order[i + 1]);
    return order;
}

/** The subject's run: slot 0's chain cleared and built again in the order. */
class ChainReplacementRun
{
public:
    [[gnu::always_inline]] void operator()()
    {
        registry.clearChannelChain(0);
        registry.appendToChannelChain(0, order.size(), [this](std::size_t i) { return order[i]; });
        benchmark::DoNotOptimize(registry.getChannelChain(0));
        benchmark::ClobberMemory();
    }

private:
    AudioBusRegistry registry;
    const std::vector<int32_t> order = takeChannels(registry);
};

/** The baseline's run: the same links unlinked and written into a plain array. */
class PlainArrayLinksRun
{
public:
    [[gnu::always_inline]] void operator()()
    {
        for (int16_t channel = first; channel != -1;)
        {
            const int16_t following = next[static_cast<std::size_t>(channel)];
            next[static_cast<std::size_t>(channel)] = -1;
            channel = following;
        }
        int16_t last = -1;
        first = -1;
        for (const int32_t channel : order)
        {
            const auto link = static_cast<int16_t>(channel);
            if (last == -1)
                first = link;
            else
                next[static_cast<std::size_t>(last)] = link;
            next[static_cast<std::size_t>(link)] = -1;
            last = link;
        }
        benchmark::DoNotOptimize(next.data());
        benchmark::DoNotOptimize(first);
        benchmark::ClobberMemory();
    }

private:
    AudioBusRegistry registry;
    const std::vector<int32_t> order = takeChannels(registry);
    std::array<int16_t, AudioBusRegistry::maxMixerChannels> next{};
    int16_t first = -1;
};

void chainReplacement(benchmark::State& state)
{
    ChainReplacementRun run;
    for (auto _ : state)
        run();
}

void plainArrayLinks(benchmark::State& state)
{
    PlainArrayLinksRun run;
    for (auto _ : state)
        run();
}

// Both in turn in one benchmark: the ratio of their medians.
void chainReplacementOverPlainArrayLinks(benchmark::State& state)
{
    ChainReplacementRun subject;
    PlainArrayLinksRun baseline;
    ZarvBench::measureRatio(state, subject, baseline);
}

} // namespace

BENCHMARK(plainArrayLinks);
BENCHMARK(chainReplacement);
BENCHMARK(chainReplacementOverPlainArrayLinks);
int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"mixer_chain", "chainReplacementOverPlainArrayLinks", "", "<=", 1.5},
                                   });
}
