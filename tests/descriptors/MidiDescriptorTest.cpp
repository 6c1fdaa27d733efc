/*
 * Checks the descriptors for MIDI keys, channels and velocities, which hold integers but show them
 * as note names, as numbers counted from one, or as they are. Tables of cases run through the
 * conversions, including values outside the range and digits too long for 32 bits. The types
 * differ in clipping: keys convert what they are given, while channels and velocities are first
 * brought into their range.
 */
#include "DescriptorTestValues.h"
#include "Parameter/MidiChannelParameterDescriptor.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "Parameter/VelocityParameterDescriptor.h"

#include <gtest/gtest.h>

using namespace Calypter;

// The octave is the value divided by 12, rounded down, minus 1: 63 gives 5 - 1 = 4 with remainder
// 3, so D#4. Rounding down also matters below zero, where -1 is B-2. The float 61.0f counts as 0
// and shows as C-1.
TEST(MidiDescriptorTest, KeysShowAsNoteNames)
{
    MidiKeyParameterDescriptor key("Standard Midi Key", 0, 127, true);
    EXPECT_EQ(key.getMaxTextLength(), 4);
    EXPECT_FALSE(key.isContinuous());
    EXPECT_TRUE(key.canModulate());
    struct
    {
        ParameterValue value;
        const char* text;
    } cases[] = {{i(0), "C-1"},   {i(11), "B-1"},   {i(12), "C0"},           {i(60), "C4"},
                 {i(63), "D#4"},  {i(127), "G9"},   {i(-1), "B-2"},          {i(-13), "B-3"},
                 {i(128), "G#9"}, {i(INT32_MIN), "E-178956972"},         {ParameterValue(61.0f), "C-1"}};
    for (const auto& c : cases)
        EXPECT_EQ(key.convertValueToText(c.value), c.text) << c.value.toString();
}

// A name gives (octave + 1) * 12 plus its semitone, so "d#4" is 5 * 12 + 3 = 63. Text without a
// usable number falls back to 60. The comma in "C1,0" is skipped, which makes octave 10 and (10 +
// 1) * 12 = 132. Results too large for 32 bits stop at the integer limits.
TEST(MidiDescriptorTest, KeysReadNoteNamesOrNumbers)
{
    MidiKeyParameterDescriptor key("Non-Modulatable Standard Midi Key");
    EXPECT_FALSE(key.canModulate());
    struct
    {
        const char* text;
        int32_t value;
    } cases[] = {
        {"C4", 60},
        {"d#4", 63},
        {"  c#-1 ", 1},
        {"Db4", 60}, // "D" matches, "B4" is no number
        {"E#4", 60}, // no note name E#: the whole text is no number
        {"72", 72},
        {"-5", -5},  // not clipped
        {"G9", 127},
        {"G#9", 128},
        {"C 5", 72}, // a blank between name and number is allowed
        {"C1,0", 132},
        {"C", 60},
        {"", 60},
        {"x", 60},
        {"C99999999999", INT32_MAX},
        {"C-99999999999", INT32_MIN},
        {"99999999999", INT32_MAX},
        {"C99999999999999999999999", 60}, // beyond 64 bits: no number
    };
    for (const auto& c : cases)
        EXPECT_EQ(key.convertTextToValue(c.text), i(c.value)) << c.text;
}

// Channels are held from 0 and shown from 1. A minimum of -1 adds the value "None", which is read
// in any case.
TEST(MidiDescriptorTest, ChannelsShowFromOne)
{
    MidiChannelParameterDescriptor nullable("Nullable MIDI Channel", -1, 15);
    MidiChannelParameterDescriptor channel("MIDI Channel");
    EXPECT_EQ(channel.getMinIntValue(), 0);
    EXPECT_EQ(channel.getMaxIntValue(), 15);
    EXPECT_FALSE(channel.isContinuous());
    EXPECT_FALSE(channel.canModulate());

    struct
    {
        int32_t value;
        const char* text;
    } toText[] = {{-1, "None"}, {0, "1"}, {15, "16"}};
    for (const auto& c : toText)
        EXPECT_EQ(nullable.convertValueToText(i(c.value)), c.text) << c.value;
    EXPECT_EQ(channel.convertValueToText(i(-1)), "1"); // clipped into 0..15 first

    // Leading blanks and trailing characters do not matter: " 3x" is read as 3 and becomes 2.
    struct
    {
        const char* text;
        int32_t value;
    } fromText[] = {{"None", -1}, {"none", -1}, {"NONE", -1}, {"16", 15}, {"1", 0}, {" 3x", 2}, {"", -1}};
    for (const auto& c : fromText)
        EXPECT_EQ(nullable.convertTextToValue(c.text), i(c.value)) << c.text;

    // The converter alone, without the descriptor's clipping: no wrap-around at the ends.
    const auto* converter = dynamic_cast<const MidiChannelParameterDescriptor::ParameterTextConverter*>(
        channel.getTextConverter());
    // The next lines use the pointer, so the test has to stop here if the cast fails.
    ASSERT_NE(converter, nullptr);
    // The number is limited to 32 bits before 1 is subtracted, hence INT32_MAX - 1, and at the low
    // end the subtraction must not wrap. Showing INT32_MAX adds 1, which needs more than 32 bits.
    EXPECT_EQ(converter->convertTextToValue("99999999999999999999"), INT32_MAX - 1);
    EXPECT_EQ(converter->convertTextToValue("-99999999999999999999"), INT32_MIN);
    EXPECT_EQ(converter->convertValueToText(INT32_MAX), "2147483648");
}

TEST(MidiDescriptorTest, VelocityIsAPlainIntegerFromOne)
{
    VelocityParameterDescriptor velocity("Modulatable Velocity", true);
    EXPECT_EQ(velocity.getMinIntValue(), 1);
    EXPECT_EQ(velocity.getMaxIntValue(), 127);
    EXPECT_FALSE(velocity.isContinuous());
    EXPECT_TRUE(velocity.canModulate());
    // The range starts at 1, so a velocity of 0 is raised to 1 before it is shown.
    EXPECT_EQ(velocity.convertValueToText(i(0)), "1");
    EXPECT_EQ(velocity.convertTextToValue("200"), i(127));
    EXPECT_EQ(velocity.convertValueToStorage(i(64)), i(64));
    EXPECT_FALSE(VelocityParameterDescriptor("Velocity").canModulate());
}
