#include "MIDI/MidiCi/MidiCiJson.h"

#include <algorithm>
#include <cstdio>

namespace Calypter::Midi::MidiCi
{
namespace
{

void appendCodeUnit(std::string& text, uint32_t unit)
{
    // Holds the backslash, the u, four hex digits and the terminating zero; the mask below keeps
    // the number to four digits.
    char escaped[7];
    std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit & 0xFFFF));
    text += escaped;
}

void appendCodePoint(std::string& text, uint32_t codePoint)
{
    if (codePoint > 0xFFFF)
    {
        const uint32_t offset = codePoint - 0x10000;
        appendCodeUnit(text, 0xD800 + (offset >> 10));
        appendCodeUnit(text, 0xDC00 + (offset & 0x3FF));
    }
    else
        appendCodeUnit(text, codePoint);
}

/** Decodes one UTF-8 sequence that starts with a byte >= 0x80 at i; returns
    its length, or 0 when it is not valid (overlong, surrogate, beyond U+10FFFF
    or cut short). */
size_t decodeUtf8(const std::string& text, size_t i, uint32_t& codePoint)
{
    const auto byte = [&text](size_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t value = 0;
    uint32_t lowest = 0;
    // The lead byte gives the length and the top bits of the value; lowest is the smallest code
    // point that needs that length. Continuation bytes (80 to BF) and leads from F8 up match no
    // branch and are rejected.
    if ((lead & 0xE0) == 0xC0)
        length = 2, value = lead & 0x1F, lowest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, value = lead & 0x0F, lowest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, value = lead & 0x07, lowest = 0x10000;
    else
        return 0;
    // Must come before the loop, which reads up to length - 1 bytes past the lead.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // A value below lowest is an overlong form: C0 80 decodes to 0, which is under 0x80.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

} // namespace

std::string buildStatusHeader(int32_t status, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string text = "{\"status\":" + std::to_string(status);
    for (const auto& pair : pairs)
        text += ",\"" + pair.first + "\":" + pair.second;
    text += "}";
    return text;
}

std::string buildSubscribeReplyHeader(const std::string& subscribeId, int32_t status)
{
    // The id brings its own quotes because buildStatusHeader inserts values as raw JSON.
    return buildStatusHeader(status, {{"subscribeId", "\"" + subscribeId + "\""}});
}

std::string escapeJsonString(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // The loop header does not advance i; each branch must do so by the number of bytes it has
    // consumed.
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte == '"' || byte == '\\')
        {
            escaped += '\\';
            escaped += static_cast<char>(byte);
            ++i;
        }
        else if (byte < 0x20)
        {
            appendCodeUnit(escaped, byte);
            ++i;
        }
        else if (byte < 0x80)
        {
            escaped += static_cast<char>(byte);
            ++i;
        }
        else
        {
            uint32_t codePoint = 0;
            const size_t length = decodeUtf8(text, i, codePoint);
            appendCodePoint(escaped, length != 0 ? codePoint : 0xFFFD);
            // After an invalid sequence only one byte is skipped, so the bytes behind it are
            // examined afresh. A text ending in the cut-off pair E2 82 therefore gives two U+FFFD.
            i += length != 0 ? length : 1;
        }
    }
    return escaped;
}

std::string formatByteList(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ",";
        text += std::to_string(static_cast<unsigned>(bytes[i]));
    }
    return text;
}

