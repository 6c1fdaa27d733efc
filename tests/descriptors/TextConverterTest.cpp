/*
 * Tests how engine integers become text and how text becomes integers again. Three readers of
 * different strictness are covered: the integer converter takes the leading number and ignores the
 * rest, the decimal converter accepts exponents and commas and then scales, rounds and limits the
 * result, and the strict parser accepts or refuses the text as a whole. The two converters give 0
 * for text they cannot read, while the strict parser reports failure separately, so a typed zero
 * can be told from no number.
 */
#include "Parameter/ParameterTextConverter.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Calypter;

// Template argument 1 puts a plus before positive numbers; zero gets no sign. INT32_MIN is an edge
// case because its magnitude does not fit an int32_t, so it cannot simply be negated for printing.
TEST(TextConverterTest, IntegerTextOfBothVariants)
{
    const auto& plain = IntegerNumberParameterTextConverter<0>::getSharedInstance();
    const auto& plus = IntegerNumberParameterTextConverter<1>::getSharedInstance();
    struct Case
    {
        int32_t value;
        const char* plainText;
        const char* plusText;
    } cases[] = {{0, "0", "0"},        {1, "1", "+1"},    {-1, "-1", "-1"},
                 {127, "127", "+127"}, {-5, "-5", "-5"}, {INT32_MIN, "-2147483648", "-2147483648"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(plain.convertValueToText(c.value), c.plainText) << c.value;
        EXPECT_EQ(plus.convertValueToText(c.value), c.plusText) << c.value;
    }
}

// Leading blanks are skipped and a sign must stand directly before the digits, so "- 5" gives 0.
// Numbers beyond 32 bits stop at the nearest limit, and leading zeros do not switch to octal.
TEST(TextConverterTest, IntegerParsingReadsTheLeadingNumber)
{
    struct Case
    {
        const char* text;
        int32_t value;
    } cases[] = {{"  42abc", 42},          {"abc", 0},           {"+7", 7},
                 {"-13", -13},             {"", 0},              {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
                 {"\t 5 6", 5},            {"- 5", 0},           {"00012", 12}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(IntegerNumberParameterTextConverter<0>::getSharedInstance().convertTextToValue(c.text), c.value)
            << '"' << c.text << '"';
        EXPECT_EQ(IntegerNumberParameterTextConverter<1>::getSharedInstance().convertTextToValue(c.text), c.value)
            << '"' << c.text << '"';
    }
}

// The result is the smallest count, at least one, whose power of ten reaches the scale: 100 needs
// 2 decimals, 101 already needs 3.
TEST(TextConverterTest, DecimalsFollowTheScale)
{
    struct Case
    {
        int32_t scale;
        int32_t decimals;
    } cases[] = {{1, 1}, {2, 1}, {10, 1}, {11, 2}, {100, 2}, {101, 3}, {1000, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.scale, false).getDecimals(), c.decimals) << c.scale;
}

// The value is divided by the scale, so 3 with scale 2 gives "1.5". The sign must survive a zero
// whole part, as in -7 giving "-0.7". With scale 1 no decimals are written, although getDecimals
// reports 1 for it.
TEST(TextConverterTest, DecimalText)
{
    struct Case
    {
        int32_t scale;
        bool plus;
        int32_t value;
        const char* text;
    } cases[] = {
        {10, true, 0, "0.0"},     {10, true, 7, "+0.7"},   {10, true, -7, "-0.7"},  {10, false, 125, "12.5"},
        {10, false, -5, "-0.5"},  {100, false, 5, "0.05"}, {1000, false, 1000, "1.000"}, {2, false, 3, "1.5"},
        {1, true, 3, "+3"},       {1, false, -3, "-3"},    {100, false, 12000, "120.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.scale, c.plus).convertValueToText(c.value), c.text)
            << "scale " << c.scale << " value " << c.value;
}

// Commas are dropped before reading, so "12,5" is 125 and gives 1250 with scale 10. Halves round
// away from zero: -0.05 x 10 = -0.5 gives -1. "1e400" is too large for a double and gives 0,
// unlike the finite numbers in the next test, which are clamped.
TEST(TextConverterTest, DecimalParsing)
{
    struct Case
    {
        int32_t scale;
        const char* text;
        int32_t value;
    } cases[] = {
        {10, "12.5", 125},  {1, "1,000.5", 1001}, {10, "12,5", 1250}, {10, "", 0},     {10, "x", 0},
        {10, "1e2", 1000},  {10, "-0.05", -1},    {10, " 3.2 ", 32},   {10, "2.5f", 25}, {10, "inf", 0},
        {10, "nan", 0},     {10, "0x10", 0},      {10, "1e400", 0},    {100, "+1.5", 150}, {10, "1.2.3", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecimalNumberParameterTextConverter(c.scale, false).convertTextToValue(c.text), c.value)
            << "scale " << c.scale << " text \"" << c.text << '"';
}

TEST(TextConverterTest, DecimalParsingOfHugeNumbersStaysInRange)
{
    DecimalNumberParameterTextConverter converter(1000, false);
    EXPECT_EQ(converter.convertTextToValue("1e30"), INT32_MAX);
    EXPECT_EQ(converter.convertTextToValue("-1e30"), INT32_MIN);
}

// Commas need not group by three, but each needs a digit on both sides, so "1,0,0" is 100. Blanks
// are allowed in front, not behind. 9223372036854775808 is refused, while the same digits with a
// minus are the lowest int64_t and pass.
TEST(TextConverterTest, StrictIntegersAllowCommasOnlyBetweenDigits)
{
    const struct
    {
        const char* text;
        bool number;
        int64_t value;
    } cases[] = {
        {"1,024", true, 1024},
        {"  -3", true, -3},
        {"+0", true, 0},
        {"1,0,0", true, 100},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9,223,372,036,854,775,809", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {",1", false, 0},
        {"1,", false, 0},
        {"1,,2", false, 0},
        {"-,1", false, 0},
        {"3.5", false, 0},
        {"12 ", false, 0},
        {"+-1", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases)
    {
        int64_t value = 0;
        EXPECT_EQ(tryParseStrictInteger(c.text, value), c.number) << '"' << c.text << '"';
        // The output is compared after success alone; this test promises nothing about it for
        // refused text.
        if (c.number)
        {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}
