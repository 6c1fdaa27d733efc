#pragma once

namespace Calypter
{

class MidiMessage;

/** The product's own handling of MIDI beside the engine's: the engine gives
    it every program change it processes (audio thread: allocate nothing,
    take no blocking lock) and offers it each system-exclusive message first
    (on the receiving device's thread). Made by ProductMidi::createMidiHandler
    and owned by the engine. */
class MidiHandler
{
public:
    virtual ~MidiHandler() = default;

    virtual void programChange(const MidiMessage& message) = 0;
    /** True when the handler took the message; the engine then does nothing more with it. */
    virtual bool handleSysEx(const MidiMessage& message) = 0;
};

} // namespace Calypter
