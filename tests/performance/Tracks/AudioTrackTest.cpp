// Audio and aux tracks of a performance in an engine context: their children
// and stored form, their input choice, their sounding data's activation,
// input routing and release, and the per-block steps.
#include "../../audio/AudioTestSupport.h"
#include "../../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Performance/Shared/AudioBusResources.h"

#include "../../support/AllocationCounter.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Performance.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/AudioTrack.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/SoundingAudioTrackData.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A performance with one track in an engine context whose audio inputs are
    given (internal and display names). */
class AudioTrackTest : public ::testing::Test
{
protected:
    // The inputs are registered before the performance is built, and in the given order, which
    // becomes the order of the entries in an audio track's input choice. The write lock is already
    // held by then, because members are initialized before this body runs.
    explicit AudioTrackTest(std::vector<std::string> inputNames = {"In1", "In2"})
    {
        for (const std::string& name : inputNames)
            registry().addInput(name, "Input " + name);
        performance = std::make_unique<Performance>("Performance", context);
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    }
    ~AudioTrackTest() override
    {
        // Takes the performance out of its slot before it is destroyed, also for tests that never
        // started it sounding.
        performance->deactivateFromSlot();
        // This local hides the member of the same name, which this thread still holds, so the lock
        // has to allow the same thread to take it twice.
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    AudioBusRegistry& registry() { return *context.get<AudioBusResources>().audioBusRegistry; }
    SystemCost& books() { return *context.get<EngineResources>().engine->getSystemCost(); }
    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    // Retyping gives the slot another track object, so references taken from audio() or aux()
    // before the call must not be used after it.
    void setType(TrackType type)
    {
        slot().getTypeParameter().setValue(ParameterValue(static_cast<int32_t>(type)), Object::ChangedInternallyDirect);
    }
    // The reference cast throws std::bad_cast if the slot holds another type, so setType has to
    // come first. The same goes for aux().
    AudioTrack& audio() { return dynamic_cast<AudioTrack&>(*slot().getTrack()); }
    AuxTrack& aux() { return dynamic_cast<AuxTrack&>(*slot().getTrack()); }
    static void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    /** Runs every job queued so far: the engine's edit thread runs them once
        the lock is free, or this thread does. */
    void runQueuedJobs()
    {
        // The lock is given up before draining and taken again afterwards, so jobs queued from
        // then on wait for the next call.
        exclusive.reset();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        exclusive.emplace(context);
    }
    /** The track of the slot sounds in performance slot 0. */
    SoundingAudioTrackData& startSounding()
    {
        // Three steps in a fixed order: the performance is activated, one block step lets the slot
        // react, and the queued jobs then do the work. Only after the last step is the slot Active
        // with sounding data to return.
        performance->activateInSlot(0);
        slot().processBlock();
        runQueuedJobs();
        EXPECT_EQ(DelayedActivationBase::Active, slot().getActivationState());
        auto* data = dynamic_cast<SoundingAudioTrackData*>(slot().getCurrentSoundingData());
        EXPECT_NE(nullptr, data);
        return *data;
    }
    void runBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The counter moves before the slot's step, so each step sees a new block. Delays
            // counted in blocks, such as the 20 before an aux track leaves, depend on this.
            context.incrementBlockCounter();
            slot().processBlock();
        }
    }
    // Looks the record up by the data's mixer channel, so the data must already have been given
    // one.
    MixerChannelAudioRateParams& recordOf(const SoundingTrackData& data)
    {
        return *registry().getChannelRecord(data.getMixerChannel());
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    /** Held between the test's drains: the engine's edit thread, which runs
        queued jobs under this lock, runs none before the test asks. */
    std::optional<Context::WriteLock> exclusive{std::in_place, context};
    // Left empty until the constructor body, where the inputs are registered first. As the last
    // member it would go before the lock and the context, but the destructor resets it earlier,
    // under its own lock.
    std::unique_ptr<Performance> performance;
};

// Names in child order, so comparing the result checks the number, the names and the sequence at
// once.
std::vector<std::string> childNames(const ServerObject& object)
{
    std::vector<std::string> names;
    for (int i = 0; i < object.getNumChildren(); ++i)
        names.push_back(object.getChild(i)->getName());
    return names;
}

// Status 0xB0 is a control change on channel 1; controller and value are MIDI data bytes and must
// stay within 0 to 127.
void sendController(SoundingTrackData& data, uint8_t controller, uint8_t value)
{
    const uint8_t bytes[3] = {0xB0, controller, value};
    data.receiveMidiMessage(MidiMessage(bytes, 3));
}

} // namespace

