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
    size_t cut = maxBytes;
    // text[cut] is the first byte dropped: while it continues a character,
    // the character started inside the kept part, so drop it whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u)
        --cut;
    return text.substr(0, cut);
}

void StringParameterDescriptor::clipValue(ParameterValue& value) const
{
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

} // namespace Calypter
