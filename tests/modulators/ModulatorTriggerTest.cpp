/*
 * Checks when a ModulatorTrigger starts voices and reports threshold crossings, and how it and
 * MidiSync read and write their messages. The trigger tests select a source, change its values by
 * hand and ask the trigger again after each change. A start test looks at the present value alone,
 * while a crossing test compares it with the value kept in the params block, so the same block has
 * to be handed on from call to call and the order of the calls matters. The one-lane and four-lane
 * tests differ when a value lands exactly on the threshold.
 */
#include "ParameterTestSupport.h"
#include "Storage/NoteLength.pb.h"
#include "SubRate/Components/MidiSync/MidiSync.h"
#include "SubRate/Components/Modulator/ModulatorTrigger.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

constexpr int32_t sourceId = 460;
constexpr int32_t velocityId = 256;

/** A channel record with a velocity and the note toggle. */
class ChannelRecord : public ModulationSourceData
{
public:
    void getVelocity(FourInts& out) const override { out = {velocity, velocity, velocity, velocity}; }
    bool getNoteToggle() const override { return toggle; }
    void newNote(int32_t noteVelocity)
    {
        velocity = noteVelocity;
        // Flips with each note, so two notes of the same velocity can still be told apart.
        toggle = !toggle;
    }
    int32_t velocity = 0;
    bool toggle = false;
};

struct TriggerFixture
{
    explicit TriggerFixture(bool noteOnFlag)
    {
        scope.sources[sourceId] = &source;
        owned = std::make_unique<ModulatorTrigger>(&scope, "Trigger", noteOnFlag);
        trigger = owned.get();
        scope.appendChild(trigger);
    }
    void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    void select(int32_t id) { set(trigger->getSourceSelector(), id); }

    // The scope keeps a pointer to this source, so it is declared before the scope and destroyed
    // after it.
    FixedSource source{fourFloats(0.0f)};
    // Owned here: the scope only lends it a place in its tree, and goes first.
    std::unique_ptr<ModulatorTrigger> owned;
    ScopeNode scope;
    ModulatorTrigger* trigger = nullptr;
    // Carries the previous values from one crossing call to the next. The test that mixes one-lane
    // and four-lane calls gives the four-lane ones a second block, so that neither disturbs the
    // other's history.
    ModulatorWithTriggerBaseSubRateParams block;
};

} // namespace

TEST(ModulatorTrigger, ThresholdFollowsItsPercentAndTheNoteOnTestItsSwitches)
{
    TriggerFixture f(true);
    EXPECT_FLOAT_EQ(f.trigger->getThreshold(), 0.5f);
    ASSERT_EQ(f.trigger->getNumChildren(), 4);
    EXPECT_EQ(f.trigger->getChild(3)->getName(), "Trigger At Note-On");
    f.set(f.trigger->getThresholdParameter(), -50);
    EXPECT_FLOAT_EQ(f.trigger->getThreshold(), -0.5f);

    // "Trigger At Note-On" on: every lane starts.
    f.select(sourceId);
    // The threshold is now -0.5, and a negative threshold is reached from above: lanes 1 and 2 are
    // at or past it, lanes 0 and 3 are not.
    f.source.values = {0.0f, -0.5f, -0.6f, 1.0f};
    // Lane 0 stands at 0.0, short of the threshold, so only the switch can have started it.
    EXPECT_TRUE(f.trigger->isTriggered(nullptr, 0));
    // Off: only lanes at or past the threshold start.
    f.set(f.trigger->getNoteOnParameter(), 0);
    EXPECT_FALSE(f.trigger->isTriggered(nullptr, 0));
    EXPECT_TRUE(f.trigger->isTriggered(nullptr, 1));
    EXPECT_TRUE(f.trigger->isTriggered(nullptr, 2));
    EXPECT_FALSE(f.trigger->isTriggered(nullptr, 3));
    // "Enable" off (or no source) never starts a waiting lane.
    f.set(f.trigger->getEnableParameter(), 0);
    EXPECT_FALSE(f.trigger->isTriggered(nullptr, 2));
}

TEST(ModulatorTrigger, WithoutTheNoteOnParameterEveryVoiceStarts)
{
    TriggerFixture f(false);
    ASSERT_EQ(f.trigger->getNumChildren(), 3);
    EXPECT_EQ(f.trigger->getNoteOnParameter().getName(), "Trigger at Note-On (unused)");
    EXPECT_EQ(f.trigger->getNoteOnParameter().getStoredValue(), 0);
    f.select(sourceId);
    // Far below the default threshold of 0.5, so these starts do not come from the threshold test,
    // although the unused parameter holds 0.
    f.source.values = fourFloats(-1.0f);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_TRUE(f.trigger->isTriggered(nullptr, lane));
    ZarvProtocolMessage::Trigger message;
    f.trigger->writeToMessage(message);
    EXPECT_FALSE(message.has_trigger_at_note_on());
}