// The audio track has 8 shared children, Solo, 6 common ones and 3 for its input, which makes 18.
// The aux track has the 8 and the 6, which makes 14.
TEST_F(AudioTrackTest, AnAudioTrackHas18ChildrenInOrderAnAuxTrack14)
{
    const std::vector<std::string> shared{"Effect Rack", "Modulators", "Modulation Matrix", "Mixer MIDI Control",
                                          "Output", "Sends", "Enable", "Mute"};
    const std::vector<std::string> common{"Enable Damper", "Enable Other Controllers", "Key Zone", "Velocity Zone",
                                          "Use Global MIDI Channel", "MIDI Input Channel"};
    // Solo sits between the shared and the common children, so the audio list is not simply the
    // aux list with additions at its end.
    std::vector<std::string> expectedAudio = shared;
    expectedAudio.push_back("Solo");
    expectedAudio.insert(expectedAudio.end(), common.begin(), common.end());
    expectedAudio.insert(expectedAudio.end(),
                         {"Audio Input Source", "Audio Input Channel Select", "Monitor Audio Input"});
    std::vector<std::string> expectedAux = shared;
    expectedAux.insert(expectedAux.end(), common.begin(), common.end());

    setType(TrackTypeAudio);
    EXPECT_EQ(expectedAudio, childNames(audio()));
    EXPECT_EQ(18, audio().getNumChildren());
    EXPECT_EQ("Audio Track 1", slot().getNameParameter().getStoredValue());
    EXPECT_EQ(0, audio().getInputSource().getStoredValue()) << "no input at first";
    EXPECT_FALSE(audio().isAudioInputMonitored());
    EXPECT_FALSE(audio().getMixerMidiControl().isCc7Enabled()) << "the mixer switches start off";
    EXPECT_EQ(&audio(), audio().getModulationScope());
    EXPECT_EQ(458, audio().getModulatorList().getFirstSourceId());
    EXPECT_EQ(32, audio().getModulatorList().getMaxSlots());

    setType(TrackTypeAux);
    EXPECT_EQ(expectedAux, childNames(aux()));
    EXPECT_EQ(14, aux().getNumChildren());
    // An aux track answers nullptr for the children it lacks, so code working on any kind of track
    // has to test these two before use.
    EXPECT_EQ(nullptr, aux().getSolo());
    EXPECT_EQ(nullptr, aux().getAudioInputSource());

    setType(TrackTypeInstrument);
    EXPECT_NE(nullptr, dynamic_cast<InstrumentTrack*>(slot().getTrack()));
    EXPECT_EQ(TrackTypeInstrument, slot().getObjectType());
}

TEST_F(AudioTrackTest, AnAuxTrackWritesOnlyFields1To4AndReadsThemBack)
{
    setType(TrackTypeAux);
    // The switch, the mute and the insert effect are moved away from their initial state, so that
    // the copy read later has something to prove.
    aux().getMixerMidiControl().getCc7Switch().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    set(aux().getMute(), 1);
    ASSERT_EQ(1, aux().getEffectRack().getInsertEffects().createChildren(-1, 1, Object::ChangedInternallyDirect));

    ZarvProtocolMessage::Track stored;
    slot().writeToMessage(stored);
    ASSERT_TRUE(stored.has_aux_track());
    const ZarvProtocolMessage::AuxTrack& message = stored.aux_track();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    // ListFields reports only fields that are set, ordered by field number, so the numbers can be
    // compared without sorting.
    message.GetReflection()->ListFields(message, &fields);
    std::vector<int> numbers;
    for (const auto* field : fields)
        numbers.push_back(field->number());
    EXPECT_EQ((std::vector<int>{1, 3, 4}), numbers) << "no modulators stored: field 2 stays empty";
    // Nothing was stored under a number the message type does not know.
    EXPECT_TRUE(message.GetReflection()->GetUnknownFields(message).empty());
    EXPECT_EQ(1, message.effect_rack().effect_size());
    EXPECT_TRUE(message.mixer_midi_control().enable_cc7().value());
    // Solo is left out of the common part rather than stored as false.
    EXPECT_FALSE(message.common().has_solo());

    // A fresh aux track reads it back.
    ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicTrack& copy = *performance->getTrackList().getSignal(1);
    // The new slot was never given a type by the test; reading the message alone has to make it an
    // aux track, or the cast below throws.
    copy.readFromMessage(stored);
    auto& read = dynamic_cast<AuxTrack&>(*copy.getTrack());
    EXPECT_EQ(1, read.getMute().getStoredValue());
    EXPECT_TRUE(read.getMixerMidiControl().isCc7Enabled());
    EXPECT_EQ(1, read.getEffectRack().getInsertEffects().getNumChildren());
    ZarvProtocolMessage::Track again;
    copy.writeToMessage(again);
    // Writing the copy again must give the same bytes, which also covers values not checked one by
    // one above. Only the aux part is compared, not the rest of the track message.
    EXPECT_EQ(stored.aux_track().SerializeAsString(), again.aux_track().SerializeAsString());
}

