// Mixer buses: the input gain's ramp and channel select, routes into signal
// buffers with their smoothed gain matrices, the tables' block life and the
// release of a bus.
#include "SubRate/Mixer/MixerDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

// One bus that plays input block 0 into bus buffer 5 at unity gain. A test adjusts params, calls
// start() once and then block() for each block; what it changes after start() is a new target for
// the running bus.
struct BusFixture
{
    BusFixture()
    {
        // With a constant input of 1, each output sample equals the product of the gains on its
        // way.
        std::fill(mixer->getInputBlock(0), mixer->getInputBlock(0) + MixerDsp::blockSamples, 1.0f);
        params.input.source = MixerSignal{MixerSignal::KindInput, 0, 0};
        params.input.gain = 1.0f;
        params.rack.eqPosition = EffectRackParams::noEq;
        params.outputDestination = MixerSignal{MixerSignal::KindTrack, 5, 0};
        // The gain matrix of the route: the ones on the diagonal keep left on left and right on
        // right, and the zeros prevent any crossing.
        params.outputGains = {1.0f, 0.0f, 0.0f, 1.0f};
        params.level = 1.0f;
        bus.index = 3;
    }
    void start() { MixerDsp::initBus(bus, params); }
    void block()
    {
        // Must come before processBus: it makes the current table the previous one and starts an
        // empty one. Without it the routes of two blocks would add up in the same buffer.
        mixer->beginBlock();
        mixer->processBus(bus, params, 0);
    }
    // Looks up the current table on each call, because a reference kept across beginBlock would no
    // longer name the current block's buffer.
    SignalBuffer& busBuffer(int index) { return mixer->getCurrentTable().buses[static_cast<size_t>(index)]; }
    // Frames are interleaved: frame 63 has its left sample at 126 and its right one at 127.
    float left(int index, int frame) { return busBuffer(index).frames[static_cast<size_t>(2 * frame)]; }
    float right(int index, int frame) { return busBuffer(index).frames[static_cast<size_t>(2 * frame + 1)]; }

    std::unique_ptr<MixerDsp> mixer = std::make_unique<MixerDsp>();
    MixerChannelAudioRateParams params;
    BusDspRecord bus;
};

} // namespace

TEST(MixerBus, TheInputGainRampsOverOneBlock)
{
    BusFixture f;
    f.params.input.gain = 0.0f;
    f.start();
    f.params.input.gain = 1.0f;
    f.block();
    ASSERT_TRUE(f.busBuffer(5).hasSignal);
    // The ramp has already taken a step at frame 0: 1/64 there, 32/64 at frame 31, and the full
    // target at frame 63.
    for (int k = 0; k < MixerDsp::blockFrames; ++k)
        ASSERT_FLOAT_EQ(f.left(5, k), static_cast<float>(k + 1) / 64.0f) << "frame " << k;
    EXPECT_EQ(f.left(5, 63), 1.0f);
    EXPECT_EQ(f.bus.inputGain, 1.0f);
    EXPECT_FLOAT_EQ(f.bus.peaks[0], 1.0f);
}

TEST(MixerBus, ChannelSelectTakesOneSideOnBothChannels)
{
    BusFixture f;
    float* input = f.mixer->getInputBlock(1);
    for (int k = 0; k < MixerDsp::blockFrames; ++k)
    {
        input[2 * k] = 0.25f;
        input[2 * k + 1] = 0.75f;
    }
    f.params.input.source.index = 1;
    f.start();
    // Zero comes last, so it also shows that stereo returns after a one-sided select.
    for (uint8_t select : {uint8_t(1), uint8_t(2), uint8_t(0)})
    {
        f.params.input.channelSelect = select;
        f.block();
        // Select 1 gives 0.25 on both sides, select 2 gives 0.75 on both, and 0 keeps 0.25 left
        // and 0.75 right.
        const float expectedLeft = select == 2 ? 0.75f : 0.25f;
        const float expectedRight = select == 1 ? 0.25f : 0.75f;
        EXPECT_EQ(f.left(5, 10), expectedLeft) << int(select);
        EXPECT_EQ(f.right(5, 10), expectedRight) << int(select);
    }
}

TEST(MixerBus, TwoRoutesIntoOneBufferAddAndTheNextBlockStartsEmpty)
{
    BusFixture f;
    f.params.sends[0].destination = MixerSignal{MixerSignal::KindTrack, 5, 0};
    // Added to the main route's 1.0 this gives 1.5. It is set before start(), so the sum is there
    // from frame 0.
    f.params.sends[0].gains = {0.5f, 0.0f, 0.0f, 0.5f};
    f.start();
    f.block();
    EXPECT_FLOAT_EQ(f.left(5, 0), 1.5f);
    EXPECT_FLOAT_EQ(f.right(5, 63), 1.5f);

    f.mixer->beginBlock();
    EXPECT_FALSE(f.busBuffer(5).hasSignal) << "a new block starts without signal";
    EXPECT_TRUE(f.mixer->getPreviousTable().buses[5].hasSignal) << "last block's is the previous table's";
}

TEST(MixerBus, ARouteSwitchedToNoneAndBackRestartsItsGainsAtZero)
{
    BusFixture f;
    f.start();
    f.block();
    EXPECT_EQ(f.left(5, 63), 1.0f) << "started at its targets";

    f.params.outputDestination = MixerSignal{};
    f.block();
    EXPECT_EQ(f.bus.mainRoute, (BusDspRecord::RouteGains{})) << "a route to none resets its gains";
    EXPECT_FALSE(f.busBuffer(5).hasSignal);

    f.params.outputDestination = MixerSignal{MixerSignal::KindTrack, 5, 0};
    f.block();
    // Each frame closes 1/256 of the distance left to the target, so frame k has the gain 1 -
    // (255/256)^(k + 1).
    EXPECT_NEAR(f.left(5, 0), 1.0f / 256.0f, 1e-7f);
    EXPECT_NEAR(f.left(5, 63), 0.2215804f, 1e-6f) << "1 - (255/256)^64 at the end of the block";
    EXPECT_EQ(f.right(5, 63), f.left(5, 63));
}

TEST(MixerBus, AReleasedBusPlaysOneMoreBlock)
{
    BusFixture f;
    f.start();
    f.params.release = true;
    f.block();
    EXPECT_TRUE(f.busBuffer(5).hasSignal);
    EXPECT_TRUE(f.bus.finished);
    f.block();
    EXPECT_FALSE(f.busBuffer(5).hasSignal) << "silent from the next block on";
}

TEST(MixerBus, PendingContributionsAreFoldedIntoTheBusBuffers)
{
    BusFixture f;
    // Two pending buffers for bus 2 get 1.0 each, so the folded buffer holds 2.0.
    f.mixer->getPendingBuffer(0, 2).accumulate(f.mixer->getInputBlock(0));
    f.mixer->getPendingBuffer(2, 2).accumulate(f.mixer->getInputBlock(0));
    f.mixer->beginBlock();
    EXPECT_TRUE(f.busBuffer(2).hasSignal);
    EXPECT_EQ(f.left(2, 7), 2.0f);
    EXPECT_FALSE(f.mixer->getPendingBuffer(0, 2).hasSignal);

    // A bus without a source takes its own bus buffer as it is.
    f.params.input.source = MixerSignal{};
    f.bus.index = 2;
    f.start();
    // Called directly, not through block(), whose beginBlock would replace the table that holds
    // the folded signal.
    f.mixer->processBus(f.bus, f.params, 0);
    EXPECT_EQ(f.left(5, 7), 2.0f);
}
