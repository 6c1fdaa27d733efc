// The arpeggiator slot: its type and stored form, and the "Off" arpeggiator's
// run-time answers.
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/MidiSyncManager.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/Notes/ChannelValues.h"
#include "SubRate/Components/Arpeggiator/ArpSharedState.h"
#include "SubRate/Components/ComponentResources.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>
#include <string>

using namespace Calypter;

namespace
{

// Receives what an arpeggiator sends and keeps it for the tests to inspect. The same object
// supplies the channel values the arpeggiator reads, so a test controls keys and pedals by
// changing `values`.
struct RecordingTarget : ArpeggiatorTarget
{
    explicit RecordingTarget(Context& context) : values(context, 0) {}
    void receiveArpeggiatorMessage(const MidiMessage& message, uint32_t) override
    {
        // Counts messages of any size, whereas only three-byte ones are stored below, so
        // `received` can be larger than `messages.size()`.
        ++received;
        if (message.getSize() == 3)
            messages.push_back({message.getData()[0], message.getData()[1], message.getData()[2]});
    }
    const ChannelValues* getArpeggiatorChannelValues() const override { return &values; }
    uint16_t getArpeggiatorReceiveFlags() const override { return 0x0101; }

    ChannelValues values;
    int received = 0;
    std::vector<std::array<uint8_t, 3>> messages;
};

// Holds a slot that is still "Off" after its type is initialised. The members are declared in
// dependency order: the target's channel values need the context and the slot needs the target, so
// destruction runs slot first and context last.
class ArpeggiatorSlotTest : public ::testing::Test
{
protected:
    ArpeggiatorSlotTest() { slot.initialiseType(); }

    // Serialises the slot's current state. An empty result is still a successful write, which is
    // how "Off" is stored.
    std::string written() const
    {
        std::string bytes;
        EXPECT_TRUE(slot.writeToBuffer(bytes));
        return bytes;
    }
    // Changes the channel values only and does not go through the slot, so the slot can learn of
    // the message only by asking its target.
    void feed(const MidiMessage& message) { target.values.processMidiMessage(message); }

    EngineContext context;
    RecordingTarget target{context};
    DynamicArpeggiator slot{"Arpeggiator", target};
};

} // namespace

TEST_F(ArpeggiatorSlotTest, StartsOffWithTypeAndObjectAndWritesNoCase)
{
    ASSERT_EQ(2, slot.getNumChildren());
    EXPECT_EQ("Type", slot.getChild(0)->getName());
    EXPECT_EQ("Object", slot.getChild(1)->getName());
    EXPECT_EQ(DynamicArpeggiatorTypeOff, slot.getObjectType());
    EXPECT_EQ("ZarvProtocolMessage.DynamicArpeggiator", slot.getStorageTypeName());
    ZarvProtocolMessage::DynamicArpeggiator message;
    slot.writeToMessage(message);
    // With no case selected the message has no fields set, and such a message serialises to zero
    // bytes, hence the empty buffer expected below.
    EXPECT_EQ(ZarvProtocolMessage::DynamicArpeggiator::ARPEGGIATOR_TYPE_NOT_SET, message.arpeggiator_type_case());
    EXPECT_TRUE(written().empty());
}

