/*
 * Converts object ids to hexadecimal text and back, four bits per digit, treating the id as
 * unsigned in both directions.
 */
#include "Parameter/ObjectIdParameterDescriptor.h"

#include <cctype>

namespace Calypter
{

ObjectIdParameterDescriptor::ObjectIdParameterDescriptor(const char* descriptorName)
    : ServerParameterDescriptor(descriptorName)
{
}

std::string ObjectIdParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    // Unsigned, so that the right shift brings in zeros and the loop ends for negative ids too: -1
    // becomes sixteen F digits.
    uint64_t id = value.isInt64() ? static_cast<uint64_t>(value.toInt64()) : 0;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs at least once, which gives id 0 its single "0".
    do
    {
        text.insert(text.begin(), digits[id & 0xF]);
        id >>= 4;
    } while (id != 0);
    return text;
}

ParameterValue ObjectIdParameterDescriptor::convertTextToValue(const std::string& text) const
{
    size_t i = 0;
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i == text.size())
        return ParameterValue(int64_t(0));
    uint64_t id = 0;
    for (; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // If the top four bits are already in use, another shift would lose them, so a seventeenth
        // significant digit gives 0; leading zeros do not count.
        if (!std::isxdigit(c) || (id >> 60) != 0)
            return ParameterValue(int64_t(0));
        const uint64_t digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
        // For "1F" the id goes from 1 to 16 + 15 = 31.
        id = (id << 4) | digit;
    }
    return ParameterValue(static_cast<int64_t>(id));
}

} // namespace Calypter
