/*
 * Pulls single values out of JSON header text by plain searching, without building a parse tree.
 * The two parse functions check for the outer braces, then ask for one key at a time; each
 * extractor searches the text again from its start, so the order of the keys does not matter.
 * Quoted text goes through extractJsonValue, while numbers and booleans share findRawValue, which
 * cuts out the unquoted text. A failed search gives the caller's fallback, and no state is kept
 * between calls.
 */
#include "MIDI/MidiCi/MidiCiHeaders.h"

#include <limits>

namespace Calypter::Midi::MidiCi
{
namespace
{

/** The position just after "key", or npos. */
size_t findQuotedKey(const std::string& json, const std::string& key)
{
    // The quotes are part of the search, so resId is not found inside a longer key such as
    // myresId.
    const std::string quoted = "\"" + key + "\"";
    const size_t found = json.find(quoted);
    return found == std::string::npos ? found : found + quoted.size();
}

/** The raw value text after "key": from after the colon to the next comma,
    or else to the next closing brace; false when any part is missing. */
bool findRawValue(const std::string& json, const std::string& key, std::string& value)
{
    const size_t afterKey = findQuotedKey(json, key);
    if (afterKey == std::string::npos)
        return false;
    const size_t colon = json.find(':', afterKey);
    if (colon == std::string::npos)
        return false;
    const size_t start = colon + 1;
    // The comma is tried first; the last value of an object has none after it and ends at the
    // brace: {"status":200} gives 200.
    size_t end = json.find(',', start);
    if (end == std::string::npos)
        end = json.find('}', start);
    if (end == std::string::npos)
        return false;
    value = json.substr(start, end - start);
    return true;
}

bool isBracedObject(const std::string& text)
{
    // Emptiness is tested first because front() and back() are undefined on an empty string.
    return !text.empty() && text.front() == '{' && text.back() == '}';
}

} // namespace

std::string extractJsonValue(const std::string& json, const std::string& key, const std::string& fallback,
                             char opening, char closing)
{
    const size_t afterKey = findQuotedKey(json, key);
    if (afterKey == std::string::npos)
        return fallback;
    const size_t open = json.find(opening, afterKey);
    if (open == std::string::npos)
        return fallback;
    // Starts one past the opening delimiter: both are a quote by default, and the search would
    // otherwise find the same one again. In {"resId":"ab"} open is 9 and close is 12, so two
    // characters are taken from position 10.
    const size_t close = json.find(closing, open + 1);
    if (close == std::string::npos)
        return fallback;
    return json.substr(open + 1, close - open - 1);
}

int32_t extractJsonInt(const std::string& json, const std::string& key, int32_t fallback)
{
    std::string value;
    if (!findRawValue(json, key, value) || value.empty())
        return fallback;
    size_t i = 0;
    const bool negative = value[0] == '-';
    if (negative)
        ++i;
    if (i >= value.size() || value[i] < '0' || value[i] > '9')
        return fallback;
    // Accumulated as a negative number, so that int32's lowest value fits.
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    int64_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    {
        number = number * 10 - (value[i] - '0');
        // Checked after each digit, so number stays far inside int64 however long the run of
        // digits is.
        if (number < lowest)
            return fallback;
    }
    if (!negative)
    {
        // 2147483648 passes the check above as a negative number, but is one too large once its
        // sign is turned.
        number = -number;
        if (number > std::numeric_limits<int32_t>::max())
            return fallback;
    }
    return static_cast<int32_t>(number);
}

bool extractJsonBool(const std::string& json, const std::string& key, bool fallback)
{
    std::string value;
    if (!findRawValue(json, key, value))
        return fallback;
    // Searches within the value instead of comparing it, so spaces around the word are accepted.
    if (value.find("true") != std::string::npos)
        return true;
    if (value.find("false") != std::string::npos)
        return false;
    return fallback;
}

HeaderProperties parseRequestHeader(const std::string& header)
{
    HeaderProperties properties;
    if (!isBracedObject(header))
        return properties;
    const std::string resource = extractJsonValue(header, "resource", std::string());
    if (resource.empty())
        return properties;
    properties.resource = resource;
    properties.resId = extractJsonValue(header, "resId", std::string());
    properties.setPartial = extractJsonBool(header, "setPartial", false);
    properties.mutualEncoding = extractJsonValue(header, "mutualEncoding", "ASCII");
    properties.offset = extractJsonInt(header, "offset", -1);
    properties.limit = extractJsonInt(header, "limit", -1);
    return properties;
}

ReplyHeaderProperties parseReplyHeader(const std::string& header)
{
    ReplyHeaderProperties properties;
    if (!isBracedObject(header))
        return properties;
    properties.status = extractJsonInt(header, "status", -1);
    properties.message = extractJsonValue(header, "message", std::string());
    properties.mutualEncoding = extractJsonValue(header, "mutualEncoding", "ASCII");
    properties.cacheTime = extractJsonInt(header, "cacheTime", -1);
    return properties;
}

} // namespace Calypter::Midi::MidiCi
