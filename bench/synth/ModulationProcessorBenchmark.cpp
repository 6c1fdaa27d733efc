// One tick of a five-step modulation processor (Offset, Scale, Shape, Smooth,
// Quantize) over 24 voice vectors, against a plain four-lane loop that reads
// the same settings and source and applies the same formulas, in the same
// run. Goal: at most 3x the baseline; no allocation over 1000 ticks.
#include "../../tests/parameters/ParameterTestSupport.h"
#include "../../tests/support/AllocationCounter.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "Utility/FastExp2.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

// Builds a real chain of five processing steps and times it against the same arithmetic written
// out by hand. ProcessorVectors wires two fixed sources, the chain and its settings together, then
// makes one started block per vector. PlainVectors reads settings and sources through that object,
// but keeps its own smoothing state. Each side has its own benchmark, which counts allocations
// over 1000 ticks before timing, and main compares the two by name.
constexpr int numVectors = 24;
constexpr int32_t sourceId = 460;
constexpr int32_t scaleSourceId = 464;
constexpr FourInts allLanes = {-1, -1, -1, -1};

void set(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

/** The processor in a scope with two sources, one block per vector. */
struct ProcessorVectors
{
    ProcessorVectors()
    {
        // The sources are entered under their ids before the parameters below select them by those
        // ids.
        scope.sources[sourceId] = &source;
        scope.sources[scaleSourceId] = &scaleSource;
        owned = std::make_unique<ModulationProcessor>(&scope, 1);
        processor = owned.get();
        scope.appendChild(processor);
        set(processor->getSource(), sourceId);
        ModulationProcessList& steps = processor->getProcessors();
        steps.createChildren(-1, 5, Object::ChangedInternallyDirect);
        // The order matters twice: the casts below expect these types at indices 0 to 4, and the
        // baseline applies its formulas in the same sequence.
        const ModulationProcessType types[5] = {ModulationProcessTypeOffset, ModulationProcessTypeScale,
                                                ModulationProcessTypeShape, ModulationProcessTypeSmooth,
                                                ModulationProcessTypeQuantize};
        for (int i = 0; i < 5; ++i)
            set(steps.getStep(i)->getTypeParameter(), types[i]);
        // Casting to a reference makes a step of the wrong type throw std::bad_cast here, where a
        // pointer cast would give a null that fails later in a tick.
        offset = &dynamic_cast<ModulationProcessOffset&>(*steps.getStep(0)->getProcess());
        scale = &dynamic_cast<ModulationProcessScale&>(*steps.getStep(1)->getProcess());
        shape = &dynamic_cast<ModulationProcessShape&>(*steps.getStep(2)->getProcess());
        smooth = &dynamic_cast<ModulationProcessSmooth&>(*steps.getStep(3)->getProcess());
        quantize = &dynamic_cast<ModulationProcessQuantize&>(*steps.getStep(4)->getProcess());
        set(offset->getLevel(), 15000);
        set(offset->getOffset(), -2000);
        set(scale->getScaleSource(), scaleSourceId);
        set(scale->getScaleSourceAmount(), 5000);
        set(shape->getShape(), 3000);
        set(smooth->getAttack(), 75);
        set(smooth->getDecay(), 150);
        set(quantize->getSteps(), 8);
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            // The block is placed in memory that this struct holds, and startVoice then runs once
            // per lane, so a tick meets only started voices.
            blocks[i] = static_cast<ModulationProcessorSubRateParams*>(processor->createSubRateParams(memories[i]));
            for (int lane = 0; lane < 4; ++lane)
                processor->startVoice(nullptr, *blocks[i], lane);
        }
    }
    ~ProcessorVectors()
    {
        // The blocks live in memories, so they are ended by an explicit destructor call and not by
        // delete. This has to happen here, while the storage and the processor still exist.
        for (ModulationProcessorSubRateParams* block : blocks)
            block->~ModulationProcessorSubRateParams();
        // The processor belongs to the unique_ptr, so it is taken out of the scope before the
        // members are destroyed. A scope that still listed it would be left with a dangling child.
        scope.removeChildren(0, scope.getNumChildren(), false);
    }

    void tick()
    {
        for (ModulationProcessorSubRateParams* block : blocks)
            processor->processSubRateBlock(nullptr, *block, allLanes);
    }

    // The inputs differ by lane in sign and size, so the lanes take different paths through the
    // smoothing and the quantizing.
    ParameterTest::FixedSource source{{-0.9f, -0.2f, 0.35f, 0.8f}};
    ParameterTest::FixedSource scaleSource{{0.5f, -0.25f, 0.75f, 0.0f}};
    ParameterTest::ScopeNode scope;
    // Declared after the scope and the sources, so the processor is destroyed before them.
    std::unique_ptr<ModulationProcessor> owned;
    ModulationProcessor* processor = nullptr;
    ModulationProcessOffset* offset = nullptr;
    ModulationProcessScale* scale = nullptr;
    ModulationProcessShape* shape = nullptr;
    ModulationProcessSmooth* smooth = nullptr;
    ModulationProcessQuantize* quantize = nullptr;
    // Backing storage for the pointers in blocks. Moving or resizing it would leave them dangling.
    std::array<ModulatorBlockMemory, numVectors> memories;
    std::array<ModulationProcessorSubRateParams*, numVectors> blocks{};
};