TEST(ModulatorTrigger, NegativeThresholdFiresOnDownwardCrossings)
{
    TriggerFixture f(true);
    f.select(sourceId);
    f.set(f.trigger->getThresholdParameter(), -50);
    f.source.values = fourFloats(0.0f);
    f.trigger->primeLane(nullptr, f.block, 1);
    f.source.values = fourFloats(-0.4f);
    EXPECT_FALSE(f.trigger->detectLaneCrossing(nullptr, f.block, 1));
    f.source.values = fourFloats(-0.5f);
    // The step from -0.4 to -0.5 counts, since the one-lane test includes the threshold itself.
    EXPECT_TRUE(f.trigger->detectLaneCrossing(nullptr, f.block, 1));
    EXPECT_EQ(f.block.triggered[1], -1);
    // Staying below, or rising again through it, does not fire.
    f.source.values = fourFloats(-0.9f);
    EXPECT_FALSE(f.trigger->detectLaneCrossing(nullptr, f.block, 1));
    f.source.values = fourFloats(0.2f);
    EXPECT_FALSE(f.trigger->detectLaneCrossing(nullptr, f.block, 1));

    FourInts on{};
    FourInts off{};
    f.source.values = {-0.6f, 0.2f, -0.6f, -0.6f};
    f.trigger->detectOnOffCrossings(nullptr, f.block, FourInts{-1, -1, -1, 0}, on, off);
    EXPECT_EQ(on, (FourInts{-1, 0, -1, 0})) << "lanes 0 and 2 fell below -0.5; lane 3 is masked";
    EXPECT_EQ(off, (FourInts{0, 0, 0, 0}));
    // Lane 3 was masked out of the previous call, yet it switches off here in going from -0.6 to
    // 0.0. Its value was therefore stored all the same: the mask hides a lane's result but does
    // not freeze its history.
    f.source.values = {0.0f, 0.2f, -0.6f, 0.0f};
    f.trigger->detectOnOffCrossings(nullptr, f.block, FourInts{-1, -1, -1, -1}, on, off);
    EXPECT_EQ(on, (FourInts{0, 0, 0, 0}));
    EXPECT_EQ(off, (FourInts{-1, 0, 0, -1})) << "a rise through a negative threshold switches off";
}

TEST(ModulatorTrigger, ExactlyReachingTheThresholdFiresTheOneLaneTestOnly)
{
    TriggerFixture f(true);
    f.select(sourceId);
    ModulatorWithTriggerBaseSubRateParams four;
    f.source.values = fourFloats(0.4f);
    f.trigger->primeLane(nullptr, f.block, 0);
    EXPECT_EQ(f.trigger->detectCrossings(nullptr, four, FourInts{-1, -1, -1, -1}), FourInts{});
    f.source.values = fourFloats(0.5f);
    EXPECT_TRUE(f.trigger->detectLaneCrossing(nullptr, f.block, 0));
    // The four-lane test wants the value beyond the threshold, so 0.5 against 0.5 does not fire,
    // though the one-lane test has just fired on it.
    EXPECT_EQ(f.trigger->detectCrossings(nullptr, four, FourInts{-1, -1, -1, -1}), FourInts{});
    f.source.values = fourFloats(0.6f);
    EXPECT_EQ(f.trigger->detectCrossings(nullptr, four, FourInts{-1, 0, -1, 0}), (FourInts{-1, 0, -1, 0}));

    // Switched off, the four-lane test stores nothing: switched on again it
    // compares with the values from before.
    f.set(f.trigger->getEnableParameter(), 0);
    f.source.values = fourFloats(0.0f);
    EXPECT_EQ(f.trigger->detectCrossings(nullptr, four, FourInts{-1, -1, -1, -1}), FourInts{});
    // Had the 0.0 been stored, a return to 0.6 after switching on would look like a new crossing.
    EXPECT_EQ(four.lastValue, fourFloats(0.6f));
}

TEST(ModulatorTrigger, VelocityOnAChannelBlockFiresOncePerNewNote)
{
    TriggerFixture f(false);
    f.select(velocityId);
    ChannelRecord channel;
    f.trigger->primeLane(&channel, f.block, 0);
    EXPECT_FALSE(f.trigger->hasChannelCrossing(&channel, f.block)) << "no note yet";
    channel.newNote(100);
    EXPECT_TRUE(f.trigger->hasChannelCrossing(&channel, f.block));
    EXPECT_FALSE(f.trigger->hasChannelCrossing(&channel, f.block)) << "the same note again";
    // On the MIDI scale of 0 to 127, a velocity of 20 lies below the default threshold of one
    // half, while 100, 127 and 90 lie above it.
    channel.newNote(20);
    EXPECT_FALSE(f.trigger->hasChannelCrossing(&channel, f.block)) << "below the threshold";
    channel.newNote(127);
    EXPECT_TRUE(f.trigger->hasChannelCrossing(&channel, f.block));
    // The one-lane test follows the same rule.
    channel.newNote(90);
    EXPECT_TRUE(f.trigger->detectLaneCrossing(&channel, f.block, 0));
    EXPECT_FALSE(f.trigger->detectLaneCrossing(&channel, f.block, 0));
}

