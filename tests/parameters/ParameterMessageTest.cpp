/*
 * Checks how parameters travel to and from protobuf messages and what happens to input that does
 * not fit. The static functions of ParameterBase write a parameter's value into a typed message in
 * the descriptor's storage form, and read it back through the descriptor into the parameter's own
 * range. Modulations are children of the parameter and travel in the same message as a list, which
 * replaces the children on reading. A single modulation can also be written to and read from a
 * byte buffer, and that reading must not touch the heap. The small descriptor and parameter types
 * here keep values unchanged, so that the tests see exactly what arrived.
 */
#include "../support/AllocationCounter.h"
#include "ParameterTestSupport.h"

#include "Parameter/BoolParameter.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/StringParameter.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Storage/ProtobufParseContext.h"

#include "Parameter/ParameterValue.pb.h"
#include "SubRate/Modulation/Modulation.pb.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

using TestSupport::AllocationCounter;
using namespace Calypter;
using namespace ContextTest;
using namespace ParameterTest;

namespace
{

/** Accepts every value; storage form unchanged. */
class AnyValueDescriptor : public ParameterDescriptor
{
public:
    ParameterType getType() const override { return TypeDatabaseUuidSelector; }
    ParameterValue convertTextToValue(const std::string& text) const override { return ParameterValue(text); }
    std::string convertValueToText(const ParameterValue& value) const override { return value.toString(); }
};

/** A parameter that stores whatever value it is given. */
class VariantParameter : public ParameterBase
{
public:
    ParameterValue getValue() const override { return value; }
    // Stores the variant without clipping or converting it, so a test can ask for its type as well
    // as its content.
    void setValueFromVariant(const ParameterValue& newValue) override { value = newValue; }

    ParameterValue value;
};

// Counts in hundredths and is stored as a float: the int 250 is written as 2.5, and the range
// -10000..10000 stands for -100..100. Being static, the descriptor outlives the parameters that
// point to it.
BasicParameterDescriptor& hundredthsAsFloat()
{
    static BasicParameterDescriptor descriptor("Test Hundredths", -10000, 10000, nullptr,
                                               ParameterDescriptor::TypeNumericInt,
                                               &ScaledFloatParameterStorageConverter<100>::getSharedInstance(), true);
    return descriptor;
}

} // namespace

