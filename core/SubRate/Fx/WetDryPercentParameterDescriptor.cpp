/*
 * Converts a wet percentage to text and back, with words for 0, 100 and -100 and a wet:dry pair
 * for the rest. Reading back takes only the wet number, so the dry part after the colon is not
 * checked.
 */
#include "SubRate/Fx/WetDryPercentParameterDescriptor.h"

#include "Parameter/ParameterStorageConverter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace Calypter
{
namespace
{

constexpr int32_t unreadable = 50;

/** The integer at the start of the text as "%d" finds it: blanks, an
    optional sign, then at least one digit. Saturates at the int32 range.
    False when there is no such integer. */
bool readLeadingInteger(const std::string& text, int32_t& result)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A lone sign, or two in a row, ends here as unreadable.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    int64_t magnitude = 0;
    // Capping at 2147483648 after each digit keeps the next multiplication within 64 bits however
    // long the text is, and still lets a negative number reach the int32 minimum; the final clamp
    // brings a positive one down to 2147483647.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    const int64_t value = negative ? -magnitude : magnitude;
    result = clampToInt32(value);
    return true;
}

} // namespace

std::string WetDryPercentParameterDescriptor::WetDryPercentParameterTextConverter::convertValueToText(
    int32_t value) const
{
    if (value == 0)
        return "Dry";
    if (value == 100)
        return "Wet";
    if (value == -100)
        return "-Wet";
    // Widened first because the int32 minimum has no int32 negation. For example, -30 gives 100 -
    // 30 = 70 and the text "-30:70", while 150 gives "150:-50".
    const int64_t v = value;
    const int64_t dry = 100 - (v < 0 ? -v : v);
    return std::to_string(v) + ":" + std::to_string(dry);
}

int32_t WetDryPercentParameterDescriptor::WetDryPercentParameterTextConverter::convertTextToValue(
    const std::string& text) const
{
    const std::string cleaned = trimAndUpperCaseAscii(text);
    if (cleaned == "DRY")
        return 0;
    if (cleaned == "WET")
        return 100;
    if (cleaned == "-WET")
        return -100;
    // For "30:70" the digits stop at the colon, giving 30.
    int32_t value = 0;
    return readLeadingInteger(cleaned, value) ? value : unreadable;
}

const WetDryPercentParameterDescriptor::WetDryPercentParameterTextConverter&
WetDryPercentParameterDescriptor::getSharedTextConverter()
{
    static const WetDryPercentParameterTextConverter converter;
    return converter;
}

WetDryPercentParameterDescriptor::WetDryPercentParameterDescriptor(const char* descriptorName, int32_t minimum,
                                                                   int32_t maximum)
    : BasicParameterDescriptor(descriptorName, minimum, maximum, &getSharedTextConverter(), TypeNumericInt,
                               &ScaledFloatParameterStorageConverter<1>::getSharedInstance(), true, true)
{
}

} // namespace Calypter
