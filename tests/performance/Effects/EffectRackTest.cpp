// Track effect racks with their equaliser, and the mixer MIDI switches.
#include "../../effects/EffectsTestSupport.h"
#include "../../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Performance/Shared/AudioBusResources.h"

#include "../../support/AllocationCounter.h"
#include "../../support/TestTrackData.h"

#include "Bank/MixerMidiControl.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "SubRate/Components/EQ/EffectRackThreeBandEQ.h"
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace EffectsTest;

namespace
{

/** A track rack on sounding data that holds a mixer channel. */
struct RackFixture
{
    // The members are built before this body runs, so the channel can be allocated from the
    // context and handed to the data. Without it record() would have no channel to look up. The
    // result of costlyType() is dropped, so the call is made for what it does, not for its value.
    RackFixture()
    {
        costlyType();
        data.setMixerChannel(context.get<AudioBusResources>().audioBusRegistry->allocateMixerChannel());
    }
    // The rack is deactivated before its channel goes back, so it is not still active on a
    // released channel. The channel is read from the data at this moment: a test that sets another
    // one must put the first back before the fixture ends.
    ~RackFixture()
    {
        rack.deactivate();
        context.get<AudioBusResources>().audioBusRegistry->releaseMixerChannel(data.getMixerChannel());
    }

    // The record is looked up anew through the data's present channel, so after setMixerChannel()
    // the same call gives the other channel's record. The result is dereferenced unchecked, so the
    // data must hold a valid channel, not -1.
    MixerChannelAudioRateParams& record()
    {
        return *context.get<AudioBusResources>().audioBusRegistry->getChannelRecord(data.getMixerChannel());
    }
    // One engine block as the rack sees it. The counter moves first, so that the step runs in a
    // new block and not in the one already handled.
    void block()
    {
        context.incrementBlockCounter();
        rack.updateSubRate();
    }
    void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }

    // The order of these members matters: data and rack take the context in their constructors,
    // and since members are destroyed in reverse, the context outlives both.
    EngineContext context{TestSupport::clockedOptions(2)};
    TestSupport::TestTrackData data{context};
    TrackEffectRack rack{&context, "Effect Rack", nullptr};
};

} // namespace

