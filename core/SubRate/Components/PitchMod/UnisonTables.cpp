/*
 * Gives each item of a group its place in a symmetric spread, either as an evenly spaced fraction
 * or as a side, from index and count alone.
 */
#include "SubRate/Components/PitchMod/UnisonTables.h"

namespace Calypter
{

float unisonDetuneEntry(int32_t index, int32_t count)
{
    if (count < 2 || index < 0 || index >= count)
        return 0.0f;
    // Five voices give -1, -0.5, 0, 0.5 and 1; the check above keeps the divisor at 1 or more.
    return -1.0f + 2.0f * static_cast<float>(index) / static_cast<float>(count - 1);
}

int32_t alternatingSpreadSign(int32_t index, int32_t count)
{
    if (count < 2)
        return 0;
    if (count % 2 != 0)
    {
        const int32_t middle = count / 2;
        if (index == middle)
            return 0;
        // Shifting the parity past the middle keeps the two sides equal in number: five items give
        // -1, +1, 0, -1, +1.
        if (index > middle)
            return (index - 1) % 2 != 0 ? 1 : -1;
    }
    return index % 2 != 0 ? 1 : -1;
}

} // namespace Calypter
