// A step sequencer with Step Seq, Shape and Gate lanes runs for every voice
// vector each sub-rate tick: processSubRateBlock of 24 vectors must cost at
// most three times a plain loop that reads the same step values, does the
// same shape-table interpolation and the same multiplies per voice,
// measured side by side, and allocate nothing over 1000 ticks.
#include "BenchGoal.h"
#include "StepGeneratorBenchSupport.h"

#include "Engine/EngineContext.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"

#include <array>
#include <memory>

using namespace Calypter;
using namespace StepGeneratorBench;

namespace
{

template <class Lane>
Lane& laneOf(StepSequencer& sequencer, ValueLaneType type)
{
    return dynamic_cast<Lane&>(*sequencer.findLaneByType(type));
}

struct Setup
{
    Setup()
    {
        // Time mode: the steps last their ticks, as the plain loop counts
        // them down (the tempo clock stands still without a transport).
        set(sequencer.getTimingLane().getModeParameter(), TimingLane::modeTime);
        addTimingSteps(sequencer.getTimingLane());
        sequencer.appendLaneOfType(ValueLaneType::shape);
        sequencer.appendLaneOfType(ValueLaneType::gate);

        auto& stepSeq = laneOf<StepSeqLane>(sequencer, ValueLaneType::stepSeq);
        auto& shape = laneOf<ShapeLane>(sequencer, ValueLaneType::shape);
        auto& gate = laneOf<PulseWidthLane>(sequencer, ValueLaneType::gate);
        stepSeq.getStepListObject().createChildren(0, numLaneSteps, Object::ChangedInternallyDirect);
        shape.getStepListObject().createChildren(0, numLaneSteps, Object::ChangedInternallyDirect);
        gate.getStepListObject().createChildren(0, numLaneSteps, Object::ChangedInternallyDirect);
        set(stepSeq.getUseShape(), 1);
        for (int i = 0; i < numLaneSteps; ++i)
        {
            set(stepSeq.getStep(i)->getStepValue(), 10 * i - 30);
            set(shape.getStep(i)->getShape(), i % 4);
            set(shape.getStep(i)->getLevel(), 100);
            set(shape.getStep(i)->getStartPhase(), 20 * i);
            set(gate.getStep(i)->getStepValue(), 60 + 5 * i);
        }
        for (RhythmicStepGeneratorLaneBase* lane : {static_cast<RhythmicStepGeneratorLaneBase*>(&stepSeq),
                                                   static_cast<RhythmicStepGeneratorLaneBase*>(&shape),
                                                   static_cast<RhythmicStepGeneratorLaneBase*>(&gate)})
        {
            loopAll(*lane->getSequenceControl(), numLaneSteps);
        }
        blocks = std::make_unique<VectorBlocks>(context, sequencer);
    }

    EngineContext context;
    StepSequencer sequencer;
    std::unique_ptr<VectorBlocks> blocks;
};

void runSequencer(Setup& setup)
{
    setup.blocks->run(setup.sequencer);
}

/** Per voice: the step countdown and gate with the step and gate progress,
    the shape curve read and interpolated at the gate's phase from the
    step's start phase, and the step value times the shape. */
struct PlainVoice
{
    int timingStep = 0;
    int laneStep = 0;
    double timeLeft = 0.0;
    double length = 0.0;
    float gateLength = 0.0f;
    float gateLeft = 0.0f;
    float progress = 0.0f;
    float stepProgress = 0.0f;
    float shape = 1.0f;
    float value = 0.0f;
};

struct PlainSetup
{
    explicit PlainSetup(Setup& source)
        : timing(source.sequencer.getTimingLane()),
          stepSeq(laneOf<StepSeqLane>(source.sequencer, ValueLaneType::stepSeq)),
          shape(laneOf<ShapeLane>(source.sequencer, ValueLaneType::shape)),
          gate(laneOf<PulseWidthLane>(source.sequencer, ValueLaneType::gate))
    {
    }
    TimingLane& timing;
    StepSeqLane& stepSeq;
    ShapeLane& shape;
    PulseWidthLane& gate;
    std::array<std::array<PlainVoice, 4>, numVectors> voices{};
};

void runPlainLoop(PlainSetup& setup)
{
    for (auto& vector : setup.voices)
        for (PlainVoice& voice : vector)
        {
            const ShapeStep& shapeStep = *setup.shape.getStep(voice.laneStep);
            const StepSeqStep& valueStep = *setup.stepSeq.getStep(voice.laneStep);
            voice.timeLeft -= 1.0;
            if (voice.timeLeft <= 0.0)
            {
                voice.timingStep = (voice.timingStep + 1) % numTimingSteps;
                voice.laneStep = (voice.laneStep + 1) % numLaneSteps;
                const double length = setup.timing.getStep(voice.timingStep)->durationTime(nullptr, 0);
                const int gateValue = setup.gate.getStep(voice.laneStep)->getStepValue().getStoredValue();
                voice.timeLeft += length;
                voice.length = voice.timeLeft;
                voice.gateLength = static_cast<float>(gateValue * 0.01 * voice.timeLeft);
                voice.gateLeft = voice.gateLength;
            }
            voice.gateLeft -= 1.0f;
            voice.progress = voice.gateLeft > 0.0f ? 1.0f - voice.gateLeft / voice.gateLength : 1.0f;
            voice.stepProgress = static_cast<float>(1.0 - voice.timeLeft / voice.length);
            const float startPhase = static_cast<float>(shapeStep.getStartPhase().getStoredValue());
            const float c = ShapeLane::curvePosition(voice.progress, startPhase);
            const float offset = static_cast<float>(shapeStep.getOffset().getStoredValue()) * 0.01f;
            const float level = static_cast<float>(shapeStep.getLevel().getStoredValue()) * 0.01f;
            const auto curve = static_cast<ShapeTables::ShapeTableType>(shapeStep.getShape().getStoredValue());
            voice.shape = voice.progress >= 1.0f ? 0.0f : (offset + ShapeTables::lookup(curve, c)) * level;
            voice.value = static_cast<float>(valueStep.getStepValue().getStoredValue()) * 0.01f * voice.shape;
        }
}

} // namespace

static void BM_StepSequencerTicks(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        runSequencer(setup);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runSequencer);
}
BENCHMARK(BM_StepSequencerTicks);

// Baseline: the same step reads, table interpolation and multiplies in a plain loop.
static void BM_PlainStepSequencerLoop(benchmark::State& state)
{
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
BENCHMARK(BM_PlainStepSequencerLoop);

// Both in turn in one benchmark: the ratio of their medians.
static void BM_StepSequencerOverPlainLoop(benchmark::State& state)
{
    measureOverPlainLoop<Setup, PlainSetup>(state, runSequencer, runPlainLoop,
                                            [](PlainSetup& plain) { return plain.voices.data(); });
}
BENCHMARK(BM_StepSequencerOverPlainLoop);

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"step_sequencer", "BM_StepSequencerOverPlainLoop", "", "<=", 3},
                                   });
}
