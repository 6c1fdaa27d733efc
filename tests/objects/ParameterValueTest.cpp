/*
 * These tests pin down a value type that holds null, a 32-bit or 64-bit integer, a float, a text
 * or a UUID. They cover reading one kind as another, the two ways of holding text, equality, and
 * the way through a protobuf message and back. Since equality demands the same kind, many
 * expectations that look like content checks also fix the kind. Messages and values are reused
 * between steps on purpose, so that a leftover from the step before would be noticed.
 */
#include "Object/ParameterValue.h"

#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using Calypter::ParameterValue;

namespace
{

// One row per input value: what each reader gives.
struct ReaderCase
{
    const char* label;
    ParameterValue value;
    bool asBool;
    int32_t asInt;
    int64_t asInt64;
    float asFloat;
    std::string asString;
};

} // namespace

// Each reader accepts each kind, and what cannot be converted comes out as zero, false or a fixed
// text.
TEST(ParameterValueTest, ReadersFollowTheConversionTable)
{
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // Readers convert from the stored kind, not from each other's results. -0.5 is true although
    // its integer is 0, and the text 2.5 reads as 2.5 for float but 0 for integers, because the
    // integer readers want the whole text to be a number. 0x100000005 keeps only its low 32 bits
    // as Int, which gives 5. A text is true when it is not empty, even if it is no number.
    const ReaderCase cases[] = {
        {"null", ParameterValue(), false, 0, 0, 0.0f, "<null>"},
        {"int", ParameterValue(int32_t(-7)), true, -7, -7, -7.0f, "-7"},
        {"int zero", ParameterValue(int32_t(0)), false, 0, 0, 0.0f, "0"},
        {"int64 low bits", ParameterValue(int64_t(0x100000005LL)), true, 5, 0x100000005LL, 4294967301.0f,
         "4294967301"},
        {"float truncates", ParameterValue(-2.75f), true, -2, -2, -2.75f, "-2.750000"},
        {"float -0.5", ParameterValue(-0.5f), true, 0, 0, -0.5f, "-0.500000"},
        {"float NaN", ParameterValue(std::numeric_limits<float>::quiet_NaN()), false, 0, 0,
         std::numeric_limits<float>::quiet_NaN(), "nan"},
        {"thousands", ParameterValue("1,234"), true, 1234, 1234, 1234.0f, "1,234"},
        {"not a number", ParameterValue("12x"), true, 0, 0, 0.0f, "12x"},
        {"decimal text", ParameterValue("2.5"), true, 0, 0, 2.5f, "2.5"},
        {"empty text", ParameterValue(""), false, 0, 0, 0.0f, ""},
        {"uuid", ParameterValue(uuid), true, 0, 0, 0.0f, "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
        {"null uuid", ParameterValue(Poco::UUID::null()), false, 0, 0, 0.0f,
         "00000000-0000-0000-0000-000000000000"},
    };
    for (const ReaderCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInt(), c.asInt);
        EXPECT_EQ(c.value.toInt64(), c.asInt64);
        // NaN is unequal to everything, itself included, so it needs its own check.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(c.value.toFloat()));
        else
            EXPECT_FLOAT_EQ(c.value.toFloat(), c.asFloat);
        EXPECT_EQ(c.value.toString(), c.asString);
    }
}

// toUuid also parses text, while getUuid gives the stored UUID only for the Uuid kind and null
// otherwise. The same UUID text therefore succeeds with one and yields null with the other. Text
// that does not parse gives null, with no exception reaching the caller.
TEST(ParameterValueTest, UuidReadersAndTextParsing)
{
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(ParameterValue(uuid).toUuid(), uuid);
    EXPECT_EQ(ParameterValue(uuid).getUuid(), uuid);
    EXPECT_EQ(ParameterValue(uuid.toString()).toUuid(), uuid);
    EXPECT_EQ(ParameterValue(uuid.toString()).getUuid(), Poco::UUID::null());
    EXPECT_EQ(ParameterValue("not a uuid").toUuid(), Poco::UUID::null());
    EXPECT_EQ(ParameterValue(int32_t(1)).toUuid(), Poco::UUID::null());
}

