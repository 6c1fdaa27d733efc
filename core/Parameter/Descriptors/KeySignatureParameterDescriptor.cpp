/*
 * Converts between key numbers and names through keyNames, where the index is the value.
 */
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"

#include "Parameter/ParameterTextConverter.h"

#include <algorithm>

namespace Calypter
{

const char* const KeySignatureParameterDescriptor::keyNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                   "F#", "G",  "G#", "A",  "A#", "B"};

KeySignatureParameterDescriptor::KeySignatureParameterDescriptor(const char* descriptorName, bool modulatable)
    : BasicParameterDescriptor(descriptorName, 0, 11, nullptr, TypeNumericInt, nullptr, modulatable, false)
{
}

std::string KeySignatureParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    // Clamping keeps the index inside the table: 14 gives "B".
    return keyNames[std::clamp<int32_t>(intOf(value), 0, 11)];
}

ParameterValue KeySignatureParameterDescriptor::convertTextToValue(const std::string& text) const
{
    const std::string cleaned = trimAndUpperCaseAscii(text);
    if (!cleaned.empty())
    {
        // The size is tested first, so a one-letter text counts as natural. Characters after the
        // second are ignored: "c#m" gives 1.
        const bool sharp = cleaned.size() > 1 && cleaned[1] == '#';
        // In a one-letter name, index 1 is the terminating zero, which compares as not sharp. "E#"
        // matches no entry and falls through to 0.
        for (int32_t key = 0; key < 12; ++key)
            if (keyNames[key][0] == cleaned[0] && (keyNames[key][1] == '#') == sharp)
                return ParameterValue(key);
    }
    return ParameterValue(int32_t(0));
}

} // namespace Calypter
