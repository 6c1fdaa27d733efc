// One block's rack and output steps of a performance with five sounding
// racks of three bypass effects each and its main output channel, against
// the same arithmetic inline on plain structs in the same run. Goal: at most
// 2.5x the baseline.
#include "../../tests/support/EngineOptions.h"
#include "../../tests/support/TestTrackData.h"
#include "Performance/Shared/AudioBusResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Performance.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "SubRate/Mixer/ChannelStrip.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

constexpr int numRacks = 5;
constexpr int numEffects = 3;

// Holds everything the measured block needs, already activated, so that the timed loop contains
// only the per-block steps.
struct SoundingRacks
{
    SoundingRacks()
    {
        for (int i = 0; i < numRacks; ++i)
        {
            data.push_back(std::make_unique<TestSupport::TestTrackData>(context));
            // The track data gets its mixer channel before the rack is activated on it below.
            data.back()->setMixerChannel(context.get<AudioBusResources>().audioBusRegistry->allocateMixerChannel());
            racks.push_back(std::make_unique<TrackEffectRack>(&context, "Effect Rack", nullptr));
            racks.back()->getInsertEffects().createChildrenAt(0, numEffects);
            racks.back()->activate(*data.back());
        }
        output().activate(strip, 0);
    }
    // Everything is deactivated in the body, while the members still exist. They are destroyed
    // afterwards in reverse order of declaration: racks before their data, and the context last.
    ~SoundingRacks()
    {
        output().deactivate(strip);
        for (auto& rack : racks)
            rack->deactivate();
    }
    AudioOutputChannel& output() { return *performance.getAudioOutputChannels().getChannel(0); }

    EngineContext context{TestSupport::clockedOptions(2)};
    Performance performance{"Performance", context};
    std::vector<std::unique_ptr<TestSupport::TestTrackData>> data;
    std::vector<std::unique_ptr<TrackEffectRack>> racks;
    ChannelStripAudioRateParams strip;
};

/** The plain form: per rack three active slots and an EQ switched off. */
struct PlainSlot
{
    int32_t state = 2;
    uint8_t processor = 0;
};
// The fourth entry of out has no slot behind it and is filled with 255 in each block, the value
// that also stands for a slot that is not processing.
struct PlainRack
{
    std::array<PlainSlot, numEffects> slots{};
    bool eqOn = false;
    std::array<uint8_t, 4> out{};
    uint8_t eqEnabled = 0;
};

} // namespace

static void BM_RackAndOutputSteps(benchmark::State& state)
{
    SoundingRacks set;
    AudioOutputChannel& output = set.output();
    for (auto _ : state)
    {
        // Advances the block counter ahead of the steps, so every iteration is a new block to the
        // racks and the output. This call is part of the measured time.
        set.context.incrementBlockCounter();
        for (auto& rack : set.racks)
            rack->updateSubRate();
        output.computeBlock(set.strip);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RackAndOutputSteps);

static void BM_PlainRackAndOutputArithmetic(benchmark::State& state)
{
    std::array<PlainRack, numRacks> racks{};
    // Gives each slot its own number from 0 to 14, so none collides with the 255 used for an empty
    // entry. Rack 2, slot 1 gets 2 * 3 + 1 = 7.
    for (int r = 0; r < numRacks; ++r)
        for (int s = 0; s < numEffects; ++s)
            racks[static_cast<size_t>(r)].slots[static_cast<size_t>(s)].processor = static_cast<uint8_t>(r * 3 + s);
    std::array<uint8_t, 4> pre{}, post{};
    int32_t volumeTenths = 0;
    float level = 0.0f;
    // Makes the value unknown to the compiler, so that the gain below cannot be folded into a
    // constant.
    benchmark::DoNotOptimize(volumeTenths);
    for (auto _ : state)
    {
        for (PlainRack& rack : racks)
        {
            for (int s = 0; s < numEffects; ++s)
            {
                const PlainSlot& slot = rack.slots[static_cast<size_t>(s)];
                // States 2 and 3 pass the processor number on, any other gives 255. The slots here
                // stay at their initial 2, so the number is what gets written.
                rack.out[static_cast<size_t>(s)] = slot.state == 2 || slot.state == 3 ? slot.processor : 255;
            }
            rack.out[3] = 255;
            rack.eqEnabled = rack.eqOn ? 1 : 0;
        }
        pre.fill(255);
        // The factor is ln(10) / 200, which turns tenths of a decibel into a linear gain: 0 gives
        // 1.0, -200 gives 0.1. From -850 downwards the result is exactly 0.
        level = volumeTenths <= -850 ? 0.0f : std::exp(static_cast<float>(volumeTenths) * 0.011512927f);
        post.fill(255);
        // Exposing the results and then clobbering memory forces the stores to happen in every
        // iteration, although nothing here reads them.
        benchmark::DoNotOptimize(racks.data());
        benchmark::DoNotOptimize(pre.data());
        benchmark::DoNotOptimize(post.data());
        benchmark::DoNotOptimize(level);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainRackAndOutputArithmetic);

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(
        argc, argv,
        {
            {"effect_rack", "BM_RackAndOutputSteps", "BM_PlainRackAndOutputArithmetic", "<=", 2.5},
        });
}
