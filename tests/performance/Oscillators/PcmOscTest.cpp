// The PCM oscillator: its stored form, lane starts over a test bank,
// increments against a double-precision reference, start-cache references
// through the edit queue, and allocation-free voice work.
#include "PcmOscHarness.h"

#include "../../support/AllocationCounter.h"
#include "../../support/EditThreadHold.h"
#include "../../support/WaitFor.h"

#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleResources.h"
#include "Utility/SampleScrambleMask.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;
using VoiceTest::PcmOscHarness;

namespace
{

/** 2^(x / 786432) x 2^26, capped as the oscillator caps it. */
double referenceIncrement(int64_t x)
{
    // x counts semitones in 1/65536 steps, so an octave is 12 * 65536 = 786432 and x = 0 gives
    // 2^26, the increment of a sample at its own pitch. Four octaves up would give 2^30 =
    // 1073741824; the cap lies 4 below that.
    return std::min(std::exp2(static_cast<double>(x) / 786432.0) * 67108864.0, 1073741820.0);
}

size_t at(int lane)
{
    return static_cast<size_t>(lane);
}

} // namespace

TEST(PcmOscIncrementTest, TheTableFollowsTheReference)
{
    double worst = 0.0;
    for (int key = 0; key < 128; ++key)
        for (int rootKey = 0; rootKey < 128; ++rootKey)
            for (int detune : {-100, 0, 100})
            {
                // The detune is in cents and 100 of them make one semitone of 65536. Key 69, root
                // 60, detune -100 gives 9 * 65536 - 65536 = 524288, eight semitones up. With these
                // three detunes the division leaves no remainder.
                const int64_t x = static_cast<int64_t>(key - rootKey) * 65536 + detune * 65536 / 100;
                const double reference = referenceIncrement(x);
                const double error = std::abs(PcmOsc::computeIncrement(static_cast<int32_t>(x)) - reference);
                // The relative part rules at high increments: at 2^26 it allows about 134. The
                // fixed 8 rules at the low end, where 128 semitones down leaves an increment near
                // 41285 and the relative part is below 0.1.
                ASSERT_LE(error, reference * 2e-6 + 8.0) << "key " << key << " root " << rootKey << " detune " << detune;
                worst = std::max(worst, error / reference);
            }
    // These points must hit exactly, without the tolerance above: unity, one octave, and the cap,
    // which is reached from 48 semitones on.
    EXPECT_EQ(PcmOsc::computeIncrement(0), 67108864);
    EXPECT_EQ(PcmOsc::computeIncrement(12 * 65536), 134217728);
    EXPECT_EQ(PcmOsc::computeIncrement(48 * 65536), 1073741820);
    EXPECT_EQ(PcmOsc::computeIncrement(127 * 65536), 1073741820);
}

