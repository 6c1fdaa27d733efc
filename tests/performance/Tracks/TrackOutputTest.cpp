// A track's output path and sends written into a mixer channel record, the
// pan law, and the stored output of a track.
#include "../PerformanceTree.h"

#include "../../support/AllocationCounter.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/Mixer/PanGains.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Calypter;

namespace
{

using Gains = std::array<float, 4>;

// Compares the four entries one by one with an absolute tolerance of 1e-5. EXPECT rather than
// ASSERT lets one call report each entry that is off, with its index and the caller's label.
void expectGains(const Gains& expected, const Gains& actual, const char* what)
{
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-5f) << what << " entry " << i;
}

class TrackOutputTest : public ::testing::Test
{
protected:
    TrackOutputTest()
    {
        // With this setup a bus parameter of 1 stands for Main Out and 2 for the destination {3,
        // 0, 0}, as the tests below check.
        tree.tracks().createChildren(-1, 2, Object::ChangedInternallyDirect);
        tree.buses().createChildren(-1, 2, Object::ChangedInternallyDirect);
    }

    Track& track() { return *tree.track(0).getTrack(); }
    void set(ServerObject& parameter, int value)
    {
        parameter.setValue(ParameterValue(int32_t(value)), Object::ChangedInternallyDirect);
    }

    PerformanceTree tree;
    // One record is reused for successive writes within a test, so a gain that writeMixerChannel
    // failed to overwrite would show up as a leftover of the previous write.
    MixerChannelAudioRateParams record;
};

} // namespace

TEST(PanGains, PanPositionsAndTheMidiCurve)
{
    // A gain other than 1 shows that the pan law scales its result by the gain: full left fills
    // entries 0 and 2, full right entries 1 and 3, centre entries 0 and 3.
    const float g = 0.5f;
    expectGains({g, 0, g, 0}, computePanGains(-1.0f, g), "left");
    expectGains({g, 0, 0, g}, computePanGains(0.0f, g), "centre");
    expectGains({0, g, 0, g}, computePanGains(1.0f, g), "right");
    // A pan outside the range is clamped, so -7 gives the same gains as -1.
    expectGains({g, 0, g, 0}, computePanGains(-7.0f, g), "below -1");
    // Halfway to the right, the sine of 45 degrees, about 0.7071, applies: entries 0 and 1 both
    // become 0.5 * 0.7071, about 0.3536. The tolerance is wider than in expectGains because
    // computed sines are allowed a small error here, as in the loop below.
    const float half = std::sin(0.25f * static_cast<float>(M_PI));
    const Gains halfRight = computePanGains(0.5f, g);
    EXPECT_NEAR(g * half, halfRight[0], 1e-4f);
    EXPECT_NEAR(g * half, halfRight[1], 1e-4f);
    // The argument counts quarter turns, so 1 means 90 degrees. The samples run from -207 to 351
    // degrees and so cover negative angles and all four quadrants.
    for (float x : {-2.3f, -0.7f, 0.1f, 0.5f, 1.3f, 2.6f, 3.9f})
        EXPECT_NEAR(std::sin(x * static_cast<float>(M_PI) / 2.0f), sineOfQuarterTurns(x), 2e-4f) << x;
    EXPECT_FLOAT_EQ(0.0f, midiGainCurve(0));
    // The curve has to hit exactly one half at 64. A plain 64 / 127 would give about 0.5039 and
    // fail this check.
    EXPECT_FLOAT_EQ(0.5f, midiGainCurve(64));
    EXPECT_FLOAT_EQ(1.0f, midiGainCurve(127));
}

