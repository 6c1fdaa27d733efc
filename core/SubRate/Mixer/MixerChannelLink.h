#pragma once

#include <cstdint>

namespace Calypter
{

/** A mixer channel's links in its performance slot's processing chain:
    the channels before and after it, -1 for none. The engine keeps one per
    channel in a dense table, so that rebuilding a chain writes a few
    adjacent words rather than one word in each large channel record. */
struct MixerChannelLink
{
    static constexpr int16_t none = -1;

    int16_t next = none;
    int16_t previous = none;
};

} // namespace Calypter