TEST(PcmOscTest, StoredFormAndChildren)
{
    PcmOsc osc;
    ASSERT_EQ(osc.getNumChildren(), 3);
    EXPECT_EQ(osc.getChild(0)->getName(), "MultiSample Set");
    EXPECT_EQ(osc.getChild(1)->getName(), "Frequency Offset");
    EXPECT_EQ(osc.getChild(2)->getName(), "Use Alternate Offset");
    EXPECT_EQ(osc.getStorageTypeName(), "ZarvProtocolMessage.PcmOsc");

    PcmOsc::Message message;
    // The message carries Hz and the parameter stores whole tenths, so 2.5 becomes 25 and has to
    // come back as 2.5.
    message.mutable_frequency_offset_hz()->set_value(2.5f);
    message.mutable_use_alternate_offset()->set_value(true);
    message.mutable_multi_sample_set()->set_name("Set");
    message.mutable_multi_sample_set()->add_velocity_zone();
    // This field exists in the message, but the plain oscillator has no child for it: it is
    // skipped on reading and stays absent on writing.
    message.mutable_alternate_multi_sample_set()->set_name("Ignored");
    ASSERT_TRUE(osc.readFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(osc.getFrequencyOffsetParameter().getStoredValue(), 25) << "tenths of Hz";
    EXPECT_TRUE(osc.getUseAlternateOffsetParameter().isOn());
    EXPECT_EQ(osc.getMultiSampleSet().getLayers().getNumChildren(), 1);

    PcmOsc::Message written;
    osc.writeToMessage(written);
    EXPECT_FLOAT_EQ(written.frequency_offset_hz().value(), 2.5f);
    EXPECT_TRUE(written.use_alternate_offset().value());
    EXPECT_EQ(written.multi_sample_set().name(), "Set");
    EXPECT_FALSE(written.has_alternate_multi_sample_set());
}

TEST(PcmOscStartTest, KeyZonesAndStreams)
{
    PcmOscHarness h;
    ASSERT_NE(h.bank, nullptr);
    const MultiSampleBase& whole = *h.bank->getMultiSample(VoiceTest::wholeZone);
    // Key 0 is the lowest key of the zone and must be found; a key below the range gives null
    // instead of the nearest zone.
    EXPECT_EQ(whole.findKeyZone(0), whole.getKeyZone(0));
    EXPECT_EQ(whole.findKeyZone(-1), nullptr);

    ASSERT_TRUE(h.start(0, 0)) << "key 0 plays the one zone of 0..127";
    EXPECT_NE(h.render.dataPointer[0], nullptr);
    EXPECT_EQ(h.render.stream[0], nullptr) << "the whole sample lies in its cached start";
    // The end is the last playable frame counted from the start frame, so 64 frames from frame 0
    // end at 63.
    EXPECT_EQ(h.render.end[0], 63);
    EXPECT_EQ(h.render.oneShot[0], 1);
    EXPECT_EQ(h.render.framesAvailable[0], 64);

    // The multisample changes while lane 0 is still sounding; a lane takes its sample at its
    // start, so later starts can use another one.
    h.useMultiSample(VoiceTest::gapped);
    EXPECT_EQ(h.bank->getMultiSample(VoiceTest::gapped)->findKeyZone(60), nullptr);
    EXPECT_FALSE(h.start(1, 60)) << "a key in the gap";
    // A refused start must leave the lane without data, since the render block is what the
    // renderer reads.
    EXPECT_EQ(h.render.dataPointer[1], nullptr);
    // Keys 61 and 59 are the edges of the two zones around the gap, so both zone limits are
    // inclusive.
    EXPECT_TRUE(h.start(1, 61));
    EXPECT_TRUE(h.start(2, 59));

    h.useMultiSample(VoiceTest::longer);
    // Lane 2 still runs from the start above, so this also covers a start over a sounding lane
    // with no stopVoice between. The sample has 65 frames and 64 of them cached: the available
    // count covers the cached ones and the stream has to bring the last.
    ASSERT_TRUE(h.start(2, 69));
    EXPECT_NE(h.render.stream[2], nullptr) << "one frame beyond the cached start streams";
    EXPECT_EQ(h.render.framesAvailable[2], 64);

    h.useMultiSample(VoiceTest::reversed);
    // The zone already reports the reverse sample and turns every such velocity down; the start
    // itself is tried as well, because the harness calls it directly and bypasses that question.
    EXPECT_TRUE(h.zone().hasReverseSample());
    EXPECT_FALSE(h.zone().acceptsVelocity(100));
    EXPECT_FALSE(h.start(3, 69)) << "a reverse sample never starts";
    EXPECT_EQ(h.render.dataPointer[3], nullptr);
    EXPECT_EQ(h.state.dataSource[3], nullptr);
}

TEST(PcmOscStartTest, OneShotLanesLiveThroughTheirStartBlock)
{
    PcmOscHarness h;
    ASSERT_TRUE(h.start(0, 69));
    // Positions are given per lane, and lane 0 stands at 1000, far past its end at 63.
    const PcmOsc::PlayPositions ended{1000, 0, 0, 0};
    EXPECT_TRUE(h.osc->serviceVoice(h.voice(0), h.state, h.render, ended)) << "alive in its start block";
    EXPECT_TRUE(PcmOsc::isVoiceFinished(h.render, ended, 0));
    // A one-shot lane past its end survives as long as the block counter still has the value it
    // had at the start. Stepping the counter is what lets the same position end the lane.
    h.context.incrementBlockCounter();
    EXPECT_FALSE(h.osc->serviceVoice(h.voice(0), h.state, h.render, ended));
    const PcmOsc::PlayPositions early{10, 0, 0, 0};
    // A false answer only reports the end and does not tear the lane down: with position 10 the
    // same lane counts as alive again.
    EXPECT_TRUE(h.osc->serviceVoice(h.voice(0), h.state, h.render, early));
    // The mask asks for all four lanes and the result has one bit for each living lane. Only lane
    // 0 was started, so the answer is 0 or 1, even though 0xF was asked for.
    EXPECT_EQ(h.osc->serviceVoices(*h.vector, h.state, h.render, ended, 0xF), 0u);
    EXPECT_EQ(h.osc->serviceVoices(*h.vector, h.state, h.render, early, 0xF), 1u);
}

TEST(PcmOscStartTest, StartPointsFollowTheOffsets)
{
    PcmOscHarness h;
    // Offset 7 selects the start point that the harness placed at frame 32 of sample 0. The end is
    // relative to it, so 63 becomes 63 - 32 = 31.
    h.zone().getStartOffsetParameter().setValue(ParameterValue(int32_t(7)), Object::ChangedInternallyDirect);
    ASSERT_EQ(h.zone().getStartOffset(), 7);
    ASSERT_TRUE(h.start(0, 69));
    EXPECT_EQ(h.state.startFrame[0], 32);
    EXPECT_EQ(h.render.end[0], 31);

    // "Use Alternate Offset" with alternate offset 0: the normal start.
    h.osc->getUseAlternateOffsetParameter().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    // With the switch on, the zone's alternate offset replaces the normal one entirely: it is
    // still 0, so the lane starts at frame 0 although the normal offset is 7.
    ASSERT_TRUE(h.start(1, 69));
    EXPECT_EQ(h.state.startFrame[1], 0);
    EXPECT_EQ(h.render.end[1], 63);
    h.zone().getAlternateStartOffsetParameter().setValue(ParameterValue(int32_t(8)), Object::ChangedInternallyDirect);
    ASSERT_TRUE(h.start(2, 69));
    EXPECT_EQ(h.state.startFrame[2], 48);

    // Overrides choose the offset and add their pitch.
    PcmOscInitOverrides overrides;
    // The override names its multisample directly. Its offset 7 wins over the alternate offset 8
    // that is still switched on, so the start is at 32 and not 48. The 12 semitones of transpose
    // double the increment of the root key.
    overrides.multiSample = h.bank->getMultiSample(VoiceTest::wholeZone);
    overrides.startOffset = 7;
    overrides.transpose = 12.0f;
    ASSERT_TRUE(h.osc->restartVoiceWithOverrides(h.voice(2), h.state, h.render, 69.0f, overrides));
    EXPECT_EQ(h.state.startFrame[2], 32);
    EXPECT_EQ(h.render.increment[2], 134217728);
    // Reverse is refused here too, and the lane that was sounding loses its data pointer.
    overrides.reverse = true;
    EXPECT_FALSE(h.osc->restartVoiceWithOverrides(h.voice(2), h.state, h.render, 69.0f, overrides));
    EXPECT_EQ(h.render.dataPointer[2], nullptr);
}

TEST(PcmOscStartTest, StereoChannelsGainsAndDecoderStates)
{
    PcmOscHarness h;
    h.useMultiSample(VoiceTest::stereo);
    ASSERT_TRUE(h.zone().getChannelSelectParameter().isEnabled()) << "a stereo sample without a channel of its own";
    ASSERT_TRUE(h.start(0, 69));
    EXPECT_EQ(h.render.encoded[0], 1);
    EXPECT_EQ(h.render.scrambleMask[0], 0) << "encoded data is not scrambled";
    EXPECT_EQ(h.render.bothChannels[0], 1);
    EXPECT_EQ(h.state.rightChannelActive[0], 1);
    EXPECT_EQ(h.render.channelSelect[0], 0);
    // Each side multiplies its key-zone level by its channel gain: +10 % and 0.5 give 0.55 on the
    // left, -20 % and 0.25 give 0.2 on the right.
    EXPECT_FLOAT_EQ(h.render.gainLeft[0], 1.1f * 0.5f);
    EXPECT_FLOAT_EQ(h.render.gainRight[0], 0.8f * 0.25f);
    // Each channel takes four values in a row: its pair from the channel info, then the upper 16
    // bits of its two start states. The left channel has 3, 4 and then 7 and 9 from 7 << 16 and 9
    // << 16; the right one follows with 5, 6, 11, 13.
    const std::array<int16_t, 8> states{3, 4, 7, 9, 5, 6, 11, 13};
    EXPECT_EQ(h.render.decoderStates[0], states);

    // The right channel alone: right = left, both with channel 1's scale.
    h.zone().getChannelSelectParameter().setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
    ASSERT_TRUE(h.start(1, 69));
    EXPECT_EQ(h.render.bothChannels[1], 0);
    EXPECT_EQ(h.render.channelSelect[1], 2);
    // The zone's first level stays in use even though the right channel plays: 1.1 * 0.25 = 0.275,
    // not 0.8 * 0.25.
    EXPECT_FLOAT_EQ(h.render.gainLeft[1], 1.1f * 0.25f);
    EXPECT_FLOAT_EQ(h.render.gainRight[1], 1.1f * 0.25f);
    // The level is applied to the running lane without a restart, and it scales the zone and
    // channel gains instead of replacing them: 0.5 * 0.275 = 0.1375.
    EXPECT_TRUE(h.osc->updateVoiceLevel(h.voice(1), h.state, h.render, 69.0f,
                                        h.bank->getMultiSample(VoiceTest::stereo), 0.5f));
    EXPECT_FLOAT_EQ(h.render.gainLeft[1], 0.5f * 1.1f * 0.25f);
    EXPECT_FLOAT_EQ(h.render.gainRight[1], 0.5f * 1.1f * 0.25f);
}

TEST(PcmOscStartTest, UnencodedDataOfScrambledBanksGetsTheMask)
{
    // The mask is set outside the harness and outlives it. It is set before the banks are built,
    // and the inner scope ends before it goes back to 0, so it does not change under a live
    // harness and the tests that follow find it cleared.
    setSampleScrambleMask(0x5A3C);
    {
        PcmOscHarness h;
        ASSERT_NE(h.userBank, nullptr);
        ASSERT_TRUE(h.start(0, 69));
        EXPECT_EQ(h.render.scrambleMask[0], 0x5A3C) << "bank id 0";
        EXPECT_EQ(h.render.encoded[0], 0);
        // The user bank is built from the same description, so the bank id is what makes the
        // difference in the mask.
        h.useMultiSample(VoiceTest::wholeZone, true);
        ASSERT_TRUE(h.start(1, 69));
        EXPECT_EQ(h.render.scrambleMask[1], 0) << "bank id 2";
    }
    setSampleScrambleMask(0);
}

TEST(PcmOscStartTest, IncrementsFollowKeysRootsAndOffsets)
{
    PcmOscHarness h;
    ASSERT_TRUE(h.start(0, 69));
    EXPECT_EQ(h.render.increment[0], 67108864);
    EXPECT_EQ(h.render.startIncrement[0], 67108864);
    ASSERT_TRUE(h.start(1, 81));
    EXPECT_EQ(h.render.increment[1], 134217728);
    // Key 127 lies 58 semitones above the root, a factor of about 28.5, while the cap stands just
    // below a factor of 16.
    ASSERT_TRUE(h.start(2, 127));
    EXPECT_EQ(h.render.increment[2], 1073741820) << "capped";

    // A moving pitch moves the increment.
    h.pitch[0] = 81.0f;
    // This entry stays at 0.5 for both updates below, yet the second one reports no movement: the
    // lane compares its pitch block with what it saw last. The moving flag is -1, all bits set,
    // rather than 1.
    h.pitch[4] = 0.5f;
    h.osc->updatePitchIncrement(h.voice(0), h.state, h.render, false);
    EXPECT_EQ(h.render.increment[0], 134217728);
    EXPECT_EQ(h.render.pitchMoving[0], -1);
    h.osc->updatePitchIncrement(h.voice(0), h.state, h.render, false);
    EXPECT_EQ(h.render.pitchMoving[0], 0) << "unchanged pitch";

    // +10.0 Hz at A4.
    h.osc->getFrequencyOffsetParameter().setValue(ParameterValue(int32_t(100)), Object::ChangedInternallyDirect);
    // The offset is relative to 440 Hz at this key: 10 / 440 of 67108864 is 1525201.45, hence the
    // tolerance of 1. The stored value 100 means tenths of Hz.
    ASSERT_TRUE(h.start(3, 69));
    EXPECT_NEAR(h.render.increment[3], 67108864 + 1525201, 1);
    EXPECT_EQ(h.state.increment[3], 67108864) << "the stored increment has no offset";

    // Fixed pitch: one increment at every key.
    h.osc->getFrequencyOffsetParameter().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    // The frequency offset has to be back at 0 before this, or the expected 67108864 below would
    // not hold.
    h.useMultiSample(VoiceTest::fixedPitch);
    int32_t first = 0;
    for (int32_t key : {20, 60, 69, 100})
    {
        // The harness passes the key as the pitch too, so both the note and the pitch change from
        // round to round while the increment must not.
        ASSERT_TRUE(h.start(0, key));
        if (first == 0)
            first = h.render.increment[0];
        EXPECT_EQ(h.render.increment[0], first) << key;
    }
    EXPECT_EQ(first, 67108864) << "the root key's own pitch";
}

TEST(PcmOscStartTest, ServingTheLanesTogetherGivesTheLaneByLaneIncrements)
{
    PcmOscHarness h;
    for (int lane = 0; lane < 4; ++lane)
    {
        // Lane 2 plays at fixed pitch between lanes that follow theirs, so the four-lane path has
        // to treat its lanes differently within one call.
        h.useMultiSample(lane == 2 ? VoiceTest::fixedPitch : VoiceTest::looped);
        ASSERT_TRUE(h.start(lane, 40 + 11 * lane));
    }
    // Lane 3 was started but is no longer active. Masks with its bit set must still pass it over,
    // in both ways of serving.
    h.vector->setLaneActive(3, false);
    // This takes the lanes out of their start block, so that the service calls below treat them as
    // running.
    h.context.incrementBlockCounter();
    struct Step
    {
        // All eight floats of the pitch block are replaced at each step. The offset is in tenths
        // of Hz: 55 is 5.5 Hz, -100 is -10 Hz.
        std::array<float, 8> pitch;
        uint32_t laneMask;
        int32_t frequencyOffset;
    };
    // The steps build on each other, so their order matters. The second repeats the first to show
    // an unchanged pitch; the fourth repeats the third with all lanes, so lane 1 first sees its
    // pitch of 20 there; the last changes the frequency offset alone.
    const Step steps[] = {
        {{40.5f, 51.0f, 62.25f, 73.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0xF, 0},
        {{40.5f, 51.0f, 62.25f, 73.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0xF, 0},   // unchanged
        {{41.0f, 20.0f, 100.0f, 30.0f, 0.5f, -0.25f, 2.0f, 1.0f}, 0x5, 0}, // moving, lanes 0 and 2 served
        {{41.0f, 20.0f, 100.0f, 30.0f, 0.5f, -0.25f, 2.0f, 1.0f}, 0xF, 0},
        {{-300.0f, 400.0f, 69.0f, 69.0f, 0.001f, 0.0f, 0.0f, 0.0f}, 0xF, 0}, // beyond the table
        {{55.5f, 66.5f, 77.5f, 88.5f, 0.0f, 0.0f, 0.0f, 0.0f}, 0xF, 55},
        {{55.5f, 66.5f, 77.5f, 88.5f, 0.0f, 0.0f, 0.0f, 0.0f}, 0xF, -100},
    };
    const PcmOsc::PlayPositions positions{};
    int movingLanes = 0;
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const Step& step = steps[i];
        // The state holds a pointer to this array, set by the harness, so the values are assigned
        // in place and the array itself stays where it is.
        h.pitch = step.pitch;
        h.osc->getFrequencyOffsetParameter().setValue(ParameterValue(step.frequencyOffset),
                                                      Object::ChangedInternallyDirect);
        // The same lanes served four at once and lane by lane.
        const PcmOsc::State stateBefore = h.state;
        // Both ways must begin from the same state and render block; these copies are put back
        // before the second pass, and the second pass's results carry over into the next step.
        const PcmOsc::RenderParams renderBefore = h.render;
        h.osc->serviceVoices(*h.vector, h.state, h.render, positions, step.laneMask);
        const PcmOsc::State together = h.state;
        const PcmOsc::RenderParams renderedTogether = h.render;
        h.state = stateBefore;
        h.render = renderBefore;
        // serviceVoice takes one voice and no mask, so the loop itself has to apply the mask and
        // the active flag that serviceVoices handles for its caller.
        for (int lane = 0; lane < 4; ++lane)
            if ((step.laneMask & (1u << lane)) != 0 && h.vector->isLaneActive(lane))
                h.osc->serviceVoice(h.voice(lane), h.state, h.render, positions);
        for (int lane = 0; lane < 4; ++lane)
        {
            SCOPED_TRACE(testing::Message() << "step " << i << " lane " << lane);
            // The comparison is exact: the two ways must agree to the last unit, because a
            // tolerance would hide a jump in pitch when a lane changes from one way to the other.
            EXPECT_EQ(renderedTogether.increment[at(lane)], h.render.increment[at(lane)]);
            EXPECT_EQ(renderedTogether.pitchMoving[at(lane)], h.render.pitchMoving[at(lane)]);
            EXPECT_EQ(together.increment[at(lane)], h.state.increment[at(lane)]);
            EXPECT_EQ(together.pitchSeen[at(lane)], h.state.pitchSeen[at(lane)]);
            movingLanes += h.render.pitchMoving[at(lane)] != 0 ? 1 : 0;
        }
    }
    // Without a moving lane somewhere, the equal results above would prove little.
    EXPECT_GT(movingLanes, 0) << "the steps include a moving pitch";
}

TEST(PcmOscStartTest, LanesHoldAndGiveBackStartCacheReferences)
{
    PcmOscHarness h;
    // A lane only queues its reference; the count on the sample changes when the edit thread takes
    // the job. That is why this thread must exist and why the counts below are waited for.
    ASSERT_TRUE(h.context.hasEditTransactionThread());
    const SampleBase& sample = *h.bank->getSample(0);
    ASSERT_TRUE(h.zone().keepsSampleStartsCached());
    ASSERT_TRUE(h.start(0, 69));
    ASSERT_EQ(h.state.holdsStartCache[0], 1);
    EXPECT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 1; }));
    // The lane forgets its reference at once, while the count on the sample falls later.
    h.osc->stopVoice(*h.vector, h.state, h.render, 0);
    EXPECT_EQ(h.state.holdsStartCache[0], 0);
    EXPECT_EQ(h.state.dataSource[0], nullptr);
    EXPECT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 0; }));

    // A full ring: the cache keeps the give-back, which the edit thread
    // makes once it goes on; a lane that starts meanwhile plays without a
    // reference of its own.
    ASSERT_TRUE(h.start(1, 69));
    ASSERT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 1; }));
    {
        TestSupport::EditThreadHold hold(h.context);
        ASSERT_TRUE(hold.isHolding());
        // The ring of the calling thread is filled while the edit thread stands still, so no
        // further job can be queued until the hold ends.
        hold.fillCallingThreadsFifo();
        h.osc->stopVoice(*h.vector, h.state, h.render, 1);
        EXPECT_EQ(h.state.holdsStartCache[1], 0);
        EXPECT_EQ(h.state.dataSource[1], nullptr);
        ASSERT_TRUE(h.start(2, 69)) << "the lane plays without a reference";
        EXPECT_EQ(h.state.holdsStartCache[2], 0) << "the full ring refused its reference";
        // Lane 2 holds no reference, so its stop must not give one back. The count of 1 that
        // follows belongs to lane 1 alone; one give-back too many would spoil the 0 expected at
        // the end.
        h.osc->stopVoice(*h.vector, h.state, h.render, 2);
        EXPECT_EQ(VoiceTest::referencesAt(sample, 0), 1) << "not given back while the edit thread is held";
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 0; }));
}

