#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter::Midi::MidiCi
{

/** The 16 bytes that follow the MUIDs in Discovery and Reply to Discovery, as
    they travel (all 7-bit): 0-2 manufacturer id, 3-4 family, 5-6 model,
    7-10 software revision, 11 category, 12-15 receivable maximum SysEx size
    (each in 7-bit groups, least significant first). All zero by default. */
using DeviceIdentity = std::array<uint8_t, 16>;

/** Offset of the receivable maximum SysEx size in a DeviceIdentity. */
constexpr size_t maxSysExSizeOffset = 12;

/** A resource listed by name. */
struct ResourceListEntry
{
    std::string resource;
    bool canSubscribe = false;
};

/** A resource listed with its access and schema. canSet: 1 partial, 2 full,
    any other value none. reference: the part after "midi+jsonschema://". */
struct ResourceListSchemaEntry
{
    std::string resource;
    std::string title;
    std::string reference;
    int32_t canSet = 0;
    bool canSubscribe = false;
};

/** What is known of a device beyond its identity. */
struct DeviceDescription
{
    uint8_t simultaneousRequests = 0;
    std::vector<ResourceListEntry> resources;
    std::vector<ResourceListSchemaEntry> schemaResources;
    std::string manufacturer;
    std::string family;
    std::string model;
    std::string version;
};

/** A device: the instrument itself or a known remote device. */
struct CiDevice
{
    DeviceIdentity identity{};
    DeviceDescription description;
};

} // namespace Calypter::Midi::MidiCi