TEST(ParameterMessages, ValuesCrossInTheirStorageForm)
{
    IntParameter plain;
    plain.initialise("Plain", &plain127(), ParameterValue(int32_t(42)), 1);
    ZarvProtocolMessage::IntParameter intMessage;
    ParameterBase::getIntValueInto(plain, intMessage);
    EXPECT_EQ(intMessage.value(), 42);
    // A parameter that cannot modulate still writes an empty, present list.
    EXPECT_TRUE(intMessage.has_modulation_list());
    EXPECT_EQ(intMessage.modulation_list().modulation_size(), 0);
    intMessage.set_value(200);
    ParameterBase::setValueFromInt(plain, intMessage);
    // The stored 200 lies above the range 0..127 and is clipped on reading.
    EXPECT_EQ(plain.getValue().toInt(), 127);

    BoolParameter toggle;
    // A bool parameter on a range of 0..127 can hold more than 0 and 1. Reading true gives 1,
    // while a held 5 is still written as true.
    toggle.initialise("Toggle", &plain127(), ParameterValue(int32_t(0)), 1);
    ZarvProtocolMessage::BoolParameter boolMessage;
    boolMessage.set_value(true);
    ParameterBase::setValueFromBool(toggle, boolMessage);
    EXPECT_EQ(toggle.getValue().toInt(), 1);
    toggle.setValue(ParameterValue(int32_t(5)), 2);
    ParameterBase::getBoolValueInto(toggle, boolMessage);
    EXPECT_TRUE(boolMessage.value());
    boolMessage.set_value(false);
    ParameterBase::setValueFromBool(toggle, boolMessage);
    EXPECT_EQ(toggle.getValue().toInt(), 0);
    ParameterBase::getBoolValueInto(toggle, boolMessage);
    EXPECT_FALSE(boolMessage.value());

    IntParameter hundredths;
    hundredths.initialise("Level", &hundredthsAsFloat(), ParameterValue(int32_t(250)), 1);
    ZarvProtocolMessage::FloatParameter floatMessage;
    ParameterBase::getFloatValueInto(hundredths, floatMessage);
    EXPECT_FLOAT_EQ(floatMessage.value(), 2.5f);
    EXPECT_TRUE(floatMessage.has_modulation_list());
    floatMessage.set_value(-1.234f);
    ParameterBase::setValueFromFloat(hundredths, floatMessage);
    // -1.234 times 100 is -123.4, and the parameter keeps the whole number. Rounding and cutting
    // off agree here.
    EXPECT_EQ(hundredths.getValue().toInt(), -123);
    // An int stored through a descriptor that keeps ints writes a float of 0.
    ParameterBase::getFloatValueInto(plain, floatMessage);
    // The message still held -1.234 from above, so the 0 shows that the field is overwritten and
    // not merely left out.
    EXPECT_FLOAT_EQ(floatMessage.value(), 0.0f);

    StringParameter text;
    // At most eight characters: "Longer than eight" is cut to "Longer t" on reading, the blank
    // included.
    StringParameterDescriptor textDescriptor("Test Text", 8);
    text.initialise("Name", &textDescriptor, ParameterValue("Init"), 1);
    ZarvProtocolMessage::StringParameter stringMessage;
    ParameterBase::getStringValueInto(text, stringMessage);
    EXPECT_EQ(stringMessage.value(), "Init");
    stringMessage.set_value("Longer than eight");
    ParameterBase::setValueFromString(text, stringMessage);
    EXPECT_EQ(text.getStoredValue(), "Longer t");
    // An int has no string form, so the text left in the message from before is replaced by an
    // empty one.
    ParameterBase::getStringValueInto(plain, stringMessage);
    EXPECT_EQ(stringMessage.value(), "");
}

TEST(ParameterMessages, UuidsAreSixteenBytesOrNull)
{
    AnyValueDescriptor descriptor;
    VariantParameter parameter;
    parameter.initialise("Uuid", &descriptor, ParameterValue(), 1);
    ZarvProtocolMessage::UuidParameter message;
    ParameterBase::getUuidValueInto(parameter, message);
    // A parameter that holds no UUID is written as the null UUID, sixteen zero bytes, and not as
    // an empty field.
    EXPECT_EQ(message.value(), std::string(16, '\0'));

    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    parameter.setValue(ParameterValue(uuid), 2);
    ParameterBase::getUuidValueInto(parameter, message);
    ASSERT_EQ(message.value().size(), 16u);
    // The bytes stand in the order of the written form: the first pair of digits comes first, the
    // last pair last.
    EXPECT_EQ(static_cast<unsigned char>(message.value()[0]), 0x6b);
    EXPECT_EQ(static_cast<unsigned char>(message.value()[15]), 0xc8);

    VariantParameter other;
    other.initialise("Uuid", &descriptor, ParameterValue(), 1);
    ParameterBase::setValueFromUuid(other, message);
    EXPECT_EQ(other.value.getUuid(), uuid);

    // A wrong length gives the null UUID instead of keeping the old value or taking part of the
    // bytes. The filler is not zero, so copied bytes would show.
    for (size_t length : {0u, 15u, 17u})
    {
        ZarvProtocolMessage::UuidParameter wrong;
        wrong.set_value(std::string(length, '\x7f'));
        ParameterBase::setValueFromUuid(other, wrong);
        EXPECT_TRUE(other.value.isUuid()) << length;
        EXPECT_EQ(other.value.getUuid(), Poco::UUID::null()) << length;
        // Puts a real UUID back, otherwise the next length would start from null and prove
        // nothing.
        other.setValue(ParameterValue(uuid), 2);
    }
}