TEST(PcmOscStartTest, AGiveBackTheFullRingRefusedIsNeitherLostNorLeftPointingIntoItsBank)
{
    PcmOscHarness h;
    const SampleBase& sample = *h.bank->getSample(0);
    ASSERT_TRUE(h.start(0, 69));
    ASSERT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 1; }));
    {
        TestSupport::EditThreadHold hold(h.context);
        ASSERT_TRUE(hold.isHolding());
        // A count above 0 shows that the ring really was filled, so the stop that follows meets a
        // full one.
        ASSERT_GT(hold.fillCallingThreadsFifo(), 0);
        h.osc->stopVoice(*h.vector, h.state, h.render, 0);
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return VoiceTest::referencesAt(sample, 0) == 0; }))
        << "given back once the edit thread went on";

    // The bank goes; the lane's next service and start touch nothing of it.
    SampleBankManager& banks = *h.context.get<SampleResources>().sampleBankManager;
    // The bank may go only now that the reference count is back at 0. The harness pointer is
    // cleared with it, since it would otherwise point at a closed bank.
    banks.closeBank(SampleBankManager::keyOf(h.bank->getCollectionUuid()));
    h.bank = nullptr;
    h.vector->setLaneActive(0, false);
    h.osc->serviceVoices(*h.vector, h.state, h.render, PcmOsc::PlayPositions{}, 0xF);
    // The zone's UUID named the closed bank, so the lane needs the user bank to be able to start
    // again.
    h.useMultiSample(VoiceTest::wholeZone, true);
    EXPECT_TRUE(h.start(0, 69));
    h.osc->stopVoice(*h.vector, h.state, h.render, 0);
    EXPECT_TRUE(h.waitForEditJobs());
}

