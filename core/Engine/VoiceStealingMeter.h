#pragma once

#include "Parameter/TimedMeterValue.h"

#include <cstdint>

namespace Calypter
{

/** "Voice Stealing": the voices stolen since the last tick, shown with a
    falling peak. The system cost adds each block's count to the pending
    value (any thread, atomic); every tick shows a new count at once when it
    is above the shown level, otherwise lets the level decay by 212/256
    (about 0.83 per 64 ms tick). The level is 8.8 fixed point in 16 bits;
    only the timer thread touches it. */
class VoiceStealingMeter : public TimedMeterValue
{
public:
    static constexpr int32_t defaultPeriodMs = 64;

    explicit VoiceStealingMeter(int32_t periodMs = defaultPeriodMs);

    int32_t readValue() override;

private:
    uint16_t level = 0;
};

} // namespace Calypter
