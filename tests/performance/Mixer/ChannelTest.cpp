// The performance's audio channels: one per engine audio bus, the MIDI
// channel they follow, their stored form and the output channel's strip.
#include "../../effects/EffectsTestSupport.h"
#include "../../support/EngineOptions.h"
#include "SubRate/Mixer/MixerResources.h"

#include "../../support/AllocationCounter.h"

#include "Engine/EngineContext.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Performance.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace EffectsTest;

namespace
{

// Each test creates its own fixture as a local object. The performance is built on the context and
// so is declared after it, which also makes it go first.
struct ChannelFixture
{
    ChannelFixture() { costlyType(); }
    // This runs while the performance and the record both still exist. Some tests never activate
    // the strip and others have already deactivated it, so deactivate() is also called on a strip
    // that is not active.
    ~ChannelFixture() { output().deactivate(record); }

    AudioOutputChannel& output() { return *performance.getAudioOutputChannels().getChannel(0); }
    void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    void controller(int number, int value)
    {
        // Writes straight into copy 1 of the channel values, the one computeBlock() reads. No
        // refreshChannelValues() is needed after it, unlike after handleMidiMessage(), which fills
        // copy 0.
        output().getChannelValues(1).processMidiMessage(MidiMessage::controller(0, number, value));
    }
    void block()
    {
        // The counter moves on first, so that each call is a new block to the strip.
        context.incrementBlockCounter();
        output().computeBlock(record);
    }

    EngineContext context{TestSupport::clockedOptions(2)};
    Performance performance{"Performance", context};
    ChannelStripAudioRateParams record;
};

} // namespace

