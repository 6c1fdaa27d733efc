#pragma once

#include <cstdint>

namespace Calypter
{

/** The rate of a common effect LFO as it computes it once per sub-rate
    block: the per-sample phase increment of a 32-bit phase and the reset
    flag that the effects read. Owned and zeroed by the performance. */
struct CommonFxLfoRateState
{
    /** Clocks not yet turned into phase (tempo sync). */
    double syncAccumulator = 0.0;
    /** Per sample; 2^32 is one cycle. */
    int32_t phaseIncrement = 0;
    bool reset = false;
};

} // namespace Calypter
