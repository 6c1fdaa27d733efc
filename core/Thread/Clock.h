#pragma once

#include <cstdint>

namespace Calypter
{

/** The framework clock: milliseconds on the system's monotonic clock
    (CLOCK_MONOTONIC), which never goes backwards and does not follow changes
    of the wall-clock time. The origin is unspecified (the system's boot).
    Takes no lock and allocates nothing; callable from any thread. */
double getMillisecondTimeHiRes();

/** getMillisecondTimeHiRes() truncated toward zero. */
int64_t getMillisecondTime();

/** getMillisecondTimeHiRes() times 1000, as an unsigned count of microseconds. */
uint64_t getMicrosecondTime();

} // namespace Calypter
