/*
 * Turns a negative pending reading into 0 ahead of the base class's tick.
 */
#include "Engine/CpuTemperatureMeter.h"

namespace Calypter
{

CpuTemperatureMeter::CpuTemperatureMeter(int32_t periodMs) : TimedMeterValue("CPU Temperature", periodMs)
{
}

void CpuTemperatureMeter::timerCallback()
{
    // Compare-and-set spares a newer reading that arrives in between.
    const int32_t reading = getPending();
    if (reading < 0)
        compareAndSetPending(reading, 0);
    TimedMeterValue::timerCallback();
}

} // namespace Calypter