TEST_F(AudioTrackTest, AnAudioTrackStoresItsInputByNameAndItsSwitches)
{
    setType(TrackTypeAudio);
    // Entry 0 is no input, the inputs follow from 1 in their registered order, and the main output
    // comes last. Value 2 is therefore the second input, In2.
    EXPECT_EQ((std::vector<std::string>{"None", "Input In1", "Input In2", "Main Out"}),
              (std::vector<std::string>{audio().getInputSource().getEntryName(0),
                                        audio().getInputSource().getEntryName(1),
                                        audio().getInputSource().getEntryName(2),
                                        audio().getInputSource().getEntryName(3)}));
    set(audio().getInputSource(), 2);
    set(audio().getInputChannelSelect(), 2);
    set(audio().getMonitorInput(), 1);
    EXPECT_EQ("R", audio().getInputChannelSelect().getValueAsText(audio().getInputChannelSelect().getValue()));

    ZarvProtocolMessage::Track stored;
    slot().writeToMessage(stored);
    const ZarvProtocolMessage::AudioTrack& message = stored.audio_track();
    EXPECT_EQ(ZarvProtocolMessage::MixerSignalIdentifier::SIGNAL_TYPE_INPUT, message.audio_input_source().type());
    // The internal name is stored, not the display name "Input In2".
    EXPECT_EQ("In2", message.audio_input_source().name());
    // The index stays 0 although In2 is the second input, so the name alone identifies it.
    EXPECT_EQ(0, message.audio_input_source().index());
    EXPECT_EQ(ZarvProtocolMessage::AudioTrack::AUDIO_INPUT_CHANNEL_SELECT_RIGHT,
              message.audio_input_channel_select().value());
    EXPECT_TRUE(message.monitor_audio_input().value());

    // Read back; then with the input's name unknown; then with an enum value outside the table.
    ZarvProtocolMessage::Track changed = stored;
    set(audio().getInputSource(), 0);
    // The input was set back to 0 just before, so finding In2 again has to come from the message.
    slot().readFromMessage(stored);
    EXPECT_EQ("Input In2", audio().getInputSource().getValueAsText(audio().getInputSource().getValue()));
    EXPECT_EQ(2, audio().getInputChannelSelect().getStoredValue());
    EXPECT_TRUE(audio().isAudioInputMonitored());

    // No input of this name is registered, so the choice has to fall back to "None".
    changed.mutable_audio_track()->mutable_audio_input_source()->set_name("In9");
    changed.mutable_audio_track()->mutable_audio_input_channel_select()->set_value(7);
    // Both values are 2 from the read before. Finding 0 afterwards shows that unusable stored
    // values reset the parameters instead of leaving the old ones.
    slot().readFromMessage(changed);
    EXPECT_EQ("None", audio().getInputSource().getValueAsText(audio().getInputSource().getValue()));
    EXPECT_EQ(0, audio().getInputChannelSelect().getStoredValue());
}

// Registers In1 as the third input, so a stored name and its usual position no longer agree.
class ReorderedInputsTest : public AudioTrackTest
{
protected:
    ReorderedInputsTest() : AudioTrackTest({"In2", "In0", "In1"}) {}
};

TEST_F(ReorderedInputsTest, AnInputStoredByNameReadsBackAsThatInputInAnotherOrder)
{
    setType(TrackTypeAudio);
    ZarvProtocolMessage::Track stored;
    stored.set_name("Audio");
    ZarvProtocolMessage::MixerSignalIdentifier& source = *stored.mutable_audio_track()->mutable_audio_input_source();
    source.set_type(ZarvProtocolMessage::MixerSignalIdentifier::SIGNAL_TYPE_INPUT);
    source.set_name("In1");
    slot().readFromMessage(stored);
    // In1 has position 2 counted from zero, and "None" takes entry 0, so its entry is 2 + 1 = 3.
    EXPECT_EQ(3, audio().getInputSource().getStoredValue()) << "the third input here";
    EXPECT_EQ("Input In1", audio().getInputSource().getValueAsText(audio().getInputSource().getValue()));
    const MixerSignal signal = audio().getInputSource().getSignal();
    EXPECT_EQ(MixerSignal::KindInput, signal.kind);
    // The signal counts inputs from zero without the "None" entry, so entry 3 gives index 2.
    EXPECT_EQ(2, signal.index);
}

