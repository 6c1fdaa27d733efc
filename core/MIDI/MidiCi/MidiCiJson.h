#pragma once

#include "MIDI/MidiCi/CiDevice.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Calypter::Midi::MidiCi
{

/** The texts of Property Exchange headers and property data, built by
    concatenation. Names and texts are inserted as they are, unescaped. */

/** {"status":<code>} with, per pair in order, ,"<key>":<value> before the
    closing brace (a text value brings its own quotes). */
std::string buildStatusHeader(int32_t status, const std::vector<std::pair<std::string, std::string>>& pairs = {});

/** {"status":<code>,"subscribeId":"<id>"} (the id unescaped). */
std::string buildSubscribeReplyHeader(const std::string& subscribeId, int32_t status);

/** The text with a backslash before every double quote and backslash, and
    control characters and non-ASCII characters (decoded from UTF-8; a byte
    that is not valid UTF-8 as U+FFFD) written as \uXXXX (surrogate pairs
    above U+FFFF): the result is 7-bit and fits inside a JSON string. */
std::string escapeJsonString(const std::string& text);

/** The bytes as unsigned decimals separated by commas ("1,2,3"). */
std::string formatByteList(const uint8_t* bytes, size_t count);

/** The "ResourceList" property data: a JSON array of the name-only entries,
    then the schema entries; the empty text when the first list is empty. */
std::string buildResourceListJson(const std::vector<ResourceListEntry>& resources,
                                  const std::vector<ResourceListSchemaEntry>& schemaResources);

/** The "DeviceInfo" property data of a device: the identity's id bytes as
    they travel with the description's texts; the empty text when the
    identity's manufacturer bytes are all zero. */
std::string buildDeviceInfoJson(const CiDevice& device);

/** The "ChannelList" property data of one channel: its title, number,
    program title, bank and program (bankPC), and its links: the program list
    (resId unescaped) and one link per further resource name (unescaped).
    The three titles are escaped. */
std::string buildChannelListJson(const std::string& title, int32_t channel, const std::string& programTitle,
                                 const std::array<int32_t, 3>& bankPC, const std::string& programListResId,
                                 const std::string& programListTitle, const std::vector<std::string>& furtherLinks);

/** The title of a program by its sound-database row id ("" when unknown). */
using ProgramTitleFunction = std::function<std::string(int64_t rowId)>;

/** The "ProgramList" property data: one entry {"title","bankPC":[0,0,i],
    "category":[],"tags":[]} per index i of the range, titles escaped. The
    range starts at offset (0 when below 0) and takes limit entries (all when
    limit is below 0), clamped to the count; an empty range gives "[]". */
std::string buildProgramListJson(const int64_t* rowIds, size_t count, const ProgramTitleFunction& titleOf,
                                 int32_t offset, int32_t limit);

} // namespace Calypter::Midi::MidiCi
