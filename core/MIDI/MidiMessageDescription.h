#pragma once

#include <cstdint>

namespace Calypter
{

class MidiInputDevice;

/** What the engine knows of one received MIDI message when it hands it on. */
struct MidiMessageDescription
{
    enum Kind : int32_t
    {
        /** From a device of the engine's internal group (the instrument's own keys). */
        internalSource = 0,
        /** From an external source, on another channel than "Global Channel". */
        externalOtherChannel = 1,
        /** From an external source, on "Global Channel". */
        externalGlobalChannel = 2
    };

    MidiInputDevice* source = nullptr;
    int32_t kind = internalSource;
    /** Internal source while "Local Control" is 0. */
    bool localControlOff = false;
    /** Third byte of a note on or off (64 for a note on of velocity 0); 0 otherwise. */
    uint8_t velocity = 0;
    /** "Convert Position", or 1 when the system preferences have none. */
    uint8_t convertPosition = 1;

    bool isExternal() const { return kind != internalSource; }
};

} // namespace Calypter