TEST_F(AudioTrackTest, TheInputGainIsZeroUnlessMonitoredInTheCurrentPerformance)
{
    setType(TrackTypeAudio);
    set(audio().getInputSource(), 1);
    set(audio().getInputChannelSelect(), 1);
    SoundingAudioTrackData& data = startSounding();
    MixerChannelAudioRateParams& record = recordOf(data);

    for (int block = 0; block < 3; ++block)
    {
        // Puts a gain other than zero in the record before each block, so that the zero has to be
        // written by that block and cannot be left from an earlier one.
        record.input.gain = 0.5f; // whatever a block left there
        runBlocks(1);
        EXPECT_EQ(0.0f, record.input.gain) << "monitor off, block " << block;
    }
    EXPECT_TRUE(data.getStartFlag());
    EXPECT_EQ(1, record.flag) << "the data's flag reaches its channel record";

    set(audio().getMonitorInput(), 1);
    runBlocks(1);
    // Source and channel were chosen before the start; switching on the monitor is the only thing
    // that raises the gain from 0 to 1.
    EXPECT_EQ(1.0f, record.input.gain);
    // Entry 1 of the choice is the input with index 0.
    EXPECT_EQ(MixerSignal({MixerSignal::KindInput, 0, 0}), record.input.source);
    EXPECT_EQ(1, record.input.channelSelect);
    EXPECT_EQ(0, record.input.performanceSlot);

    set(audio().getInputSource(), 0);
    runBlocks(1);
    EXPECT_EQ(0.0f, record.input.gain) << "\"None\" selected";
    set(audio().getInputSource(), 2);
    runBlocks(1);
    // Gain is back at 1 before the performance is released, so the zeros below can only come from
    // the release.
    ASSERT_EQ(1.0f, record.input.gain);

    // Release takes the performance out of Active, but the slot keeps its sounding data and goes
    // on with its block steps, which is why the record can still be checked.
    static_cast<QftStateMachine&>(*performance).release(); // switched away
    ASSERT_NE(QftStateMachine::Active, performance->getState());
    for (int block = 0; block < 3; ++block)
    {
        runBlocks(1);
        EXPECT_EQ(0.0f, record.input.gain) << "switched away, block " << block;
        // Input 2 was selected, which is index 1. Only the gain is closed; the source stays in the
        // record.
        EXPECT_EQ(1, record.input.source.index) << "the rest of the routing stays";
    }
}

TEST_F(AudioTrackTest, SoundingDataCostsTheTracksShareAndTheEQsAndStopsOnlyWhenNothingHoldsIt)
{
    setType(TrackTypeAudio);
    CommonModulatorList& modulators = audio().getModulatorList();
    // The modulator is created and given a type before the start, so the sounding data's cost
    // includes it.
    modulators.createChildren(-1, 1, Object::ChangedInternallyDirect);
    set(modulators.getSlot(0)->getTypeParameter(), 1);
    SoundingAudioTrackData& data = startSounding();
    EXPECT_GE(data.getMixerChannel(), 0);
    const CostRecord cost = data.getResourceCost();
    EXPECT_EQ(0, cost.voice);
    EXPECT_EQ(1300, cost.fixedSynthesis) << "the LFO slot's fixed cost";
    // The mixer share is a fixed 4000 plus whatever the rack's EQ holds, which is asked for here
    // rather than written as a number.
    EXPECT_EQ(4000 + audio().getEffectRack().getEQ().getHeldMixerCost(), cost.fixedMixer);
    EXPECT_EQ(audio().getModulatorList().getListData(), data.getPrimaryChannelValues())
        << "the modulators run with the primary values";
    EXPECT_EQ(performance.get(), data.getPrimaryChannelValues()->getOwner());
    // The secondary values belong to the sounding data, while the primary ones above belong to the
    // performance.
    EXPECT_EQ(&data, data.getSecondaryChannelValues()->getSoundingTrackData());

    // Each hold below is let go before the next is tried, so every refusal to stop has a single
    // cause.
    EXPECT_TRUE(data.canStop());
    // The damper holds from 80 upwards: 80 blocks the stop and 79 allows it.
    sendController(data, 64, 80);
    EXPECT_FALSE(data.canStop()) << "damper at 80";
    sendController(data, 64, 79);
    EXPECT_TRUE(data.canStop()) << "damper at 79, no note, sostenuto low";
    // Sostenuto has its own, lower threshold: 64 holds and 63 does not. A value of 70 would hold
    // here but not on the damper.
    sendController(data, 66, 64);
    EXPECT_FALSE(data.canStop()) << "sostenuto at 64";
    sendController(data, 66, 63);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    data.receiveMidiMessage(MidiMessage(noteOn, 3));
    EXPECT_FALSE(data.canStop()) << "a note sounds";
    // Status 0x80 is a note-off. With both pedals below their thresholds it ends the last hold.
    const uint8_t noteOff[3] = {0x80, 60, 0};
    data.receiveMidiMessage(MidiMessage(noteOff, 3));
    EXPECT_TRUE(data.canStop());
    EXPECT_FALSE(data.wantsHoldAfterRelease());
}