TEST_F(TrackOutputTest, OutputGainsFollowVolumePanAndControllers)
{
    const float g = 1.0f;
    Track::ChannelWrite in;
    track().writeMixerChannel(in, record);
    EXPECT_EQ((MixerSignal{4, 0, 0}), record.outputDestination) << "Main Out";
    expectGains({g, 0, 0, g}, record.outputGains, "0 dB centre");
    EXPECT_FLOAT_EQ(1.0f, record.level);

    set(track().getOutput().getPan(), -100);
    track().writeMixerChannel(in, record);
    expectGains({g, 0, g, 0}, record.outputGains, "pan -1");
    set(track().getOutput().getPan(), 100);
    track().writeMixerChannel(in, record);
    expectGains({0, g, 0, g}, record.outputGains, "pan +1");
    set(track().getOutput().getPan(), 0);

    // Controller 7 at 64 gives 0.25, which is the 0.5 of midiGainCurve(64) squared. The write also
    // leaves this gain in the track's output, where getOutputGain reads it back.
    in.volumeControl = true;
    in.volume = 64;
    track().writeMixerChannel(in, record);
    expectGains({0.25f, 0, 0, 0.25f}, record.outputGains, "CC7 64");
    EXPECT_FLOAT_EQ(0.25f, track().getOutput().getOutputGain());
    // Back to full volume, so that the controller pan checks below see a gain of 1 again.
    in.volume = 127;

    in.panControl = true;
    // The pan parameter is at centre here, so the move to either side comes from the controller
    // alone. Both end values, 0 and 127, must reach the full side.
    in.pan = 0;
    track().writeMixerChannel(in, record);
    expectGains({g, 0, g, 0}, record.outputGains, "CC10 0");
    in.pan = 127;
    track().writeMixerChannel(in, record);
    expectGains({0, g, 0, g}, record.outputGains, "CC10 127");

    // The level is L * L / 2^60; the flag is only ever set.
    Track::ChannelWrite fading;
    // 2^29 squared is 2^58, and divided by 2^60 that leaves 0.25. Full level therefore corresponds
    // to 2^30.
    fading.fadeLevel = 1 << 29;
    fading.flag = true;
    track().writeMixerChannel(fading, record);
    EXPECT_FLOAT_EQ(0.25f, record.level);
    EXPECT_EQ(1, record.flag);

    set(track().getOutput().getVolume(), -850);
    // A fresh ChannelWrite drops the controller values set above, so the volume parameter alone
    // decides. At -850 the gains must be zero.
    track().writeMixerChannel(Track::ChannelWrite(), record);
    expectGains({0, 0, 0, 0}, record.outputGains, "-INF");
}

