// Wave sequences: sample steps (storage, sample state, start-data
// references), the sample lane's per-voice work, and the wave sequencer's
// lanes, storage and oscillator voices.
#include "../../support/AllocationCounter.h"
#include "../../support/DirectValue.h"
#include "../../support/EngineOptions.h"
#include "../VoiceTestBank.h"
#include "Performance/Oscillators/WaveSequenceResources.h"

#include "Engine/ContextManager.h"
#include "Engine/EngineContext.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Oscillators/XR9Step.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneFactory.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLanePlaceholder.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"
#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace Calypter;
using TestSupport::setInt;
using VoiceTest::Meta::Bank;

namespace
{

// Setting the parameter is enough: the step looks up its multisample as a consequence, and the
// tests read the result right afterwards.
void setUuid(XR9Step& step, const Poco::UUID& uuid)
{
    step.getMultiSampleParameter().setValue(ParameterValue(uuid), Object::ChangedInternallyDirect);
}

/** A program patch that runs (state 2) without an engine. */
class RunningPatch : public ProgramPatchBase
{
public:
    // The state is set in the constructor, so a step placed under this patch finds it running from
    // the start.
    RunningPatch() { setActivationState(2); }
};

/** Multisamples of one bank (collection 5):
    0 "Offered": two start offsets over mono sample 0 (starts 0, 100, 200 cached);
    1 "Plain": no start offsets over sample 0;
    2 "Stereo": a two-channel sample;
    3 "Reversed": a reverse sample. */
class SampleStepTest : public ::testing::Test
{
protected:
    // The declaration order matters: members are destroyed in reverse, so the object tree goes
    // before the context it was built with, and the context before the folder that holds the bank.
    TestSupport::TempFolder folder{"wave-sequence"};
    EngineContext context{TestSupport::sampleMemoryOptions(4)};
    VoiceTest::Root root{context};
    SampleBankBase* bank = nullptr;

    void SetUp() override
    {
        Bank description;
        description.collectionIndex = 5;
        description.bankName = "Waves";
        VoiceTest::Meta::Sample mono = VoiceTest::monoSample(0, 1000, {0, 100, 200}, 50);
        // These two positions belong to the "Start Offset" values 7 and 8: choosing 7 moves a
        // step's reference to start 100, choosing 8 to start 200.
        mono.startType7 = 100;
        mono.startType8 = 200;
        VoiceTest::Meta::Sample stereo = VoiceTest::monoSample(4000, 200, {0}, 50);
        stereo.data.channels = 2;
        VoiceTest::Meta::Sample reversed = VoiceTest::monoSample(6000, 200, {0}, 50);
        reversed.reverse = true;
        description.samples = {mono, stereo, reversed};
        VoiceTest::Meta::MultiSample offered;
        offered.name = "Offered";
        offered.typeCode = 2;
        offered.keyZones = {VoiceTest::keyZone(0, 0, 127)};
        VoiceTest::Meta::MultiSample plain = offered;
        plain.name = "Plain";
        // Apart from the name, only the type code differs from "Offered"; the key zone and sample
        // are the same. Whether start offsets are offered therefore depends on the type code here.
        plain.typeCode = 0;
        VoiceTest::Meta::MultiSample twoChannels = plain;
        twoChannels.name = "Stereo";
        // The first argument of keyZone is the position in description.samples, so 1 is the stereo
        // sample and the 2 below is the reversed one. Reordering the samples means changing these
        // too.
        twoChannels.keyZones = {VoiceTest::keyZone(1, 0, 127)};
        VoiceTest::Meta::MultiSample backwards = plain;
        backwards.name = "Reversed";
        backwards.keyZones = {VoiceTest::keyZone(2, 0, 127)};
        description.multiSamples = {offered, plain, twoChannels, backwards};
        bank = VoiceTest::installBank(context, folder.path, description, 0, 8000);
        ASSERT_NE(bank, nullptr);
    }

    // The index is the position in description.multiSamples, and the 5 has to match the
    // collectionIndex set in SetUp.
    static Poco::UUID uuidOf(uint32_t index) { return VoiceTest::multiSampleUuid(0, 5, index); }
    const SampleBase& monoSample() const { return *bank->getSample(0); }
};

} // namespace

// --- Sample step ----------------------------------------------------------------------------