TEST_F(ArpeggiatorSlotTest, StandardSettingsRoundTrip)
{
    ZarvProtocolMessage::DynamicArpeggiator stored;
    ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
    standard.mutable_on_off()->set_value(1);
    // The stored form holds some settings as floats where the parameters hold integers: 55.0f here
    // is read back as 55.
    standard.mutable_gate_percent()->set_value(55.0f);
    standard.mutable_mode()->set_value(4);
    standard.mutable_octave()->set_value(2);
    standard.mutable_tempo_resolution()->set_value(1); // "1/8"
    standard.mutable_sync_notes()->set_value(0);
    standard.mutable_scan_zone_params()->mutable_scan_zone_key_top()->set_value(90);
    standard.mutable_scan_zone_params()->mutable_scan_zone_velocity_bottom()->set_value(10.0f);

    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    ASSERT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());
    auto* standardSlot = dynamic_cast<ArpeggiatorSlot*>(slot.getSlot());
    ASSERT_NE(nullptr, standardSlot);
    EXPECT_TRUE(standardSlot->getEnable().isOn());
    EXPECT_EQ(55, standardSlot->getGate().getStoredValue());
    EXPECT_EQ(4, standardSlot->getMode().getStoredValue());
    EXPECT_EQ(2, standardSlot->getOctave().getStoredValue());
    // The stored and the parameter numbering differ: tempo_resolution 1 becomes parameter value 5,
    // the entry whose text is "1/8".
    EXPECT_EQ(5, standardSlot->getResolution().getStoredValue());
    EXPECT_FALSE(standardSlot->getSyncNotes().isOn());
    EXPECT_EQ(90, standardSlot->getScanZone().getKeyTop().getStoredValue());
    EXPECT_EQ(10, standardSlot->getScanZone().getVelocityBottom().getStoredValue());
    EXPECT_TRUE(slot.isOn());
    // No block has been processed yet, so reading the stored form alone must hand the settings to
    // the engine's pending parameters.
    EXPECT_EQ(2, standardSlot->getEngine().getPendingParameters().octaveRange) << "octave reaches the engine";
    EXPECT_EQ(4, standardSlot->getEngine().getPendingParameters().mode) << "mode reaches the engine";

    // Into a fresh slot, and back to "Off" again.
    const std::string bytes = written();
    DynamicArpeggiator copy("Arpeggiator", target);
    copy.initialiseType();
    ASSERT_TRUE(copy.readFromBuffer(bytes));
    // Comparing the second write with the first, byte for byte, catches a field that is lost or
    // altered on the way through a read. The lambda is there because writeToBuffer fills an
    // argument instead of returning the bytes.
    EXPECT_EQ(bytes,
              [&]
              {
                  std::string out;
                  copy.writeToBuffer(out);
                  return out;
              }());
    // An empty buffer is a valid message with no case set, so the read succeeds and switches the
    // type to "Off". Fetch the object again with getSlot() after such a change instead of using a
    // pointer taken before it.
    ASSERT_TRUE(slot.readFromBuffer(std::string()));
    EXPECT_EQ(DynamicArpeggiatorTypeOff, slot.getObjectType());
    EXPECT_TRUE(written().empty());
}

TEST_F(ArpeggiatorSlotTest, OlderDataUpgrades)
{
    ZarvProtocolMessage::DynamicArpeggiator stored;
    // Only the old resolution field is set. The checks below therefore show both how it is
    // converted and what missing fields become: sync notes turns on, while the scan zone's top key
    // reads as 0.
    stored.mutable_arpeggiator_standard()->mutable_resolution()->set_value(5);
    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    auto* standardSlot = dynamic_cast<ArpeggiatorSlot*>(slot.getSlot());
    ASSERT_NE(nullptr, standardSlot);
    EXPECT_TRUE(standardSlot->getSyncNotes().isOn()) << "without sync_notes";
    EXPECT_EQ("1/8", standardSlot->getResolution().getValueAsText(standardSlot->getResolution().getValue())) << "resolution 5 without tempo_resolution";
    EXPECT_EQ(0, standardSlot->getScanZone().getKeyTop().getStoredValue()) << "absent fields read as 0";
    EXPECT_FALSE(standardSlot->getUseKeyVelocity().isEnabled());
    EXPECT_FALSE(standardSlot->getStepLengthModulation().isEnabled());

    stored.mutable_arpeggiator_standard()->mutable_resolution()->set_value(12);
    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    // An old resolution of 12 does not fail the read; it ends up as 7.
    EXPECT_EQ(7, dynamic_cast<ArpeggiatorSlot*>(slot.getSlot())->getResolution().getStoredValue());
}

TEST_F(ArpeggiatorSlotTest, ReadValuesRoundAndTheOldResolutionIsWrittenInTheNewForm)
{
    ZarvProtocolMessage::DynamicArpeggiator stored;
    ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
    // The two halves pin down the rounding as away from zero: 79.5 gives 80 and -0.5 gives -1.
    // Truncation would give 79 and 0, and rounding halves upwards would turn -0.5 into 0.
    standard.mutable_gate_percent()->set_value(79.5f);
    standard.mutable_swing()->set_value(-0.5f);
    standard.mutable_resolution()->set_value(ZarvProtocolMessage::Arpeggiator::RESOLUTION_PER_48);
    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    auto* standardSlot = dynamic_cast<ArpeggiatorSlot*>(slot.getSlot());
    ASSERT_NE(nullptr, standardSlot);
    EXPECT_EQ(80, standardSlot->getGate().getStoredValue());
    EXPECT_EQ(-1, standardSlot->getSwing().getStoredValue());
    EXPECT_EQ("1/32 triplet", standardSlot->getResolution().getValueAsText(standardSlot->getResolution().getValue()));

    ZarvProtocolMessage::DynamicArpeggiator back;
    // Parsing the slot's own output shows which fields are present. Only the new resolution field
    // may be written, so stored data never carries two resolutions that could disagree.
    ASSERT_TRUE(back.ParseFromString(written()));
    EXPECT_TRUE(back.arpeggiator_standard().has_tempo_resolution());
    EXPECT_EQ(ZarvProtocolMessage::TEMPO_RESOLUTION_TRIPLET_THIRTY_SECOND,
              back.arpeggiator_standard().tempo_resolution().value());
    EXPECT_FALSE(back.arpeggiator_standard().has_resolution());
}

