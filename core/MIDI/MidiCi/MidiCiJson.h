#pragma once

#include "MIDI/MidiCi/CiDevice.h"

#include <cstdint>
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

} // namespace Calypter::Midi::MidiCi
