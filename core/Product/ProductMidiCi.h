#pragma once

#include "MIDI/MidiCi/CiDevice.h"
#include "MIDI/MidiCi/MidiCiProductInterface.h"

#include <cstdint>
#include <vector>

namespace Calypter
{

/** The product's MIDI-CI device: its discovery data and device information,
    and (through MidiCiProductInterface) its replies and subscriptions. */
class ProductMidiCi : public Midi::MidiCi::MidiCiProductInterface
{
public:
    /** MIDI-CI message type of a Reply to Get Property Data. */
    static constexpr uint8_t replyToGetPropertyData = 0x35;
    /** MIDI-CI message type of a Reply to Discovery. */
    static constexpr uint8_t replyToDiscovery = 0x71;

    /** Whether the product offers MIDI-CI. Contexts build their MIDI-CI
        device manager only then. */
    virtual bool hasMidiCiResources() const = 0;
    /** The 14-bit family and model ids of the discovery data and the identity reply. */
    virtual int32_t getMidiCiFamilyId() const = 0;
    virtual int32_t getMidiCiModelId() const = 0;
    /** The capability inquiry category of the discovery data; 0. */
    virtual int32_t getMidiCiCategory() const { return 0; }
    /** The largest SysEx message the product sends or takes; 128. */
    virtual int32_t getMidiCiMaxSysExSize(Context&, uint32_t) const { return 128; }
    virtual int32_t getMidiCiDeviceFlags() const { return 0; }
    /** The two resource lists of the device information; empty. */
    virtual std::vector<Midi::MidiCi::ResourceListEntry> getMidiCiResources() const { return {}; }
    virtual std::vector<Midi::MidiCi::ResourceListSchemaEntry> getMidiCiProperties() const { return {}; }
    /** After the engine broadcast Invalidate MUID. */
    virtual void midiCiMuidInvalidated(Context& context) = 0;
};

} // namespace Calypter