TEST_F(ArpeggiatorSlotTest, UnknownCasesReadOffAndBadBytesChangeNothing)
{
    ZarvProtocolMessage::DynamicArpeggiator standard;
    // Calling the mutable accessor is enough to select the case, even though none of its fields is
    // set.
    standard.mutable_arpeggiator_standard();
    ASSERT_TRUE(slot.readFromBuffer(standard.SerializeAsString()));
    // The slot has to be "Standard" before the bad read; starting from "Off", a read that wrongly
    // reset the type would go unnoticed.
    ASSERT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());

    EXPECT_FALSE(slot.readFromBuffer(std::string("\x52\x05\x01", 3))) << "a truncated case 10";
    EXPECT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());

    ZarvProtocolMessage::DynamicArpeggiator repeater;
    // A well-formed message with a case the slot does not support is treated differently from
    // broken bytes: the read returns true and the slot goes to "Off", dropping the earlier
    // "Standard" type.
    repeater.mutable_arpeggiator_note_repeat();
    ASSERT_TRUE(slot.readFromBuffer(repeater.SerializeAsString()));
    EXPECT_EQ(DynamicArpeggiatorTypeOff, slot.getObjectType());
    EXPECT_TRUE(written().empty()) << "the note repeater is not written back";
}

TEST_F(ArpeggiatorSlotTest, OffPassesEveryMessageAndAnswersReleasedFromItsChannel)
{
    // A true result means the message passes on. The slot sends nothing to the target itself,
    // which is why the received count is still 0 below.
    for (const MidiMessage& message :
         {MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOff(0, 60, 0), MidiMessage::controller(0, 64, 127)})
        EXPECT_TRUE(slot.handleMidiEvent(message));
    slot.processBlock();
    slot.startChannelMode();
    EXPECT_FALSE(slot.isEngineRunning());
    EXPECT_FALSE(slot.isOn());
    EXPECT_EQ(0, target.received);

    struct Case
    {
        // A negative key means that no key is pressed in this case.
        int key;
        int damper;
        int sostenuto;
        bool released;
    };
    // The cases sit on either side of the pedal thresholds. Damper 79 with sostenuto 63 still
    // counts as released, while damper 80 alone, sostenuto 64 alone or one held key does not.
    for (const Case& c :
         {Case{-1, 79, 63, true}, Case{-1, 80, 0, false}, Case{-1, 0, 64, false}, Case{60, 0, 0, false}})
    {
        // Both pedals are sent in each case, so the values of the case before are overwritten.
        feed(MidiMessage::controller(0, 64, c.damper));
        feed(MidiMessage::controller(0, 66, c.sostenuto));
        if (c.key >= 0)
            feed(MidiMessage::noteOn(0, c.key, 100));
        EXPECT_EQ(c.released, slot.isIdle()) << c.key << " " << c.damper << " " << c.sostenuto;
        // Releases the key so that it cannot make a following case look held.
        if (c.key >= 0)
            feed(MidiMessage::noteOff(0, c.key, 0));
    }
}

TEST_F(ArpeggiatorSlotTest, ANewStandardEngineSetsTheSharedRandomRegisterTo1)
{
    ArpSharedState& shared = *context.get<ComponentResources>().arpSharedState;
    shared.seedRandom(0x1234);
    shared.nextRandom();
    // Makes sure the register has really moved away from 1, as the final check would otherwise
    // pass without any reset.
    ASSERT_NE(shared.getRandomRegister(), 1);
    ZarvProtocolMessage::DynamicArpeggiator stored;
    stored.mutable_arpeggiator_standard();
    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    ASSERT_NE(nullptr, dynamic_cast<ArpeggiatorSlot*>(slot.getSlot()));
    // The register lives in the context's shared state and not in the slot, so creating a
    // "Standard" arpeggiator affects whatever else draws from it.
    EXPECT_EQ(shared.getRandomRegister(), 1);
}

