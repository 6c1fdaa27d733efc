#pragma once

#include <cstdint>

namespace Calypter
{

/** The engine's address of a mixer signal: its kind, index and sub-index.
    All zero addresses nothing. Four-byte aligned, so that it is returned in
    one register. */
struct alignas(4) MixerSignal
{
    /** The kinds of signal: none, an engine input, a track's channel, a
        performance bus, an engine output. */
    enum Kind : uint8_t
    {
        KindOff = 0,
        KindInput = 1,
        KindTrack = 2,
        KindBus = 3,
        KindOutput = 4
    };

    uint8_t kind = 0;
    uint8_t index = 0;
    uint8_t sub = 0;

    bool operator==(const MixerSignal& other) const
    {
        return kind == other.kind && index == other.index && sub == other.sub;
    }
    bool operator!=(const MixerSignal& other) const { return !(*this == other); }
};

} // namespace Calypter
