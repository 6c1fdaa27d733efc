// One LFO tick over 24 voice vectors ("Triangle", no modulation, no patch):
// the LFO's block processing (its parameter reads, the voice vector's
// variation and macro reads, the trigger test, phase, waveform, shape, offset
// and fade) against a plain four-lane loop with the same
// parameter reads, phase and triangle arithmetic, in the same run. Goal: at
// most 2x the baseline; no allocation over 1000 ticks.
#include "../../tests/support/AllocationCounter.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

// Times one LFO against a hand-written triangle loop that reads the same parameters. LfoVectors
// owns the context, the LFO, the voice vectors and one block per vector, and triggers the lanes at
// construction. PlainVectors borrows the LFO and the voices but keeps its own phases, so its owner
// has to outlive it. Two benchmarks count allocations first and then time one side each; the third
// runs both ticks in turn, and main holds that ratio to its limit.
constexpr int numVectors = 24;
// A lane mask: -1 sets each bit of a lane, so one call covers the four voices of a vector.
constexpr FourInts allLanes = {-1, -1, -1, -1};

struct LfoVectors
{
    LfoVectors()
    {
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            voices[i] = std::make_unique<SoundingVoiceVector>(context, static_cast<int32_t>(i));
            blocks[i] = std::make_unique<LfoSubRateParams>();
            for (int lane = 0; lane < 4; ++lane)
                lfo.onTrigger(voices[i].get(), *blocks[i], lane);
        }
    }
    void tick()
    {
        for (size_t i = 0; i < blocks.size(); ++i)
            lfo.processSubRateBlock(voices[i].get(), *blocks[i], allLanes);
    }

    // Declared first and so destroyed last, because the voice vectors are built from this context.
    EngineContext context;
    LFO lfo{nullptr, 1, true};
    std::array<std::unique_ptr<SoundingVoiceVector>, numVectors> voices;
    std::array<std::unique_ptr<LfoSubRateParams>, numVectors> blocks;
};

/** The baseline: the same reads, then phase and triangle in a plain loop. */
struct PlainVectors
{
    explicit PlainVectors(LfoVectors& owner) : lfo(owner.lfo), voices(owner.voices) {}

    void tick()
    {
        for (size_t v = 0; v < vectors.size(); ++v)
        {
            using namespace ModulationDataReads;
            Lanes& lanes = vectors[v];
            const SoundingVoiceVector* data = voices[v].get();
            const int32_t waveform = modulatedInts(lfo.getWaveform(), data)[0];
            const FourFloats shape = modulatedValues(lfo.getShape(), data);
            const FourFloats offset = modulatedValues(lfo.getOffset(), data);
            const FourFloats modulation = modulationSum(lfo.getFrequency(), data);
            const FourInts sync = modulatedInts(lfo.getMidiSync().getTempoSync(), data);
            const FourInts length = modulatedInts(lfo.getMidiSync().getNoteLength(), data);
            const FourInts multiplier = modulatedInts(lfo.getMidiSync().getNoteLengthMultiplier(), data);
            // Nothing below uses these results. Without DoNotOptimize the compiler could drop the
            // reads, and the baseline would look cheaper than the work it stands for.
            benchmark::DoNotOptimize(waveform);
            benchmark::DoNotOptimize(modulation);
            benchmark::DoNotOptimize(sync);
            benchmark::DoNotOptimize(length);
            benchmark::DoNotOptimize(multiplier);
            const float hertz = static_cast<float>(lfo.getFrequency().getStoredValue()) * 0.001f;
            // The phase has 31 bits, so 2^31 is one cycle. A stored frequency of 1000 gives 1.0
            // hertz and about 2.86 million per tick, which wraps after roughly 750 ticks. The
            // product has to stay below 2^32 to fit the type, a bound reached at 1500 hertz.
            const uint32_t increment = static_cast<uint32_t>(hertz / 750.0f * 2147483648.0f);
            for (size_t i = 0; i < 4; ++i)
            {
                lanes.phase[i] = (lanes.phase[i] + increment) & 0x7FFFFFFFu;
                // Adding three quarters of a cycle makes the triangle start at zero and rise:
                // phase 0 gives u = 0.75 and y = 0, and a quarter cycle later u wraps to 0 and y =
                // 1. The sum still fits 32 bits before the mask is applied.
                const float u =
                    static_cast<float>((lanes.phase[i] + 0x60000000u) & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
                const float y = 2.0f * (std::fabs(2.0f * u - 1.0f) - 0.5f);
                // Bends the ramps but keeps zero and both peaks in place: with a shape of 0.5, y =
                // 0.5 becomes 0.75 - 0.125 = 0.625, while y = 1 stays at 1.5 - 0.5 = 1.
                const float z = (1.0f + shape[i]) * y - std::fabs(y) * shape[i] * y;
                lanes.value[i] = lanes.fade[i] * (offset[i] + z);
                lanes.delta[i] = 0.0f;
            }
        }
    }

    struct Lanes
    {
        std::array<uint32_t, 4> phase{};
        FourFloats fade = fourFloats(1.0f);
        FourFloats value{};
        FourFloats delta{};
    };
    LFO& lfo;
    const std::array<std::unique_ptr<SoundingVoiceVector>, numVectors>& voices;
    std::array<Lanes, numVectors> vectors{};
};

void checkNoAllocation(benchmark::State& state, size_t count)
{
    state.counters["allocations_per_1000_ticks"] = static_cast<double>(count);
    // The callers do this before their timing loop, so an error makes that loop run no iterations
    // at all.
    if (count != 0)
        state.SkipWithError("the tick allocated");
}

void BM_LfoTick(benchmark::State& state)
{
    LfoVectors vectors;
    {
        TestSupport::AllocationCounter counter;
        for (int tick = 0; tick < 1000; ++tick)
            vectors.tick();
        checkNoAllocation(state, counter.getCount());
    }
    for (auto _ : state)
    {
        vectors.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LfoTick);

void BM_PlainTriangleLoop(benchmark::State& state)
{
    LfoVectors owner;
    PlainVectors vectors(owner);
    {
        TestSupport::AllocationCounter counter;
        for (int tick = 0; tick < 1000; ++tick)
            vectors.tick();
        checkNoAllocation(state, counter.getCount());
    }
    for (auto _ : state)
    {
        vectors.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainTriangleLoop);

// Both in turn in one benchmark: the ratio of their medians.
void BM_LfoTickOverPlainTriangleLoop(benchmark::State& state)
{
    LfoVectors subject;
    // The baseline gets its own owner, so the two sides share no voices and no LFO.
    LfoVectors owner;
    PlainVectors baseline(owner);
    ZarvBench::measureRatio(
        state,
        [&]
        {
            subject.tick();
            benchmark::ClobberMemory();
        },
        [&]
        {
            baseline.tick();
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_LfoTickOverPlainTriangleLoop);

} // namespace

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"lfo_tick", "BM_LfoTickOverPlainTriangleLoop", "", "<=", 2},
                                   });
}
