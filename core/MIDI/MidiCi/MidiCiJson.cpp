#include "MIDI/MidiCi/MidiCiJson.h"

namespace Calypter::Midi::MidiCi
{

std::string buildStatusHeader(int32_t status, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string text = "{\"status\":" + std::to_string(status);
    for (const auto& pair : pairs)
        text += ",\"" + pair.first + "\":" + pair.second;
    text += "}";
    return text;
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
        const char* canSet = entry.canSet == 1 ? "\"partial\"" : entry.canSet == 2 ? "\"full\"" : "\"none\"";
        text += "{\"resource\":\"" + entry.resource + "\",\"canSet\":" + canSet
                + ",\"canSubscribe\":" + (entry.canSubscribe ? "true" : "false") + ",\"schema\": {\"title\":\""
                + entry.title + "\",\"type\":\"object\",\"$ref\":\"midi+jsonschema://" + entry.reference + "\"}},";
    }
    text.back() = ']';
    return text;
}

std::string buildDeviceInfoJson(const CiDevice& device)
{
    const DeviceIdentity& id = device.identity;
    if (id[0] == 0 && id[1] == 0 && id[2] == 0)
        return std::string();
    const DeviceDescription& about = device.description;
    return "{\"manufacturerId\":[" + formatByteList(id.data(), 3) + "],\"manufacturer\":\"" + about.manufacturer
           + "\",\"familyId\":[" + formatByteList(id.data() + 3, 2) + "],\"family\":\"" + about.family
           + "\",\"modelId\":[" + formatByteList(id.data() + 5, 2) + "],\"model\":\"" + about.model
           + "\",\"versionId\":[" + formatByteList(id.data() + 7, 4) + "],\"version\":\"" + about.version + "\"}";
}

} // namespace Calypter::Midi::MidiCi
