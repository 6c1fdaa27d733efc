#pragma once

#include <cstdint>

namespace Calypter
{

/** What the timing lane reads of a tempo clock at the current tick: the
    position in clocks and the clocks of one tick, both 32.32 fixed point,
    and the clocks per tick as a double (0.064 at 120 BPM). */
struct TempoClockReading
{
    int64_t position = 0;
    int64_t delta = 0;
    double rate = 0.0;
};

/** The engine's tempo clocks as the step generators read them. Clocks 0 and
    1; other indexes read clock 0. Any thread (the sub-rate threads read). */
class TempoClockReader
{
public:
    virtual ~TempoClockReader() = default;
    virtual TempoClockReading readTempoClock(int32_t index) const = 0;
};

} // namespace Calypter
