#pragma once

#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** Plays notes and sends MIDI messages into an engine: the local engine on an
    instrument, or a connected instrument from a client. Calls run on the
    caller's thread. */
class EventManagerBase
{
public:
    virtual ~EventManagerBase() = default;

    virtual void noteOn(int32_t channel, int32_t note, int32_t velocity) = 0;
    virtual void noteOff(int32_t channel, int32_t note, int32_t velocity) = 0;
    /** bytes may be null when length is 0. */
    virtual void rawMidiMessage(const uint8_t* bytes, std::size_t length) = 0;
};

} // namespace Calypter
