#pragma once

#include <cstdint>

namespace Calypter
{

/** The play position of one sequence control in one voice vector's block. */
struct SequenceControlState
{
    /** The repeat count that stands for endless. */
    static constexpr int32_t endless = 2147483647;

    int32_t step = 0;
    int32_t repeatsLeft = 0;
    /** The step has been computed since the last begin. */
    uint8_t valid = 0;
    uint8_t backward = 0;
    /** The loop may still be entered. */
    uint8_t loopArmed = 0;
    uint8_t inLoop = 0;
    int32_t reserved[2] = {0, 0};
    /** Row of the context's shuffle pool in use, -1 for none. */
    int32_t shuffleRow = -1;
    uint8_t reservedFlag = 0;

    /** Back to a new record; the shuffle row is forgotten, not given back. */
    void clear() { *this = SequenceControlState(); }
};

static_assert(sizeof(SequenceControlState) == 28, "one record is 28 bytes");

} // namespace Calypter
