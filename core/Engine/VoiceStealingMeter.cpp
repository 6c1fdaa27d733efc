/*
 * Turns the pending count into a level that rises at once and falls gradually.
 */
#include "Engine/VoiceStealingMeter.h"

namespace Calypter
{

VoiceStealingMeter::VoiceStealingMeter(int32_t periodMs) : TimedMeterValue("Voice Stealing Meter", periodMs)
{
}

int32_t VoiceStealingMeter::readValue()
{
    const auto count = static_cast<uint16_t>(static_cast<uint32_t>(getPending()) << 8);
    // From level 512, a count of 0 gives 424, shown as 1.
    if (count > level)
        level = count;
    else
        level = static_cast<uint16_t>(count + ((static_cast<uint32_t>(level) - count) * 212u >> 8));
    return level >> 8;
}

} // namespace Calypter
