// Dynamic tracks of a real performance: default names, stored form, and the
// undoable type change that puts back the output selectors pointing at it.
#include "../PerformanceTree.h"
#include "MIDI/MidiMessage.h"

#include "MIDI/ControlChangeDescriptorTable.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/OutputBusSelector.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// Exercises dynamic tracks inside a PerformanceTree and, on its own, the timing logic of
// DelayedActivationBase. The tree tests create tracks in tree.tracks(), give them a type with
// setType, and read the results back through the dynamic track or the typed Track that getTrack()
// returns. That typed object belongs to the current type, so it has to be fetched again after a
// type change. The delayed activation tests need no tree: they own an atomic frame counter, hand
// its address to the activation and move it by hand.
class DynamicTrackTest : public ::testing::Test
{
protected:
    // Returns the stored names in list order, so one comparison checks the names, their order and
    // the number of tracks.
    std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (int i = 0; i < tree.tracks().getNumChildren(); ++i)
            result.push_back(tree.track(i).getNameParameter().getStoredValue());
        return result;
    }

    // Googletest builds the fixture anew for each test, and the exact name lists below rely on the
    // track list starting empty.
    PerformanceTree tree;
};

} // namespace

TEST_F(DynamicTrackTest, DefaultNamesFollowTypeAndPlaceUnlessEdited)
{
    // An index of -1 appends, and the result is the number of tracks created. The assertion ends
    // the test here if fewer exist, before tree.track(i) is used on them.
    ASSERT_EQ(3, tree.tracks().createChildren(-1, 3, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<std::string>{"Off Track 1", "Off Track 2", "Off Track 3"}), names());

    // The number in a default name counts tracks of the same type, not list positions: the track
    // at index 1 was "Off Track 2" and becomes "Instrument Track 1", the first of its kind.
    tree.setType(1, TrackTypeInstrument);
    EXPECT_EQ("Instrument Track 1", tree.track(1).getNameParameter().getStoredValue());
    EXPECT_EQ(TrackTypeInstrument, tree.track(1).getTrackType());
    EXPECT_NE(nullptr, dynamic_cast<InstrumentTrack*>(tree.track(1).getTrack()));

    // The name is edited before the type changes, to show that an edited name survives both the
    // new type and the move.
    tree.setName(tree.track(2).getNameParameter(), "Lead");
    tree.setType(2, TrackTypeAux);
    tree.tracks().rearrangeChildren({2, 1, 0}, Object::ChangedInternallyDirect);
    EXPECT_EQ((std::vector<std::string>{"Lead", "Instrument Track 1", "Off Track 1"}), names());

    // Default names are not fixed at creation. The new off track at index 0 takes "Off Track 1",
    // so the one that had this name becomes "Off Track 2".
    ASSERT_EQ(1, tree.tracks().createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<std::string>{"Off Track 1", "Lead", "Instrument Track 1", "Off Track 2"}), names());
}

TEST_F(DynamicTrackTest, ConcreteTracksStartWithTheCommonDefaults)
{
    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    // No type was set, so this is the typed object of an off track.
    Track& track = *tree.track(0).getTrack();
    EXPECT_EQ(1, track.getEnable().getStoredValue());
    EXPECT_EQ(0, track.getMute().getStoredValue());
    EXPECT_EQ(1, track.getUseGlobalMidiChannel().getStoredValue());
    EXPECT_EQ(-1, track.getMidiInputChannelParameter().getStoredValue());
    EXPECT_FALSE(track.getMidiInputChannelParameter().isEnabled());
    // A null solo means that the track owns none, so callers have to test the pointer before using
    // it.
    EXPECT_EQ(nullptr, track.getSolo());
    EXPECT_FALSE(track.takesMidiInput());
    EXPECT_EQ(-1, track.getMidiInputChannel(3)) << "an off track takes no MIDI";

    // The track's own channel parameter is enabled only once the global channel is switched off;
    // its stored value starts at -1.
    track.getUseGlobalMidiChannel().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_TRUE(track.getMidiInputChannelParameter().isEnabled());
}