// Written with six decimals, 1e30 needs 31 digits, a point and six zeros, 38 characters in all.
// The cut at 31 leaves just the digits before the point.
TEST(ParameterValueTest, FloatTextIsCutToThirtyOneCharacters)
{
    const std::string text = ParameterValue(1e30f).toString();
    EXPECT_EQ(text.size(), 31u);
    EXPECT_EQ(text.substr(0, 5), "10000");
}

TEST(ParameterValueTest, TextKindIsChosenByLengthAndHeapTextIsReleased)
{
    // 55 characters is the longest text kept inside the value; one more moves it to the heap and
    // changes the kind.
    const std::string inline55(55, 'a');
    const std::string heap56(56, 'b');

    ParameterValue value(inline55);
    EXPECT_EQ(value.getKind(), ParameterValue::ShortText);
    EXPECT_EQ(value.toString(), inline55);

    value.setText(heap56);
    EXPECT_EQ(value.getKind(), ParameterValue::LongText);
    EXPECT_EQ(value.toString(), heap56);

    ParameterValue copy(value);
    EXPECT_EQ(copy, value);
    // Two values sharing one block would pass the equality check above, so the addresses are
    // compared too.
    EXPECT_NE(copy.getTextPointer(), value.getTextPointer()); // deep copy

    // The copy is read after the original has let go of its text, which would fail if both used
    // the same block.
    value.setInt(3); // releases the heap block
    EXPECT_EQ(value.getKind(), ParameterValue::Int);
    EXPECT_EQ(copy.toString(), heap56);

    // Assigning a value its own text keeps it intact.
    copy.setText(copy.getTextPointer());
    // The pointer passed in leads into the very block being replaced, so the new text has to be
    // taken before the old block is released.
    EXPECT_EQ(copy.toString(), heap56);

    // Texts end at the first zero byte.
    ParameterValue cut(std::string("ab\0cd", 5));
    // The explicit length 5 gets the zero byte into the std::string; built from the literal alone,
    // the string would already end at ab and the check would show nothing.
    EXPECT_EQ(cut.toString(), "ab");

    ParameterValue moved(std::move(copy));
    EXPECT_EQ(moved.toString(), heap56);
}

// Int 4, Int64 4 and Float 4 are three different values here. The two float zeros also differ,
// although the language's == calls them equal, so floats are not compared with that operator.
TEST(ParameterValueTest, EqualityNeedsSameKindAndContent)
{
    EXPECT_EQ(ParameterValue(), ParameterValue());
    EXPECT_EQ(ParameterValue(int32_t(4)), ParameterValue(int32_t(4)));
    EXPECT_NE(ParameterValue(int32_t(4)), ParameterValue(int64_t(4)));
    EXPECT_NE(ParameterValue(int32_t(4)), ParameterValue(4.0f));
    EXPECT_NE(ParameterValue(0.0f), ParameterValue(-0.0f));
    EXPECT_EQ(ParameterValue("x"), ParameterValue(std::string("x")));
}

