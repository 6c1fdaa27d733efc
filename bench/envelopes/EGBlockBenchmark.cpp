// One block of a general EG over 24 voice vectors, every lane in the middle
// of its attack segment (no modulation): the envelope's block processing
// (trigger test, level and time reads, re-plan checks, phase advance and
// curve interpolation) against a plain four-lane loop that reads the same
// level and time values and does the same phase advance and interpolation,
// in the same run. Goal: at most 2x the baseline; no allocation over 1000
// blocks.
#include "../../tests/support/AllocationCounter.h"

#include "Parameter/Modulation/ModulationDataReads.h"
#include "SubRate/Components/Modulator/EG/EGCurveTables.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

using namespace Calypter;

namespace
{

constexpr int numVectors = 24;
constexpr FourInts allLanes = {-1, -1, -1, -1};
/** 90 s at 750 ticks per second: blocks before an attack ends. */
constexpr int attackTicks = 67500;
/** The lanes restart well before their attack ends. */
constexpr int restartEvery = 60000;

void setUp(GeneralEG& eg)
{
    eg.getTimeParameter(EGSubRateParams::attack)
        .setValue(ParameterValue(int32_t(attackTicks)), Object::ChangedInternallyDirect);
    eg.getCurveParameter(EGSubRateParams::attack).setValue(ParameterValue(int32_t(4)), Object::ChangedInternallyDirect);
}

struct EnvelopeVectors
{
    EnvelopeVectors()
    {
        setUp(eg);
        for (auto& block : blocks)
            block = std::make_unique<EGSubRateParams>();
        restart();
    }
    void restart()
    {
        for (auto& block : blocks)
            for (int lane = 0; lane < 4; ++lane)
                eg.startLane(nullptr, *block, lane);
        blockCount = 0;
    }
    void tick()
    {
        if (++blockCount == restartEvery)
            restart();
        for (auto& block : blocks)
            eg.processSubRateBlock(nullptr, *block, allLanes);
    }

    GeneralEG eg{nullptr, 1, false};
    std::array<std::unique_ptr<EGSubRateParams>, numVectors> blocks;
    int blockCount = 0;
};

/** The baseline: the same reads, then the phase and the curve in a plain loop. */
struct PlainVectors
{
    explicit PlainVectors(GeneralEG& settings) : eg(settings) { restart(); }

    void restart()
    {
        for (Lanes& lanes : vectors)
            lanes = Lanes();
        blockCount = 0;
    }
    void tick()
    {
        if (++blockCount == restartEvery)
            restart();
        const float* table = EGCurveTables::table(4);
        for (Lanes& lanes : vectors)
        {
            using namespace ModulationDataReads;
            const FourFloats level = modulatedValues(eg.getLevelParameter(EGSubRateParams::attack), nullptr);
            const FourFloats sums = modulationSum(eg.getTimeParameter(EGSubRateParams::attack), nullptr);
            const int32_t ticks = eg.getTimeParameter(EGSubRateParams::attack).getStoredValue();
            benchmark::DoNotOptimize(sums);
            const uint32_t increment = 0x80000000u / static_cast<uint32_t>(ticks);
            for (size_t i = 0; i < 4; ++i)
            {
                const uint32_t next = lanes.phase[i] + increment;
                lanes.phase[i] = next > 0x80000000u ? 0x80000000u : next;
                lanes.value[i] = EGCurveTables::valueAt(table, lanes.phase[i]) * level[i];
                lanes.delta[i] = 0.0f;
                lanes.elapsed[i] += 1;
            }
        }
    }

    struct Lanes
    {
        std::array<uint32_t, 4> phase{};
        FourFloats value{};
        FourFloats delta{};
        FourInts elapsed{};
    };
    GeneralEG& eg;
    std::array<Lanes, numVectors> vectors{};
    int blockCount = 0;
};

void checkNoAllocation(benchmark::State& state, size_t count)
{
    state.counters["allocations_per_1000_blocks"] = static_cast<double>(count);
    if (count != 0)
        state.SkipWithError("the block allocated");
}

void BM_EGBlocks(benchmark::State& state)
{
    EnvelopeVectors vectors;
    {
        TestSupport::AllocationCounter counter;
        for (int block = 0; block < 1000; ++block)
            vectors.tick();
        checkNoAllocation(state, counter.getCount());
    }
    if (vectors.blocks[0]->stage[0] != EGSubRateParams::attack)
        state.SkipWithError("the lanes left their attack");
    for (auto _ : state)
    {
        vectors.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EGBlocks);

void BM_PlainEGLoop(benchmark::State& state)
{
    EnvelopeVectors owner;
    PlainVectors vectors(owner.eg);
    {
        TestSupport::AllocationCounter counter;
        for (int block = 0; block < 1000; ++block)
            vectors.tick();
        checkNoAllocation(state, counter.getCount());
    }
    for (auto _ : state)
    {
        vectors.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainEGLoop);

// Both in turn in one benchmark: the ratio of their medians.
void BM_EGBlocksOverPlainEGLoop(benchmark::State& state)
{
    EnvelopeVectors subject;
    EnvelopeVectors owner;
    PlainVectors baseline(owner.eg);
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
BENCHMARK(BM_EGBlocksOverPlainEGLoop);

} // namespace

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"eg_block", "BM_EGBlocksOverPlainEGLoop", "", "<=", 2},
                                   });
}
