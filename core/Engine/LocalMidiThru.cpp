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
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (status >= 0x80 && status <= 0x9F)
        return;
    output.sendMessage(message);
}

} // namespace Calypter