namespace
{

/** A running "Standard" arpeggiator in channel mode, clocked at 120 BPM. */
class StandardArpeggiatorTest : public ::testing::Test
{
protected:
    StandardArpeggiatorTest()
    {
        holder.initialiseType();
        ZarvProtocolMessage::DynamicArpeggiator stored;
        stored.mutable_arpeggiator_standard()->mutable_on_off()->set_value(1);
        stored.mutable_arpeggiator_standard()->mutable_sync_notes()->set_value(1);
        stored.mutable_arpeggiator_standard()->mutable_velocity_use_key()->set_value(1);
        // Absent zone fields read as 0, so without these two upper limits the zone would end at
        // key 0 and velocity 0 and the keys played by the tests would lie outside it.
        auto* zone = stored.mutable_arpeggiator_standard()->mutable_scan_zone_params();
        zone->mutable_scan_zone_key_top()->set_value(127);
        zone->mutable_scan_zone_velocity_top()->set_value(127.0f);
        // A fatal assertion cannot be used in a constructor, so a failed read only records an
        // error here. Each test therefore checks `arp` for null before using it.
        EXPECT_TRUE(holder.readFromBuffer(stored.SerializeAsString()));
        arp = dynamic_cast<ArpeggiatorSlot*>(holder.getSlot());
        context.get<EngineResources>().midiSyncManager->setPerformanceTempo(0, 120.0f);
        context.get<EngineResources>().midiSyncManager->processBlock();
    }
    void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    // Updates the channel values before the arpeggiator handles the message, so that it sees the
    // new state when it asks its target. Returns true if the message passes on and false if it was
    // consumed.
    bool send(const MidiMessage& message)
    {
        target.values.processMidiMessage(message);
        return holder.handleMidiEvent(message);
    }
    // Counts processed blocks, not clock ticks: at 120 BPM one block adds 1.28 clock ticks.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            holder.processBlock();
    }

    EngineContext context;
    RecordingTarget target{context};
    DynamicArpeggiator holder{"Arpeggiator", target, true};
    // Points into the object owned by `holder`, so it is valid only while the holder keeps its
    // "Standard" type.
    ArpeggiatorSlot* arp = nullptr;
};

} // namespace

TEST_F(StandardArpeggiatorTest, ClockAndResolution)
{
    ASSERT_NE(nullptr, arp);
    EXPECT_FALSE(arp->isEngineRunning());
    ticks(1);
    EXPECT_TRUE(arp->isEngineRunning()) << "Enable starts the engine at the next tick";
    EXPECT_NEAR(0.28, arp->getTickAccumulator(), 1e-6) << "1.28 ticks, one taken by the engine";
    ticks(1);
    // The second block adds another 1.28 to the remaining 0.28, and nothing is taken off this
    // time.
    EXPECT_NEAR(1.56, arp->getTickAccumulator(), 1e-6);

    struct Case
    {
        int32_t resolution;
        int32_t modulation;
        int32_t pending;
    };
    // Positive modulation lowers the division index: 7 becomes 5 at 32 and 1 at 64, and 2 at 64
    // ends at 0. Modulation 0 leaves 4 unchanged, and -30 leaves 5 unchanged.
    for (const Case& c : {Case{7, 64, 1}, Case{7, 32, 5}, Case{2, 64, 0}, Case{4, 0, 4}, Case{5, -30, 5}})
    {
        set(arp->getResolution(), c.resolution);
        set(arp->getStepLengthModulation(), c.modulation);
        ticks(1);
        EXPECT_EQ(c.pending, arp->getEngine().getPendingParameters().divisionIndex)
            << c.resolution << " " << c.modulation;
    }
}