TEST_F(DynamicTrackTest, StoredFormKeepsTypeAndName)
{
    ASSERT_EQ(2, tree.tracks().createChildren(-1, 2, Object::ChangedInternallyDirect));
    tree.setType(0, TrackTypeAux);
    DynamicTrack::Message message;
    tree.track(0).writeToMessage(message);
    EXPECT_EQ(DynamicTrack::Message::kAuxTrack, message.track_type_case());
    EXPECT_EQ("Aux Track 1", message.name());

    // Track 0 is already the first aux track, so a default name here would read "Aux Track 2".
    // Getting "Aux Track 1" shows that the text came from the message, and from then on it counts
    // as set by the user.
    tree.track(1).readFromMessage(message);
    EXPECT_EQ(TrackTypeAux, tree.track(1).getObjectType());
    EXPECT_EQ("Aux Track 1", tree.track(1).getNameParameter().getStoredValue()) << "the stored name is kept";
    EXPECT_TRUE(tree.track(1).isNameSetByUser());

    DynamicTrack::Message external;
    // Calling the mutable accessor is enough to select this case of the oneof, even with nothing
    // filled in. Reading it turns the aux track into an off track.
    external.mutable_external_instrument_track();
    tree.track(1).readFromMessage(external);
    EXPECT_EQ(TrackTypeOff, tree.track(1).getObjectType());
    // The message still holds the aux case written above, so it is emptied before it is used
    // again. An off track is stored as no case at all.
    message.Clear();
    tree.track(1).writeToMessage(message);
    EXPECT_EQ(DynamicTrack::Message::TRACK_TYPE_NOT_SET, message.track_type_case());
}

TEST_F(DynamicTrackTest, UndoingATypeChangePutsTheSelectorBack)
{
    ASSERT_EQ(3, tree.tracks().createChildren(-1, 3, Object::ChangedInternallyDirect));
    // Without the third argument the change is not recorded for undo, which the canUndo check
    // further down relies on.
    tree.setType(2, TrackTypeAux);
    // In the tree, where the action finds it again by path.
    OutputBusSelector selector("Output", tree.performance.get(), 0, tree.track(0).getTrack());
    tree.root.appendChild(&selector);
    // Entry 0 is "None" and entry 1 the main output. There are no buses here, so entry 2 is the
    // first aux track, track 2.
    selector.setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
    ASSERT_EQ(&tree.track(2).getSignalSelectorRegistry(), selector.getRegistration());

    // Two changes of the same track coalesce into one step.
    tree.undo().beginNewTransaction("Type");
    // The third argument makes the change undoable. An instrument track is no output target, so
    // the selector falls back to 0.
    tree.setType(2, TrackTypeInstrument, true);
    EXPECT_EQ(0, selector.getValue().toInt());
    tree.setType(2, TrackTypeAudio, true);
    EXPECT_EQ(TrackTypeAudio, tree.track(2).getObjectType());

    // One undo goes from Audio straight to Aux, skipping the Instrument step in between.
    ASSERT_TRUE(tree.undo().undo());
    EXPECT_EQ(TrackTypeAux, tree.track(2).getObjectType());
    EXPECT_EQ(2, selector.getValue().toInt());
    // The number alone would not prove the link: the selector must also be registered with the
    // track again.
    EXPECT_EQ(&tree.track(2).getSignalSelectorRegistry(), selector.getRegistration());
    EXPECT_FALSE(tree.undo().canUndo()) << "one step for both changes";

    // Redo likewise goes directly to the last type and clears the selector again.
    ASSERT_TRUE(tree.undo().redo());
    EXPECT_EQ(TrackTypeAudio, tree.track(2).getObjectType());
    EXPECT_EQ(0, selector.getValue().toInt());
    ASSERT_TRUE(tree.undo().undo());
    EXPECT_EQ(2, selector.getValue().toInt());
    // Detaches the local selector from the performance before it goes out of scope.
    selector.setSignalList(nullptr);
}

TEST(DelayedActivation, IsDueOnceTheCounterPassedTheDueFrameAcrossTheWrap)
{
    // The activation reads the counter through this pointer, so the counter is declared first and
    // outlives it.
    std::atomic<uint32_t> frames{0};
    DelayedActivationBase activation(&frames);
    // Due means that the signed distance from due frame to counter is above zero. 10 against 10
    // gives 0, not due; 11 gives 1, due. The counter 0xFFFFFFF0 reads as -16, and -16 - 4 = -20 is
    // not due, while 5 - (-3) = 8 is. A plain unsigned comparison would get both of these wrong.
    const struct
    {
        uint32_t frame;
        int32_t due;
        bool isDue;
    } cases[] = {{10, 10, false}, {11, 10, true}, {9, 10, false}, {5, -3, true}, {0xFFFFFFF0u, 4, false},
                 {3, -8, true}};
    for (const auto& c : cases)
    {
        frames.store(c.frame);
        activation.setDueFrame(c.due);
        EXPECT_EQ(c.isDue, activation.isDue()) << c.frame << " " << c.due;
    }
    // The change succeeds only if the current state equals the first argument. The second call
    // expects 0 but finds 2, so it fails and leaves the state activated.
    EXPECT_TRUE(activation.changeActivationState(0, 2));
    EXPECT_FALSE(activation.changeActivationState(0, 1));
    EXPECT_TRUE(activation.isActivated());
}

