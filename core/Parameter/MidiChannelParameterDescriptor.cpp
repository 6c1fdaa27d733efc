/*
 * Converts between 0-based channels and the 1-based numbers shown, using a text converter that is
 * a member of the descriptor.
 */
#include "Parameter/MidiChannelParameterDescriptor.h"

#include <cstdlib>

namespace Calypter
{

MidiChannelParameterDescriptor::MidiChannelParameterDescriptor(const char* descriptorName, int32_t minimum,
                                                               int32_t maximum)
    : BasicParameterDescriptor(descriptorName, minimum, maximum, nullptr, TypeNumericInt, nullptr, false, false)
{
    // The base is constructed before the member converter exists, so it gets null first and the
    // converter here.
    setTextConverter(&channelTextConverter);
}

std::string MidiChannelParameterDescriptor::ParameterTextConverter::convertValueToText(int32_t value) const
{
    if (value == -1)
        return "None";
    // Widened before adding 1, which would overflow at the largest int32.
    return std::to_string(static_cast<int64_t>(value) + 1);
}

int32_t MidiChannelParameterDescriptor::ParameterTextConverter::convertTextToValue(const std::string& text) const
{
    if (text == "None")
        return -1;
    // "10" gives 9; text without a leading number reads as 0 and so gives -1.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // strtol saturates at the long range; limit first so that minus 1 cannot wrap.
    return clampToInt32(static_cast<int64_t>(clampToInt32(number)) - 1);
}

} // namespace Calypter
