#pragma once

#include "MIDI/MidiInputDevice.h"

namespace Calypter
{

class MidiOutputDevice;

/** What the instrument's own MIDI device plays goes on to the external MIDI
    output: every message but note on and note off, which the engine's note
    echo sends (transposed, only while a performance is active), so each
    note goes out once.

    Called on the local device's receiving thread; the output serialises its
    sends. The output outlives the thru, and the thru leaves the device's
    listeners before it goes. */
class LocalMidiThru : public MidiInputDevice::Listener
{
public:
    explicit LocalMidiThru(MidiOutputDevice& output);

    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override;

private:
    MidiOutputDevice& output;
};

} // namespace Calypter