namespace
{
// Counts the calls of the hooks that update() makes, and lets the test decide when the activation
// is ready.
struct CountingActivation : DelayedActivationBase
{
    using DelayedActivationBase::DelayedActivationBase;
    bool ready = false;
    int activations = 0;
    int deactivations = 0;
    bool isReadyToActivate() override { return ready; }
    void activate() override { ++activations; }
    void deactivate() override
    {
        ++deactivations;
        // Passing the current state as the expected one lets the step to Inactive succeed from
        // whichever state the stop began.
        changeActivationState(getActivationState(), Inactive);
    }
};
} // namespace

TEST(DelayedActivation, UpdateActivatesWhenReadyAndDeactivatesWhenDue)
{
    std::atomic<uint32_t> frames{0};
    CountingActivation activation(&frames);
    activation.update();
    EXPECT_EQ(0, activation.activations) << "inactive: nothing";

    // The states are used as numbers here: 0 inactive, 1 pending, 2 active, 3 waiting for the due
    // frame to stop.
    ASSERT_TRUE(activation.changeActivationState(0, 1));
    activation.update();
    EXPECT_EQ(1, activation.getActivationState()) << "not ready: stays pending";
    activation.ready = true;
    activation.update();
    EXPECT_EQ(2, activation.getActivationState());
    EXPECT_EQ(1, activation.activations);

    // State 3 alone does not stop anything: with due frame 5, update() does nothing at frame 5 and
    // deactivates at frame 6.
    ASSERT_TRUE(activation.changeActivationState(2, 3));
    activation.setDueFrame(5);
    frames.store(5);
    activation.update();
    EXPECT_EQ(0, activation.deactivations) << "not yet past the due frame";
    frames.store(6);
    activation.update();
    EXPECT_EQ(1, activation.deactivations);
    EXPECT_EQ(0, activation.getActivationState());

    ASSERT_TRUE(activation.changeActivationState(0, 1));
    // The flag is set while the state is pending and ready is still true, so a single update()
    // takes both counters from 1 to 2.
    activation.setDeactivateAfterActivation(true);
    activation.update();
    EXPECT_EQ(2, activation.activations);
    EXPECT_EQ(2, activation.deactivations) << "asked to stop while pending: stops at once";
}

TEST_F(DynamicTrackTest, ResetAllControllersOnTheTracksChannel)
{
    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    Track& track = *tree.track(0).getTrack();
    ASSERT_NE(nullptr, track.getChannelValues());
    // Channels count from 0 in the status byte, so this matches the low digit of 0xB3, 0xE3, 0xD3
    // and 0xA3.
    const uint8_t channel = 3;
    // Channel pressure (0xD3) has two bytes, the others three, hence the vectors of different
    // length. The pitch bend sends its low part first: 0x70 * 128 + 0x10 = 14352, well above the
    // centre at 8192.
    const std::vector<std::vector<uint8_t>> moves = {
        {0xB3, 0, 5}, {0xB3, 32, 6}, {0xB3, 1, 90}, {0xB3, 7, 20}, {0xB3, 74, 3}, {0xB3, 119, 9},
        {0xE3, 0x10, 0x70}, {0xD3, 90}, {0xA3, 60, 80}, {0xA3, 0, 12}};
    for (const auto& message : moves)
        track.processMidiMessage(MidiMessage(message.data(), static_cast<int32_t>(message.size())));
    // Refers to the track's live values, so the two bank values are copied before the reset is
    // sent.
    const ChannelValues& values = *track.getChannelValues();
    const uint8_t bank = values.getController(0).value;
    const uint8_t bankFine = values.getController(32).value;
    // Shows that the moves arrived; otherwise the checks after the reset could pass without any
    // reset.
    ASSERT_EQ(90, values.getController(1).value);
    ASSERT_EQ(80, values.getPolyPressure(60));
    const uint8_t reset[3] = {static_cast<uint8_t>(0xB0 | channel), 121, 0};
    track.processMidiMessage(MidiMessage(reset, 3));

    const ControlChangeDescriptorTable& table = *ControlChangeDescriptorTable::getInstance();
    EXPECT_EQ(bank, values.getController(0).value);
    EXPECT_EQ(bankFine, values.getController(32).value);
    // The expected values come from the descriptor table, since a controller's default need not be
    // 0. Controllers 0 and 32, the bank select pair, keep their values instead.
    for (int controller : {1, 7, 74, 119})
        EXPECT_EQ(table.getEntry(static_cast<uint32_t>(controller)).defaultValue, values.getController(controller).value)
            << controller;
    EXPECT_EQ(0, values.getPolyPressure(60));
    // Key 0 was pressed too, so a reset that skipped the lowest key would show here.
    EXPECT_EQ(0, values.getPolyPressure(0));
    EXPECT_FLOAT_EQ(0.0f, values.getChannelPressure().target);
    EXPECT_FLOAT_EQ(0.0f, values.getPitchBend().target) << "centred";
}

