// A six-lane wave sequencer runs every sounding note's block each sub-rate
// tick: one tick of 24 voice vectors (96 blocks, each with two oscillator
// slots' wave-sequence blocks and a pitch block) must cost at most three
// times a plain loop that does per voice the same countdown, crossfade,
// level copy, pitch snap, shape interpolation, gate test, step value and
// volume gain into the same blocks, measured side by side, and allocate
// nothing over 1000 ticks.
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "StepGeneratorBenchSupport.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

using StepGeneratorBench::loopAll;
using StepGeneratorBench::numLaneSteps;
using StepGeneratorBench::numTimingSteps;
using StepGeneratorBench::reportAllocations;
using StepGeneratorBench::set;

// Setup sizes targets and PlainSetup sizes voices with this count, so voice b of the plain loop
// writes targets[b], the same memory that sequencer block b is bound to.
constexpr int numBlocks = StepGeneratorBench::numVectors * 4;
// Stored in every timing step of the sequencer and also the plain loop's fade divisor, so both
// sides fade over the same number.
constexpr int crossfadeTicks = 6;

template <class Lane>
Lane& laneOf(XR9WaveSequencer& sequencer, ValueLaneType type)
{
    // The reference cast throws std::bad_cast when the lane is not a Lane. The lookup's result is
    // dereferenced unchecked, so the type must be one the sequencer has.
    return dynamic_cast<Lane&>(*sequencer.findLaneByType(type));
}

/** The blocks a voice's instrument patch would offer: two oscillator slots'
    wave-sequence blocks and the pitch block. */
struct Targets
{
    // The plain loop writes elements 36 (level) and 40 (gain) of a slot and 32 (pitch) and 33
    // (shaped step value) of the pitch block; the array sizes must keep these in range.
    std::array<std::array<float, 44>, 2> slots{};
    std::array<float, 36> pitch{};
};

// Builds a sequencer with filled lanes and starts one block per voice on it. The steps must exist
// before their values are set, and the target arrays must have their final size before the blocks
// take pointers into them.
struct Setup
{
    Setup()
    {
        TimingLane& timing = sequencer.getTimingLane();
        set(timing.getModeParameter(), 0);
        StepGeneratorBench::addTimingSteps(timing);
        for (int i = 0; i < numTimingSteps; ++i)
            set(timing.getStep(i)->getCrossfadeTime(), crossfadeTicks);
        for (const ValueLaneType type : {ValueLaneType::sample, ValueLaneType::pitch, ValueLaneType::stepSeq,
                                         ValueLaneType::volume, ValueLaneType::gate, ValueLaneType::shape})
        {
            RhythmicStepGeneratorLaneBase& lane = *sequencer.findLaneByType(type);
            // The value lanes get their steps here; the loop over getStep(i) below relies on
            // numLaneSteps of them in each lane.
            dynamic_cast<DynamicSizeObjectGroupBase&>(*lane.getStepList()->getStepList())
                .createChildren(0, numLaneSteps, Object::ChangedInternallyDirect);
            loopAll(*lane.getSequenceControl(), numLaneSteps);
        }
        auto& sample = *sequencer.getSampleLane();
        auto& pitch = laneOf<PitchLane>(sequencer, ValueLaneType::pitch);
        auto& stepSeq = laneOf<StepSeqLane>(sequencer, ValueLaneType::stepSeq);
        auto& volume = laneOf<VolumeLane>(sequencer, ValueLaneType::volume);
        auto& gate = laneOf<PulseWidthLane>(sequencer, ValueLaneType::gate);
        auto& shape = laneOf<ShapeLane>(sequencer, ValueLaneType::shape);
        set(stepSeq.getUseShape(), 1);
        // The values differ from step to step so that a step change brings new inputs. With i = 1
        // the trim is -10, the transpose -3, the step value -20, the volume -20, the gate 65, the
        // shape 1 and the start phase 20.
        for (int i = 0; i < numLaneSteps; ++i)
        {
            set(sample.getStep(i)->getTrim(), -10 * i);
            set(pitch.getStep(i)->getTranspose(), i - 4);
            set(stepSeq.getStep(i)->getStepValue(), 10 * i - 30);
            set(volume.getStep(i)->getVolume(), -20 * i);
            set(gate.getStep(i)->getStepValue(), 60 + 5 * i);
            set(shape.getStep(i)->getShape(), i % 4);
            set(shape.getStep(i)->getLevel(), 100);
            set(shape.getStep(i)->getStartPhase(), 20 * i);
        }
        WaveSequencerSubRateParamsPool& pool = *context.get<WaveSequenceResources>().waveSequencerPool;
        // Sized once, before data() is taken below: a later resize could move the elements and
        // leave the blocks with dangling pointers.
        targets.resize(numBlocks);
        for (int b = 0; b < numBlocks; ++b)
        {
            WaveSequencerSubRateParams& block = *pool.acquireFor(0, &sequencer);
            for (size_t s = 0; s < 2; ++s)
            {
                WaveSequenceSlotTargets slot;
                slot.waveBlock = targets[static_cast<size_t>(b)].slots[s].data();
                block.bindSlot(static_cast<int>(s), nullptr, 0, slot);
            }
            block.lanes.pitchBlock = targets[static_cast<size_t>(b)].pitch.data();
            // Matches the two slots bound in the loop above.
            block.attachCount = 2;
            block.triggered[0] = -1;
            // The slots and the pitch block are bound by now, so the sequence starts with its
            // targets in place.
            sequencer.restartVoiceSteps(nullptr, 0, &block);
            sequencer.startVoiceSequence(block);
        }
    }

