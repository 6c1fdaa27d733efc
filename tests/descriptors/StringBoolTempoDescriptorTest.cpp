/*
 * Tests descriptors for strings, 64-bit object ids, an on/off switch and the tempo parameters.
 * Each one is built on the spot with its own name and limits and then asked to clip, to show text,
 * to read text or to convert for storage. A value of the wrong type raises no error in these
 * calls: it is left alone, shown as empty text or treated as zero, depending on the descriptor.
 */
#include "DescriptorTestValues.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/StringParameterDescriptor.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{
// clipValue changes its argument in place. Taking the value by copy lets a test pass a temporary
// and compare the returned result.
ParameterValue clip(const ParameterDescriptor& d, ParameterValue v)
{
    d.clipValue(v);
    return v;
}
} // namespace

TEST(StringDescriptorTest, ClipsByBytes)
{
    NameStringParameterDescriptor name("Name String", 256);
    EXPECT_EQ(name.getType(), ParameterDescriptor::TypeString);
    EXPECT_EQ(name.getMaxTextLength(), 256);
    EXPECT_EQ(name.getMaxIntValue(), 256);
    EXPECT_FALSE(name.isContinuous());
    const std::string long300(300, 'n');
    EXPECT_EQ(clip(name, ParameterValue(long300)), ParameterValue(std::string(256, 'n')));

    StringParameterDescriptor four("Four", 4);
    EXPECT_EQ(clip(four, ParameterValue("abcde")), ParameterValue("abcd"));
    EXPECT_EQ(clip(four, ParameterValue("abc")), ParameterValue("abc"));
    // The limit applies to text, so a number passes through untouched even with more digits than
    // the limit of 4.
    EXPECT_EQ(clip(four, i(123456)), i(123456));

    StringParameterDescriptor unlimited("Unlimited");
    EXPECT_EQ(clip(unlimited, ParameterValue(long300)), ParameterValue(long300));

    EXPECT_EQ(four.convertValueToText(ParameterValue("xy")), "xy");
    EXPECT_EQ(four.convertValueToText(i(5)), "");
    EXPECT_EQ(four.convertTextToValue("typed"), ParameterValue("typed"));
    // Validity is not a type check: a string descriptor accepts a number here.
    EXPECT_TRUE(four.isValidValue(i(99)));
    EXPECT_EQ(four.convertValueToStorage(ParameterValue("s")), ParameterValue("s"));
}

TEST(StringDescriptorTest, NeverCutsAUtf8CharacterInTwo)
{
    // "é" is 2 bytes, "€" 3 bytes, "😀" 4 bytes.
    struct
    {
        // When the limit falls inside a character, the whole character goes: "a€b" with limit 3
        // would end after two of the three bytes of "€", so "a" remains, while limit 4 keeps "€"
        // and drops "b". The literals are split before "b" because b is a hex digit and would
        // otherwise be taken into the escape.
        const char* text;
        int32_t limit;
        const char* kept;
    } cases[] = {
        {"abc\xC3\xA9", 4, "abc"},                  {"abc\xC3\xA9", 5, "abc\xC3\xA9"},
        {"a\xE2\x82\xAC" "b", 2, "a"},              {"a\xE2\x82\xAC" "b", 3, "a"},
        {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},  {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 3, ""},
    };
    for (const auto& c : cases)
    {
        StringParameterDescriptor d("Utf8", c.limit);
        const ParameterValue clipped = clip(d, ParameterValue(c.text));
        EXPECT_EQ(clipped, ParameterValue(c.kept)) << c.text << " limit " << c.limit;

        // The clipped text goes into a proto3 string field, which must parse again.
        ZarvProtocolMessage::ParameterDescriptor message;
        message.set_name(clipped.getTextPointer());
        ZarvProtocolMessage::ParameterDescriptor parsed;
        // Proto3 parsing rejects a string field that is not valid UTF-8, so half a character would
        // make the whole message unreadable.
        EXPECT_TRUE(parsed.ParseFromString(message.SerializeAsString())) << c.text << " limit " << c.limit;
    }
}

