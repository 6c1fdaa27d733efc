#pragma once

#include "Parameter/TimedMeterValue.h"

namespace Calypter
{

/** "CPU Temperature" in thousandths of a degree. The platform's temperature
    reading leaves its value with setPending (any thread); a tick turns a
    negative reading into 0 before publishing it. Nothing on this platform
    reads a temperature, so the meter shows 0. */
class CpuTemperatureMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 250;

    explicit CpuTemperatureMeter(int32_t periodMs = defaultPeriodMs);

    void timerCallback() override;
};

} // namespace Calypter
