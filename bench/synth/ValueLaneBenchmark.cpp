// The value lanes run for every voice of every vector each sub-rate tick: a
// tick of 24 vectors (processSubRateBlock, timing lane in Time mode) with a
// Step Seq, a Shape and a Gate lane must cost at most three times a plain
// loop that does the same countdown and gate arithmetic, reads the same step
// values and does the same table interpolation and multiplies per voice,
// measured side by side, and allocate nothing over 1000 ticks.
#include "../../tests/support/AllocationCounter.h"

#include "Context/Context.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

// Measures a step generator with three value lanes over 24 four-voice blocks against a plain loop
// that reads the same step objects. Setup builds the generator, fills its lanes and triggers every
// voice; the baseline borrows that Setup for its step values but keeps its own countdown per
// voice. Both timed loops advance state from tick to tick, so successive iterations fall on
// different places in the steps. After timing, each benchmark runs 1000 more ticks under an
// allocation counter and reports an error if anything was allocated.
constexpr int numVectors = 24;
constexpr int numTimingSteps = 4;
constexpr int numLaneSteps = 8;
constexpr int ticksPerCount = 1000;
// All bits set in each of the four ints, which selects every voice of a vector.
constexpr FourInts allLanes = {-1, -1, -1, -1};
// These also index the 14-entry limits array in Setup, so they have to stay below 14.
constexpr int32_t stepSeqType = 5, gateType = 8, shapeType = 9;

class BenchGenerator : public RhythmicStepGenerator
{
public:
    BenchGenerator() : RhythmicStepGenerator("Step Sequencer", 1, nullptr, false) {}
    std::string getTypeName() const override { return "Step Sequencer"; }
    int32_t getDataType() const override { return 10; }
    int32_t getGeneratorKind() const override { return kindStepSequencer; }
};

void set(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Step indices are zero-based, so eight steps loop from 0 to 7.
void loopAll(SequenceControl& control, int steps)
{
    set(control.getEndStep(), steps - 1);
    set(control.getLoopEndStep(), steps - 1);
    set(control.getLoopStartStep(), 0);
    set(control.getLoopRepeatCount(), 101);
}

// L has to be the class that the type number creates, because the cast yields null for any other
// lane.
template <class L>
L& addLane(BenchGenerator& generator, int32_t type)
{
    auto& lane = *dynamic_cast<L*>(generator.appendLaneOfType(type));
    lane.getStepListObject().createChildren(0, numLaneSteps, Object::ChangedInternallyDirect);
    loopAll(*lane.getSequenceControl(), numLaneSteps);
    return lane;
}

struct Setup
{
    Setup()
    {
        // Starts at zero for all types, then allows one lane for each of the three used here. The
        // limits are set before the lanes are appended.
        std::array<int32_t, 14> limits{};
        limits[stepSeqType] = limits[gateType] = limits[shapeType] = 1;
        generator.getLaneList().setLaneTypeLimits(limits);
        TimingLane& timing = generator.getTimingLane();
        set(timing.getModeParameter(), TimingLane::modeTime);
        set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeOff);
        timing.getStepListObject().createChildren(0, numTimingSteps, Object::ChangedInternallyDirect);
        // The steps get durations of 20, 25, 30 and 35, so voices don't change step at a constant
        // interval.
        for (int i = 0; i < numTimingSteps; ++i)
            set(timing.getStep(i)->getDurationTime(), 20 + 5 * i);
        loopAll(*timing.getSequenceControl(), numTimingSteps);
        stepSeq = &addLane<StepSeqLane>(generator, stepSeqType);
        gate = &addLane<PulseWidthLane>(generator, gateType);
        shape = &addLane<ShapeLane>(generator, shapeType);
        set(stepSeq->getUseShape(), 1);
        for (int i = 0; i < numLaneSteps; ++i)
        {
            set(stepSeq->getStep(i)->getStepValue(), 10 * i - 30);
            set(gate->getStep(i)->getStepValue(), 50 + 5 * i);
            set(shape->getStep(i)->getShape(), 1 + i);
            set(shape->getStep(i)->getStartPhase(), 20 * i);
        }
        // Each block is reset and given its owner before its four voices are triggered, so that
        // the timed ticks start from running voices.
        for (int v = 0; v < numVectors; ++v)
        {
            blocks.push_back(std::make_unique<RhythmicStepGeneratorSubRateParams>());
            RhythmicStepGeneratorSubRateParams& block = *blocks.back();
            block.reset(&context);
            block.owner = &generator;
            for (int voice = 0; voice < 4; ++voice)
                generator.onTrigger(nullptr, block, voice);
        }
    }
    ~Setup()
    {
        // Runs while the context and generator still exist, since members are destroyed only after
        // this body.
        for (auto& block : blocks)
            block->reset(&context);
    }

    Context context;
    BenchGenerator generator;
    // These three point at lanes obtained from the generator and are used to read the steps
    // without a cast in the timed loop.
    StepSeqLane* stepSeq = nullptr;
    PulseWidthLane* gate = nullptr;
    ShapeLane* shape = nullptr;
    std::vector<std::unique_ptr<RhythmicStepGeneratorSubRateParams>> blocks;
};

