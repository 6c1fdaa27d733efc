// The arpeggiator slot: its type and stored form, and the "Off" arpeggiator's
// run-time answers.
#include "Context/Context.h"
#include "MIDI/MidiMessage.h"
#include "Performance/ArpeggiatorTarget.h"
#include "Performance/ChannelValues.h"
#include "Performance/DynamicArpeggiator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Calypter;

namespace
{

// Runs an arpeggiator slot against a stub target to check what it stores, which type it holds and
// how it behaves while off. Messages fed to the target change its channel values, which the slot
// reads through the target, while anything the slot sends out is only counted. The storage tests
// compare serialised bytes, so a field gained or lost in a round trip shows up.
struct RecordingTarget : ArpeggiatorTarget
{
    explicit RecordingTarget(Context& context) : values(context, 0) {}
    void receiveArpeggiatorMessage(const MidiMessage&, uint32_t) override { ++received; }
    const ChannelValues* getArpeggiatorChannelValues() const override { return &values; }
    uint16_t getArpeggiatorReceiveFlags() const override { return 0x0101; }

    ChannelValues values;
    int received = 0;
};

class ArpeggiatorSlotTest : public ::testing::Test
{
protected:
    ArpeggiatorSlotTest() { slot.initialiseType(); }

    std::string written() const
    {
        std::string bytes;
        EXPECT_TRUE(slot.writeToBuffer(bytes));
        return bytes;
    }
    // Goes straight into the channel values and bypasses the slot, so isIdle() has to learn of
    // these pedals and keys from the target.
    void feed(const MidiMessage& message) { target.values.processMidiMessage(message); }

    Context context;
    // Declaration order matters: the target is built from the context and the slot from the
    // target.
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
    EXPECT_EQ(ZarvProtocolMessage::DynamicArpeggiator::ARPEGGIATOR_TYPE_NOT_SET, message.arpeggiator_type_case());
    // A protobuf message with no field set serialises to zero bytes, so an off slot adds nothing
    // to the stored data.
    EXPECT_TRUE(written().empty());
}

TEST_F(ArpeggiatorSlotTest, StandardSettingsRoundTripUnchanged)
{
    ZarvProtocolMessage::DynamicArpeggiator stored;
    ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
    standard.mutable_on_off()->set_value(true);
    standard.mutable_gate_percent()->set_value(55.0f);
    standard.mutable_mode()->set_value(4);
    standard.mutable_scan_zone_params()->mutable_scan_zone_key_top()->set_value(90);
    const std::string bytes = stored.SerializeAsString();

    ASSERT_TRUE(slot.readFromBuffer(bytes));
    EXPECT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());
    // The wrapper fields record presence, so a setting written out although the input lacked it
    // would lengthen the bytes and fail here.
    EXPECT_EQ(bytes, written());

    // Into a fresh slot, and back to "Off" again.
    DynamicArpeggiator copy("Arpeggiator", target);
    copy.initialiseType();
    ASSERT_TRUE(copy.readFromBuffer(written()));
    EXPECT_EQ(bytes,
              [&]
              {
                  std::string out;
                  copy.writeToBuffer(out);
                  return out;
              }());
    ASSERT_TRUE(slot.readFromBuffer(std::string()));
    EXPECT_EQ(DynamicArpeggiatorTypeOff, slot.getObjectType());
    EXPECT_TRUE(written().empty());
}

TEST_F(ArpeggiatorSlotTest, UnknownCasesReadOffAndBadBytesChangeNothing)
{
    ZarvProtocolMessage::DynamicArpeggiator standard;
    standard.mutable_arpeggiator_standard();
    ASSERT_TRUE(slot.readFromBuffer(standard.SerializeAsString()));
    ASSERT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());

    // 0x52 is the tag of field 10 with a length-delimited value (10 x 8 + 2 = 82). The length says
    // 5 bytes but one follows, so parsing fails and the slot must keep its type.
    EXPECT_FALSE(slot.readFromBuffer(std::string("\x52\x05\x01", 3))) << "a truncated case 10";
    EXPECT_EQ(DynamicArpeggiatorTypeStandard, slot.getObjectType());

    ZarvProtocolMessage::DynamicArpeggiator repeater;
    repeater.mutable_arpeggiator_note_repeat();
    // A well-formed message is accepted even without an object for its case: the read returns
    // true, yet Off replaces Standard.
    ASSERT_TRUE(slot.readFromBuffer(repeater.SerializeAsString()));
    EXPECT_EQ(DynamicArpeggiatorTypeOff, slot.getObjectType());
    EXPECT_TRUE(written().empty()) << "the note repeater is not written back";
}

TEST_F(ArpeggiatorSlotTest, OffPassesEveryMessageAndAnswersReleasedFromItsChannel)
{
    for (const MidiMessage& message :
         {MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOff(0, 60, 0), MidiMessage::controlChange(0, 64, 127)})
        EXPECT_TRUE(slot.handleMidiEvent(message));
    slot.processBlock();
    slot.startChannelMode();
    EXPECT_FALSE(slot.isEngineRunning());
    EXPECT_FALSE(slot.isOn());
    EXPECT_EQ(0, target.received);

    struct Case
    {
        int key;
        int damper;
        int sostenuto;
        bool released;
    };
    // Key -1 means no key is played. The damper counts as released at 79 and held at 80, the
    // sostenuto changes between 63 and 64, and a held key alone makes the slot busy.
    for (const Case& c :
         {Case{-1, 79, 63, true}, Case{-1, 80, 0, false}, Case{-1, 0, 64, false}, Case{60, 0, 0, false}})
    {
        // Both pedals are set in every case and the key is released at its end, so no case
        // inherits state from the one before.
        feed(MidiMessage::controlChange(0, 64, c.damper));
        feed(MidiMessage::controlChange(0, 66, c.sostenuto));
        if (c.key >= 0)
            feed(MidiMessage::noteOn(0, c.key, 100));
        EXPECT_EQ(c.released, slot.isIdle()) << c.key << " " << c.damper << " " << c.sostenuto;
        if (c.key >= 0)
            feed(MidiMessage::noteOff(0, c.key, 0));
    }
}
