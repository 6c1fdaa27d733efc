/*
 * Turns pan text into a signed whole number and back, with left as the negative side: L37 becomes
 * -37, and -37 becomes L37 again.
 */
#include "Parameter/PanParameterDescriptor.h"

#include <cstdint>

namespace Calypter
{

PanParameterDescriptor::PanParameterDescriptor(const char* descriptorName, bool modulatable)
    : ScaledValueParameterDescriptor<1>(descriptorName, -100.0f, 100.0f, modulatable, true)
{
}

ParameterValue PanParameterDescriptor::convertTextToValue(const std::string& text) const
{
    const std::string cleaned = trimAndUpperCaseAscii(text);
    if (cleaned == "C0")
        return ParameterValue(int32_t(0));
    if (!cleaned.empty() && cleaned[0] == 'L')
    {
        // Negating INT64_MIN would overflow, so it is replaced by INT64_MAX, which clampToInt32
        // then brings down to the 32-bit limit.
        const int64_t amount = parseStrictInteger(cleaned.substr(1));
        return ParameterValue(clampToInt32(amount == INT64_MIN ? INT64_MAX : -amount));
    }
    if (!cleaned.empty() && cleaned[0] == 'R')
        return ParameterValue(clampToInt32(parseStrictInteger(cleaned.substr(1))));
    return ParameterValue(clampToInt32(parseStrictInteger(cleaned)));
}

std::string PanParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (!value.isInt() || value.toInt() == 0)
        return "C0";
    // Widened to 64 bits so that negating the lowest 32-bit value cannot overflow.
    const int64_t v = value.toInt();
    return v < 0 ? "L" + std::to_string(-v) : "R" + std::to_string(v);
}

} // namespace Calypter