void runGenerator(Setup& setup)
{
    for (auto& block : setup.blocks)
        setup.generator.processSubRateBlock(nullptr, *block, allLanes);
}

/** Per voice: a step countdown with its gate, then the three lanes' reads and arithmetic. */
struct PlainVoice
{
    int timingStep = 0;
    int laneStep = 0;
    // Zero makes the first tick start a step at once. As the step is advanced before it is read,
    // that is step 1, not step 0.
    double timeLeft = 0.0;
    double length = 1.0;
    float gateLength = 1.0f;
    float gateLeft = 0.0f;
    float gateProgress = 0.0f;
    float shapeValue = 1.0f;
    float output = 0.0f;
};

struct PlainSetup
{
    // Keeps a reference, so the source has to outlive this object.
    explicit PlainSetup(Setup& source) : setup(source) {}
    Setup& setup;
    std::array<std::array<PlainVoice, 4>, numVectors> voices{};
};

void runPlainLoop(PlainSetup& plain)
{
    Setup& setup = plain.setup;
    for (auto& vector : plain.voices)
        for (PlainVoice& voice : vector)
        {
            voice.timeLeft -= 1.0;
            if (voice.timeLeft <= 0.0)
            {
                // The two counters wrap separately: lane step 5 runs with timing step 1, and the
                // pair repeats after eight steps.
                voice.timingStep = (voice.timingStep + 1) % numTimingSteps;
                voice.laneStep = (voice.laneStep + 1) % numLaneSteps;
                // Adding instead of assigning carries any overshoot into the next step. On the
                // first tick timeLeft is -1, so a duration of 25 ticks leaves 24.
                voice.timeLeft += setup.generator.getTimingLane().getStep(voice.timingStep)->durationTime(nullptr, 0);
                voice.length = voice.timeLeft;
                const int gate = setup.gate->getStep(voice.laneStep)->getStepValue().getStoredValue();
                // The gate is a percentage of the step: 55 % of 24 ticks gives 13.2.
                voice.gateLength = static_cast<float>(gate * voice.timeLeft * 0.01);
                voice.gateLeft = voice.gateLength;
            }
            voice.gateLeft -= 1.0f;
            // Goes from 0 to 1 over the gate and then stays at 1. With 12.2 of 13.2 ticks left it
            // is about 0.076. A gate of zero length never reaches the division, as gateLeft is
            // already negative.
            voice.gateProgress = voice.gateLeft > 0.0f ? 1.0f - voice.gateLeft / voice.gateLength : 1.0f;
            const ShapeStep& shape = *setup.shape->getStep(voice.laneStep);
            const float phase = static_cast<float>(shape.getStartPhase().getStoredValue());
            const float c = ShapeLane::curvePosition(voice.gateProgress, phase);
            const float e = ShapeTables::lookup(static_cast<ShapeTables::ShapeTableType>(shape.getShape().getStoredValue()), c);
            // Offset and level are percentages: the offset shifts the curve value before the level
            // scales the sum.
            voice.shapeValue = (static_cast<float>(shape.getOffset().getStoredValue()) * 0.01f + e)
                               * (static_cast<float>(shape.getLevel().getStoredValue()) * 0.01f);
            const int value = setup.stepSeq->getStep(voice.laneStep)->getStepValue().getStoredValue();
            // Lane step 1 holds -20, so its output is -0.2 times the shape value.
            voice.output = static_cast<float>(value) * 0.01f * voice.shapeValue;
        }
}

// Call it after the timed loop, so that the extra ticks aren't timed and run on data already in
// use.
template <class Run, class Data>
void reportAllocations(benchmark::State& state, Data& data, Run run)
{
    size_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < ticksPerCount; ++i)
            run(data);
        // The count is taken and the counter closed before the result is stored, because adding an
        // entry to the counters map can itself allocate.
        allocations = counter.getCount();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("the ticks allocated");
}

} // namespace

static void BM_ValueLaneTicks(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        runGenerator(setup);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runGenerator);
}
BENCHMARK(BM_ValueLaneTicks);

// Baseline: the same reads, interpolation and multiplies in a plain loop.
static void BM_PlainValueLaneLoop(benchmark::State& state)
{
    // Only the lanes and steps of this Setup are used in the loop; its blocks are never ticked.
    Setup source;
    PlainSetup setup(source);
    for (auto _ : state)
    {
        runPlainLoop(setup);
        benchmark::DoNotOptimize(setup.voices.data());
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runPlainLoop);
}
BENCHMARK(BM_PlainValueLaneLoop);

BENCHMARK_MAIN();
