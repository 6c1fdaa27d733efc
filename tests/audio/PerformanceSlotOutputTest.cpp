// The output stage of the two engine slots: the gain ramp, mixing into the
// engine outputs, the common effect LFO phases, the cut, and no allocation
// in steady blocks with both slots sounding.
#include "../support/AllocationCounter.h"
#include "../support/EngineOptions.h"
#include "../support/SlotPerformances.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace AudioTest;
using TestSupport::AllocationCounter;

namespace
{

// Drives the slots' output stage by hand: a test fills mixer channel inputs, sets up a parameter
// record, lets a stage process a block and reads the engine outputs. No driver runs, so each block
// happens exactly where a test asks for it.
class SlotOutputTest : public ::testing::Test
{
protected:
    // Without its timer the manager does nothing on its own between the steps of a test.
    SlotOutputTest() { context.get<EngineResources>().qftManager->stopTimer(); }

    MixerDsp& mixer() { return *context.get<MixerResources>().mixerDsp; }
    /** Every sample of the channel's input is value, flagged as signal. */
    void feed(int slot, int channel, float value)
    {
        // Frames and flag are set together, because a buffer counts as carrying signal only
        // through the flag.
        MixerDsp::StereoBlock& input = mixer().getChannelBuffers(slot, channel).input;
        input.frames.fill(value);
        input.hasSignal = true;
    }
    /** A record with the gain and output channels passing at unity. */
    static PerformanceAudioRateParams recordWith(float gain, int outputs)
    {
        PerformanceAudioRateParams record;
        record.gain = gain;
        record.outputCount = static_cast<int8_t>(outputs);
        // Each strip gets unity level, also those beyond the output count. The count alone decides
        // how many outputs the stage mixes.
        for (ChannelStripAudioRateParams& strip : record.outputParams)
            strip.level = 1.0f;
        return record;
    }
    // The frames are interleaved: frame 3 has its left sample at index 6 and its right one at 7.
    float left(int output, int frame) { return mixer().getEngineOutput(output).frames[static_cast<size_t>(2 * frame)]; }
    float right(int output, int frame)
    {
        return mixer().getEngineOutput(output).frames[static_cast<size_t>(2 * frame + 1)];
    }

    AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
};

TEST_F(SlotOutputTest, TheGainRampsLinearlyAcrossTheBlockOnEveryOutput)
{
    struct Case
    {
        const char* name;
        float startGain;
        float blockGain;
        // Gives the gain wanted at a frame. The ramp has already taken a step at frame 0 and
        // arrives on the last frame: from 0 to 1, frame 0 has 1/64 and frame 63 has 1.
        float (*expected)(int frame);
    };
    const Case cases[] = {
        {"0 to 1", 0.0f, 1.0f, [](int k) { return static_cast<float>(k + 1) / 64.0f; }},
        {"started at 0.5, still 0.5", 0.5f, 0.5f, [](int) { return 0.5f; }},
        // Accumulated frame by frame the ramp ends at 0.69999969, not 0.7.
        {"0.1 to 0.7", 0.1f, 0.7f, [](int k) { return 0.1f + 0.6f * static_cast<float>(k + 1) / 64.0f; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PerformanceSlotAudioState stage(&context, 0);
        PerformanceAudioRateParams record = recordWith(c.startGain, 4);
        // Starting the stage with this record makes its gain the point the first ramp begins from.
        // The block's target is written into the same record afterwards.
        stage.start(record);
        mixer().beginBlock();
        // Each channel gets its own value, 1 to 4, so an output fed from the wrong channel would
        // show up as a wrong scale.
        for (int i = 0; i < 4; ++i)
            feed(0, i, static_cast<float>(i + 1));
        record.gain = c.blockGain;
        stage.processBlock(record);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(mixer().getEngineOutput(i).hasSignal);
            // The tolerance grows with the fed value, so it stays the same relative to the signal
            // on all four outputs.
            const float scale = static_cast<float>(i + 1);
            for (int k = 0; k < MixerDsp::blockFrames; ++k)
            {
                ASSERT_NEAR(left(i, k), scale * c.expected(k), 2e-6f * scale) << "output " << i << ", frame " << k;
                ASSERT_NEAR(right(i, k), scale * c.expected(k), 2e-6f * scale) << "output " << i << ", frame " << k;
            }
        }
        // Compared exactly, because the stage must keep the record's gain and not the accumulated
        // end of the ramp. Carrying on from 0.69999969 would make each later block start slightly
        // off.
        EXPECT_EQ(stage.getGain(), c.blockGain) << "the record's value itself";
    }
}

TEST_F(SlotOutputTest, TheFirstSlotOverwritesAnOutputAndTheSecondAddsToIt)
{
    PerformanceSlotAudioState first(&context, 0);
    PerformanceSlotAudioState second(&context, 1);
    const PerformanceAudioRateParams record = recordWith(1.0f, 1);
    first.start(record);
    second.start(record);
    // Leftovers from an earlier block. beginBlock marks the output as empty, so the first slot has
    // to replace them; adding would give 9.75 instead of 0.75.
    mixer().getEngineOutput(0).frames.fill(9.0f);
    mixer().beginBlock();
    feed(0, 0, 0.25f);
    feed(1, 0, 0.5f);
    first.processBlock(record);
    second.processBlock(record);
    for (int k = 0; k < MixerDsp::blockFrames; ++k)
    {
        // 0.25 + 0.5 is exact in binary floating point, so plain equality is enough here.
        ASSERT_EQ(left(0, k), 0.75f) << "frame " << k;
        ASSERT_EQ(right(0, k), 0.75f) << "frame " << k;
    }
}

TEST_F(SlotOutputTest, WithoutOutputChannelsNothingIsWrittenButTheGainIsKept)
{
    PerformanceSlotAudioState stage(&context, 0);
    PerformanceAudioRateParams record = recordWith(0.0f, 0);
    stage.start(record);
    feed(0, 0, 1.0f);
    // The nines would show any write. With an output count of 0 they must survive, and no output
    // may be flagged as having signal, even though channel 0 was fed.
    for (int i = 0; i < MixerDsp::numEngineOutputs; ++i)
        mixer().getEngineOutput(i).frames.fill(9.0f);
    mixer().beginBlock();
    record.gain = 0.3f;
    stage.processBlock(record);
    // The gain moves on even when nothing is mixed, so outputs that appear later would ramp from
    // 0.3 and not from the old 0.
    EXPECT_EQ(stage.getGain(), 0.3f);
    for (int i = 0; i < MixerDsp::numEngineOutputs; ++i)
    {
        EXPECT_FALSE(mixer().getEngineOutput(i).hasSignal);
        EXPECT_EQ(left(i, 0), 9.0f);
        EXPECT_EQ(right(i, 63), 9.0f);
    }
}

TEST_F(SlotOutputTest, LfoPhasesAdvancePerSampleAndResetOnARisingFlag)
{
    PerformanceSlotAudioState stage(&context, 0);
    PerformanceAudioRateParams record = recordWith(1.0f, 0);
    // Both this and the phase state below are references into live objects: a change made here is
    // seen by the next processBlock, and lfo shows the result without being fetched again.
    PerformanceAudioRateParams::LfoRateState& rate = record.lfoRates[1];
    stage.start(record);
    const PerformanceSlotAudioState::LfoPhaseState& lfo = stage.getLfoPhase(1);

    // One cycle per block: the same phase after every block, also from one
    // that is not 0.
    rate.phaseIncrement = 12345;
    stage.processBlock(record);
    const int32_t phase = lfo.phase;
    // 64 samples of 12345 each make 790080, a start that is not 0 for the wrapping test that
    // follows.
    EXPECT_EQ(phase, 64 * 12345);
    // 64 steps of 1 << 26 add up to 2^32, which wraps a 32-bit phase back to where it was.
    rate.phaseIncrement = 1 << 26;
    for (int block = 0; block < 3; ++block)
    {
        stage.processBlock(record);
        EXPECT_EQ(lfo.blockStartPhase, phase);
        EXPECT_EQ(lfo.blockIncrement, 1 << 26);
        // The first sample is already one increment past the block's start, and the last one
        // equals the phase kept for the next block. The sum is done unsigned because phases wrap,
        // which signed arithmetic may not do.
        EXPECT_EQ(lfo.samplePhases[0], static_cast<int32_t>(static_cast<uint32_t>(phase) + (1u << 26)));
        EXPECT_EQ(lfo.samplePhases[63], phase);
        EXPECT_EQ(lfo.phase, phase);
    }

    struct Step
    {
        // Only a change from clear to set zeroes the phase. A flag that stays set must not do it
        // again, or the LFO would restart in each block.
        bool reset;
        bool phaseZeroed;
    };
    // Clear, rising, held, falling.
    const Step steps[] = {{false, false}, {true, true}, {true, false}, {false, false}};
    // Starting again puts the phase back to 0, so the next block ends at 64000. The four steps
    // then end at 128000, 64000, 128000 and 192000.
    stage.start(record);
    rate.phaseIncrement = 1000;
    stage.processBlock(record); // from phase 0, reset flag clear
    for (const Step& step : steps)
    {
        // Copied before the block, as lfo refers to the state that the block overwrites.
        const int32_t before = lfo.phase;
        rate.reset = step.reset;
        stage.processBlock(record);
        const int32_t from = step.phaseZeroed ? 0 : before;
        EXPECT_EQ(lfo.blockStartPhase, from) << "reset " << step.reset;
        EXPECT_EQ(lfo.samplePhases[0], from + 1000);
        EXPECT_EQ(lfo.phase, from + 64000);
    }
    EXPECT_EQ(stage.getLfoPhase(0).phase, 0) << "the other LFO has no rate";
}

TEST_F(SlotOutputTest, AResetSetWhenTheSlotStartsDoesNotResetThePhase)
{
    PerformanceSlotAudioState stage(&context, 0);
    PerformanceAudioRateParams record = recordWith(1.0f, 0);
    record.lfoRates[0] = {0.0, 1000, true};
    stage.start(record);
    stage.processBlock(record);
    stage.processBlock(record);
    // Two blocks of 64 samples at 1000 each. The flag was set when the stage started, so it counts
    // as already seen; a reset in the second block would have left 64000.
    EXPECT_EQ(stage.getLfoPhase(0).phase, 128000);
}

TEST_F(SlotOutputTest, ACutEndsTheSlotsOutputAfterItsBlockUntilItStartsAgain)
{
    TestSupport::SlotPerformances performances(context);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    Performance& performance = performances.play(std::vector<DynamicTrack*>{});
    ASSERT_EQ(performance.getSlotIndex(), 0);
    PerformanceSlotAudioState& stage = qft.getSlotAudioState(0);
    const PerformanceAudioRateParams& record = qft.getSlotRecord(0);
    EXPECT_TRUE(stage.isSounding());
    EXPECT_EQ(record.outputCount, 1) << "the main output";
    EXPECT_EQ(record.gain, 1.0f) << "a fresh performance starts at unity";
    MixerDsp::StereoBlock& main = mixer().getMainStereoBlock();
    // One engine block in its order: clear the outputs, feed, mix the slots, advance the counter,
    // finish. The record is updated in the finishing step, so what it holds afterwards applies to
    // the next block's mix.
    const auto block = [&] {
        mixer().beginBlock();
        feed(0, 0, 0.5f);
        qft.mixPerformances();
        context.incrementBlockCounter();
        qft.finishBlock();
    };
    block();
    EXPECT_TRUE(main.hasSignal);
    EXPECT_EQ(main.frames[0], 0.5f);

    // The cut takes effect over several blocks: this one still sounds at full gain and ends with
    // the request, the next fades to zero, and those after it are silent. Cutting at once would
    // click.
    performance.kill();
    block(); // the sub-rate tick at its end requests the cut
    EXPECT_EQ(main.frames[127], 0.5f);
    EXPECT_TRUE(record.cutRequested);
    EXPECT_EQ(record.gain, 0.0f);

    block(); // ramps down to the record's gain and latches the cut
    EXPECT_TRUE(main.hasSignal);
    // The ramp goes from 1 to 0, so the first frame has a gain of 63/64 and a sample of about
    // 0.492, and the last frame reaches 0.
    EXPECT_NEAR(main.frames[0], 0.5f * 63.0f / 64.0f, 1e-6f);
    EXPECT_EQ(main.frames[127], 0.0f);
    // After the fading block the stage is still active. It is the latched cut that keeps the
    // following blocks silent.
    EXPECT_TRUE(stage.isActive());
    EXPECT_TRUE(stage.isCutLatched());

    for (int i = 0; i < 3; ++i)
    {
        // Fresh leftovers for each block; the output must stay unflagged, so nobody takes them for
        // signal.
        main.frames.fill(9.0f);
        block();
        EXPECT_FALSE(main.hasSignal) << "block " << i << " after the cut";
    }

    // Requested again: given up, then installed and started in its slot.
    performances.play(performance);
    // The same performance lands in slot 0 again, so the references to the stage and the record
    // stay valid for the checks below.
    ASSERT_EQ(qft.getSlotPerformance(0), &performance);
    EXPECT_TRUE(stage.isSounding());
    // Starting clears the old request, otherwise the performance would be cut again right away.
    EXPECT_FALSE(record.cutRequested);
    block();
    EXPECT_TRUE(main.hasSignal);
    EXPECT_EQ(main.frames[127], 0.5f);
}

TEST_F(SlotOutputTest, GivingTheSlotUpStopsItsOutputStage)
{
    TestSupport::SlotPerformances performances(context);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    performances.play(std::vector<DynamicTrack*>{});
    // The second performance takes slot 1 while the first keeps slot 0 to ring out, so both stages
    // are sounding when the slots are given up.
    performances.play(std::vector<DynamicTrack*>{});
    EXPECT_TRUE(qft.getSlotAudioState(0).isSounding()) << "rings out";
    EXPECT_TRUE(qft.getSlotAudioState(1).isSounding());
    qft.releaseAll();
    EXPECT_FALSE(qft.getSlotAudioState(0).isActive());
    EXPECT_FALSE(qft.getSlotAudioState(1).isActive());
}

/** A recording track that holds its key, so its performance rings out. */
class HeldTrack : public RecordingTrack
{
public:
    using RecordingTrack::RecordingTrack;
    // A track that never reports itself as released keeps the first performance in its slot for
    // the whole run, which is what keeps both slots sounding.
    bool isReleased() const override { return false; }
};

TEST(SlotOutputRealTime, TwoSlotsOutputWithoutAllocatingInSteadyBlocks)
{
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "multi-threaded" : "single-threaded");
        AudioTestProduct product;
        EngineContext::Options options = TestSupport::clockedOptions(4);
        options.multiThreadedAudio = multiThreaded;
        EngineContext context(options);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.stopTimer();
        PhaseBoard board;
        board.numTracks = 2;
        // The tracks are declared outside the inner scope, so they outlive the performances and
        // the driver that use them.
        HeldTrack held(context, board, 1);
        RecordingTrack played(context, board, 2);
        {
            TestSupport::SlotPerformances performances(context);
            performances.play({&held});
            performances.play({&played});
            // Per slot a bus from input block 0 to the main output channel.
            MixerDsp& mixer = *context.get<MixerResources>().mixerDsp;
            // Each slot's bus passes this 0.25 at unity, so the main output must read 0.5 when
            // both slots are mixed.
            std::fill(mixer.getInputBlock(0), mixer.getInputBlock(0) + MixerDsp::blockSamples, 0.25f);
            AudioBusRegistry& registry = *context.get<AudioBusResources>().audioBusRegistry;
            for (int slot = 0; slot < 2; ++slot)
            {
                const int32_t channel = registry.allocateMixerChannel();
                MixerChannelAudioRateParams& bus = *registry.getChannelRecord(channel);
                bus.input.source = MixerSignal{MixerSignal::KindInput, 0, 0};
                bus.input.gain = 1.0f;
                bus.outputDestination = MixerSignal{MixerSignal::KindOutput, 0, 0};
                // An identity matrix: left goes to left and right to right, with nothing crossing
                // over.
                bus.outputGains = {1.0f, 0.0f, 0.0f, 1.0f};
                bus.rack.eqPosition = EffectRackParams::noEq;
                registry.appendToChannelChain(slot, channel);
            }
            OfflineAudioDriver driver(context);
            ASSERT_TRUE(driver.start());
            // Warming up comes first, then one block with the watches on, and only then is the
            // count cleared. The 10000 blocks that follow are steady ones.
            driver.runBlocks(2);
            product.watchAllocations = true;
            board.watchAllocations = true;
            driver.runBlocks(1);
            AllocationCounter::resetWatchedCount();
            driver.runBlocks(10000);
            EXPECT_EQ(AllocationCounter::getWatchedCount(), 0u);
            product.watchAllocations = false;
            board.watchAllocations = false;
            driver.stop();

            EXPECT_TRUE(qft.getSlotAudioState(0).isSounding()) << "the first one waits for its key";
            EXPECT_TRUE(qft.getSlotAudioState(1).isSounding());
            // 2 + 1 + 10000 blocks were run, and each of the two tracks mixes once per block.
            EXPECT_EQ(board.mixCalls.load(), 2 * 10003);
            EXPECT_EQ(context.get<MixerResources>().mixerDsp->getMainStereoBlock().frames[127], 0.5f)
                << "both slots at unity";
        }
    }
}

} // namespace
