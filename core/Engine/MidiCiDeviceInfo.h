#pragma once

#include "MIDI/MidiCi/CiDevice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class ProductBase;

/** The instrument's own MIDI-CI device information, assembled by the engine
    from the product's answers and handed to the MIDI-CI device manager. */
struct MidiCiDeviceInfo
{
    static constexpr const char* manufacturerName = "ZARV Inc.";

    /** Discovery layout: 0-2 manufacturer id, 3-4 family, 5-6 model, 7-10
        software revision, 11 category, 12-15 receivable maximum SysEx size,
        each in 7-bit groups, lowest first. */
    Midi::MidiCi::DeviceIdentity discoveryData{};
    int32_t deviceFlags = 0;
    std::vector<Midi::MidiCi::ResourceListEntry> resources;
    std::vector<Midi::MidiCi::ResourceListSchemaEntry> properties;
    std::string manufacturer = manufacturerName;
    std::string family;
    std::string model;
    /** The product's version text, unchanged. */
    std::string version;

    /** From the product: its MIDI manufacturer id, family and model ids,
        software revision (softwareRevision of its version text), category,
        maximum SysEx size, flags, resource lists and names. */
    static MidiCiDeviceInfo fromProduct(const ProductBase& product, Context& context);

    /** The discovery bytes of the values, each clamped to what its 7-bit
        groups hold (manufacturer 21 bits, family and model 14, revision and
        SysEx size 28). */
    static Midi::MidiCi::DeviceIdentity makeDiscoveryData(int64_t manufacturerId, int64_t familyId, int64_t modelId,
                                                          int64_t softwareRevision, int64_t category,
                                                          int64_t maxSysExSize);

    /** The software revision of a version text: up to three dotted numbers
        (digits accumulate, '.' ends a number, any other character ends the
        text; missing numbers are 0, extra ones ignored, a digit run too long
        saturates); major x 2^14 + min(minor, 11) x 10 + min(patch, 9). */
    static int64_t softwareRevision(const std::string& version);

    /** The record the MIDI-CI device manager keeps of the own device. */
    Midi::MidiCi::CiDevice toCiDevice() const;
};

} // namespace Calypter