TEST_F(SampleStepTest, StorageForms)
{
    auto* step = new XR9Step("0");
    root.appendChild(step);
    EXPECT_EQ(step->getChild(0), &step->getProbability());
    EXPECT_EQ(step->getNumChildren(), 11);

    // A UUID of 15 bytes reads as none.
    XR9Step::Message shortUuid;
    std::string bytes;
    uuidToBytes(uuidOf(0), bytes);
    // The bytes come from a multisample that exists, cut one short of the 16 a UUID has, so the
    // null result is due to the length and not to an unknown id.
    shortUuid.mutable_multisample()->set_uuid(bytes.substr(0, 15));
    step->readFromMessage(shortUuid);
    EXPECT_TRUE(step->getMultiSampleParameter().getStoredValue().isNull());
    EXPECT_EQ(step->getResolvedMultiSample(), nullptr);
    EXPECT_FALSE(step->getHasReverseSample().isOn());

    // "Right" lives inside the reference; field 2 stays absent.
    setInt(step->getChannelSelect(), 2);
    setInt(step->getFixedPitch(), 3);
    XR9Step::Message written;
    step->writeToMessage(written);
    EXPECT_EQ(written.multisample().channel_select(), ZarvProtocolMessage::SampleReference::CHANNEL_SELECT_RIGHT);
    EXPECT_FALSE(written.has_channel_select());
    EXPECT_EQ(written.fixed_pitch_select(), ZarvProtocolMessage::FIXED_PITCH_ON_PLUS_PITCH_LANE);

    // This copy never joins the object tree, so only stored values and their texts are checked on
    // it, not a resolved multisample.
    XR9Step copy("copy");
    copy.readFromMessage(written);
    EXPECT_EQ(copy.getChannelSelect().getStoredValue(), 2);
    EXPECT_EQ(copy.getChannelSelect().getValueAsText(copy.getChannelSelect().getValue()), "Right");
    EXPECT_EQ(copy.getFixedPitch().getStoredValue(), 3);
}

TEST_F(SampleStepTest, TheMultisampleDecidesWhatTheStepOffers)
{
    auto* step = new XR9Step("0");
    root.appendChild(step);
    const struct
    {
        uint32_t multiSample;
        bool reverseOneShot;
        bool startOffset;
        bool channelSelect;
        bool hasReverse;
    } rows[] = {
        {0, false, true, false, false},  // offsets offered, mono
        {0, true, false, false, false},  // "Reverse One-Shot" disables the offsets
        {1, false, false, false, false}, // no offsets
        {2, false, false, true, false},  // a two-channel zone
        {3, false, false, false, true},  // a reverse sample
    };
    for (const auto& row : rows)
    {
        setInt(step->getReverseOneShot(), row.reverseOneShot ? 1 : 0);
        setUuid(*step, uuidOf(row.multiSample));
        ASSERT_NE(step->getResolvedMultiSample(), nullptr) << row.multiSample;
        EXPECT_EQ(step->getStartOffset().isEnabled(), row.startOffset) << row.multiSample;
        EXPECT_EQ(step->getChannelSelect().isEnabled(), row.channelSelect) << row.multiSample;
        EXPECT_EQ(step->getHasReverseSample().isOn(), row.hasReverse) << row.multiSample;
        // Rows 0 and 1 use the same multisample. Without going back to null in between, the second
        // setUuid would write the value already there and the row would not test a fresh choice.
        setUuid(*step, Poco::UUID::null());
    }
    // The loop has just cleared the UUID, so this is the value of a step without a multisample.
    EXPECT_EQ(step->getEffectiveChannelSelect(), 0);
}

TEST_F(SampleStepTest, ReferencesFollowTheStartChoiceUnderARunningPatch)
{
    // The patch goes into the tree first, then the step, and the UUID is set last. By then the
    // step already sits under a running patch and retains its start data by itself, with no
    // explicit call.
    auto* patch = new RunningPatch();
    root.appendChild(patch);
    auto* step = new XR9Step("0");
    patch->appendChild(step);
    setUuid(*step, uuidOf(0));
    ASSERT_TRUE(step->requiresRetain());
    EXPECT_EQ(step->getRetainCount(), 1);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 0), 1);

    // Changing "Start Offset": the old start data goes back, the new is retained.
    setInt(step->getStartOffset(), 7);
    // Value 7 selects startType7, which is 100, so the one reference moves from start 0 to start
    // 100. The count stays at 1 because one release is matched by one retain.
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 0), 0);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 100), 1);
    EXPECT_EQ(step->getRetainCount(), 1);

    // A message that changes only "Trim" neither resolves nor retains.
    XR9Step::Message message;
    // The message is filled from the live step, so after the next line it differs from the step's
    // state in the trim alone.
    step->writeToMessage(message);
    message.mutable_trim_db()->set_value(-6.0f);
    step->readFromMessage(message);
    // Trim is stored in tenths of a decibel: -6.0 in the message becomes -60.
    EXPECT_EQ(step->getTrim().getStoredValue(), -60);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 100), 1);
    EXPECT_EQ(step->getRetainCount(), 1);

    // A message that changes only "Start Offset" keeps the count balanced.
    message.mutable_start_offset()->set_value(2); // the second named offset
    step->readFromMessage(message);
    // The message numbers the named offsets separately from the stored values: 2 becomes stored
    // value 8, which is startType8 and so start 200.
    EXPECT_EQ(step->getStartOffset().getStoredValue(), 8);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 100), 0);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 200), 1);
    EXPECT_EQ(step->getRetainCount(), 1);

    // Destroying the retained step gives its references back.
    patch->removeChildren(patch->indexOfChild(step), 1, true);
    // The step pointer is dangling from here on, which is why the check asks the sample and not
    // the step.
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 200), 0);
}

