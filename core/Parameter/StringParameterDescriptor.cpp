/*
 * Clips, checks and converts text values, counting bytes rather than characters. clipValue hands a
 * text over the limit to cutToBytes, which backs up to a character boundary, while the name
 * descriptor adds a strict UTF-8 scan to the base check. A null text pointer is treated as an
 * empty text throughout.
 */
#include "Parameter/StringParameterDescriptor.h"

namespace Calypter
{

StringParameterDescriptor::StringParameterDescriptor(const char* descriptorName, int32_t maxTextLength)
    : ServerParameterDescriptor(descriptorName), maxLength(maxTextLength)
{
}

std::string StringParameterDescriptor::cutToBytes(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // The size test above keeps text[cut] in range. Example: the bytes 61 C3 A9 with maxBytes 2
    // start at A9, a continuation byte, so cut drops to 1 and only 61 is kept.
    size_t cut = maxBytes;
    // text[cut] is the first byte dropped: while it continues a character,
    // the character started inside the kept part, so drop it whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u)
        --cut;
    return text.substr(0, cut);
}

void StringParameterDescriptor::clipValue(ParameterValue& value) const
{
    // Also keeps a negative limit from becoming a huge size_t in the casts below.
    if (maxLength <= 0 || !value.isText())
        return;
    const char* text = value.getTextPointer();
    const std::string current(text != nullptr ? text : "");
    if (current.size() > static_cast<size_t>(maxLength))
        value = ParameterValue(cutToBytes(current, static_cast<size_t>(maxLength)));
}

std::string StringParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (!value.isText())
        return std::string();
    const char* text = value.getTextPointer();
    return text != nullptr ? text : "";
}

ParameterValue StringParameterDescriptor::convertTextToValue(const std::string& text) const
{
    return ParameterValue(text);
}

bool StringParameterDescriptor::isValidUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 80 to BF only continue a character, C0 and C1 could only begin overlong forms, and F5
        // upwards lies above U+10FFFF, so these leads end in the final else.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // no overlong form
            else if (lead == 0xED)
                high = 0x9F; // no surrogate
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        }
        else
            return false;
        // A character cut off by the end of the text fails here, before its missing bytes are
        // read.
        if (size - i < length)
            return false;
        // Only the second byte has limits that depend on the lead: E0 80 80 fails because 80 is
        // below A0.
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0u) != 0x80u)
                return false;
        i += length;
    }
    return true;
}

bool NameStringParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    if (!StringParameterDescriptor::isValidValue(value))
        return false;
    if (!value.isText())
        return true;
    const char* text = value.getTextPointer();
    return text == nullptr || isValidUtf8(text);
}

} // namespace Calypter
