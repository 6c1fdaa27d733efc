#pragma once

#include "Parameter/TimedMeterValue.h"

namespace Calypter
{

/** "CPU Usage": the largest processor cycle count that its producer (an audio
    thread, or the system cost's load figure) reported since the last tick.
    Producers call keepLargerPending from any thread; ticks publish and reset
    the pending value. */
class CpuUsageMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 250;

    explicit CpuUsageMeter(int32_t periodMs = defaultPeriodMs) : TimedMeterValue("CPU Usage", periodMs) {}
};

} // namespace Calypter
