// The step generator runs for every voice vector each sub-rate block:
// processSubRateBlock of 24 vectors (a timing lane in Time mode and one
// value lane) must cost at most three times a plain loop that reads the same
// step values and does the same countdown, gate and crossfade arithmetic per
// voice, measured side by side, and allocate nothing over 1000 blocks.
#include "BenchGoal.h"
#include "StepGeneratorBenchSupport.h"

#include "Engine/EngineContext.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLanePlaceholder.h"

#include <algorithm>
#include <array>
#include <memory>

using namespace Calypter;
using namespace StepGeneratorBench;

namespace
{

// Runs a small step generator with a timing lane and one volume lane against a hand-written
// countdown per voice. Setup configures the lanes first and only then creates the blocks, whose
// constructor triggers the voices. PlainSetup borrows the timing lane from a Setup, which has to
// outlive it, and keeps a PlainVoice per voice. Two benchmarks time the sides alone and count
// allocations; a third measures their ratio, which main checks.
class BenchGenerator : public RhythmicStepGenerator
{
public:
    BenchGenerator() : RhythmicStepGenerator("Step Sequencer", 1, nullptr, false) {}
    std::string getTypeName() const override { return "Step Sequencer"; }
    int32_t getDataType() const override { return 10; }
    int32_t getGeneratorKind() const override { return kindStepSequencer; }
};

struct Setup
{
    Setup()
    {
        std::array<int32_t, 14> limits{};
        // The limits are in place before the lane is appended below; of the 14 entries only this
        // one is above zero.
        limits[7] = 1;
        generator.getLaneList().setLaneTypeLimits(limits);
        TimingLane& timing = generator.getTimingLane();
        set(timing.getModeParameter(), TimingLane::modeTime);
        set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeTime);
        addTimingSteps(timing);
        for (int i = 0; i < numTimingSteps; ++i)
            set(timing.getStep(i)->getCrossfadeTime(), 6);
        generator.appendLaneOfType(ValueLaneType::volume);
        ZarvProtocolMessage::RhythmicStepGeneratorLane lane;
        // Adds eight steps without setting their fields. The end steps below are indices, hence 7,
        // and 101 is the same repeat count that loopAll uses.
        for (int i = 0; i < numLaneSteps; ++i)
            lane.mutable_volume()->add_steps();
        lane.mutable_sequence_control()->mutable_end_step()->set_value(numLaneSteps - 1);
        lane.mutable_sequence_control()->mutable_loop_end_step()->set_value(numLaneSteps - 1);
        lane.mutable_sequence_control()->mutable_loop_repeat_count()->set_value(101);
        generator.getLaneList().getSlot(0)->readFromMessage(lane);
        // Comes last, because creating the blocks triggers their voices on the generator as it is
        // configured at that moment.
        blocks = std::make_unique<VectorBlocks>(context, generator);
    }

    EngineContext context;
    BenchGenerator generator;
    // Declared last, so it is destroyed first: its destructor resets the blocks with the context,
    // and the blocks point to the generator.
    std::unique_ptr<VectorBlocks> blocks;
};

void runGenerator(Setup& setup)
{
    setup.blocks->run(setup.generator);
}

/** Per voice: the countdown, gate and crossfade of a timing step, with the
    step values read from the same steps. */
struct PlainVoice
{
    int timingStep = 0;
    int laneStep = 0;
    // Starts at 0, so the first block takes the step change at once and moves on to timing step 1.
    double timeLeft = 0.0;
    double length = 0.0;
    float gateLength = 0.0f;
    float gateLeft = 0.0f;
    float gateProgress = 0.0f;
    int crossfadeLength = 0;
    int crossfadeLeft = 0;
    float fadeIn = 1.0f;
    float fadeOut = 0.0f;
    float progress = 0.0f;
};

struct PlainSetup
{
    explicit PlainSetup(Setup& source) : timing(source.generator.getTimingLane()) {}
    TimingLane& timing;
    std::array<std::array<PlainVoice, 4>, numVectors> voices{};
};