TEST_F(AudioTrackTest, AnAuxTrackSwitchedOffWhileSoundingFallsSilentAndLeaves20FramesLater)
{
    setType(TrackTypeAux);
    // Taken before the start, so the end of the test can check that exactly the track's own cost
    // is returned.
    const int32_t activeBefore = books().getFixedMixer().active;
    SoundingAudioTrackData& data = startSounding();
    ASSERT_GE(data.getMixerChannel(), 0);
    EXPECT_EQ(1, registry().getNumUsed());
    EXPECT_GT(books().getFixedMixer().active, activeBefore);

    set(aux().getEnable(), 0);
    // Silence comes at once, but the slot keeps the data as DeactivationPending until the delay is
    // over and the job has run.
    EXPECT_TRUE(data.isStopped()) << "silent at once";
    EXPECT_EQ(DelayedActivationBase::DeactivationPending, slot().getActivationState());
    // Each block advances the counter by one: after 19 no job exists, and the 20th queues the
    // stop.
    runBlocks(19);
    EXPECT_EQ(DynamicTrack::NoJob, slot().getJobState()) << "not due before 20 frames";
    runBlocks(1);
    EXPECT_EQ(DynamicTrack::StopQueued, slot().getJobState());

    // The queued stop waited for the lock the test holds. Once it has run, the slot no longer has
    // the data, so the reference taken above is not used again.
    runQueuedJobs();
    EXPECT_EQ(DelayedActivationBase::Inactive, slot().getActivationState());
    EXPECT_EQ(nullptr, slot().getCurrentSoundingData());
    EXPECT_EQ(0, registry().getNumUsed()) << "its mixer channel is given back";
    EXPECT_EQ(activeBefore, books().getFixedMixer().active) << "and its cost";
    EXPECT_FALSE(aux().getModulatorList().isActive());
    EXPECT_EQ(nullptr, aux().getEffectRack().getSoundingData());
}

TEST_F(AudioTrackTest, TheTracksBlockStepsAllocateNothing)
{
    setType(TrackTypeAudio);
    // Two effects fill rack positions 0 and 1, which leaves position 2 to show the empty mark 255
    // at the end.
    ASSERT_EQ(2, audio().getEffectRack().getInsertEffects().createChildren(-1, 2, Object::ChangedInternallyDirect));
    set(audio().getInputSource(), 1);
    set(audio().getMonitorInput(), 1);
    // Controller 7 reaches the output only with this switch on, and it starts off.
    audio().getMixerMidiControl().getCc7Switch().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    SoundingAudioTrackData& data = startSounding();
    // Whatever the first blocks still have to set up happens here, outside the counted part.
    runBlocks(4); // the effects settle
    sendController(data, 7, 64);

    {
        // Counts only within these braces, which hold 55 block steps and one controller message.
        TestSupport::AllocationCounter counter;
        runBlocks(50);
        sendController(data, 64, 100);
        runBlocks(5);
        EXPECT_EQ(0u, counter.getCount());
    }
    const MixerChannelAudioRateParams& record = recordOf(data);
    // These checks show that the counted blocks really routed the input and the output, so the
    // count of zero does not come from an idle track.
    EXPECT_EQ(1.0f, record.input.gain);
    EXPECT_EQ(MixerSignal::KindOutput, record.outputDestination.kind) << "the output reached the record";
    EXPECT_EQ(255, record.rack.slotIndices[2]) << "two effects: the third slot is empty";
    // The tolerance leaves room for 64 of 127 being slightly more than half, about 0.504, whose
    // square is 0.254.
    EXPECT_NEAR(audio().getOutput().getVolumeGain() * 0.25f * 1.0f, audio().getOutput().getOutputGain(), 0.01f)
        << "CC7 at 64 quarters the gain";
}