TEST(TrackEffectRack, HoldsItsSlotsThenTheEQ)
{
    RackFixture f;
    ASSERT_EQ(f.rack.getNumChildren(), 2);
    EXPECT_EQ(f.rack.getChild(0)->getName(), "Insert Effects");
    EXPECT_EQ(f.rack.getChild(1)->getName(), "EQ");
    const std::vector<std::string> names = {"I/O Meters", "Enable",   "Trim",     "Low Gain",
                                            "Mid Freq",   "Mid Gain", "High Gain"};
    // The count is asserted before the loop, because the loop asks for seven children by index and
    // uses the pointers unchecked.
    ASSERT_EQ(f.rack.getEQ().getNumChildren(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(f.rack.getEQ().getChild(i)->getName(), names[static_cast<size_t>(i)]);
    EXPECT_EQ(f.rack.getEQ().getMidFrequency().getValue().toInt(), 3200);
    EXPECT_TRUE(f.rack.getInsertEffects().isTrackRack());
}

// One rack writes its bytes and a second one reads them. The stored values differ from the
// defaults, for example 1000 against a default mid frequency of 3200, so a value that was not read
// back would show.
TEST(TrackEffectRack, StoredFormKeepsEffectsInOrderAndTheEQ)
{
    RackFixture f;
    f.rack.getInsertEffects().createChildrenAt(0, 2);
    f.set(f.rack.getInsertEffects().getEffect(1)->getTypeParameter(), costlyType());
    f.set(f.rack.getEQ().getEnable(), 1);
    f.set(f.rack.getEQ().getLowGain(), -35);
    f.set(f.rack.getEQ().getMidFrequency(), 1000);
    std::string bytes;
    ASSERT_TRUE(f.rack.writeToBuffer(bytes));

    RackFixture g;
    // Three slots against the two stored ones: the read has to remove one, not merely fill what it
    // finds.
    g.rack.getInsertEffects().createChildrenAt(0, 3);
    ASSERT_TRUE(g.rack.readFromBuffer(bytes));
    ASSERT_EQ(g.rack.getInsertEffects().getNumChildren(), 2) << "resized to the stored effects";
    EXPECT_EQ(g.rack.getInsertEffects().getEffect(0)->getObjectType(), 0);
    EXPECT_EQ(g.rack.getInsertEffects().getEffect(1)->getObjectType(), costlyType());
    EXPECT_EQ(g.rack.getInsertEffects().getEffect(1)->getNameParameter().getValue().toString(), "Effect 2");
    EXPECT_TRUE(g.rack.getEQ().getEnable().isOn());
    EXPECT_EQ(g.rack.getEQ().getLowGain().getValue().toInt(), -35);
    EXPECT_EQ(g.rack.getEQ().getMidFrequency().getValue().toInt(), 1000);

    // The rack still holds two effects and an EQ switched on from the read above, so this shows
    // that a message without them clears the old state instead of leaving it.
    ZarvProtocolMessage::TrackEffectRack empty;
    g.rack.readFromMessage(empty);
    EXPECT_EQ(g.rack.getInsertEffects().getNumChildren(), 0);
    EXPECT_FALSE(g.rack.getEQ().getEnable().isOn()) << "an absent EQ reads as the empty one";
}

TEST(TrackEffectRack, ActiveRackWritesItsSlotsAndEQIntoTheChannelRecordAndCountsItsCost)
{
    RackFixture f;
    f.rack.getInsertEffects().createChildrenAt(0, 2);
    f.set(f.rack.getInsertEffects().getEffect(0)->getTypeParameter(), costlyType());
    f.set(f.rack.getEQ().getEnable(), 1);
    f.set(f.rack.getEQ().getHighGain(), 60);

    // The same CostRecord serves three calls. It reads 0, then the sum, then 0 again after
    // deactivation, which holds only if getCost() sets the fields and does not add to them.
    CostRecord cost;
    f.rack.getCost(cost);
    EXPECT_EQ(cost.fixedMixer, 0) << "inactive: nothing held";
    f.rack.activate(f.data);
    f.rack.getCost(cost);
    EXPECT_EQ(cost.voice, 0);
    EXPECT_EQ(cost.fixedSynthesis, 0);
    // The rack has two slots, but the second is a bypass and adds nothing, so the sum is one
    // costly effect plus the EQ.
    EXPECT_EQ(cost.fixedMixer, CostlyAlgorithm::cost + ThreeBandEQ::fixedMixerCost);

    f.block();
    const auto& slots = f.record().rack.slotIndices;
    EXPECT_EQ(slots[0], f.rack.getInsertEffects().getEffect(0)->getProcessorSlot());
    // A bypass slot still takes a processing slot of its own. 255 marks an entry without one, as
    // in the third entry here, since the rack was given two effects.
    EXPECT_NE(slots[1], 255);
    EXPECT_EQ(slots[2], 255);
    EXPECT_EQ(f.record().rack.eqParams.enabled, 1);
    // Gains are set in tenths of a decibel and reach the record as linear factors: 60 is 6.0 dB,
    // and 10^(6.0/20) = 1.9953. The low gain was left alone at 0 dB, which gives the factor 1.0.
    EXPECT_NEAR(f.record().rack.eqParams.highGain, 1.9953f, 1e-3f);
    EXPECT_FLOAT_EQ(f.record().rack.eqParams.lowGain, 1.0f);

    f.rack.deactivate();
    f.rack.getCost(cost);
    EXPECT_EQ(cost.fixedMixer, 0);
    EXPECT_EQ(f.rack.getSoundingData(), nullptr);
}

TEST(TrackEffectRack, WithoutAMixerChannelNothingIsWritten)
{
    RackFixture f;
    f.rack.getInsertEffects().createChildrenAt(0, 1);
    // The channel number is kept because record() cannot be used while the data holds -1. The
    // record is read through the registry instead, and its first entry must still be 255 although
    // the rack has an active slot.
    const int32_t channel = f.data.getMixerChannel();
    f.data.setMixerChannel(-1);
    f.rack.activate(f.data);
    f.block();
    EXPECT_EQ(f.context.get<AudioBusResources>().audioBusRegistry->getChannelRecord(channel)->rack.slotIndices[0], 255);
    // Put back so that the fixture's destructor releases the channel it allocated and not -1.
    f.data.setMixerChannel(channel);
}

TEST(TrackEffectRack, TheRackStepAllocatesNothing)
{
    RackFixture f;
    f.rack.getInsertEffects().createChildrenAt(0, 3);
    f.set(f.rack.getEQ().getEnable(), 1);
    f.rack.activate(f.data);
    // One block runs before the counter exists, so what the first block after activation may
    // allocate is not counted. The eight blocks after it must then allocate nothing.
    f.block();
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        f.block();
    EXPECT_EQ(counter.getCount(), 0u);
}

TEST(TrackEffectRack, AnIdleRackFollowsItsEqItsSlotsItsChannelAndItsPeaksEveryBlock)
{
    RackFixture f;
    AudioBusRegistry& registry = *f.context.get<AudioBusResources>().audioBusRegistry;
    InsertEffectGroup& slots = f.rack.getInsertEffects();
    ThreeBandEQ& eq = f.rack.getEQ();
    slots.createChildrenAt(0, 2);
    f.rack.activate(f.data);
    const auto blocks = [&](int count)
    {
        for (int i = 0; i < count; ++i)
            f.block();
    };
    // Compares a record with the processing slots that the two effects hold right now, so it stays
    // valid when a type change gives a slot another processor. It expects two effects in the rack,
    // hence 255 in the third entry. The text in when tells which stage failed.
    const auto expectSlots = [&](const MixerChannelAudioRateParams& record, const char* when)
    {
        EXPECT_NE(record.rack.slotIndices[0], 255) << when;
        EXPECT_EQ(record.rack.slotIndices[0], slots.getEffect(0)->getProcessorSlot()) << when;
        EXPECT_EQ(record.rack.slotIndices[1], slots.getEffect(1)->getProcessorSlot()) << when;
        EXPECT_EQ(record.rack.slotIndices[2], 255) << when;
    };
    blocks(4);
    expectSlots(f.record(), "idle");
    EXPECT_EQ(f.record().rack.eqParams.enabled, 0);
    // The record is spoilt on purpose while nothing in the rack has changed. One block must bring
    // back the slots, the 255 and the disabled EQ, so an idle rack may not skip writing on the
    // ground that its own state is the same as before.
    f.record().rack.slotIndices.fill(7);
    f.record().rack.eqParams.enabled = 1;
    f.block();
    expectSlots(f.record(), "written again");
    EXPECT_EQ(f.record().rack.eqParams.enabled, 0);

    // The EQ's meters take the peaks of every block.
    auto& eqDsp = const_cast<BusDspRecord*>(registry.getBusDsp(f.data.getMixerChannel()))->rackDsp.eq;
    // The peak is set to 0.5 for a single block and cleared before the tick. The meter must
    // therefore have taken it during the block: 20 * log10(0.5) = -6.02 dB, shown in hundredths as
    // -602.
    eqDsp.inputPeaks[0] = 0.5f;
    f.block();
    eqDsp.inputPeaks[0] = 0.0f;
    eq.getMeter().getInputLeft().timerCallback();
    EXPECT_EQ(eq.getMeter().getInputLeft().getValue().toInt(), -602);

    // The EQ switched on writes its bands; switched off it settles again.
    f.set(eq.getEnable(), 1);
    // The switch is checked in both the record and the held cost. Switching off is followed by 24
    // blocks because the EQ keeps its cost for 20 frames after the switch, so a shorter run would
    // still find it held.
    blocks(3);
    EXPECT_EQ(f.record().rack.eqParams.enabled, 1);
    EXPECT_EQ(eq.getHeldMixerCost(), ThreeBandEQ::fixedMixerCost);
    f.set(eq.getEnable(), 0);
    blocks(24);
    EXPECT_EQ(f.record().rack.eqParams.enabled, 0);
    EXPECT_EQ(eq.getHeldMixerCost(), 0);

    // A slot that changes its type comes back with its own processing slot.
    f.set(slots.getEffect(1)->getTypeParameter(), costlyType());
    // The comparison is made after the change in both directions, to the costly type and back to
    // the bypass, because the record has to follow the processor the slot holds after each change.
    blocks(4);
    expectSlots(f.record(), "costly");
    f.set(slots.getEffect(1)->getTypeParameter(), 0);
    blocks(4);
    expectSlots(f.record(), "bypass again");
    f.set(eq.getEnable(), 1);
    blocks(3);
    EXPECT_EQ(f.record().rack.eqParams.enabled, 1) << "after the slot change too";
    f.set(eq.getEnable(), 0);
    blocks(24);

    // Another channel's record takes the step from the next block on.
    const int32_t channel = f.data.getMixerChannel();
    const int32_t other = registry.allocateMixerChannel();
    ASSERT_NE(other, -1);
    // From here on record() resolves to the other channel, since it goes by the data. A single
    // block has to fill that record, although the rack was not restarted for the change.
    f.data.setMixerChannel(other);
    f.block();
    expectSlots(f.record(), "other channel");
    // The data gets its first channel back before the other is released, so it does not point at a
    // released channel and the destructor releases the right one.
    f.data.setMixerChannel(channel);
    registry.releaseMixerChannel(other);
}

TEST(MixerMidiControl, SwitchesOfProgramsTracksAndOutputChannels)
{
    // The first flag gives the control a CC#10 switch, the second is the default of its switches.
    // An output channel has no CC#10 switch, so it has two children and CC#11 moves up to index 1.
    MixerMidiControl program("Mixer MIDI Control", true, true);
    MixerMidiControl track("Mixer MIDI Control", true, false);
    MixerMidiControl output("Mixer MIDI Control", false, false);
    EXPECT_EQ(program.getNumChildren(), 3);
    ASSERT_EQ(output.getNumChildren(), 2);
    EXPECT_EQ(output.getChild(1)->getName(), "Enable CC#11");

    ZarvProtocolMessage::MixerMidiControl written;
    program.writeToMessage(written);
    EXPECT_TRUE(written.enable_cc7().value());
    ASSERT_TRUE(written.has_enable_cc10());
    EXPECT_TRUE(written.enable_cc10().value());
    EXPECT_TRUE(written.enable_cc11().value());

    // Cleared first, or the CC#10 field written by the program would still be there and hide
    // whether the output channel writes one. The has_ calls tell a switch stored as off from one
    // not stored.
    written.Clear();
    output.writeToMessage(written);
    EXPECT_TRUE(written.has_enable_cc7());
    EXPECT_FALSE(written.enable_cc7().value());
    EXPECT_FALSE(written.has_enable_cc10());
    EXPECT_FALSE(written.enable_cc11().value());

    // An empty message gives each owner its default.
    for (MixerMidiControl* control : {&program, &track})
    {
        // CC#7 is first set to the opposite of the owner's default: off for the program, on for
        // the track. Reading the empty message must therefore really change it, and cannot pass by
        // finding the default already there.
        control->getCc7Switch().setValue(ParameterValue(int32_t(control == &track)), Object::ChangedInternallyDirect);
        control->readFromMessage(ZarvProtocolMessage::MixerMidiControl());
    }
    EXPECT_TRUE(program.isCc7Enabled() && program.isCc10Enabled() && program.isCc11Enabled());
    EXPECT_FALSE(track.isCc7Enabled() || track.isCc10Enabled() || track.isCc11Enabled());

    ZarvProtocolMessage::MixerMidiControl stored;
    stored.mutable_enable_cc10()->set_value(true);
    stored.mutable_enable_cc11()->set_value(true);
    output.readFromMessage(stored);
    EXPECT_FALSE(output.isCc10Enabled()) << "an output channel ignores enable_cc10";
    EXPECT_TRUE(output.isCc11Enabled());
    EXPECT_FALSE(output.isCc7Enabled()) << "absent: the default";
    output.resetToDefaults();
    EXPECT_FALSE(output.isCc11Enabled());
}

namespace
{
/** An owner track that counts its switch-offs. */
struct CountingOwner : ThreeBandEQ::OwnerTrack
{
    // A count rather than a flag, so a test can tell one switch-off from repeated ones.
    void switchOffForInsufficientEqCost() override { ++switchedOff; }
    int switchedOff = 0;
};
} // namespace

TEST(ThreeBandEQ, SwitchedOffItFadesAtOnceAndReturnsItsCost20FramesLater)
{
    EngineContext context{TestSupport::clockedOptions(2)};
    CountingOwner owner;
    EffectRackThreeBandEQ eq(&context, &owner);
    // Enable is set before restart(), so the EQ asks for its cost as part of the start and is on
    // from the first frame.
    eq.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    eq.restart();
    ThreeBandEQSubRateParams record;
    const auto frame = [&] {
        context.incrementBlockCounter();
        eq.computeSubRateParams(record);
    };
    frame();
    ASSERT_EQ(eq.getHeldMixerCost(), ThreeBandEQ::fixedMixerCost);
    EXPECT_EQ(record.enabled, 1);

    eq.getEnable().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    int frames = 0;
    // The bound of 40 ends the loop if the cost is never given back. frames counts finished
    // frames, so a result of 20 means the cost was still held after the 19th and gone after the
    // 20th. The record is off from the first one on, which gives the DSP time to fade while its
    // cost is still covered.
    while (eq.getHeldMixerCost() != 0 && frames < 40)
    {
        frame();
        ++frames;
        EXPECT_EQ(record.enabled, 0) << "the DSP fades out from the first frame on";
    }
    EXPECT_EQ(frames, 20) << "the 5300 units return 20 frames after the switch";
    eq.deactivate();
}

TEST(ThreeBandEQ, ARefusedCostSwitchesTheOutputEqOrTheTrackOff)
{
    EngineContext context{TestSupport::clockedOptions(2)};
    // Everything but 100 units of the mixer budget is taken.
    FixedMixerCostAllocationTracker taken("Test");
    bool delayed = false;
    const int32_t budget = context.get<EngineResources>().engine->getSystemCost()->getBudgets().fixedMixer;
    // With 100 units left, the EQ's request for 5300 cannot be met. The amount is derived from the
    // engine's own budget, so the test does not depend on how large that is.
    ASSERT_TRUE(taken.requestAllocation(context, budget - 100, false, delayed));
    taken.activate(context);

    CountingOwner owner;
    EffectRackThreeBandEQ trackEq(&context, &owner);
    trackEq.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    trackEq.restart();
    EXPECT_EQ(owner.switchedOff, 1) << "a track EQ switches its track off";
    EXPECT_EQ(trackEq.getHeldMixerCost(), 0);

    EffectRackThreeBandEQ outputEq(&context, nullptr);
    outputEq.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    outputEq.restart();
    EXPECT_EQ(outputEq.getHeldMixerCost(), 0);
    // The owner's switch-off above was visible right after restart(), but the output EQ sends its
    // own through the edit queue. Draining it here applies the change before Enable is read.
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    EXPECT_FALSE(outputEq.getEnable().isOn()) << "an output EQ switches its own Enable off";
    taken.releaseHeld(context);
}

TEST(ThreeBandEQ, ItsIoMetersShowTheBlockPeaksOfItsDspWhileItsOwnerIsActive)
{
    EngineContext context{TestSupport::clockedOptions(2)};
    CountingOwner owner;
    EffectRackThreeBandEQ eq(&context, &owner);
    StereoInputOutputSignalMeter& meter = eq.getMeter();
    ASSERT_EQ(eq.getChild(0), &meter);
    EXPECT_EQ(meter.getName(), "I/O Meters");
    // This order, input left and right, then output left and right, must match the expected values
    // in shown further down. The meters start at -9600, which is -96.00 dB in hundredths.
    TimedMeterValue* values[4] = {&meter.getInputLeft(), &meter.getInputRight(), &meter.getOutputLeft(),
                                  &meter.getOutputRight()};
    for (TimedMeterValue* value : values)
        EXPECT_EQ(value->getValue().toInt(), -9600);

    // Trim -6.0 dB, filtering from the first frame: a steady 0.5 left and
    // 0.25 right come out at 0.5012 times that.
    eq.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    eq.getTrim().setValue(ParameterValue(int32_t(-60)), Object::ChangedInternallyDirect);
    eq.restart();
    for (TimedMeterValue* value : values)
        EXPECT_TRUE(value->isActive()) << "the owner's start starts the meters";
    ThreeBandEQSubRateParams record;
    // The first frame runs without a DSP and fills the record, which startEnabled() and process()
    // then need. The peaks are handed over in a second frame, once the DSP has processed a block.
    context.incrementBlockCounter();
    eq.computeSubRateParams(record);
    ASSERT_EQ(record.enabled, 1);
    ThreeBandEQDsp dsp;
    dsp.startEnabled(record);
    float input[2 * ThreeBandEQDsp::blockFrames];
    float output[2 * ThreeBandEQDsp::blockFrames];
    for (int i = 0; i < ThreeBandEQDsp::blockFrames; ++i)
    {
        // Samples are interleaved, left at even and right at odd places. The left side changes its
        // sign with each frame, so its peak has to be taken from the magnitude.
        input[2 * i] = i % 2 == 0 ? 0.5f : -0.5f;
        input[2 * i + 1] = 0.25f;
    }
    dsp.process(record, input, output);

    context.incrementBlockCounter();
    eq.computeSubRateParams(record, &dsp);
    // A trim of -60 is the factor 10^(-6.0/20) = 0.5012. The inputs 0.5 and 0.25 are -6.02 and
    // -12.04 dB. The outputs lie 6.00 dB lower, at -12.02 and -18.04 dB.
    const int32_t shown[4] = {-602, -1204, -1202, -1804};
    for (int i = 0; i < 4; ++i)
    {
        values[i]->timerCallback();
        EXPECT_EQ(values[i]->getValue().toInt(), shown[i]) << values[i]->getName();
    }
    // Each tick shows the highest peak since the last: a quieter block follows.
    std::fill(std::begin(dsp.inputPeaks), std::end(dsp.inputPeaks), 0.1f);
    // The input peak of 0.1 is 20 * log10(0.1) = -20 dB, so -2000. It is lower than the -602 shown
    // before, which proves that a tick resets the held peak. A peak of 0 has no finite decibel
    // value and must be caught by the floor.
    std::fill(std::begin(dsp.outputPeaks), std::end(dsp.outputPeaks), 0.0f);
    context.incrementBlockCounter();
    eq.computeSubRateParams(record, &dsp);
    values[0]->timerCallback();
    values[2]->timerCallback();
    EXPECT_EQ(values[0]->getValue().toInt(), -2000);
    EXPECT_EQ(values[2]->getValue().toInt(), -9600) << "silence shows the floor";

    // Deactivated: the meters stop, and their next tick shows the floor.
    eq.deactivate();
    for (TimedMeterValue* value : values)
    {
        EXPECT_FALSE(value->isActive());
        value->timerCallback();
        EXPECT_EQ(value->getValue().toInt(), -9600);
    }
}