TEST_F(StandardArpeggiatorTest, PlaysNotesOnChannelOneAndConsumesKeys)
{
    ASSERT_NE(nullptr, arp);
    set(arp->getSyncNotes(), 0);
    ticks(1);
    EXPECT_FALSE(send(MidiMessage::noteOn(0, 60, 90))) << "consumed while running";
    EXPECT_EQ(0, arp->getNextEventTicks()) << "a restart clears the clock";
    // 100 blocks make about 128 clock ticks, enough for at least one note-on and its note-off.
    ticks(100);
    ASSERT_GE(target.messages.size(), 2u);
    EXPECT_EQ((std::array<uint8_t, 3>{0x90, 60, 90}), target.messages[0]);
    // The note-on carries the key's velocity of 90, but the note-off has a release velocity of 64
    // although the key is still down.
    EXPECT_EQ((std::array<uint8_t, 3>{0x80, 60, 64}), target.messages[1]);
    EXPECT_FALSE(send(MidiMessage::noteOff(0, 60, 10)));
    EXPECT_TRUE(send(MidiMessage::controller(0, 7, 100))) << "other controllers pass";
}

TEST_F(StandardArpeggiatorTest, Pedals)
{
    ASSERT_NE(nullptr, arp);
    ticks(1);
    ASSERT_TRUE(arp->isEngineRunning());
    EXPECT_FALSE(send(MidiMessage::controller(0, 64, 127))) << "sustain consumed while running";
    send(MidiMessage::noteOn(0, 60, 100));
    send(MidiMessage::noteOn(0, 62, 100));
    EXPECT_FALSE(send(MidiMessage::noteOff(0, 60, 30)));
    EXPECT_FALSE(send(MidiMessage::noteOff(0, 62, 30)));
    // A repeated note-off for a key overwrites the velocity of its waiting entry, so 62 goes from
    // 30 to 40 and keeps its place behind 60.
    EXPECT_FALSE(send(MidiMessage::noteOff(0, 62, 40)));
    ASSERT_EQ(2u, arp->getDeferredNoteOffs().size()) << "one entry per key";
    EXPECT_EQ(40, arp->getDeferredNoteOffs()[1].second);
    EXPECT_EQ(2, arp->getEngine().getEngine().noteState.heldCount) << "the engine still holds both";
    send(MidiMessage::noteOn(0, 60, 100));
    EXPECT_EQ(60, arp->getDeferredNoteOffs()[0].first) << "pressing the key again keeps its note-off";

    // Sostenuto under sustain captures every key.
    send(MidiMessage::controller(0, 66, 127));
    // Keys 0 and 127 were never pressed, which shows that the capture is not limited to held keys.
    EXPECT_TRUE(arp->isSostenutoKey(0));
    EXPECT_TRUE(arp->isSostenutoKey(127));
    send(MidiMessage::controller(0, 66, 0));

    // Drops what was sent so far, so that the search below finds only messages caused from the
    // pedal's release onwards.
    target.messages.clear();
    send(MidiMessage::controller(0, 64, 0));
    EXPECT_TRUE(arp->getDeferredNoteOffs().empty());
    // Key 60 was pressed twice but has only one waiting note-off, so delivering it ends the first
    // press and leaves the second; 62 had a single press and is gone.
    EXPECT_EQ(1, arp->getEngine().getEngine().noteState.heldCount)
        << "62 released at the pedal's release, 60 held by its second press";
    EXPECT_EQ(60, arp->getEngine().getEngine().noteState.keyList.getKey(0));
    send(MidiMessage::noteOff(0, 60, 30));
    EXPECT_EQ(0, arp->getEngine().getEngine().noteState.heldCount) << "the second press's note-off ends 60";
    bool sent62 = false;
    // Searches all messages because the position of this note-off is not fixed. The velocity must
    // be 40, from the last note-off received for 62.
    for (const auto& m : target.messages)
        sent62 = sent62 || (m[0] == 0x80 && m[1] == 62 && m[2] == 40);
    EXPECT_TRUE(sent62);

    // Stopped: the pedal and its release pass.
    set(arp->getEnable(), 0);
    // A change of Enable takes effect only when a block is processed, both here and when it is
    // turned on again below.
    ticks(1);
    ASSERT_FALSE(arp->isEngineRunning());
    EXPECT_TRUE(send(MidiMessage::controller(0, 64, 127)));
    set(arp->getEnable(), 1);
    ticks(1);
    ASSERT_TRUE(arp->isEngineRunning());
    // The press went through while the engine was stopped, so the release must follow it even
    // though the engine now runs. If it were consumed, whoever received the press would be left
    // with the pedal down.
    EXPECT_TRUE(send(MidiMessage::controller(0, 64, 0))) << "its release passes too";
}