std::string buildResourceListJson(const std::vector<ResourceListEntry>& resources,
                                  const std::vector<ResourceListSchemaEntry>& schemaResources)
{
    // Schema entries alone do not produce a list. This return also guarantees at least one entry,
    // and so a trailing comma, for the replacement at the end.
    if (resources.empty())
        return std::string();
    std::string text = "[";
    for (const ResourceListEntry& entry : resources)
    {
        text += "{\"resource\":\"" + entry.resource + "\"";
        if (entry.canSubscribe)
            text += ",\"canSubscribe\":true";
        text += "},";
    }
    for (const ResourceListSchemaEntry& entry : schemaResources)
    {
        // 1 means partial and 2 means full; any other number is written as none.
        const char* canSet = entry.canSet == 1 ? "\"partial\"" : entry.canSet == 2 ? "\"full\"" : "\"none\"";
        text += "{\"resource\":\"" + entry.resource + "\",\"canSet\":" + canSet
                + ",\"canSubscribe\":" + (entry.canSubscribe ? "true" : "false") + ",\"schema\": {\"title\":\""
                + entry.title + "\",\"type\":\"object\",\"$ref\":\"midi+jsonschema://" + entry.reference + "\"}},";
    }
    // Overwrites the comma after the last entry with the closing bracket.
    text.back() = ']';
    return text;
}

std::string buildDeviceInfoJson(const CiDevice& device)
{
    const DeviceIdentity& id = device.identity;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0)
        return std::string();
    const DeviceDescription& about = device.description;
    // The identity is read as 3 manufacturer, 2 family, 2 model and 4 version bytes, at offsets 0,
    // 3, 5 and 7.
    return "{\"manufacturerId\":[" + formatByteList(id.data(), 3) + "],\"manufacturer\":\"" + about.manufacturer
           + "\",\"familyId\":[" + formatByteList(id.data() + 3, 2) + "],\"family\":\"" + about.family
           + "\",\"modelId\":[" + formatByteList(id.data() + 5, 2) + "],\"model\":\"" + about.model
           + "\",\"versionId\":[" + formatByteList(id.data() + 7, 4) + "],\"version\":\"" + about.version + "\"}";
}

std::string buildChannelListJson(const std::string& title, int32_t channel, const std::string& programTitle,
                                 const std::array<int32_t, 3>& bankPC, const std::string& programListResId,
                                 const std::string& programListTitle, const std::vector<std::string>& furtherLinks)
{
    std::string text = "[{\"title\":\"" + escapeJsonString(title) + "\",\"channel\":" + std::to_string(channel)
                       + ",\"programTitle\":\"" + escapeJsonString(programTitle) + "\",\"bankPC\":["
                       + std::to_string(bankPC[0]) + "," + std::to_string(bankPC[1]) + ","
                       + std::to_string(bankPC[2]) + "],\"links\":[{\"resource\":\"ProgramList\",\"resId\":\""
                       + programListResId + "\",\"title\":\"" + escapeJsonString(programListTitle) + "\"}";
    // The ProgramList link is already in the array, so each further link can start with a comma.
    for (const std::string& link : furtherLinks)
        text += ",{\"resource\":\"" + link + "\"}";
    text += "]}]";
    return text;
}

std::string buildProgramListJson(const int64_t* rowIds, size_t count, const ProgramTitleFunction& titleOf,
                                 int32_t offset, int32_t limit)
{
    // Clamping first to count keeps the subtraction below from wrapping. With count 10, offset 8
    // and limit 5, first is 8, left is 2 and taken is 2.
    const size_t first = std::min(static_cast<size_t>(std::max(offset, 0)), count);
    const size_t left = count - first;
    const size_t taken = limit < 0 ? left : std::min(static_cast<size_t>(limit), left);
    std::string text = "[";
    for (size_t i = first; i < first + taken; ++i)
    {
        const std::string title = titleOf ? titleOf(rowIds[i]) : std::string();
        // The number written is the index in the whole list, not in the requested range: offset 8
        // starts at [0,0,8].
        text += "{\"title\":\"" + escapeJsonString(title) + "\",\"bankPC\":[0,0," + std::to_string(i)
                + "],\"category\":[],\"tags\":[]},";
    }
    // With no entries the last character is the opening bracket, which must stay to give [].
    if (taken != 0)
        text.pop_back();
    text += "]";
    return text;
}

} // namespace Calypter::Midi::MidiCi