TEST(ParameterMessages, ModulationListsKeepEveryField)
{
    IntParameter parameter;
    parameter.initialise("Level", &modulatable127(), ParameterValue(int32_t(10)), 1);
    // The arguments are the source's id, the intensity and the id of the source that modulates the
    // intensity. In the message an id becomes a type and an output: 447 is output 1 of type 313,
    // and 322 is output 0 of type 1001.
    Modulation& first = addModulation(parameter, 447, -50, 322);
    first.getNotesParameter().setValue(ParameterValue("slow sweep"), 2);
    // Has neither notes nor an intensity source, to show that their defaults survive the trip too.
    addModulation(parameter, 20, 127);

    ZarvProtocolMessage::IntParameter message;
    ParameterBase::getIntValueInto(parameter, message);
    ASSERT_EQ(message.modulation_list().modulation_size(), 2);
    const ZarvProtocolMessage::Modulation& stored = message.modulation_list().modulation(0);
    EXPECT_EQ(stored.source().type(), 313) << "the vector EG's wire type";
    EXPECT_EQ(stored.source().output_index(), 1);
    // The output is written twice, inside the source and in the separate field that older files
    // use, and both must agree.
    EXPECT_EQ(stored.source_output_index(), 1);
    EXPECT_EQ(stored.intensity().int_value(), -50);
    EXPECT_EQ(stored.intensity_mod_source().type(), 1001) << "performance modulator 1";
    EXPECT_EQ(stored.intensity_mod_source().output_index(), 0);
    EXPECT_EQ(stored.intensity_mod_source_output_index(), 0);
    EXPECT_EQ(stored.notes(), "slow sweep");

    // Read into a parameter with more modulations than stored.
    IntParameter copy;
    copy.initialise("Level", &modulatable127(), ParameterValue(int32_t(0)), 1);
    // All three differ from the stored ones in every number, so anything left over from them would
    // be noticed. The third is surplus and has to go.
    for (int i = 0; i < 3; ++i)
        addModulation(copy, 30, 5, 31);
    ParameterBase::setValueFromInt(copy, message);
    EXPECT_EQ(copy.getValue().toInt(), 10);
    ASSERT_EQ(copy.getNumChildren(), 2);
    // This reference is used again after the next two reads. That works because reading fills an
    // existing child in place as long as the list still has an entry for it.
    auto& read = dynamic_cast<Modulation&>(*copy.getChild(0));
    EXPECT_EQ(read.getSourceId(), 447);
    EXPECT_EQ(read.getIntensityValue().toInt(), -50);
    EXPECT_EQ(read.getIntensityModSourceId(), 322);
    EXPECT_EQ(read.getNotesParameter().getStoredValue(), "slow sweep");
    auto& second = dynamic_cast<Modulation&>(*copy.getChild(1));
    EXPECT_EQ(second.getSourceId(), 20);
    EXPECT_EQ(second.getIntensityModSourceId(), 0);
    EXPECT_EQ(second.getNotesParameter().getStoredValue(), "");

    // Older files keep the output in the separate index fields; an absent
    // intensity reads as 0.
    ZarvProtocolMessage::IntParameter legacy;
    legacy.set_value(3);
    // The entry belongs to the message, so changing it through this pointer further down alters
    // the same list for the next read.
    ZarvProtocolMessage::Modulation* entry = legacy.mutable_modulation_list()->add_modulation();
    entry->mutable_source()->set_type(313);
    entry->set_source_output_index(2);
    entry->mutable_intensity_mod_source()->set_type(1001);
    entry->set_intensity_mod_source_output_index(3);
    ParameterBase::setValueFromInt(copy, legacy);
    ASSERT_EQ(copy.getNumChildren(), 1);
    // Output 2 of type 313 is one past 447. Likewise output 3 of type 1001 is 322 + 3 = 325.
    EXPECT_EQ(read.getSourceId(), 448);
    EXPECT_EQ(read.getIntensityModSourceId(), 325);
    // The child held -50 before, so the absent field is really applied as 0 and not skipped.
    EXPECT_EQ(read.getIntensityValue().toInt(), 0);

    // A type without a source reads as "Off", whatever output it names.
    entry->mutable_source()->set_type(700);
    entry->mutable_intensity_mod_source()->set_type(1032);
    ParameterBase::setValueFromInt(copy, legacy);
    EXPECT_EQ(read.getSourceId(), 0);
    EXPECT_EQ(read.getIntensityModSourceId(), 0);

    // Without a list every modulation goes; a parameter that cannot modulate
    // neither reads nor writes modulations.
    ZarvProtocolMessage::IntParameter bare;
    bare.set_value(7);
    // Removes the last child, after which the reference to it must not be used.
    ParameterBase::setValueFromInt(copy, bare);
    EXPECT_EQ(copy.getValue().toInt(), 7);
    EXPECT_EQ(copy.getNumChildren(), 0);

    IntParameter fixed;
    fixed.initialise("Fixed", &plain127(), ParameterValue(int32_t(0)), 1);
    ParameterBase::setValueFromInt(fixed, message);
    EXPECT_EQ(fixed.getNumChildren(), 0);
    ZarvProtocolMessage::ModulationList untouched;
    // An entry put in beforehand shows that the list is not even cleared for a parameter that
    // cannot modulate.
    untouched.add_modulation();
    ParameterBase::writeModulations(fixed, untouched);
    EXPECT_EQ(untouched.modulation_size(), 1);
    parameter.resize(0);
}