TEST(ModulatorTrigger, MessagesReadMissingFieldsAsTheirDefaults)
{
    TriggerFixture f(true);
    f.set(f.trigger->getEnableParameter(), 0);
    f.set(f.trigger->getThresholdParameter(), 70);
    f.set(f.trigger->getNoteOnParameter(), 0);

    ZarvProtocolMessage::Trigger message;
    message.mutable_source(); // source Off, no threshold, no enable
    f.trigger->readFromMessage(message);
    // A missing threshold reads as 0 percent, not as the 50 that resetToDefaults() gives, while a
    // missing enable reads as on.
    EXPECT_EQ(f.trigger->getThresholdParameter().getStoredValue(), 0);
    EXPECT_FLOAT_EQ(f.trigger->getThreshold(), 0.0f);
    EXPECT_EQ(f.trigger->getEnableParameter().getStoredValue(), 1);
    EXPECT_EQ(f.trigger->getNoteOnParameter().getStoredValue(), 0) << "missing reads false";

    f.set(f.trigger->getThresholdParameter(), -25);
    f.set(f.trigger->getEnableParameter(), 0);
    f.select(velocityId);
    ZarvProtocolMessage::Trigger written;
    f.trigger->writeToMessage(written);
    EXPECT_FLOAT_EQ(written.threshold_signed_percent().value(), -25.0f);
    EXPECT_FALSE(written.enable().value());
    // A new trigger starts with threshold 50 and enable on, so the -25 and 0 found below must have
    // come through the message.
    TriggerFixture other(true);
    other.trigger->readFromMessage(written);
    EXPECT_EQ(other.trigger->getThresholdParameter().getStoredValue(), -25);
    EXPECT_EQ(other.trigger->getEnableParameter().getStoredValue(), 0);
    EXPECT_EQ(other.trigger->getSourceSelector().getSourceId(), velocityId);

    other.trigger->resetToDefaults();
    EXPECT_EQ(other.trigger->getThresholdParameter().getStoredValue(), 50);
    EXPECT_EQ(other.trigger->getEnableParameter().getStoredValue(), 1);
    EXPECT_EQ(other.trigger->getSourceSelector().getSourceId(), 0);
    EXPECT_EQ(other.trigger->getNoteOnParameter().getStoredValue(), 1);
}

TEST(MidiSync, DefaultsAndAMissingDurationReadAsAQuarter)
{
    MidiSync sync;
    ASSERT_EQ(sync.getNumChildren(), 3);
    EXPECT_EQ(sync.getName(), "MIDI Sync");
    EXPECT_EQ(sync.getNoteLength().getStoredValue(), 12);
    EXPECT_EQ(sync.getNoteLengthMultiplier().getStoredValue(), 1);

    // Move away from 12 first, so that finding 12 again proves that the missing duration was read
    // as a quarter.
    sync.getNoteLength().setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect);
    ZarvProtocolMessage::MidiSync message;
    message.mutable_midi_sync_on()->set_value(true);
    message.mutable_times()->set_value(4);
    sync.readFromMessage(message);
    EXPECT_EQ(sync.getNoteLength().getStoredValue(), 12);
    EXPECT_EQ(sync.getTempoSync().getStoredValue(), 1);
    EXPECT_EQ(sync.getNoteLengthMultiplier().getStoredValue(), 4);

    sync.getNoteLength().setValue(ParameterValue(int32_t(9)), Object::ChangedInternallyDirect);
    ZarvProtocolMessage::MidiSync written;
    sync.writeToMessage(written);
    EXPECT_EQ(written.duration().value(), ZarvProtocolMessage::NOTE_LENGTH_EIGHTH);
    // 99 is no known note length. An unknown value gives 0, whereas an absent one gives 12, so the
    // two cases must stay apart.
    written.mutable_duration()->set_value(99);
    ASSERT_TRUE(sync.readFromBuffer(written.SerializeAsString()));
    EXPECT_EQ(sync.getNoteLength().getStoredValue(), 0) << "an unknown length reads as Off";
    sync.readFromMessage(ZarvProtocolMessage::MidiSync::default_instance());
    EXPECT_EQ(sync.getNoteLength().getStoredValue(), 12);
}