TEST_F(TrackOutputTest, MutedOnlyPreFaderSendsKeepTheirGains)
{
    SendList& sends = track().getSends();
    // A request for more sends than fit is cut down, not rejected: five are asked for, four are
    // made, and the return value tells how many.
    EXPECT_EQ(4, sends.createChildren(-1, 5, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, sends.createChildren(-1, 1, Object::ChangedInternallyDirect)) << "a fifth send is refused";
    // Removes the sends at indices 2 and 3. Two remain, which leaves two slots of the record
    // without a send for the check further down.
    ASSERT_TRUE(sends.deleteChildren(2, 2, Object::ChangedInternallyDirect));
    for (int i = 0; i < 2; ++i)
    {
        set(*sends.getSend(i), 0);
        set(sends.getSend(i)->getVolume(), 0);
        set(sends.getSend(i)->getBus(), 2 + i);
    }
    set(sends.getSend(1)->getRouting(), 1);
    set(sends.getSend(1)->getPan(), -100);

    // Send 0 keeps its default routing and takes the output's centred unity gains. Send 1 was
    // routed pre-fader and panned to -100, so it shows its own left gains.
    Track::ChannelWrite in;
    track().writeMixerChannel(in, record);
    EXPECT_EQ((MixerSignal{3, 0, 0}), record.sends[0].destination);
    expectGains({1, 0, 0, 1}, record.sends[0].gains, "post-fader follows the output");
    expectGains({1, 0, 1, 0}, record.sends[1].gains, "pre-fader keeps its own");
    // Slots without a send must still be written, with a default destination and zero gains, or
    // they could go on feeding a bus after their send was deleted.
    for (int i = 2; i < 4; ++i)
    {
        EXPECT_EQ(MixerSignal(), record.sends[static_cast<size_t>(i)].destination);
        expectGains({0, 0, 0, 0}, record.sends[static_cast<size_t>(i)].gains, "cleared");
    }

    in.muted = true;
    track().writeMixerChannel(in, record);
    expectGains({0, 0, 0, 0}, record.outputGains, "muted output");
    expectGains({0, 0, 0, 0}, record.sends[0].gains, "muted post-fader");
    expectGains({1, 0, 1, 0}, record.sends[1].gains, "muted pre-fader");

    // Writing allocates nothing.
    TestSupport::AllocationCounter counter;
    // The counter is created after the sends are set up, so only the repeated writes are counted.
    // They run with one post-fader and one pre-fader send in use.
    for (int i = 0; i < 100; ++i)
        track().writeMixerChannel(in, record);
    EXPECT_EQ(0u, counter.getCount());
}

TEST_F(TrackOutputTest, StoredOutputDefaultsToMainOutAtUnityAndCentre)
{
    set(track().getOutput().getVolume(), -60);
    set(track().getOutput().getPan(), 40);
    set(track().getOutput().getBus(), 0);
    // The output was moved off its defaults first, so the values checked below can only come from
    // reading the empty message, not from a track left untouched.
    track().readCommonFromMessage(ZarvProtocolMessage::TrackCommon());
    EXPECT_EQ(1, track().getOutput().getBus().getValue().toInt());
    EXPECT_EQ(0, track().getOutput().getVolume().getStoredValue());
    EXPECT_EQ(0, track().getOutput().getPan().getStoredValue());
    EXPECT_EQ(1, track().getEnable().getStoredValue());
    EXPECT_EQ(-1, track().getMidiInputChannelParameter().getStoredValue());

    // Round trip with two sends; a send without a target stays off.
    track().getSends().createChildren(-1, 2, Object::ChangedInternallyDirect);
    set(track().getSends().getSend(0)->getBus(), 3);
    set(track().getSends().getSend(0)->getRouting(), 1);
    set(track().getOutput().getVolume(), -120);
    ZarvProtocolMessage::TrackCommon message;
    track().writeCommonToMessage(message);
    // A missing target is read differently by place: for the output it means Main Out (1), as
    // checked above, while for a send it means no bus (0).
    message.mutable_send(1)->clear_target_signal();

    // Reading into the second track proves that the values travelled through the message, since
    // nothing was set on that track before.
    Track& other = *tree.track(1).getTrack();
    other.readCommonFromMessage(message);
    EXPECT_EQ(-120, other.getOutput().getVolume().getStoredValue());
    ASSERT_EQ(2, other.getSends().getNumChildren());
    EXPECT_EQ(3, other.getSends().getSend(0)->getBus().getValue().toInt());
    EXPECT_TRUE(other.getSends().getSend(0)->isPreFader());
    EXPECT_EQ(0, other.getSends().getSend(1)->getBus().getValue().toInt());
}

TEST_F(TrackOutputTest, EngineWalksSeeTheListsWithoutAllocating)
{
    // Track 0 gets two sends and track 1 gets three. The walk below adds one for each engine entry
    // that matches the edit side, so full agreement gives 5.
    for (int t = 0; t < 2; ++t)
        tree.track(t).getTrack()->getSends().createChildren(-1, 2 + t, Object::ChangedInternallyDirect);
    TrackList& tracks = tree.tracks();
    ASSERT_EQ(2, tracks.getNumEngineSignals());

    TestSupport::AllocationCounter counter;
    int sends = 0;
    for (int t = 0; t < tracks.getNumEngineSignals(); ++t)
    {
        EXPECT_EQ(tracks.getSignal(t), tracks.getEngineSignal(t));
        const SendList& list = tracks.getEngineSignal(t)->getTrack()->getSends();
        for (int s = 0; s < list.getNumEngineSends(); ++s)
            sends += list.getEngineSend(s) == list.getSend(s) ? 1 : 0;
    }
    // The count is read before the lists are changed below, so only the walk is held to zero
    // allocations.
    EXPECT_EQ(0u, counter.getCount());
    EXPECT_EQ(5, sends);

    // Deletions and rearrangements are seen at once.
    tracks.rearrangeChildren({1, 0}, Object::ChangedInternallyDirect);
    EXPECT_EQ(tracks.getSignal(0), tracks.getEngineSignal(0));
    // After the swap, index 0 holds the former track 1, so deleting it leaves the former track 0
    // with its two sends. Deleting one of those leaves the single send expected at the end.
    ASSERT_TRUE(tracks.deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, tracks.getNumEngineSignals());
    EXPECT_EQ(tracks.getSignal(0), tracks.getEngineSignal(0));
    ASSERT_TRUE(tree.track(0).getTrack()->getSends().deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, tree.track(0).getTrack()->getSends().getNumEngineSends());
}
