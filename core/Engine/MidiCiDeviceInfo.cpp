/*
 * Turns the product's answers into the MIDI-CI identity of the instrument. fromProduct collects
 * the answers, has softwareRevision reduce the version text to a number and has makeDiscoveryData
 * pack the ids into bytes. toCiDevice then copies those bytes, the resource lists and the names
 * into the record for the device manager.
 */
#include "Engine/MidiCiDeviceInfo.h"

#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "Product/ProductBase.h"

#include <algorithm>
#include <limits>

namespace Calypter
{
namespace
{

// Passes on a bare pointer into the array, so offset + groups must stay within its size.
void writeGroups(Midi::MidiCi::DeviceIdentity& bytes, size_t offset, int groups, int64_t value)
{
    Midi::MidiCi::writeSevenBitGroups(value, groups, &bytes[offset]);
}

} // namespace

int64_t MidiCiDeviceInfo::softwareRevision(const std::string& version)
{
    // The limit is int32 but the arithmetic is int64, so neither current * 10 + 9 nor major x 2^14
    // can overflow.
    constexpr int64_t saturated = std::numeric_limits<int32_t>::max();
    std::vector<int64_t> numbers;
    int64_t current = 0;
    for (const char c : version)
    {
        if (c >= '0' && c <= '9')
        {
            current = std::min(saturated, current * 10 + (c - '0'));
            continue;
        }
        // A suffix ends the parse: "1.2b3" counts as 1.2.0.
        if (c != '.')
            break;
        numbers.push_back(current);
        current = 0;
    }
    // The last number has no dot after it and is stored here; an empty text yields a single 0.
    numbers.push_back(current);
    numbers.resize(3, 0);
    const int64_t major = numbers[0];
    // The limits keep minor x 10 + patch at 119 or less, so it fits the lowest 7-bit group and
    // never reaches the major number. "2.5.3" gives 2 x 16384 + 50 + 3 = 32821, sent as the groups
    // 53, 0, 2, 0.
    const int64_t minor = std::min<int64_t>(numbers[1], 11);
    const int64_t patch = std::min<int64_t>(numbers[2], 9);
    return major * (int64_t(1) << 14) + minor * 10 + patch;
}

Midi::MidiCi::DeviceIdentity MidiCiDeviceInfo::makeDiscoveryData(int64_t manufacturerId, int64_t familyId,
                                                                 int64_t modelId, int64_t revision,
                                                                 int64_t category, int64_t maxSysExSize)
{
    Midi::MidiCi::DeviceIdentity bytes{};
    writeGroups(bytes, 0, 3, manufacturerId);
    writeGroups(bytes, 3, 2, familyId);
    writeGroups(bytes, 5, 2, modelId);
    writeGroups(bytes, 7, 4, revision);
    // A single byte, masked to its low seven bits: 130 becomes 2.
    bytes[11] = static_cast<uint8_t>(category & 0x7F);
    writeGroups(bytes, Midi::MidiCi::maxSysExSizeOffset, 4, maxSysExSize);
    return bytes;
}

MidiCiDeviceInfo MidiCiDeviceInfo::fromProduct(const ProductBase& product, Context& context)
{
    const ProductIdentity& identity = product.identity();
    const ProductMidiCi& ci = product.midiCi();
    MidiCiDeviceInfo info;
    // Set before the discovery data, which derives the revision from it. The manufacturer name is
    // not asked for and keeps its default.
    info.version = identity.getVersionString();
    info.discoveryData =
        makeDiscoveryData(product.midi().getMidiManufacturerId(), ci.getMidiCiFamilyId(), ci.getMidiCiModelId(),
                          softwareRevision(info.version), ci.getMidiCiCategory(), ci.getMidiCiMaxSysExSize(context, 0));
    info.deviceFlags = ci.getMidiCiDeviceFlags();
    info.resources = ci.getMidiCiResources();
    info.properties = ci.getMidiCiProperties();
    info.family = identity.getFamilyName();
    info.model = identity.getModelName();
    return info;
}

Midi::MidiCi::CiDevice MidiCiDeviceInfo::toCiDevice() const
{
    Midi::MidiCi::CiDevice device;
    device.identity = discoveryData;
    device.description.resources = resources;
    device.description.schemaResources = properties;
    device.description.manufacturer = manufacturer;
    device.description.family = family;
    device.description.model = model;
    device.description.version = version;
    return device;
}

} // namespace Calypter
