// The channel strip: its start from the parameters, the smoothed level, the
// silent input and the peak pair of its output.
#include "SubRate/Mixer/ChannelStrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

/** A strip with its buffers; the input holds signal of the given value. */
struct Strip
{
    // The default member initialisers run before this body, so the buffers already exist here. The
    // state starts from the given level; a test that changes params.level afterwards moves only
    // the target.
    explicit Strip(float level, float input = 1.0f)
    {
        params.level = level;
        initChannelStrip(state, params);
        buffers->input.frames.fill(input);
        buffers->input.hasSignal = true;
    }

    // Frames are interleaved, left before right: frame 3 has its left sample at index 6 and its
    // right one at index 7.
    float left(int frame) const { return buffers->output[static_cast<size_t>(2 * frame)]; }
    float right(int frame) const { return buffers->output[static_cast<size_t>(2 * frame + 1)]; }

    ChannelStripAudioRateParams params;
    ChannelStripState state;
    std::unique_ptr<MixerDsp::ChannelBuffers> buffers = std::make_unique<MixerDsp::ChannelBuffers>();
};

TEST(ChannelStrip, TheLevelMovesAPartOfTheStepPerFrame)
{
    Strip strip(0.0f);
    EXPECT_EQ(strip.state.level, 0.0) << "a new strip starts at its target";
    // The target jumps after the start, so the state still stands at 0 and the block has to glide.
    strip.params.level = 1.0f;
    processChannelStrip(strip.state, nullptr, nullptr, strip.params, *strip.buffers);

    // A frame closes 1/256 of the distance still left, so after n frames (255/256)^n of it
    // remains. After 64 frames that is about 0.7784196, which puts the level at 0.2215804.
    const double endOfBlock = 1.0 - std::pow(255.0 / 256.0, 64);
    EXPECT_NEAR(endOfBlock, 0.2215804, 1e-7);
    EXPECT_NEAR(strip.state.level, endOfBlock, 1e-12);
    // The step comes before the sample is written, so frame 0 already carries 1/256 and frame k
    // carries k + 1 steps. With an input of 1 the output is the level itself.
    for (int k : {0, 1, 31, 63})
    {
        const float expected = static_cast<float>(1.0 - std::pow(255.0 / 256.0, k + 1));
        EXPECT_FLOAT_EQ(strip.left(k), expected) << "frame " << k;
        EXPECT_FLOAT_EQ(strip.right(k), expected) << "frame " << k;
    }

    // The next block goes on from where the first ended.
    processChannelStrip(strip.state, nullptr, nullptr, strip.params, *strip.buffers);
    EXPECT_NEAR(strip.state.level, 1.0 - std::pow(255.0 / 256.0, 128), 1e-12);
}

TEST(ChannelStrip, AnInputWithoutSignalIsSilenceNotItsStaleContents)
{
    Strip strip(1.0f, 0.75f);
    // The input still holds 0.75 and the output 0.5, so neither reading the stale frames nor
    // leaving the output unwritten would pass as silence.
    strip.buffers->input.hasSignal = false;
    strip.buffers->output.fill(0.5f);
    processChannelStrip(strip.state, nullptr, nullptr, strip.params, *strip.buffers);
    for (int k = 0; k < MixerDsp::blockFrames; ++k)
        ASSERT_EQ(strip.left(k), 0.0f) << "frame " << k;
    EXPECT_EQ(strip.state.peakLeft, 0.0f);
    EXPECT_EQ(strip.state.peakRight, 0.0f);
}

TEST(ChannelStrip, ThePeakPairComesFromTheOutputBlock)
{
    // Left from -0.5 to 0.25, right from -0.1 to 0.3, the extremes in
    // different frames of the four-sample steps.
    Strip strip(1.0f);
    float* input = strip.buffers->input.frames.data();
    // The left ramp has its largest magnitude at its negative end, so its peak is 0.5 and not
    // 0.25. On the right, 37 is odd, so k * 37 modulo 64 visits each value from 0 to 63 once: 0.3
    // falls in frame 0 and -0.1 in frame 19.
    for (int k = 0; k < MixerDsp::blockFrames; ++k)
    {
        input[2 * k] = -0.5f + 0.75f * static_cast<float>(k) / 63.0f;
        input[2 * k + 1] = 0.3f - 0.4f * static_cast<float>((k * 37) % 64) / 63.0f;
    }
    processChannelStrip(strip.state, nullptr, nullptr, strip.params, *strip.buffers);
    EXPECT_EQ(strip.state.peakLeft, 0.5f);
    EXPECT_EQ(strip.state.peakRight, 0.3f);

    // Peaks in the last two frames, in the second half of a step.
    strip.buffers->input.frames.fill(0.1f);
    // The left peak has to fall from 0.5 to 0.25, so a block's pair replaces the previous one and
    // is not held as a maximum.
    input[2 * 62] = 0.25f;
    input[2 * 63 + 1] = -0.9f;
    processChannelStrip(strip.state, nullptr, nullptr, strip.params, *strip.buffers);
    EXPECT_EQ(strip.state.peakLeft, 0.25f);
    EXPECT_EQ(strip.state.peakRight, 0.9f);
}

TEST(ChannelStrip, StartingSetsUpTheEqOnlyWhenItIsEnabled)
{
    for (bool enabled : {false, true})
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        ChannelStripState state;
        // The state is filled with values that a start would not produce, so a field left alone
        // can be told from one that was set. With the equaliser disabled its trim and history keep
        // them, while the fade and the level are set in both cases.
        state.preFader.eq.trimState = 7.0;
        state.preFader.eq.lowHistory[1] = 2.0f;
        state.preFader.eq.enableFade = 0.5f;
        state.level = 0.9;
        ChannelStripAudioRateParams params;
        params.preFader.eqParams.enabled = enabled ? 1 : 0;
        params.preFader.eqParams.trimGain = 0.25f;
        params.level = 0.5f;
        initChannelStrip(state, params);
        EXPECT_EQ(state.preFader.eq.enableFade, enabled ? 1.0f : 0.0f);
        EXPECT_EQ(state.preFader.eq.trimState, enabled ? 0.25 : 7.0);
        EXPECT_EQ(state.preFader.eq.lowHistory[1], enabled ? 0.0f : 2.0f);
        EXPECT_EQ(state.level, 0.5);
    }
}

} // namespace