TEST_F(DynamicTrackTest, SoloMutesOnlyTracksThatOwnIt)
{
    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    Track& track = *tree.track(0).getTrack();
    ASSERT_EQ(nullptr, track.getSolo());
    EXPECT_FALSE(track.isMutedForMix(true)) << "an off track owns no solo: solo mode leaves it";
    // The track's own mute counts with solo mode on or off.
    track.getMute().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    EXPECT_TRUE(track.isMutedForMix(true));
    EXPECT_TRUE(track.isMutedForMix(false));

    // Without a running engine the switch-off is direct.
    track.switchOffForInsufficientCost();
    EXPECT_EQ(0, track.getEnable().getStoredValue());
}

TEST_F(DynamicTrackTest, KeyAndVelocityZonesGateNotesAndKeepTheirStoredForm)
{
    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    Track& track = *tree.track(0).getTrack();
    EXPECT_TRUE(track.acceptsNote(0, 1));
    EXPECT_TRUE(track.acceptsNote(127, 127)) << "full ranges by default";
    EXPECT_FALSE(track.getKeyZone().getBottomFadeStart().isEnabled());

    const auto set = [](ServerObject& parameter, int32_t value) {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    };
    set(track.getKeyZone().getBottom(), 36);
    set(track.getKeyZone().getTop(), 72);
    set(track.getKeyZone().getBottomFade(), 4);
    set(track.getVelocityZone().getBottom(), 20);
    // Both limits are inclusive: key 35 lies just below 36 and velocity 19 just below 20, while
    // key 72 with velocity 20 sits exactly on two limits and passes.
    EXPECT_FALSE(track.acceptsNote(35, 100));
    EXPECT_FALSE(track.acceptsNote(60, 19));
    EXPECT_TRUE(track.acceptsNote(72, 20));
    EXPECT_FLOAT_EQ(1.0f, track.getKeyZoneGain(60));
    // Key 37 is inside the four-key fade that starts at 36, so its gain lies strictly between
    // silence and full. The exact curve is left open.
    const float fading = track.getKeyZoneGain(37);
    EXPECT_GT(fading, 0.0f);
    EXPECT_LT(fading, 1.0f);

    ZarvProtocolMessage::TrackCommon stored;
    track.writeCommonToMessage(stored);
    ASSERT_TRUE(stored.has_key_zone());
    ASSERT_TRUE(stored.has_velocity_zone());

    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    Track& copy = *tree.track(1).getTrack();
    copy.readCommonFromMessage(stored);
    EXPECT_EQ(36, copy.getKeyZone().getBottom().getStoredValue());
    EXPECT_EQ(72, copy.getKeyZone().getTop().getStoredValue());
    EXPECT_EQ(4, copy.getKeyZone().getBottomFade().getStoredValue());
    EXPECT_EQ(20, copy.getVelocityZone().getBottom().getStoredValue());
    // Equal gain shows that the fade that was read also takes effect, beyond its stored number.
    EXPECT_FLOAT_EQ(fading, copy.getKeyZoneGain(37));

    // An older store keeps only a plain key range; no zone at all gives the full ranges.
    ZarvProtocolMessage::TrackCommon older;
    older.mutable_key_zone_deprecated()->mutable_min()->set_value(48);
    older.mutable_key_zone_deprecated()->mutable_max()->set_value(60);
    copy.readCommonFromMessage(older);
    EXPECT_EQ(48, copy.getKeyZone().getBottom().getStoredValue());
    EXPECT_EQ(60, copy.getKeyZone().getTop().getStoredValue());
    // The copy had a fade of 4 and a bottom velocity of 20 from the first read. Values absent from
    // the message return to their defaults instead of staying.
    EXPECT_EQ(0, copy.getKeyZone().getBottomFade().getStoredValue());
    EXPECT_EQ(1, copy.getVelocityZone().getBottom().getStoredValue());
    copy.readCommonFromMessage(ZarvProtocolMessage::TrackCommon());
    EXPECT_EQ(0, copy.getKeyZone().getBottom().getStoredValue());
    EXPECT_EQ(127, copy.getKeyZone().getTop().getStoredValue());
}
