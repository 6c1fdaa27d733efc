#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class MidiDeviceManager;

namespace Midi::MidiCi
{
class MIDI_CI_DeviceManager;
class MIDI_CI_SubscriptionDeviceManager;
} // namespace Midi::MidiCi

/** What the MIDI side uses of its context: the device types and MIDI-CI. The engine context registers it at
    the start of its construction and empties a member before it deletes what the member names (null before it
    is made and once torn down); a context without an engine answers an empty one.
*/
struct MidiResources
{
    static constexpr ContextRole role = ContextRole::midi;

    /** The MIDI device types (made before the engine, gone after it). */
    MidiDeviceManager* midiDeviceManager = nullptr;
    /** The MIDI-CI device manager, present only when the product offered MIDI-CI resources when the
        context was made. */
    Midi::MidiCi::MIDI_CI_DeviceManager* midiCiDeviceManager = nullptr;
    /** Made with the device manager; null when the product has no MIDI-CI resources. */
    Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* midiCiSubscriptionManager = nullptr;
};

} // namespace Calypter
