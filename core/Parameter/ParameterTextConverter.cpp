/*
 * Converts descriptor integers to display text and back, and holds the number helpers around that.
 * There are three ways of reading: a lenient one takes the leading integer and ignores the rest, a
 * scaled one reads a decimal number and answers 0 for unreadable text, and a strict one rejects
 * the whole text at the first wrong character. The lenient and strict readers share the step that
 * skips blanks and the sign. Results that must fit 32 bits are limited before they are narrowed.
 */
#include "Parameter/ParameterTextConverter.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Calypter
{

namespace
{

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** Skips leading blanks and one sign from position i; true for "-". */
bool skipBlanksAndSign(const std::string& text, size_t& i)
{
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}

// "12abc" gives 12 and "-7" gives -7, while "- 7" gives 0 because blanks after the sign are not
// skipped.
int32_t parseLeadingInteger(const std::string& text)
{
    size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    int64_t magnitude = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        if (!overflow)
        {
            magnitude = magnitude * 10 + (text[i] - '0');
            // The bound is 2147483648, one above INT32_MAX, so that the magnitude of INT32_MIN
            // still passes. Once it is exceeded, accumulation stops and the remaining digits are
            // only skipped, which keeps the 64-bit product from overflowing.
            if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
                overflow = true;
        }
        ++i;
    }
    if (negative)
        return overflow || magnitude > static_cast<int64_t>(INT32_MAX) + 1 ? INT32_MIN
                                                                             : static_cast<int32_t>(-magnitude);
    return overflow || magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

} // namespace

template <int ShowPlus>
std::string IntegerNumberParameterTextConverter<ShowPlus>::convertValueToText(int32_t value) const
{
    std::string text = std::to_string(value);
    if (ShowPlus != 0 && value > 0)
        text.insert(text.begin(), '+');
    return text;
}

template <int ShowPlus>
int32_t IntegerNumberParameterTextConverter<ShowPlus>::convertTextToValue(const std::string& text) const
{
    return parseLeadingInteger(text);
}

template <int ShowPlus>
IntegerNumberParameterTextConverter<ShowPlus>& IntegerNumberParameterTextConverter<ShowPlus>::getSharedInstance()
{
    static IntegerNumberParameterTextConverter instance;
    return instance;
}

// The member templates are defined in this source file and the header declares these two extern,
// so another ShowPlus value needs its own instantiation here.
template class IntegerNumberParameterTextConverter<0>;
template class IntegerNumberParameterTextConverter<1>;

DecimalNumberParameterTextConverter::DecimalNumberParameterTextConverter(int32_t converterScale, bool plusSign)
    : decimals(decimalsForScale(converterScale)), scale(converterScale), showPlusSign(plusSign)
{
}

int32_t DecimalNumberParameterTextConverter::decimalsForScale(int32_t scale)
{
    if (scale <= 10)
        return 1;
    int32_t d = 0;
    // 64 bits, because the power can pass the int32 range before it reaches a large scale. A scale
    // of 1000 gives 3 digits, and 250 also gives 3.
    int64_t power = 1;
    while (power < scale)
    {
        power *= 10;
        ++d;
    }
    return d;
}

std::string DecimalNumberParameterTextConverter::convertValueToText(int32_t value) const
{
    std::string text = showPlusSign && value > 0 ? "+" : "";
    // Scale 1 prints a plain integer although decimals is 1, and scale 0 must not reach the
    // division below. Otherwise 1234 at scale 100 shows as "12.34".
    if (scale == 1 || scale == 0)
        return text + std::to_string(value);
    const float quotient = static_cast<float>(value) / static_cast<float>(scale);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals), static_cast<double>(quotient));
    return text + buffer;
}

int32_t DecimalNumberParameterTextConverter::convertTextToValue(const std::string& text) const
{
    return parseScaled(text, static_cast<double>(scale));
}

// "1,234.5" at scale 10 is cleaned to "1234.5" and gives 12345. An "f" is dropped as well, so
// "0.5f" reads like "0.5".
int32_t DecimalNumberParameterTextConverter::parseScaled(const std::string& text, double scale)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        if (text[i] != ',' && text[i] != 'f')
            cleaned.push_back(text[i]);
    if (cleaned.empty())
        return 0;

    // Decimal text only: no hexadecimal, "inf" or "nan" forms.
    for (char c : cleaned)
    {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'
                             || c == ' ';
        if (!allowed)
            return 0;
    }
    const char* start = cleaned.c_str();
    char* stop = nullptr;
    errno = 0;
    const double number = std::strtod(start, &stop);
    if (stop == start)
        return 0;
    // Only blanks may follow the number: "1 2" passes the character test but stops at the 2 and
    // gives 0.
    while (*stop == ' ')
        ++stop;
    if (*stop != '\0' || !std::isfinite(number))
        return 0;
    const float scaled = static_cast<float>(number * scale);
    if (!std::isfinite(scaled))
        return 0;
    const float rounded = std::roundf(scaled);
    // A float cannot hold INT32_MAX exactly, so the test is against 2^31. Both limits must be
    // checked before the cast, which is undefined outside the int32 range.
    if (rounded >= 2147483648.0f)
        return INT32_MAX;
    if (rounded < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// For 0.05 the bounds 1 and 0.1 are too large and 0.01 fits, giving 2. Zero and NaN meet no bound
// and give 9.
int32_t decimalsForMagnitude(double x)
{
    const double magnitude = std::fabs(x);
    double bound = 1.0;
    for (int32_t d = 0; d < 9; ++d, bound /= 10.0)
        if (magnitude >= bound)
            return d;
    return 9;
}

std::string trimAndUpperCaseAscii(const std::string& text)
{
    return Poco::toUpper(Poco::trim(text));
}

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, INT32_MIN), INT32_MAX));
}

// The caller's value is written only on success. Trailing blanks count as wrong characters, so "12
// " fails although " 12" is read.
bool tryParseStrictInteger(const std::string& text, int64_t& value)
{
    size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    bool digits = false;
    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
        {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tested before multiplying, so the magnitude never passes the limit: 2^63 for
            // negative numbers, one less for others.
            if (magnitude > (limit - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
            digits = true;
        }
        else if (!(c == ',' && i > 0 && isDigit(text[i - 1]) && i + 1 < text.size() && isDigit(text[i + 1])))
        {
            return false; // anything but a "," between two digits
        }
    }
    if (!digits)
        return false;
    if (!negative)
        value = static_cast<int64_t>(magnitude);
    else if (magnitude == uint64_t(1) << 63)
        value = INT64_MIN;
    else
        value = -static_cast<int64_t>(magnitude);
    return true;
}

int64_t parseStrictInteger(const std::string& text)
{
    int64_t value = 0;
    if (!tryParseStrictInteger(text, value))
        throw Poco::SyntaxException("Not a valid integer", text);
    return value;
}

} // namespace Calypter
