/*
 * Passes messages from a listened-to input device straight to one output, filtering by the kind of
 * the first byte.
 */
#include "Engine/LocalMidiThru.h"

#include "MIDI/MidiMessage.h"
#include "MIDI/MidiOutputDevice.h"

namespace Calypter
{

LocalMidiThru::LocalMidiThru(MidiOutputDevice& destination) : Listener("Local MIDI Thru"), output(destination)
{
}

void LocalMidiThru::handleIncomingMidiMessage(MidiInputDevice*, const MidiMessage& message)
{
    // An empty message has no status byte to read; it counts as kind 0 and is passed on.
    const uint8_t kind = message.getSize() > 0 ? MidiStatus::kindOf(message.getData()[0]) : 0;
    if (kind == MidiStatus::noteOff || kind == MidiStatus::noteOn)
        return;
    output.sendMessage(message);
}

} // namespace Calypter