TEST(AudioChannels, ANewPerformanceHasAChannelPerEngineBusAndNoMore)
{
    ChannelFixture f;
    EXPECT_EQ(f.performance.getAudioInputChannels().getNumChildren(), 0);
    ASSERT_EQ(f.performance.getAudioOutputChannels().getNumChildren(), 1);
    EXPECT_EQ(f.output().getName(), "Main");
    EXPECT_EQ(f.output().getFullPath(), f.performance.getAudioOutputChannels().getFullPath() + "|Main");
    EXPECT_EQ(f.performance.getAudioOutputChannels().createChildrenAt(1, 1), 0) << "creating another fails";
    EXPECT_EQ(f.performance.getAudioInputChannels().createChildrenAt(0, 1), 0);
    EXPECT_FALSE(f.performance.getAudioOutputChannels().canCreateChild());

    const std::vector<std::string> names = {"Use Global MIDI Channel", "MIDI Channel", "Mixer MIDI Control",
                                            "Pre-Fader Effects", "Volume", "Post-Fader Effects"};
    // A fatal check, because the loop below asks for six children by index and uses them without a
    // test for null.
    ASSERT_EQ(f.output().getNumChildren(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.output().getChild(i)->getName(), names[static_cast<size_t>(i)]);
    // The pre-fader rack has one child more than the post-fader rack. The stored form test below
    // finds an EQ in the pre-fader rack only.
    EXPECT_EQ(f.output().getPreFaderRack().getNumChildren(), 2);
    EXPECT_EQ(f.output().getPostFaderRack().getNumChildren(), 1);
    EXPECT_EQ(f.output().getMixerMidiControl().getNumChildren(), 2) << "no CC#10 switch";
}

TEST(AudioChannels, MidiChannelFollowsTheGlobalChannelOrItsOwn)
{
    ChannelFixture f;
    // The channel's own number is set while it still follows the global channel, so 5 has no
    // effect yet and the global 2 passed in comes back. Once the switch is off, 5 counts and the
    // argument is ignored.
    f.set(f.output().getMidiChannelParameter(), 5);
    EXPECT_EQ(f.output().getMidiChannel(2), 2);
    EXPECT_TRUE(f.output().isOnGlobalMidiChannel(2));
    f.set(f.output().getUseGlobalMidiChannel(), 0);
    EXPECT_EQ(f.output().getMidiChannel(2), 5);
    EXPECT_FALSE(f.output().isOnGlobalMidiChannel(2));
    EXPECT_TRUE(f.output().isOnGlobalMidiChannel(5));

    // The message arrives on channel 5, the strip's own channel now that the global one is off. It
    // lands in copy 0; copy 1, which the block reads, changes only with refreshChannelValues().
    f.output().handleMidiMessage(MidiMessage::controller(5, 7, 33));
    EXPECT_EQ(f.output().getChannelValues(0).getController(7).value, 33);
    EXPECT_NE(f.output().getChannelValues(1).getController(7).value, 33) << "the block copy is the performance's to refresh";
    f.output().refreshChannelValues();
    EXPECT_EQ(f.output().getChannelValues(1).getController(7).value, 33) << "refreshed";

    // The strip's gain follows the refreshed copy.
    f.output().activate(f.record, 0);
    f.set(f.output().getMixerMidiControl().getCc7Switch(), 1);
    f.output().handleMidiMessage(MidiMessage::controller(5, 7, 64));
    f.output().computeBlock(f.record);
    EXPECT_FLOAT_EQ(f.record.level, 1.0f) << "before the refresh";
    f.output().refreshChannelValues();
    f.output().computeBlock(f.record);
    // A quarter is the square of one half, so 64 counts as exactly half way. The square of 64/127
    // would be about 0.254 and would fail this check.
    EXPECT_FLOAT_EQ(f.record.level, 0.25f) << "CC7 at 64 quarters the gain";
    f.output().deactivate(f.record);
}

TEST(AudioChannels, VolumeAndControllersSetTheStripGain)
{
    ChannelFixture f;
    f.output().activate(f.record, 0);
    // Activation leaves the level at 0; the first computed block brings it to the real gain.
    EXPECT_EQ(f.record.level, 0.0f) << "activated at 0";
    f.block();
    EXPECT_FLOAT_EQ(f.record.level, 1.0f) << "0 dB, controllers not followed";

    f.set(f.output().getMixerMidiControl().getCc7Switch(), 1);
    struct Case
    {
        int cc7;
        float gain;
    };
    // The curve is pinned at its ends and its middle: 0 is silent, 127 leaves the gain as it is
    // and 64 gives 0.5 * 0.5 = 0.25.
    for (const Case& c : {Case{64, 0.25f}, Case{127, 1.0f}, Case{0, 0.0f}})
    {
        f.controller(7, c.cc7);
        f.block();
        EXPECT_FLOAT_EQ(f.record.level, c.gain) << "CC7 " << c.cc7;
    }
    f.controller(7, 64);
    f.set(f.output().getMixerMidiControl().getCc11Switch(), 1);
    f.controller(11, 64);
    f.block();
    // The two controllers multiply: 0.25 from CC7 times 0.25 from CC11 is 0.0625.
    EXPECT_FLOAT_EQ(f.record.level, 0.0625f) << "CC7 and CC11 at 64";

    // Both controllers still stand at 64 and would scale the volume cases below, so they are
    // switched off first.
    f.set(f.output().getMixerMidiControl().getCc7Switch(), 0);
    f.set(f.output().getMixerMidiControl().getCc11Switch(), 0);
    // Volume is stored in tenths of a decibel, so -850 is -85.0 dB. The plain formula would give
    // about 0.00006 there, but the strip treats this value as silence and the check asks for
    // exactly 0.
    f.set(f.output().getVolume(), -850);
    f.block();
    EXPECT_EQ(f.record.level, 0.0f) << "-85.0 dB is exactly 0";
    // 60 is +6.0 dB, and 10 to the power 6/20 is about 1.9953.
    f.set(f.output().getVolume(), 60);
    f.block();
    EXPECT_NEAR(f.record.level, 1.9953f, 1e-4f);
}

TEST(AudioChannels, EffectSlotBytesName255WhereThereIsNoEffect)
{
    ChannelFixture f;
    f.output().activate(f.record, 1);
    f.block();
    EXPECT_EQ(f.record.preFader.slotIndices, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(f.record.postFaderSlots, (std::array<uint8_t, 4>{255, 255, 255, 255}));

    // Two insert effects are added to a strip that is already active. The next block puts their
    // slots into the first two bytes, while the third still says that there is no effect.
    ASSERT_EQ(f.output().getPreFaderRack().getInsertEffects().createChildrenAt(0, 2), 2);
    f.block();
    EXPECT_NE(f.record.preFader.slotIndices[0], 255);
    EXPECT_NE(f.record.preFader.slotIndices[1], 255);
    EXPECT_EQ(f.record.preFader.slotIndices[2], 255);

    // Counting begins once the new effects have been through a block, so only the repeated blocks
    // are measured and not the set-up.
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        f.block();
    EXPECT_EQ(counter.getCount(), 0u) << "the strip step allocates nothing";

    // Deactivating clears the slot bytes and gives the processor slots back, although both effects
    // are still in the rack. The manager's count of 0 shows that none stays taken.
    f.output().deactivate(f.record);
    EXPECT_EQ(f.record.preFader.slotIndices[0], 255);
    EXPECT_EQ(f.context.get<MixerResources>().effectSlotManager->getNumUsed(), 0);
}

TEST(AudioChannels, AnIdleStripFollowsItsEqAndItsSlotsEveryBlock)
{
    ChannelFixture f;
    AudioOutputChannel& output = f.output();
    ThreeBandEQ& eq = output.getPreFaderRack().getEQ();
    ASSERT_EQ(output.getPreFaderRack().getInsertEffects().createChildrenAt(0, 1), 1);
    output.activate(f.record, 0);
    ThreeBandEQDsp eqDsp;
    // Does what the fixture's block() does, but also hands over the EQ's processing data, from
    // which the EQ's meters get their peaks.
    const auto blocks = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            f.context.incrementBlockCounter();
            output.computeBlock(f.record, &eqDsp);
        }
    };
    blocks(4);
    const uint8_t pre = f.record.preFader.slotIndices[0];
    EXPECT_NE(pre, 255);
    // The 7s mark the bytes, so that the next block shows which ones it writes. The first three
    // change back and the fourth keeps its 7.
    f.record.preFader.slotIndices.fill(7);
    f.record.postFaderSlots.fill(7);
    // The EQ is off, so a 1 put here by hand has to be 0 again after one block.
    f.record.preFader.eqParams.enabled = 1;
    blocks(1);
    // The rack limit (3) of each rack's bytes is written.
    EXPECT_EQ(f.record.preFader.slotIndices, (std::array<uint8_t, 4>{pre, 255, 255, 7})) << "written again";
    EXPECT_EQ(f.record.postFaderSlots, (std::array<uint8_t, 4>{255, 255, 255, 7}));
    EXPECT_EQ(f.record.preFader.eqParams.enabled, 0);

    // A peak of 0.5 is 20 * log10(0.5), about -6.02 dB, and the meter holds hundredths of a
    // decibel: -602. Index 1 is the right channel.
    eqDsp.outputPeaks[1] = 0.5f;
    blocks(1);
    // The timer function is called by hand, so the meter takes over its new value without waiting
    // for a real timer.
    eq.getMeter().getOutputRight().timerCallback();
    EXPECT_EQ(eq.getMeter().getOutputRight().getValue().toInt(), -602) << "the meters take every block's peaks";

    f.set(eq.getEnable(), 1);
    blocks(3);
    EXPECT_EQ(f.record.preFader.eqParams.enabled, 1);
    f.set(eq.getEnable(), 0);
    // Switching off is given more blocks than switching on, 24 against 3. After them both the
    // enabled flag and the mixer cost held by the EQ must be 0.
    blocks(24);
    EXPECT_EQ(f.record.preFader.eqParams.enabled, 0);
    EXPECT_EQ(eq.getHeldMixerCost(), 0);

    // The effect joins a strip that has been running since activate(), so the strip must pick up
    // its slot without being activated again.
    ASSERT_EQ(output.getPostFaderRack().getInsertEffects().createChildrenAt(0, 1), 1);
    blocks(4);
    EXPECT_NE(f.record.postFaderSlots[0], 255) << "a post-fader slot added to an idle strip";
    EXPECT_EQ(f.record.postFaderSlots[0],
              output.getPostFaderRack().getInsertEffects().getEffect(0)->getProcessorSlot());
}