void runPlainLoop(PlainSetup& setup)
{
    for (auto& vector : setup.voices)
        for (PlainVoice& voice : vector)
        {
            // The voices start alike and read the same steps, so they all change step in the same
            // block. The costly branch thus falls into one block in 20 to 35 and the others only
            // count down.
            voice.timeLeft -= 1.0;
            if (voice.timeLeft > 0.0)
            {
                if (voice.gateProgress < 1.0f)
                {
                    voice.gateLeft -= 1.0f;
                    voice.gateProgress = voice.gateLeft > 0.0f ? 1.0f - voice.gateLeft / voice.gateLength : 1.0f;
                }
                // With a length of 6 the counter runs 5, 4, 3, 2, so fadeOut falls from 5/6 to
                // 2/6. At 1 the fade is finished, five blocks after the step began. The length
                // test keeps the division away from zero.
                if (--voice.crossfadeLeft > 1 && voice.crossfadeLength > 0)
                {
                    const float r = static_cast<float>(voice.crossfadeLeft) / static_cast<float>(voice.crossfadeLength);
                    voice.fadeOut = r;
                    voice.fadeIn = 1.0f - r;
                }
                else
                {
                    voice.fadeOut = 0.0f;
                    voice.fadeIn = 1.0f;
                }
                voice.progress = static_cast<float>(1.0 - voice.timeLeft / voice.length);
                continue;
            }
            // The two indices wrap on their own, at 4 and at 8, so the lane passes through its
            // steps once for two rounds of timing steps.
            voice.timingStep = (voice.timingStep + 1) % numTimingSteps;
            voice.laneStep = (voice.laneStep + 1) % numLaneSteps;
            const TimingStep& step = *setup.timing.getStep(voice.timingStep);
            const TimingStep& next = *setup.timing.getStep((voice.timingStep + 1) % numTimingSteps);
            const double a = step.durationTime(nullptr, 0);
            const double b = next.durationTime(nullptr, 0);
            // A crossfade may not last longer than this step and the next together. With the 6 set
            // above and durations of 20 to 35 the bound doesn't apply.
            const int crossfade = std::min(step.crossfadeTime(nullptr, 0), static_cast<int>(a + b));
            voice.crossfadeLength = crossfade;
            voice.crossfadeLeft = crossfade;
            // Adds to what is left instead of replacing it, so time overrun by the last step is
            // taken off the new one. The first block goes from -1 to 24 for a duration of 25;
            // later steps end at exactly 0 and get their full length.
            voice.timeLeft += a;
            voice.length = voice.timeLeft;
            // The gate is as long as the step, so it stays open until the next change.
            voice.gateLength = static_cast<float>(voice.timeLeft);
            voice.gateLeft = voice.gateLength;
            voice.gateProgress = 0.0f;
            // The order matters: the level reached so far becomes the outgoing one before the
            // incoming one restarts at 0.
            voice.fadeOut = voice.fadeIn;
            voice.fadeIn = 0.0f;
        }
}

} // namespace

static void BM_StepGeneratorBlocks(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        runGenerator(setup);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, runGenerator);
}
BENCHMARK(BM_StepGeneratorBlocks);

// Baseline: the same step values and per-voice arithmetic in a plain loop.
static void BM_PlainTimingLoop(benchmark::State& state)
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
BENCHMARK(BM_PlainTimingLoop);

// Both in turn in one benchmark: the ratio of their medians.
static void BM_StepGeneratorOverPlainLoop(benchmark::State& state)
{
    // Setup and PlainSetup are named because they can't be deduced from the arguments. The lambda
    // hands out the voices, so the plain loop's writes count as used.
    measureOverPlainLoop<Setup, PlainSetup>(state, runGenerator, runPlainLoop,
                                            [](PlainSetup& plain) { return plain.voices.data(); });
}
BENCHMARK(BM_StepGeneratorOverPlainLoop);

// The row has to name the ratio benchmark exactly as registered above; 3 is the upper limit for
// its result.
int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"step_generator", "BM_StepGeneratorOverPlainLoop", "", "<=", 3},
                                   });
}
