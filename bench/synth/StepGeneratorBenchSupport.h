#pragma once

// What the step-generator benchmarks share: the vector count, the timing
// steps, looping sequence controls, the sub-rate blocks of the voice vectors
// and the allocation count over many runs.
#include "../../tests/support/AllocationCounter.h"

#include "Context/Context.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace StepGeneratorBench
{

constexpr int numVectors = 24;
constexpr int numTimingSteps = 4;
constexpr int numLaneSteps = 8;
constexpr int countedRuns = 1000;
constexpr Calypter::FourInts allLanes = {-1, -1, -1, -1};

inline void set(Calypter::ServerObject& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}

/** Steps 0 to steps - 1, looped 101 times ("Inf"). */
inline void loopAll(Calypter::SequenceControl& control, int steps)
{
    set(control.getEndStep(), steps - 1);
    set(control.getLoopEndStep(), steps - 1);
    set(control.getLoopStartStep(), 0);
    set(control.getLoopRepeatCount(), 101);
}

/** numTimingSteps timing steps of 20, 25, 30 and 35 ticks, looped. */
inline void addTimingSteps(Calypter::TimingLane& timing)
{
    timing.getStepListObject().createChildren(0, numTimingSteps, Calypter::Object::ChangedInternallyDirect);
    for (int i = 0; i < numTimingSteps; ++i)
        set(timing.getStep(i)->getDurationTime(), 20 + 5 * i);
    loopAll(*timing.getSequenceControl(), numTimingSteps);
}

/** The sub-rate blocks of numVectors voice vectors, every voice started. */
class VectorBlocks
{
public:
    VectorBlocks(Calypter::Context& context, Calypter::RhythmicStepGenerator& generator) : context(context)
    {
        for (int v = 0; v < numVectors; ++v)
        {
            blocks.push_back(std::make_unique<Calypter::RhythmicStepGeneratorSubRateParams>());
            Calypter::RhythmicStepGeneratorSubRateParams& block = *blocks.back();
            block.reset(&context);
            block.owner = &generator;
            for (int voice = 0; voice < 4; ++voice)
                generator.onTrigger(nullptr, block, voice);
        }
    }
    ~VectorBlocks()
    {
        for (auto& block : blocks)
            block->reset(&context);
    }
    VectorBlocks(const VectorBlocks&) = delete;
    VectorBlocks& operator=(const VectorBlocks&) = delete;

    /** processSubRateBlock of every vector. */
    void run(Calypter::RhythmicStepGenerator& generator)
    {
        for (auto& block : blocks)
            generator.processSubRateBlock(nullptr, *block, allLanes);
    }

private:
    Calypter::Context& context;
    std::vector<std::unique_ptr<Calypter::RhythmicStepGeneratorSubRateParams>> blocks;
};

/** Runs run(data) countedRuns times under the allocation counter and
    reports the count; any allocation fails the benchmark. */
template <class Run, class Data>
void reportAllocations(benchmark::State& state, Data& data, Run run)
{
    size_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < countedRuns; ++i)
            run(data);
        allocations = counter.getCount();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("the runs allocated");
}

/** ZarvBench::measureRatio of run over a Setup against plainRun over a PlainSetup
    made from another Setup; written(plain) is what the plain loop writes,
    kept from the optimiser. */
template <class Setup, class PlainSetup, class Run, class PlainRun, class Written>
void measureOverPlainLoop(benchmark::State& state, Run run, PlainRun plainRun, Written written)
{
    Setup subject;
    Setup source;
    PlainSetup baseline(source);
    ZarvBench::measureRatio(
        state,
        [&]
        {
            run(subject);
            benchmark::ClobberMemory();
        },
        [&]
        {
            plainRun(baseline);
            benchmark::DoNotOptimize(written(baseline));
            benchmark::ClobberMemory();
        });
}

} // namespace StepGeneratorBench