TEST(AudioChannels, OutputStoredFormKeepsSettingsRacksAndSwitches)
{
    ChannelFixture f;
    // The settings are moved away from what resetParameters() gives, so that a value missing from
    // the message would show after reading.
    f.set(f.output().getUseGlobalMidiChannel(), 0);
    f.set(f.output().getMidiChannelParameter(), 9);
    f.set(f.output().getVolume(), -120);
    f.output().getPreFaderRack().getInsertEffects().createChildrenAt(0, 1);
    f.output().getPostFaderRack().getInsertEffects().createChildrenAt(0, 2);
    f.set(f.output().getPreFaderRack().getEQ().getMidGain(), 45);
    f.set(f.output().getMixerMidiControl().getCc11Switch(), 1);
    ZarvProtocolMessage::AudioOutputChannel stored;
    f.output().writeToMessage(stored);
    EXPECT_EQ(stored.target_port_name(), "Main");
    // The message holds decibels while the parameter holds tenths, so -120 is stored as -12.0.
    EXPECT_FLOAT_EQ(stored.volume_db().value(), -12.0f);
    EXPECT_EQ(stored.pre_fader_effect_rack().effect_size(), 1);
    EXPECT_TRUE(stored.pre_fader_effect_rack().has_eq());
    EXPECT_EQ(stored.post_fader_effect_rack().effect_size(), 2);
    EXPECT_FALSE(stored.post_fader_effect_rack().has_eq());

    // Resetting between writing and reading makes sure that the values checked afterwards come
    // from the message. It also removes the insert effects, so reading has to create them again.
    f.output().resetParameters();
    EXPECT_EQ(f.output().getVolume().getValue().toInt(), 0);
    EXPECT_EQ(f.output().getPreFaderRack().getInsertEffects().getNumChildren(), 0);
    EXPECT_TRUE(f.output().getUseGlobalMidiChannel().isOn());

    f.output().readFromMessage(stored);
    EXPECT_FALSE(f.output().getUseGlobalMidiChannel().isOn());
    EXPECT_EQ(f.output().getMidiChannelParameter().getValue().toInt(), 9);
    EXPECT_EQ(f.output().getVolume().getValue().toInt(), -120);
    EXPECT_EQ(f.output().getPostFaderRack().getInsertEffects().getNumChildren(), 2);
    EXPECT_EQ(f.output().getPreFaderRack().getEQ().getMidGain().getValue().toInt(), 45);
    EXPECT_TRUE(f.output().getMixerMidiControl().isCc11Enabled());

    // Turned off beforehand, so that finding it on shows that reading an empty message sets it.
    // The two post-fader effects must go as well, since the message lists none.
    f.set(f.output().getUseGlobalMidiChannel(), 0);
    f.output().readFromMessage(ZarvProtocolMessage::AudioOutputChannel());
    EXPECT_TRUE(f.output().getUseGlobalMidiChannel().isOn()) << "absent: on";
    EXPECT_EQ(f.output().getPostFaderRack().getInsertEffects().getNumChildren(), 0);
}

