// One LFO tick over 24 voice vectors ("Triangle", no modulation): the LFO's
// block processing (its parameter reads, the trigger test, phase, waveform,
// shape, offset and fade) against a plain four-lane loop with the same
// parameter reads, phase and triangle arithmetic, in the same run. Goal: at
// most 2x the baseline; no allocation over 1000 ticks.
#include "../../tests/support/AllocationCounter.h"

#include "Parameter/Modulation/ModulationDataReads.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

constexpr int numVectors = 24;
constexpr FourInts allLanes = {-1, -1, -1, -1};

struct LfoVectors
{
    LfoVectors()
    {
        for (auto& block : blocks)
        {
            block = std::make_unique<LfoSubRateParams>();
            for (int lane = 0; lane < 4; ++lane)
                lfo.onTrigger(nullptr, *block, lane);
        }
    }
    void tick()
    {
        for (auto& block : blocks)
            lfo.processSubRateBlock(nullptr, *block, allLanes);
    }

    LFO lfo{nullptr, 1, true};
    std::array<std::unique_ptr<LfoSubRateParams>, numVectors> blocks;
};

/** The baseline: the same reads, then phase and triangle in a plain loop. */
struct PlainVectors
{
    explicit PlainVectors(LFO& settings) : lfo(settings) {}

    void tick()
    {
        for (Lanes& lanes : vectors)
        {
            using namespace ModulationDataReads;
            const int32_t waveform = modulatedInts(lfo.getWaveform(), nullptr)[0];
            const FourFloats shape = modulatedValues(lfo.getShape(), nullptr);
            const FourFloats offset = modulatedValues(lfo.getOffset(), nullptr);
            const FourFloats modulation = modulationSum(lfo.getFrequency(), nullptr);
            const FourInts sync = modulatedInts(lfo.getMidiSync().getTempoSync(), nullptr);
            const FourInts length = modulatedInts(lfo.getMidiSync().getNoteLength(), nullptr);
            const FourInts multiplier = modulatedInts(lfo.getMidiSync().getNoteLengthMultiplier(), nullptr);
            benchmark::DoNotOptimize(waveform);
            benchmark::DoNotOptimize(modulation);
            benchmark::DoNotOptimize(sync);
            benchmark::DoNotOptimize(length);
            benchmark::DoNotOptimize(multiplier);
            const float hertz = static_cast<float>(lfo.getFrequency().getStoredValue()) * 0.001f;
            const uint32_t increment = static_cast<uint32_t>(hertz / 750.0f * 2147483648.0f);
            for (size_t i = 0; i < 4; ++i)
            {
                lanes.phase[i] = (lanes.phase[i] + increment) & 0x7FFFFFFFu;
                const float u =
                    static_cast<float>((lanes.phase[i] + 0x60000000u) & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
                const float y = 2.0f * (std::fabs(2.0f * u - 1.0f) - 0.5f);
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
    std::array<Lanes, numVectors> vectors{};
};

void checkNoAllocation(benchmark::State& state, size_t count)
{
    state.counters["allocations_per_1000_ticks"] = static_cast<double>(count);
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
    PlainVectors vectors(owner.lfo);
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

} // namespace

BENCHMARK_MAIN();