TEST(ParameterValueTest, MessageRoundTripKeepsKindAndContent)
{
    // The lengths 55 and 56 stand on both sides of the limit between short and long text. The two
    // -1 rows have equal content, so only the kind tells whether the right one came back.
    const ParameterValue values[] = {
        ParameterValue(),
        ParameterValue(int32_t(-1)),
        ParameterValue(int64_t(-1)),
        ParameterValue(1.5f),
        ParameterValue(std::string(55, 's')),
        ParameterValue(std::string(56, 'l')),
        ParameterValue(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
    };
    for (const ParameterValue& value : values)
    {
        SCOPED_TRACE(value.toString());
        ZarvProtocolMessage::Value message;
        ParameterValue::toProtobuf(value, message);
        // Starts with a value that no row contains, so a read that changes nothing would fail,
        // also for the null row.
        ParameterValue back(int32_t(99));
        ParameterValue::fromProtobuf(back, message);
        EXPECT_EQ(back.getKind(), value.getKind());
        EXPECT_EQ(back, value);
    }
}

TEST(ParameterValueTest, MessageFormsOnTheWire)
{
    ZarvProtocolMessage::Value message;
    ParameterValue::toProtobuf(ParameterValue(), message);
    // 08 is the protobuf tag of field 1 as a varint, followed by 0: null is sent as an explicit
    // field. The length 2 is needed because the second byte is zero.
    EXPECT_EQ(message.SerializeAsString(), std::string("\x08\x00", 2));

    ParameterValue::toProtobuf(ParameterValue(int32_t(-1)), message);
    // 10 is the tag of field 2. The single byte 01 is -1 in zigzag coding, which maps 0, -1, 1 to
    // 0, 1, 2; a plain int32 field would take ten bytes for -1. Just two bytes in total also show
    // that the null field of the previous step is gone.
    EXPECT_EQ(message.SerializeAsString(), std::string("\x10\x01", 2));

    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ParameterValue::toProtobuf(ParameterValue(uuid), message);
    ASSERT_EQ(message.uuid_value().size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(message.uuid_value()[0]), 0x6b); // most significant byte of time-low
}

// One value is read into again and again, so each step must replace the kind left by the one
// before.
TEST(ParameterValueTest, MessageEdgeCasesOnReading)
{
    ZarvProtocolMessage::Value message;
    ParameterValue value(int32_t(5));

    ParameterValue::fromProtobuf(value, message); // no case set
    EXPECT_TRUE(value.isNull());

    // Fifteen bytes are no UUID, but the kind stays Uuid and only the content falls back to null.
    message.set_uuid_value(std::string(15, '\x7f'));
    ParameterValue::fromProtobuf(value, message);
    EXPECT_EQ(value.getKind(), ParameterValue::Uuid);
    EXPECT_EQ(value.getUuid(), Poco::UUID::null());

    message.set_string_value(std::string("ab\0cd", 5));
    ParameterValue::fromProtobuf(value, message);
    EXPECT_EQ(value.toString(), "ab");

    message.set_string_value(std::string(56, 'z'));
    ParameterValue::fromProtobuf(value, message);
    EXPECT_EQ(value.getKind(), ParameterValue::LongText);
}

// The wanted kind decides the conversion, which follows the same rules as the readers: 7 becomes
// the text 7 or the float 7, and no UUID can be made from it, so that gives the null UUID.
TEST(ParameterValueTest, TypedReadingConvertsToTheWantedKind)
{
    ZarvProtocolMessage::Value seven;
    seven.set_int_value(7);
    ZarvProtocolMessage::Value none;
    ZarvProtocolMessage::Value uuidText;
    uuidText.set_string_value("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

    // The rows refer to the messages and do not copy them, so the messages are declared first.
    // Asking for LongText with a message that has no case set gives the six-character text <null>,
    // which equals a short text: the length picks the text kind, not the request.
    struct Case
    {
        const char* label;
        const ZarvProtocolMessage::Value& message;
        ParameterValue::Kind wanted;
        ParameterValue expected;
    } cases[] = {
        {"int as text", seven, ParameterValue::ShortText, ParameterValue("7")},
        {"int as float", seven, ParameterValue::Float, ParameterValue(7.0f)},
        {"int as int64", seven, ParameterValue::Int64, ParameterValue(int64_t(7))},
        {"int as null", seven, ParameterValue::Null, ParameterValue()},
        {"int as uuid", seven, ParameterValue::Uuid, ParameterValue(Poco::UUID::null())},
        {"null as text", none, ParameterValue::LongText, ParameterValue("<null>")},
        {"null as int", none, ParameterValue::Int, ParameterValue(int32_t(0))},
        {"text as uuid", uuidText, ParameterValue::Uuid,
         ParameterValue(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ParameterValue::fromProtobufTyped(c.message, c.wanted), c.expected);
    }
}
