#pragma once

#include <cstdint>

namespace Calypter
{

/** What travels with a MIDI message inside the engine. */
struct MidiMessageContext
{
    enum Kind : int32_t
    {
        /** The instrument's own playing: routed by the global channel, transposed. */
        ownPlaying = 0,
        /** MIDI by channel: routed by each track's channel, never transposed. */
        byChannel = 1,
        /** Generated inside a performance (the arpeggiator's notes). */
        generated = 2
    };

    /** The sender; a note-off matches note-ons of the same source only. */
    int64_t source = 0;
    int32_t kind = ownPlaying;
    /** Only note-offs are routed; nothing is recorded or latched. */
    bool releaseOnly = false;
    uint8_t velocity = 0;
    /** Transposes a generated message. */
    bool transpose = false;

    /** Whether the performance's note shift applies. */
    bool isTransposed() const { return kind == ownPlaying || transpose; }
};

} // namespace Calypter