TEST(AudioChannels, InputChannelsReadWithoutTheGlobalChannel)
{
    EngineContext context(TestSupport::clockedOptions(2));
    Performance performance("Performance", context);
    AudioInput input("In 1", "Input 1");
    // The channel is built by hand because a new performance here has no input channels. The input
    // it points to is declared before it and so outlives it.
    AudioInputChannel channel(performance, &input);
    EXPECT_EQ(channel.getName(), "In 1");
    channel.getMidiChannelParameter().setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect);
    ZarvProtocolMessage::AudioInputChannel stored;
    channel.writeToMessage(stored);
    EXPECT_EQ(stored.target_port_name(), "In 1");
    // The channel's own number is stored even though the channel still follows the global one, as
    // the check below confirms.
    EXPECT_EQ(stored.midi_channel(), 3);

    stored.set_midi_channel(7);
    EXPECT_TRUE(channel.getUseGlobalMidiChannel().isOn());
    // The message is given nothing about the global channel, yet reading it turns the switch off,
    // so that the stored number takes effect.
    channel.readFromMessage(stored);
    EXPECT_FALSE(channel.getUseGlobalMidiChannel().isOn());
    EXPECT_EQ(channel.getMidiChannelParameter().getValue().toInt(), 7);
    // A reset leaves an input channel on its own number, 0 here, whereas resetting an output
    // channel turns the global switch back on.
    channel.resetParameters();
    EXPECT_FALSE(channel.getUseGlobalMidiChannel().isOn());
    EXPECT_EQ(channel.getMidiChannelParameter().getValue().toInt(), 0);
}
