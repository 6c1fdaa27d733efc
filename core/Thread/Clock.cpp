/*
 * Reads the monotonic clock as fractional milliseconds and derives both integer clocks from that
 * double: 12.3456 ms gives 12 ms and 12345 microseconds.
 */
#include "Thread/Clock.h"

#include <time.h>

namespace Calypter
{

double getMillisecondTimeHiRes()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

int64_t getMillisecondTime()
{
    return static_cast<int64_t>(getMillisecondTimeHiRes());
}

uint64_t getMicrosecondTime()
{
    return static_cast<uint64_t>(getMillisecondTimeHiRes() * 1000.0);
}

} // namespace Calypter