TEST(ObjectIdDescriptorTest, HexadecimalText)
{
    ObjectIdParameterDescriptor d("Object Id");
    EXPECT_EQ(d.getType(), ParameterDescriptor::TypeObjectAlias);
    EXPECT_EQ(d.getMaxTextLength(), 16);
    struct
    {
        // The id is shown as an unsigned 64-bit number without leading zeros, so -1 becomes
        // sixteen F digits, which is also the maximum text length. Reading that text gives -1
        // again.
        int64_t id;
        const char* text;
    } show[] = {{255, "FF"}, {0, "0"}, {0x1234ABCD, "1234ABCD"}, {-1, "FFFFFFFFFFFFFFFF"}};
    for (const auto& c : show)
        EXPECT_EQ(d.convertValueToText(ParameterValue(c.id)), c.text);
    EXPECT_EQ(d.convertValueToText(i(255)), "0"); // not a 64-bit value

    struct
    {
        // A leading space, one plus sign and 0x in either case may come before the digits. After
        // that the text must be digits to its end, so "F F" gives 0, as does "0x" alone.
        // "10000000000000000" is 2^64, one digit too long, and gives 0 as well.
        const char* text;
        int64_t id;
    } parse[] = {{"ff", 255},  {"0xFF", 255}, {" +FF", 255},         {"0X1f", 31},
                 {"0x", 0},    {"G1", 0},     {"0xG", 0},            {"", 0},
                 {"FFFFFFFFFFFFFFFF", -1},    {"10000000000000000", 0}, {"F F", 0}, {"++1", 0}};
    for (const auto& c : parse)
        EXPECT_EQ(d.convertTextToValue(c.text), ParameterValue(c.id)) << '"' << c.text << '"';
}

// The words are for display. Text is read as a number and clipped to 0 to 1, so "5" gives 1, "-3"
// gives 0 and "On", which has no digits, gives 0. Display does not clip: 2 gives empty text, and a
// float counts as 0, so 1.0 shows "Off".
TEST(BoolDescriptorTest, OnAndOff)
{
    BoolParameterDescriptor d("Switch");
    EXPECT_EQ(d.getType(), ParameterDescriptor::TypeToggle);
    EXPECT_FALSE(d.isContinuous());
    EXPECT_EQ(d.getMaxTextLength(), 3);
    EXPECT_EQ(d.getMinIntValue(), 0);
    EXPECT_EQ(d.getMaxIntValue(), 1);
    EXPECT_EQ(d.convertValueToText(i(1)), "On");
    EXPECT_EQ(d.convertValueToText(i(0)), "Off");
    EXPECT_EQ(d.convertValueToText(i(2)), "");
    EXPECT_EQ(d.convertValueToText(ParameterValue(1.0f)), "Off");
    EXPECT_EQ(d.convertTextToValue("On"), i(0));
    EXPECT_EQ(d.convertTextToValue("1"), i(1));
    EXPECT_EQ(d.convertTextToValue("5"), i(1));
    EXPECT_EQ(d.convertTextToValue("-3"), i(0));
}

TEST(TempoDescriptorTest, BpmSyncSwitchAndTimes)
{
    // Tempo is held in hundredths: the limit 20.0 becomes 2000, and "98.5" is read as 9850. A
    // coarse step is 100 units, one whole bpm, so one such step up from 12000 gives 12100.
    BPMParameterDescriptors::BPMParameterDescriptor bpm("Tempo", 20.0f, 300.0f);
    EXPECT_EQ(bpm.getMinIntValue(), 2000);
    EXPECT_EQ(bpm.getMaxIntValue(), 30000);
    EXPECT_EQ(bpm.convertValueToText(i(12000)), "120.00");
    EXPECT_EQ(bpm.getUnitText(), "bpm");
    EXPECT_EQ(bpm.getCoarseStepSize(), 100);
    EXPECT_EQ(bpm.getValueByRelativeSteps(i(12000), 1, true), i(12100));
    EXPECT_EQ(bpm.convertTextToValue("98.5"), i(9850));
    EXPECT_FLOAT_EQ(bpm.convertValueToStorage(i(12000)).toFloat(), 120.0f);

    BPMParameterDescriptors::SyncSwitchParameterDescriptor sync("Sync");
    EXPECT_EQ(sync.getType(), ParameterDescriptor::TypeStringList);
    EXPECT_EQ(sync.convertValueToText(i(1)), "System Tempo");
    EXPECT_EQ(sync.convertTextToValue("BPM"), i(2));
    EXPECT_EQ(sync.convertValueToStorage(i(2)), i(ZarvProtocolMessage::BPMParameter_SyncSwitch_SYNC_SWITCH_BPM));
    EXPECT_EQ(sync.convertValueFromStorage(i(1)), i(1));
    // An unknown number and a value of the wrong type both read as index 0.
    EXPECT_EQ(sync.convertValueFromStorage(i(7)), i(0));
    EXPECT_EQ(sync.convertValueFromStorage(ParameterValue(2.0f)), i(0));

    // One unit is a whole number here, unlike the tempo: 16.0 becomes 16, and 4 is shown without
    // decimals.
    BPMParameterDescriptors::TimesParameterDescriptor times("Times", 1.0f, 16.0f);
    EXPECT_EQ(times.convertValueToText(i(4)), "4");
    EXPECT_EQ(times.getMaxIntValue(), 16);
}