/** The baseline: the same reads and formulas in one plain loop per vector. */
struct PlainVectors
{
    explicit PlainVectors(ProcessorVectors& owner) : setup(owner) {}

    void tick()
    {
        ProcessorVectors& s = setup;
        for (Lanes& lanes : vectors)
        {
            const FourFloats input = s.source.getValue(nullptr, 2);
            const FourFloats scaleInput = s.scaleSource.getValue(nullptr, 2);
            // The settings are equal for the whole tick, yet they are read again for each vector
            // so that the baseline pays for the reads too. Stored values count in ten-thousandths:
            // a level of 15000 becomes 1.5 and an offset of -2000 becomes -0.2, so an input of
            // 0.35 leaves the first step as 0.325.
            const float level = static_cast<float>(s.offset->getLevel().getStoredValue()) * 0.0001f;
            const float shift = static_cast<float>(s.offset->getOffset().getStoredValue()) * 0.0001f;
            const float mainAmount = static_cast<float>(s.scale->getMainInputAmount().getStoredValue()) * 0.0001f;
            const float sourceAmount = static_cast<float>(s.scale->getScaleSourceAmount().getStoredValue()) * 0.0001f;
            const float bend = static_cast<float>(s.shape->getShape().getStoredValue()) * 0.0001f;
            const auto gain = static_cast<float>(1.0 + static_cast<double>(bend));
            const float attack = static_cast<float>(s.smooth->getAttack().getStoredValue());
            const float decay = static_cast<float>(s.smooth->getDecay().getStoredValue());
            // Slot 0 is for rising and slot 1 for falling values; the other two only fill up the
            // four-wide call. With an attack of 75 the exponent is about -0.061. An attack or
            // decay of 0 would divide to minus infinity, which fmax raises to -127.
            const float exponents[4] = {std::fmax(-4.6051702f / attack, -127.0f),
                                        std::fmax(-4.6051702f / decay, -127.0f), 0.0f, 0.0f};
            float powers[4];
            fastExp2x4(exponents, powers);
            const int32_t steps = s.quantize->getSteps().getStoredValue();
            // The step count is a divisor, so this loop needs it to be nonzero; the setup gives 8.
            const float reciprocal = 1.0f / static_cast<float>(steps);
            for (size_t i = 0; i < 4; ++i)
            {
                float x = level * input[i] + shift;
                x = (sourceAmount * scaleInput[i] + mainAmount) * x;
                // Full scale stays put while the middle is bent: with a bend of 0.3, x = 1 gives
                // 1.3 - 0.3 = 1 and x = 0.5 gives 0.65 - 0.075 = 0.575.
                x = gain * x - (bend * x) * std::fabs(x);
                // The direction picks the speed: a target at or above the state uses the attack
                // factor, one below it the decay factor. The state then moves by the fraction k of
                // the remaining distance and is kept in double precision between ticks.
                const float k = static_cast<float>(lanes.state[i]) <= x ? 1.0f - powers[0] : 1.0f - powers[1];
                lanes.state[i] += (static_cast<double>(x) - lanes.state[i]) * static_cast<double>(k);
                x = static_cast<float>(lanes.state[i]);
                // Limits the value before the conversion to int, because converting a float
                // outside the int range is undefined.
                const float q = std::trunc(std::fmin(std::fmax(x * static_cast<float>(steps + 1), -2e9f), 2e9f));
                const int32_t n = static_cast<int32_t>(q);
                // With 8 steps, 0.5 is scaled by 9 to 4.5, cut to 4 and returned as 0.5. An input
                // of 1 would reach 9, so the clamp to 8 keeps the result at 1. Cutting toward zero
                // makes the zone around 0 reach to one ninth on both sides.
                lanes.value[i] = static_cast<float>(n < -steps ? -steps : (n > steps ? steps : n)) * reciprocal;
                lanes.delta[i] = 0.0f;
            }
        }
    }

    struct Lanes
    {
        FourDoubles state{};
        FourFloats value{};
        FourFloats delta{};
    };
    ProcessorVectors& setup;
    std::array<Lanes, numVectors> vectors{};
};

void checkNoAllocation(benchmark::State& state, size_t count)
{
    state.counters["allocations_per_1000_ticks"] = static_cast<double>(count);
    if (count != 0)
        state.SkipWithError("the tick allocated");
}

void BM_ModulationProcessorTick(benchmark::State& state)
{
    ProcessorVectors vectors;
    {
        TestSupport::AllocationCounter counter;
        for (int tick = 0; tick < 1000; ++tick)
            vectors.tick();
        // These ticks also advance the smoothing state, so timing begins with values that have
        // already moved away from their start.
        checkNoAllocation(state, counter.getCount());
    }
    for (auto _ : state)
    {
        vectors.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ModulationProcessorTick);

void BM_PlainProcessLoop(benchmark::State& state)
{
    ProcessorVectors owner;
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
BENCHMARK(BM_PlainProcessLoop);

} // namespace

int main(int argc, char** argv)
{
    // Both names have to match the registered functions; here two separate results are compared,
    // with 3 as the upper limit.
    return ZarvBench::runWithGoals(
        argc, argv,
        {
            {"modulation_processor", "BM_ModulationProcessorTick", "BM_PlainProcessLoop", "<=", 3},
        });
}