TEST(ParameterMessages, AStoredModulationParsesWithoutTheHeap)
{
    IntParameter parameter;
    parameter.initialise("Level", &modulatable127(), ParameterValue(int32_t(10)), 1);
    Modulation& source = addModulation(parameter, 447, -50, 322);
    source.getNotesParameter().setValue(ParameterValue("short note"), 2);
    std::string bytes;
    ASSERT_TRUE(source.writeToBuffer(bytes));

    {
        // Created before the counter starts, so that setting up its memory is not counted; only
        // making and parsing the messages is.
        ProtobufParseContext scratch;
        AllocationCounter counter;
        auto* message = scratch.create<ZarvProtocolMessage::Modulation>();
        ASSERT_TRUE(message->ParseFromString(bytes));
        EXPECT_EQ(message->notes(), "short note");
        // Takes the first message's memory back, so the old pointer is invalid and a new message
        // is created. The second round shows that the memory is reused without going to the heap.
        scratch.reset();
        message = scratch.create<ZarvProtocolMessage::Modulation>();
        ASSERT_TRUE(message->ParseFromString(bytes));
        EXPECT_EQ(counter.getCount(), 0u);
    }

    // Starts with source and intensity 0, so the values checked below can only come from the
    // buffer.
    Modulation& target = addModulation(parameter, 0, 0);
    // Counts start and end separately, because a recall that begins must also be reported as
    // completed, once each.
    struct RecallCounter : Object::Listener
    {
        void objectRecallStarted(Object*) override { ++started; }
        void objectRecallCompleted(Object*) override { ++completed; }
        int started = 0;
        int completed = 0;
    } recalls;
    target.addListener(&recalls);
    {
        AllocationCounter counter;
        ASSERT_TRUE(target.readFromBuffer(bytes));
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_EQ(target.getSourceId(), 447);
    EXPECT_EQ(target.getIntensityValue().toInt(), -50);
    EXPECT_EQ(target.getNotesParameter().getStoredValue(), "short note");

    EXPECT_EQ(recalls.started, 1);
    EXPECT_EQ(recalls.completed, 1);
    // The last byte announces a further length byte, but the buffer ends there, so parsing fails.
    // The length is given explicitly as the text is binary.
    EXPECT_FALSE(target.readFromBuffer(std::string("\x0a\xff", 2)));
    // The count stays at 1: a buffer that does not parse is refused before listeners hear of a
    // recall, and the target keeps its source.
    EXPECT_EQ(recalls.started, 1);
    EXPECT_EQ(target.getSourceId(), 447);
    // The counter is a local declared after the parameter and dies before it, so it has to leave
    // the listener list first.
    target.removeListener(&recalls);
    parameter.resize(0);
}