    // Declared first and so destroyed last: the pool that hands out the blocks belongs to the
    // context and outlives the sequencer and the targets.
    EngineContext context;
    XR9WaveSequencer sequencer{"Wave Sequence", 0};
    std::vector<Targets> targets;
};

void runSequencer(Setup& setup)
{
    setup.context.get<WaveSequenceResources>().waveSequencerPool->runBlocks(0);
}

/** Per voice: the step countdown with its crossfade, the level copy into
    the two slots, the pitch snap, the shape curve at the gate's phase, the
    gate test, the step value times the shape and the volume gain. */
struct PlainVoice
{
    int timingStep = 0;
    int laneStep = 0;
    int active = 0;
    // Ticks until the next step. Starting at 0 makes the first tick reach -1, so every voice takes
    // the step-change branch at once and begins on step 1 (modulo the step count), not on step 0.
    double timeLeft = 0.0;
    float gateLength = 0.0f;
    float gateLeft = 0.0f;
    int fadeLeft = 0;
    float fadeIn = 1.0f;
    float fadeOut = 0.0f;
    float progress = 0.0f;
    float shape = 1.0f;
    // The trim gain of the current sample step, fetched at a step change; the step sequencer's
    // value is read afresh each tick instead.
    float value = 0.0f;
};

// Borrows the lanes and targets of a Setup, which must outlive it, and adds only the voices' own
// state. Reading the same parameters and writing the same blocks keeps the two sides comparable.
struct PlainSetup
{
    explicit PlainSetup(Setup& source)
        : timing(source.sequencer.getTimingLane()), sample(*source.sequencer.getSampleLane()),
          pitch(laneOf<PitchLane>(source.sequencer, ValueLaneType::pitch)),
          stepSeq(laneOf<StepSeqLane>(source.sequencer, ValueLaneType::stepSeq)),
          volume(laneOf<VolumeLane>(source.sequencer, ValueLaneType::volume)),
          gate(laneOf<PulseWidthLane>(source.sequencer, ValueLaneType::gate)),
          shape(laneOf<ShapeLane>(source.sequencer, ValueLaneType::shape)), targets(source.targets)
    {
    }
    TimingLane& timing;
    XR9Lane& sample;
    PitchLane& pitch;
    StepSeqLane& stepSeq;
    VolumeLane& volume;
    PulseWidthLane& gate;
    ShapeLane& shape;
    std::vector<Targets>& targets;
    std::array<PlainVoice, numBlocks> voices{};
};

