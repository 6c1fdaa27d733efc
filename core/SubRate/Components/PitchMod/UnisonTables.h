#pragma once

#include <cstdint>

namespace Calypter
{

/** The detune of unison voice index of count, as a fraction of "Unison
    Detune" from -1 to 1, evenly spread with the outer voices at the ends; 0
    for fewer than two voices or an index outside 0..count-1. Any thread. */
float unisonDetuneEntry(int32_t index, int32_t count);

/** The side of item index of count: 0 for fewer than two items and for the
    middle item of an odd count (index count / 2), after which the parity
    flips; otherwise odd indices +1, even ones -1. Any thread. */
int32_t alternatingSpreadSign(int32_t index, int32_t count);

} // namespace Calypter
