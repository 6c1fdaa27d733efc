/*
 * Converts between key numbers and note names with octaves; the two overrides only wrap the static
 * functions. An octave has twelve keys and its shown number is one less than the key divided by
 * 12.
 */
#include "Parameter/MidiKeyParameterDescriptor.h"

#include "Parameter/ParameterTextConverter.h"

#include <cstring>

namespace Calypter
{
namespace
{

// The index is the distance in keys from the C below; both conversions depend on this order.
const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

/** The key a text without a readable number stands for. */
constexpr int32_t fallbackKey = 60;

// Rounds down for a positive divisor, where plain division rounds toward zero: -1 by 12 gives -1,
// not 0.
int64_t floorDivide(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

MidiKeyParameterDescriptor::MidiKeyParameterDescriptor(const char* descriptorName, int32_t minimum, int32_t maximum,
                                                       bool modulatable)
    : BasicParameterDescriptor(descriptorName, minimum, maximum, nullptr, TypeNumericInt, nullptr, modulatable, false)
{
}

ParameterValue MidiKeyParameterDescriptor::convertTextToValue(const std::string& text) const
{
    return ParameterValue(keyOfNoteName(text));
}

std::string MidiKeyParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    return noteNameOf(intOf(value));
}

std::string MidiKeyParameterDescriptor::noteNameOf(int32_t key)
{
    // Key 61 gives octaves 5 and index 1, so "C#4"; key -1 gives octaves -1 and index 11, so
    // "B-2". Rounding down keeps the index in 0..11 for negative keys.
    const int64_t octaves = floorDivide(key, 12);
    const int64_t nameIndex = key - 12 * octaves;
    return noteNames[nameIndex] + std::to_string(octaves - 1);
}

int32_t MidiKeyParameterDescriptor::keyOfNoteName(const std::string& text)
{
    const std::string cleaned = trimAndUpperCaseAscii(text);
    int64_t number = 0;
    if (!cleaned.empty())
    {
        // The sharp must match too, or "C#4" would stop at "C" and leave "#4" as its octave.
        const bool sharp = cleaned.size() > 1 && cleaned[1] == '#';
        for (int32_t i = 0; i < 12; ++i)
        {
            if (noteNames[i][0] != cleaned[0] || (noteNames[i][1] == '#') != sharp)
                continue;
            // What follows the name has to be the octave: "D#4" has i = 3 and number 4, giving 3 +
            // 48 + 12 = 63.
            if (!tryParseStrictInteger(cleaned.substr(std::strlen(noteNames[i])), number))
                return fallbackKey;
            // Limited first: beyond the int32 range the result is limited anyway.
            return clampToInt32(i + 12 * static_cast<int64_t>(clampToInt32(number)) + 12);
        }
    }
    // Reached by plain numbers and by names not in the table, such as "E#4".
    return tryParseStrictInteger(cleaned, number) ? clampToInt32(number) : fallbackKey;
}

} // namespace Calypter