// Runs one tick for every voice: a step change when the countdown has run out, then the fade, the
// gate, the shape and the outputs, which are written in every tick.
void runPlainLoop(PlainSetup& setup)
{
    for (size_t b = 0; b < setup.voices.size(); ++b)
    {
        PlainVoice& voice = setup.voices[b];
        Targets& out = setup.targets[b];
        voice.timeLeft -= 1.0;
        if (voice.timeLeft <= 0.0)
        {
            voice.timingStep = (voice.timingStep + 1) % numTimingSteps;
            voice.laneStep = (voice.laneStep + 1) % numLaneSteps;
            // Swaps the slots' roles, so the one that was fading in becomes the one that fades
            // out.
            voice.active ^= 1;
            const double length = setup.timing.getStep(voice.timingStep)->durationTime(nullptr, 0);
            const int gateValue = setup.gate.getStep(voice.laneStep)->getStepValue().getStoredValue();
            // Adding instead of assigning carries the overshoot into the next step. With a length
            // of 4.5 the first change leaves 3.5, the next comes four ticks later at -0.5 and
            // leaves 4.0, so steps average 4.5 ticks.
            voice.timeLeft += length;
            // The gate is a percentage of the time left after the carry: 65 with 3.5 ticks left
            // gives 2.275.
            voice.gateLength = static_cast<float>(gateValue * 0.01 * voice.timeLeft);
            voice.gateLeft = voice.gateLength;
            voice.fadeLeft = crossfadeTicks;
            const PitchStep& pitchStep = *setup.pitch.getStep(voice.laneStep);
            // Written only at a step change, so the pitch snaps and then holds. Tune counts in
            // hundredths: transpose -3 with tune 25 gives -2.75.
            out.pitch[32] = static_cast<float>(pitchStep.getTranspose().getStoredValue())
                            + static_cast<float>(pitchStep.getTune().getStoredValue()) * 0.01f;
            voice.value = XR9Lane::stepTrimGain(*setup.sample.getStep(voice.laneStep), nullptr, 0);
        }
        if (voice.fadeLeft > 0)
        {
            // The decrement comes first, so the tick of the step change already has fadeOut 5/6
            // and fadeIn 1/6. The sixth tick reaches 0 and 1, and the levels then stay there.
            const float r = static_cast<float>(--voice.fadeLeft) / crossfadeTicks;
            voice.fadeOut = r;
            voice.fadeIn = 1.0f - r;
        }
        out.slots[static_cast<size_t>(voice.active)][36] = voice.fadeIn;
        out.slots[static_cast<size_t>(voice.active ^ 1)][36] = voice.fadeOut;
        // Also counts in the tick that set the gate: a length of 2.275 is open for two ticks
        // (1.275, 0.275), and a length of 1 or less never opens.
        voice.gateLeft -= 1.0f;
        const bool gateOpen = voice.gateLeft > 0.0f;
        // An open gate implies gateLength above gateLeft and so above 0, which keeps the division
        // valid. In the example the first tick gives 1 - 1.275 / 2.275, about 0.44.
        voice.progress = gateOpen ? 1.0f - voice.gateLeft / voice.gateLength : 1.0f;
        const ShapeStep& shapeStep = *setup.shape.getStep(voice.laneStep);
        const float c = ShapeLane::curvePosition(voice.progress,
                                                 static_cast<float>(shapeStep.getStartPhase().getStoredValue()));
        const float offset = static_cast<float>(shapeStep.getOffset().getStoredValue()) * 0.01f;
        const float level = static_cast<float>(shapeStep.getLevel().getStoredValue()) * 0.01f;
        const auto curve = static_cast<ShapeTables::ShapeTableType>(shapeStep.getShape().getStoredValue());
        // The level scales the offset as well as the curve, and a closed gate silences the shaped
        // step value below.
        voice.shape = gateOpen ? (offset + ShapeTables::lookup(curve, c)) * level : 0.0f;
        const float stepValue =
            static_cast<float>(setup.stepSeq.getStep(voice.laneStep)->getStepValue().getStoredValue()) * 0.01f;
        const float gain = getModulatedLinearGainSingle(setup.volume.getStep(voice.laneStep)->getVolume(), nullptr);
        // Only the active slot gets the gain; the one fading out keeps the gain of its last active
        // tick.
        out.slots[static_cast<size_t>(voice.active)][40] = gain * voice.value;
        out.pitch[33] = stepValue * voice.shape;
    }
}

} // namespace

static void BM_WaveSequencerTicks(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        runSequencer(setup);
        // Makes the compiler treat the written blocks as read, so the stores are not dropped.
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runSequencer);
}
BENCHMARK(BM_WaveSequencerTicks);

// Baseline: the same per-voice work into the same blocks in a plain loop.
static void BM_PlainWaveSequencerLoop(benchmark::State& state)
{
    // Must be declared before setup, which holds references into it.
    Setup source;
    PlainSetup setup(source);
    for (auto _ : state)
    {
        runPlainLoop(setup);
        benchmark::DoNotOptimize(setup.targets.data());
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runPlainLoop);
}
BENCHMARK(BM_PlainWaveSequencerLoop);

// Both in turn in one benchmark: the ratio of their medians.
static void BM_WaveSequencerOverPlainLoop(benchmark::State& state)
{
    StepGeneratorBench::measureOverPlainLoop<Setup, PlainSetup>(
        state, runSequencer, runPlainLoop, [](PlainSetup& plain) { return plain.targets.data(); });
}
BENCHMARK(BM_WaveSequencerOverPlainLoop);

// The goal refers to the ratio benchmark by its name as a string, so renaming that function means
// changing the string too.
int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"wave_sequencer", "BM_WaveSequencerOverPlainLoop", "", "<=", 3},
                                   });
}