TEST_F(SampleStepTest, WithoutARunningPatchNothingIsRetained)
{
    auto* step = new XR9Step("0");
    root.appendChild(step);
    setUuid(*step, uuidOf(0));
    // The UUID alone is not enough to retain: no running patch stands above this step, so the
    // count stays 0 until the explicit call below.
    EXPECT_EQ(step->getRetainCount(), 0);
    step->retainSampleStarts(nullptr);
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 0), 1);
    step->releaseSampleStarts(0, false, XR9Step::releaseAtOnce);
    // The second call finds the count at 0 and must leave the sample's references alone; taking
    // one more away would drop start data that another step may still use.
    step->releaseSampleStarts(0, false, XR9Step::releaseAtOnce);
    EXPECT_EQ(step->getRetainCount(), 0) << "never below 0";
    EXPECT_EQ(VoiceTest::referencesAt(monoSample(), 0), 0);
}

// --- Sample lane ----------------------------------------------------------------------------

namespace
{

/** A wave sequencer in a context with a run-time block of its own whose two
    oscillator slots write into wave-sequence blocks (no voices). */
class SampleLaneTest : public SampleStepTest
{
protected:
    XR9WaveSequencer* sequencer = nullptr;
    XR9Lane* lane = nullptr;
    // The block is a plain member and not taken from the pool, so these tests set its fields
    // directly and have nothing to give back.
    WaveSequencerSubRateParams block;
    std::array<std::array<float, 44>, 2> waveBlocks{};
    std::array<int32_t, 4> markers{};

    void SetUp() override
    {
        SampleStepTest::SetUp();
        sequencer = new XR9WaveSequencer("Wave Sequence", 0);
        root.appendChild(sequencer);
        lane = sequencer->getSampleLane();
        ASSERT_NE(lane, nullptr);
        // The arguments are the position and the number of steps, so this puts two steps at the
        // front of the sample lane.
        lane->getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
        TimingStepList& timing = sequencer->getTimingLane().getStepListObject();
        if (timing.getNumChildren() == 0)
            timing.createChildren(0, 1, Object::ChangedInternallyDirect);
        // The reset has to come first, so that the owner, the count and the slots set below are
        // put on a fresh block.
        block.resetForUse(&context);
        block.owner = sequencer;
        block.attachCount = 1;
        for (size_t i = 0; i < 2; ++i)
        {
            WaveSequenceSlotTargets targets;
            targets.waveBlock = waveBlocks[i].data();
            // Only slot 0 gets a marker array. The tests can therefore see a restart of slot 0 in
            // markers[0], while slot 1 runs with a null pointer there.
            targets.markers = i == 0 ? markers.data() : nullptr;
            block.bindSlot(static_cast<int>(i), nullptr, 0, targets);
        }
    }

    XR9Step& step(int index) { return *lane->getStepListObject().getStepObject(index); }
    // Both slots are bound so that their level lies at levelElement itself. Tests with real voices
    // add the voice's lane to that index.
    float level(int slot) const { return waveBlocks[static_cast<size_t>(slot)][WaveSequenceSlotTargets::levelElement]; }
    void setRest(bool rest)
    {
        TimingStep* first = sequencer->getTimingLane().getStepListObject().getStep(0);
        ASSERT_NE(first, nullptr);
        setInt(first->getStepType(), rest ? TimingStep::stepRest : 0);
        // The lane looks at the step that sounds, so the step whose type was just changed has to
        // be made the sounding one.
        block.timing.soundingStep = 0;
    }
};

} // namespace

TEST_F(SampleLaneTest, TrimAndPitchOffsets)
{
    // At -85 dB and below the gain is exactly 0, not the tiny value of about 0.00006 that the
    // formula would give.
    setInt(step(0).getTrim(), -850);
    EXPECT_EQ(XR9Lane::stepTrimGain(step(0), nullptr, 0), 0.0f);
    setInt(step(0).getTrim(), -900);
    EXPECT_EQ(XR9Lane::stepTrimGain(step(0), nullptr, 0), 0.0f);
    setInt(step(0).getTrim(), 0);
    EXPECT_FLOAT_EQ(XR9Lane::stepTrimGain(step(0), nullptr, 0), 1.0f);
    setInt(step(0).getTrim(), -60);
    // -60 is -6 dB, and 10 to the power of -6/20 is 0.501187.
    EXPECT_NEAR(XR9Lane::stepTrimGain(step(0), nullptr, 0), 0.501187f, 1e-5f);

    // The arguments are octaves, semitones and cents, and the result is in semitones with 16
    // fraction bits: 12 + 2 + 0.5 = 14.5, and 14.5 * 65536 = 950272.
    EXPECT_EQ(XR9Lane::stepPitchOffset(1.0f, 2.0f, 50.0f), 950272);
    // 40000 octaves are 480000 semitones, which would need about 31 billion in this format. The
    // result stops at the largest 32-bit value and does not wrap to a negative pitch.
    EXPECT_EQ(XR9Lane::stepPitchOffset(40000.0f, 0.0f, 0.0f), 2147483647) << "saturates";

    // The stereo multisample is chosen because it enables Channel Select; with a mono one the
    // value set below would not reach the record.
    setUuid(step(0), uuidOf(2));
    setInt(step(0).getOctave(), 1);
    setInt(step(0).getTranspose(), 2);
    setInt(step(0).getTune(), 50);
    setInt(step(0).getChannelSelect(), 1);
    PcmOscInitOverrides record;
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    EXPECT_EQ(record.multiSample, step(0).getResolvedMultiSample());
    EXPECT_EQ(record.octave, 1.0f);
    EXPECT_EQ(record.transpose, 2.0f);
    EXPECT_EQ(record.tune, 50.0f);
    EXPECT_EQ(record.channelSelect, 1) << "an enabled Channel Select passes its value";
    // The stored Channel Select is still 1 here. The same record is filled again, so the 0 shows
    // that the field is overwritten and not merely skipped.
    setUuid(step(0), uuidOf(1));
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    EXPECT_EQ(record.channelSelect, 0) << "a disabled one passes Stereo";
}