TEST(PcmOscStartTest, VoiceWorkAllocatesNothing)
{
    PcmOscHarness h;
    // With 4000 frames and 64 cached, a start of this sample cannot do without a stream, which
    // makes the work per start the largest.
    h.useMultiSample(VoiceTest::looped);
    PcmOsc::PlayPositions positions{};
    TestSupport::AllocationCounter counter;
    // Whatever was allocated up to here is subtracted, and the harness was built even earlier. The
    // loop holds no test macros, so what is counted comes from the voice calls.
    const size_t mark = counter.getCount();
    int started = 0;
    int streamed = 0;
    for (int block = 0; block < 10000; ++block)
    {
        // The lanes take turns. Since 7 and 4 share no factor, the stops at each seventh block
        // reach all four lanes in time, and the other starts fall on lanes that may still sound.
        const int lane = block & 3;
        if (block % 7 == 0)
            h.osc->stopVoice(*h.vector, h.state, h.render, lane);
        else if (h.start(lane, 40 + (block % 50)))
        {
            ++started;
            streamed += h.render.stream[at(lane)] != nullptr ? 1 : 0;
        }
        // A small step after each start keeps the pitch moving, so that the increment has to be
        // worked out again.
        h.pitch[at(lane)] += 0.01f;
        // Positions run to 2999, past the loop start at 1000 but inside the 4000 frames.
        positions[at(lane)] = block % 3000;
        h.osc->serviceVoices(*h.vector, h.state, h.render, positions, 0xF);
        h.context.incrementBlockCounter();
    }
    // Counted on this thread only: the edit thread's jobs are not the voices' work.
    const size_t voiceAllocations = counter.getCount() - mark;
    EXPECT_EQ(voiceAllocations, 0u);
    // Of 10000 blocks 1429 stop a lane, which leaves 8571 tries to start. The limit allows for
    // refused starts, yet a loop that hardly started anything would fail.
    EXPECT_GT(started, 5000);
    EXPECT_EQ(streamed, started) << "every start of the looped sample streams";
}
