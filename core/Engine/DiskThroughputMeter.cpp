/*
 * Turns the byte counts reported by the streaming manager into a rate per second, saturating at
 * the 32-bit limit instead of wrapping.
 */
#include "Engine/DiskThroughputMeter.h"

#include <algorithm>
#include <limits>

namespace Calypter
{

DiskThroughputMeter::DiskThroughputMeter(StreamingManager* streaming, int32_t periodMs)
    : TimedMeterValue("Disk Throughput", periodMs), manager(streaming)
{
    if (manager != nullptr)
        manager->addListener(this);
}

DiskThroughputMeter::~DiskThroughputMeter()
{
    if (manager != nullptr)
        manager->removeListener(this);
}

void DiskThroughputMeter::bytesRead(int32_t bytes)
{
    const int32_t seen = getPending();
    // Summed in 64 bits, so a pending value near the 32-bit maximum clamps instead of overflowing.
    const int64_t sum = static_cast<int64_t>(seen) + bytes;
    const int32_t next = static_cast<int32_t>(
        std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max()));
    compareAndSetPending(seen, next);
}

int32_t DiskThroughputMeter::readValue()
{
    // For example, 50000 pending bytes over 250 ms give 50000 * 1000 / 250 = 200000.
    const int64_t perSecond = static_cast<int64_t>(getPending()) * 1000 / std::max(1, getPeriodMs());
    return static_cast<int32_t>(std::min<int64_t>(perSecond, std::numeric_limits<int32_t>::max()));
}

} // namespace Calypter