TEST_F(SampleLaneTest, TheFirstStepOnlyUpdatesItsLevel)
{
    // Any value other than the restart mark -1 would do; it lets the test tell an untouched marker
    // from a written one.
    markers[0] = 5;
    block.timing.stepCounter = 1;
    block.timing.fadeInLevel = 0.25f;
    EXPECT_FALSE(lane->switchSampleStep(nullptr, 0, &block, false));
    EXPECT_EQ(markers[0], 5) << "no restart in the first step";
    EXPECT_EQ(level(0), 0.25f);
    // The wave blocks start zeroed, so this 1.0 was written as well. The test sets no fade-out
    // level, and the other slot simply gets full level here.
    EXPECT_EQ(level(1), 1.0f);

    block.timing.stepCounter = 2;
    lane->switchSampleStep(nullptr, 0, &block, false);
    EXPECT_EQ(markers[0], -1) << "later steps restart the active slot";

    // The last argument asks for a hard start. The fade-in level is still 0.25, so the 1.0 and 0.0
    // below show that the crossfade levels are passed over.
    lane->switchSampleStep(nullptr, 0, &block, true);
    EXPECT_EQ(level(0), 1.0f) << "a hard start: the active slot at full level";
    EXPECT_EQ(level(1), 0.0f) << "and the other cut";
}

TEST_F(SampleLaneTest, ARestSilencesTheRecordAndCutsTheFadingSlot)
{
    setRest(true);
    PcmOscInitOverrides record;
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    EXPECT_EQ(record.level, 0.0f);

    block.timing.stepCounter = 2;
    // The level is planted by hand so that the 0 checked below must come from the switch. Slot 0
    // is the active one, which makes slot 1 the one that would be fading out.
    waveBlocks[1][WaveSequenceSlotTargets::levelElement] = 0.8f;
    lane->switchSampleStep(nullptr, 0, &block, false);
    EXPECT_EQ(level(1), 0.0f);

    setRest(false);
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    // attachCount is still 1 from SetUp, so the record is filled for the note's first slot, which
    // starts at full level.
    EXPECT_FLOAT_EQ(record.level, 1.0f);
    // The second slot of a note starts silent.
    block.attachCount = 2;
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    // The step is no longer a rest, so the silence comes from the count alone. Both slots at full
    // level would sound the first step twice.
    EXPECT_EQ(record.level, 0.0f);
}

TEST_F(SampleLaneTest, FixedPitchAndPitchLaneSelection)
{
    const struct
    {
        int32_t fixedPitch;
        bool applies;
    } rows[] = {{0, true}, {1, true}, {2, false}, {3, true}};
    for (const auto& row : rows)
    {
        setInt(step(0).getFixedPitch(), row.fixedPitch);
        EXPECT_EQ(ValueLaneSupport::pitchLaneApplies(nullptr, 0, &block), row.applies) << row.fixedPitch;
    }

    // The loop above ends with value 3 on step 0, so the pitch lane still applies below. With a
    // row of value 2 at the end, the offset of 7 could not be expected.
    auto* pitch = dynamic_cast<PitchLane*>(sequencer->findLaneByType(ValueLaneType::pitch));
    ASSERT_NE(pitch, nullptr);
    pitch->getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    // The transpose of the lane's step arrives unchanged in the record: 7 here gives a pitchOffset
    // of 7.0.
    setInt(pitch->getStepListObject().getStepObject(0)->getTranspose(), 7);
    setInt(lane->getUsePitchLaneForSampleSelect(), 1);
    PcmOscInitOverrides record;
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    EXPECT_EQ(record.pitchOffset, 7.0f);

    // Without a pitch lane the selection gives no offset.
    DynamicRhythmicStepGeneratorLane* slot = sequencer->getLaneList().getSlot(1);
    ASSERT_EQ(slot->getObjectType(), storedValueOf(ValueLaneType::pitch));
    // Type 0 takes the lane out of its slot, so the pitch pointer from above must not be used
    // after this. The assertion before it makes sure that slot 1 is the right one.
    setInt(slot->getTypeParameter(), 0);
    ASSERT_EQ(sequencer->findLaneByType(ValueLaneType::pitch), nullptr);
    lane->fillSampleStepForVoice(nullptr, 0, &block, record);
    EXPECT_EQ(record.pitchOffset, 0.0f);
}

TEST_F(SampleLaneTest, AnAlignmentToAFollowedVoiceSilencesBothSlots)
{
    block.timing.fadeInLevel = 0.75f;
    block.timing.fadeOutLevel = 0.25f;
    lane->tick(nullptr, 0, &block);
    // The levels are raised first, so that the zeros below prove a write; the wave blocks start at
    // 0 anyway.
    ASSERT_EQ(level(0), 0.75f);
    // The timing levels are still 0.75 and 0.25, so both slots fall silent in spite of the
    // crossfade.
    sequencer->applySampleLane(&block);
    EXPECT_EQ(level(0), 0.0f);
    EXPECT_EQ(level(1), 0.0f);
}

TEST_F(SampleLaneTest, EachTickCopiesTheCrossfadeLevels)
{
    block.timing.fadeInLevel = 0.75f;
    block.timing.fadeOutLevel = 0.25f;
    lane->tick(nullptr, 0, &block);
    EXPECT_EQ(level(0), 0.75f);
    EXPECT_EQ(level(1), 0.25f);
    // The call returns the slot that is now active. The timing levels do not change, so the next
    // tick writes the same two numbers with the slots exchanged: fade-in always goes to the active
    // slot.
    EXPECT_EQ(sequencer->switchOscillator(block), 1);
    lane->tick(nullptr, 0, &block);
    EXPECT_EQ(level(1), 0.75f);
    EXPECT_EQ(level(0), 0.25f);
    // This needs only the block and no lane object. It clears the written levels, and the timing
    // levels stay as they are.
    XR9Lane::resetOscillatorLevels(&block);
    EXPECT_EQ(level(0), 0.0f);
    EXPECT_EQ(level(1), 0.0f);
}

// --- Wave sequencer -------------------------------------------------------------------------

TEST(WaveSequencerTest, LanesNamesAndStorage)
{
    XR9WaveSequencer sequencer("Wave Sequence", 0);
    RhythmicStepGeneratorLaneList& lanes = sequencer.getLaneList();
    const char* names[] = {"Sample Lane", "Pitch Lane", "Shape Lane", "Gate Lane", "Step Seq Lane", "Volume Lane"};
    ASSERT_EQ(lanes.getNumChildren(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(ValueLanePlaceholder::objectNameOfType(lanes.getSlot(i)->getObjectType()), names[i]) << i;
    // A placeholder could carry the same type, so the cast is what shows that slot 0 holds a real
    // sample lane.
    EXPECT_NE(dynamic_cast<XR9Lane*>(lanes.getSlot(0)->getTypedObject()), nullptr);
    // Entry n says whether at least one of the six slots offers lane type n. The loop reads an
    // entry for each type below numTypes, so the table has to grow along with that constant.
    const bool offered[] = {true, false, false, true, true, true, false, true, true, true, false, false, false, false};
    for (int type = 0; type < RhythmicStepGeneratorLaneList::numTypes; ++type)
    {
        bool anySlot = false;
        for (int i = 0; i < 6; ++i)
            anySlot = anySlot || lanes.getSlot(i)->getLaneTypes().isSelectable(type);
        EXPECT_EQ(anySlot, offered[type]) << type;
    }
    // Type 0 can be chosen in a slot but stands for no lane, so a search for it finds nothing.
    EXPECT_EQ(sequencer.findLaneByType(static_cast<ValueLaneType>(0)), nullptr);

    // Without a name of its own the sequencer shows its index plus one: index 0 gives 1, and the
    // copy with index 1 below gives "Wave Sequence 2".
    EXPECT_EQ(sequencer.getDisplayName(), "Wave Sequence 1");
    sequencer.getNameParameter().setValue(ParameterValue(std::string("Mine")), Object::ChangedInternallyDirect);
    EXPECT_EQ(sequencer.getDisplayName(), "Mine");
    EXPECT_EQ(sequencer.getTypeName(), "Wave Sequence");
    EXPECT_EQ(sequencer.getDataType(), 9);

    setInt(sequencer.getSyncAllNotes(), 1);
    XR9WaveSequencer::Message written;
    sequencer.writeToMessage(written);
    EXPECT_EQ(written.name(), "Mine");
    EXPECT_TRUE(written.sync_all_notes().value());
    EXPECT_EQ(written.rhythmic_step_generator().value_lanes_size(), 6);
    EXPECT_TRUE(written.rhythmic_step_generator().value_lanes(0).has_xr9());

    XR9WaveSequencer copy("Wave Sequence", 1);
    copy.readFromMessage(written);
    EXPECT_TRUE(copy.getSyncAllNotes().isOn());
    EXPECT_EQ(copy.getDisplayName(), "Mine");
    // Reading replaces the whole state and does not merge: fields absent from the message go back
    // to their defaults, so both the switch and the name from the first read are gone.
    copy.readFromMessage(XR9WaveSequencer::Message());
    EXPECT_FALSE(copy.getSyncAllNotes().isOn()) << "no sync_all_notes: off";
    EXPECT_EQ(copy.getDisplayName(), "Wave Sequence 2");
    EXPECT_FALSE(copy.anyStepHasReverseSample()) << "a sample lane without steps";
}

namespace
{

/** A patch that offers each voice lane its own wave-sequence block. */
class TargetPatch : public ProgramPatchBase
{
public:
    std::array<std::array<float, 44>, 4> waveBlocks{};
    void getWaveSequenceTargets(const Voice& voice, WaveSequenceSlotTargets& targets) const override
    {
        // The method is const but has to hand out writable memory, hence the cast. The block is
        // indexed by the voice's lane, so this patch serves lanes 0 to 3 only. It sets no marker
        // array, and restarts are then marked inside the block itself.
        targets.waveBlock = const_cast<float*>(waveBlocks[static_cast<size_t>(voice.getLane())].data());
    }
};

} // namespace

TEST_F(SampleStepTest, OscillatorVoicesOfANote)
{
    auto* sequencer = new XR9WaveSequencer("Wave Sequence", 0);
    root.appendChild(sequencer);
    TimingStepList& timing = sequencer->getTimingLane().getStepListObject();
    if (timing.getNumChildren() == 0)
        timing.createChildren(0, 1, Object::ChangedInternallyDirect);
    WaveSequencerSubRateParamsPool* pool = context.get<WaveSequenceResources>().waveSequencerPool;
    ASSERT_NE(pool, nullptr);
    WaveSequencerSubRateParams* state = pool->acquireFor(0, sequencer);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getState(), WaveSequencerSubRateParams::stateStarting);

    TargetPatch patch;
    auto vector = std::make_unique<SoundingVoiceVector>(context, 0);
    std::array<VoiceNoteRecord, 4> records;
    for (int lane = 0; lane < 4; ++lane)
    {
        records[static_cast<size_t>(lane)].patch = &patch;
        // Lanes 0 to 2 share one state, which is one voice more than its two slots can take. Lane
        // 3 has none and stands for a voice without a wave sequence.
        records[static_cast<size_t>(lane)].waveSequencerState = lane < 3 ? state : nullptr;
        vector->getVoice(lane).setNoteRecord(&records[static_cast<size_t>(lane)]);
    }

    EXPECT_TRUE(sequencer->registerOscillatorVoice(vector->getVoice(0)));
    EXPECT_EQ(state->getState(), WaveSequencerSubRateParams::stateStarting);
    EXPECT_TRUE(sequencer->registerOscillatorVoice(vector->getVoice(1)));
    // One voice is not enough to start: the state stays at starting until both oscillators of the
    // note have registered.
    EXPECT_EQ(state->getState(), WaveSequencerSubRateParams::stateRunning);
    EXPECT_EQ(patch.waveBlocks[0][WaveSequenceSlotTargets::levelElement], 1.0f);
    // Each voice finds its level at levelElement plus its lane, so lane 1 is read one element
    // further on. The second voice starts silent.
    EXPECT_EQ(patch.waveBlocks[1][WaveSequenceSlotTargets::levelElement + 1], 0.0f);
    EXPECT_EQ(patch.waveBlocks[0][WaveSequenceSlotTargets::restartMarkerElement], -1.0f);
    EXPECT_FALSE(sequencer->registerOscillatorVoice(vector->getVoice(2))) << "a third voice";
    EXPECT_EQ(state->attachCount, 2);
    // A voice without a state has nothing to register, and that counts as success; false is kept
    // for a voice that finds both slots taken.
    EXPECT_TRUE(sequencer->registerOscillatorVoice(vector->getVoice(3))) << "no voice state";

    // The result has one element per lane: 1 for the voice of the active oscillator, 0 for its
    // partner and 0 for lane 3, which has no state.
    const FourFloats gates = sequencer->getOscillatorGates(*vector);
    EXPECT_EQ(gates[0], 1.0f);
    EXPECT_EQ(gates[1], 0.0f);
    EXPECT_EQ(gates[3], 0.0f);
    EXPECT_EQ(sequencer->switchOscillator(*state), 1);
    EXPECT_EQ(sequencer->getOscillatorGates(*vector)[1], 1.0f);
    // The second switch leads back to slot 0, so the two slots simply alternate.
    EXPECT_EQ(sequencer->switchOscillator(*state), 0);

    pool->release(0, state);
    EXPECT_EQ(records[0].waveSequencerState, nullptr);
    EXPECT_EQ(records[1].waveSequencerState, nullptr);
    // The refused voice on lane 2 was never attached, so release need not know its record. The
    // loop clears that reference by hand.
    for (auto& record : records)
        record.waveSequencerState = nullptr;
    // records is declared after vector and so is destroyed first; the voices must let go of the
    // records before that happens.
    for (int lane = 0; lane < 4; ++lane)
        vector->getVoice(lane).setNoteRecord(nullptr);
}

TEST_F(SampleStepTest, StepsAlternateTheOscillatorsAndTicksCopyTheCrossfade)
{
    auto* sequencer = new XR9WaveSequencer("Wave Sequence", 0);
    root.appendChild(sequencer);
    TimingLane& timingLane = sequencer->getTimingLane();
    setInt(timingLane.getModeParameter(), 0); // Time: steps count sub-rate ticks
    TimingStepList& timing = timingLane.getStepListObject();
    // This tops the list up to three steps whatever it starts with: with one step present, two are
    // added at position 1.
    timing.createChildren(timing.getNumChildren(), 3 - timing.getNumChildren(), Object::ChangedInternallyDirect);
    ASSERT_EQ(timing.getNumChildren(), 3);
    for (int i = 0; i < 3; ++i)
    {
        setInt(timing.getStep(i)->getDurationTime(), 20);
        setInt(timing.getStep(i)->getCrossfadeTime(), 8);
    }
    XR9Lane& lane = *sequencer->getSampleLane();
    lane.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    // The steps use multisamples 0, 1 and 0, so neighbouring steps differ and each step change
    // really changes the sample.
    for (int i = 0; i < 3; ++i)
        setUuid(*lane.getStepListObject().getStepObject(i), uuidOf(i == 1 ? 1 : 0));
    for (SequenceControl* control : {timingLane.getSequenceControl(), lane.getSequenceControl()})
    {
        // Both sequences end and loop at index 2, the last of the three steps, so the timing lane
        // and the sample lane move through their steps side by side.
        setInt(control->getEndStep(), 2);
        setInt(control->getLoopEndStep(), 2);
    }

    WaveSequencerSubRateParamsPool& pool = *context.get<WaveSequenceResources>().waveSequencerPool;
    WaveSequencerSubRateParams* state = pool.acquireFor(0, sequencer);
    ASSERT_NE(state, nullptr);
    TargetPatch patch;
    auto vector = std::make_unique<SoundingVoiceVector>(context, 0);
    std::array<VoiceNoteRecord, 2> records;
    for (int lane = 0; lane < 2; ++lane)
    {
        records[static_cast<size_t>(lane)].patch = &patch;
        records[static_cast<size_t>(lane)].waveSequencerState = state;
        vector->getVoice(lane).setNoteRecord(&records[static_cast<size_t>(lane)]);
        ASSERT_TRUE(sequencer->registerOscillatorVoice(vector->getVoice(lane)));
    }
    // The pool's walk runs only blocks in the running state. With one registered voice the state
    // would still be starting, and the loop below would test nothing.
    ASSERT_EQ(state->getState(), WaveSequencerSubRateParams::stateRunning);

    // Slot and voice lane have the same number here, so the slot picks both the wave block and the
    // element within it.
    const auto levelOf = [&](int slot) {
        return patch.waveBlocks[static_cast<size_t>(slot)][WaveSequenceSlotTargets::levelElement + slot];
    };
    std::vector<int32_t> activeSlots{state->currentOscillator};
    // The room is reserved beforehand, because a push_back that had to grow the vector inside the
    // loop would be counted as an allocation.
    activeSlots.reserve(8);
    // The first block runs before the counter exists, so only the blocks after it have to do
    // without the heap.
    pool.runBlocks(0);
    TestSupport::AllocationCounter counter;
    for (int tick = 1; tick < 55; ++tick)
    {
        pool.runBlocks(0);
        const int active = state->currentOscillator;
        if (active != activeSlots.back())
            activeSlots.push_back(active);
        // The comparison is exact because the level is copied from the timing state, not worked
        // out a second time.
        ASSERT_EQ(levelOf(active), state->timing.fadeInLevel) << tick;
        ASSERT_EQ(levelOf(1 - active), state->timing.fadeOutLevel) << tick;
    }
    EXPECT_EQ(counter.getCount(), 0u) << "no allocation after the first block";
    // Two switches happen in the 55 runs, so three steps sound, on slots 0, 1 and 0 again. Shorter
    // steps or a longer loop would add entries here.
    EXPECT_EQ(activeSlots, (std::vector<int32_t>{0, 1, 0}));

    pool.release(0, state);
    for (int lane = 0; lane < 2; ++lane)
        vector->getVoice(lane).setNoteRecord(nullptr);
}

// The notes of one batch (the pool's walk) share their timing steps' lookup:
// each must tick exactly as it would alone, at the same step as other notes
// (a chord), at another, in a rest, and after an edit of a step's length.
TEST_F(SampleStepTest, NotesTickedTogetherTickAsEachAlone)
{
    const auto makeSequencer = [&] {
        auto* sequencer = new XR9WaveSequencer("Wave Sequence", 0);
        root.appendChild(sequencer);
        TimingLane& timingLane = sequencer->getTimingLane();
        setInt(timingLane.getModeParameter(), 0);
        TimingStepList& timing = timingLane.getStepListObject();
        timing.createChildren(timing.getNumChildren(), 3 - timing.getNumChildren(), Object::ChangedInternallyDirect);
        // Steps of one length: only the step itself tells a rest from a note.
        for (int i = 0; i < 3; ++i)
        {
            setInt(timing.getStep(i)->getDurationTime(), 16);
            setInt(timing.getStep(i)->getCrossfadeTime(), 4);
        }
        // The rest lies between two sounding steps of the same length, so a note that wrongly used
        // another note's step would show up in its levels and not in its timing.
        setInt(timing.getStep(1)->getStepType(), TimingStep::stepRest);
        setInt(timingLane.getSequenceControl()->getEndStep(), 2);
        setInt(timingLane.getSequenceControl()->getLoopEndStep(), 2);
        return sequencer;
    };
    // Slot 0: run by the pool's walk, in one batch. Slot 1: the same notes, one by one.
    XR9WaveSequencer* together = makeSequencer();
    XR9WaveSequencer* alone = makeSequencer();
    WaveSequencerSubRateParamsPool& pool = *context.get<WaveSequenceResources>().waveSequencerPool;
    // The vector gets its full size here, since the notes keep pointers into it. Eight entries fit
    // four calls of startBoth with two notes each; a fifth call would run past the end.
    std::vector<std::array<std::array<float, 44>, 2>> waveBlocks(8);
    std::array<std::vector<WaveSequencerSubRateParams*>, 2> notes;
    const auto start = [&](int slot, XR9WaveSequencer* sequencer) {
        WaveSequencerSubRateParams* state = pool.acquireFor(slot, sequencer);
        ASSERT_NE(state, nullptr);
        // The number of notes started so far, over both slots, is the index, so no two notes share
        // a block.
        auto& blocks = waveBlocks[notes[0].size() + notes[1].size()];
        for (int s = 0; s < 2; ++s)
        {
            WaveSequenceSlotTargets targets;
            targets.waveBlock = blocks[static_cast<size_t>(s)].data();
            state->bindSlot(s, nullptr, 0, targets);
        }
        // No voices register in this test, so the count that registerOscillatorVoice would have
        // raised to 2 is set by hand.
        state->attachCount = 2;
        state->triggered[0] = -1;
        sequencer->restartVoiceSteps(nullptr, 0, state);
        sequencer->startVoiceSequence(*state);
        notes[static_cast<size_t>(slot)].push_back(state);
    };
    const auto startBoth = [&] {
        start(0, together);
        start(1, alone);
    };
    for (int chord = 0; chord < 3; ++chord)
        startBoth();
    int apart = 0;
    for (int tick = 0; tick < 90; ++tick)
    {
        // The three chord notes are 9 ticks into a step of length 16 when this one begins, so the
        // late note stays behind them and crosses into each step later.
        if (tick == 9)
            startBoth(); // at another step than the chord
        // The edit goes to both sequencers before either runs this tick; otherwise the two sides
        // would differ for a reason that has nothing to do with batching.
        if (tick == 30)
            for (XR9WaveSequencer* sequencer : {together, alone})
                setInt(sequencer->getTimingLane().getStep(0)->getDurationTime(), 14);
        // The walk covers active list 0 only. The notes of list 1 are not touched by it and get
        // their one tick from the direct calls below.
        pool.runBlocks(0);
        for (WaveSequencerSubRateParams* state : notes[1])
            alone->runBlock(*state);
        // A failed assertion inside the start lambda leaves only that lambda, so the sizes are
        // checked here before the notes are compared in pairs.
        ASSERT_EQ(notes[0].size(), notes[1].size());
        for (size_t n = 0; n < notes[0].size(); ++n)
        {
            // startBoth adds one note to each side, so equal indices mean the same note. The
            // values are compared for exact equality: batching may not change even the last bit.
            const TimingLaneState& a = notes[0][n]->timing;
            const TimingLaneState& b = notes[1][n]->timing;
            ASSERT_EQ(a.stepCounter, b.stepCounter) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.soundingStep, b.soundingStep) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.cachedDuration, b.cachedDuration) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.stepTimeLeft, b.stepTimeLeft) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.stepProgress, b.stepProgress) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.gateProgress, b.gateProgress) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.fadeInLevel, b.fadeInLevel) << "tick " << tick << ", note " << n;
            ASSERT_EQ(a.fadeOutLevel, b.fadeOutLevel) << "tick " << tick << ", note " << n;
            ASSERT_EQ(notes[0][n]->currentOscillator, notes[1][n]->currentOscillator) << "tick " << tick;
        }
        // Index 3 is the late note, which does not exist before tick 9, hence the size check. Note
        // 0 speaks for the chord, as its three notes start together.
        if (notes[0].size() > 3 && notes[0][0]->timing.soundingStep != notes[0][3]->timing.soundingStep)
            ++apart;
    }
    // Without this check the test could pass with all notes on the same step, and a lookup wrongly
    // shared between different steps would go unnoticed.
    EXPECT_GT(apart, 10) << "the late note sounds another step for a while";
    // Each block goes back to the list it was taken from, which is the slot number used in start.
    for (size_t slot = 0; slot < 2; ++slot)
        for (WaveSequencerSubRateParams* state : notes[slot])
            pool.release(static_cast<int>(slot), state);
}

TEST(SampleLaneRegistration, TheEngineStartRegistersTheSampleLaneBeforeAnyWaveSequencer)
{
    // The creator is shared by the whole process. A context that is already alive would have
    // registered it before, and the one built below could then not be shown to do so.
    ASSERT_EQ(0, ContextManager::getInstance().getNumContexts()) << "the start-up must be this test's";
    ValueLaneFactory::setSampleLaneCreator(nullptr);
    // Without a creator the factory still returns an object for type 3, but only a placeholder.
    // The caller owns the result, hence the unique_ptr.
    std::unique_ptr<RhythmicStepGeneratorLaneBase> before(ValueLaneFactory::create(3, 0, false));
    EXPECT_NE(nullptr, dynamic_cast<ValueLanePlaceholder*>(before.get()));

    // Building the context is the only step between the two calls of create, which have the same
    // arguments, so the registration must come from the engine start. No wave sequencer is made
    // here that could have done it.
    EngineContext context;
    std::unique_ptr<RhythmicStepGeneratorLaneBase> lane(ValueLaneFactory::create(3, 0, false));
    EXPECT_NE(nullptr, dynamic_cast<XR9Lane*>(lane.get())) << "a stored Sample lane reads as one";
}
