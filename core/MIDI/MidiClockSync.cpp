#include "MIDI/MidiClockSync.h"

namespace Calypter
{
namespace
{

constexpr uint8_t clockStatus = 0xF8;
constexpr uint8_t startStatus = 0xFA;
constexpr uint8_t continueStatus = 0xFB;
constexpr uint8_t stopStatus = 0xFC;
/** Weight of a new interval in the smoothed rate. */
constexpr double rateSmoothing = 0.25;

} // namespace

bool MidiClockSync::queue(uint8_t status, uint64_t timeStamp)
{
    if (status != clockStatus && status != startStatus && status != continueStatus && status != stopStatus)
        return false;
    const uint32_t w = written.load(std::memory_order_relaxed);
    if (w - read.load(std::memory_order_acquire) >= static_cast<uint32_t>(ringSize))
        return false;
    ring[w % ringSize] = Entry{status, timeStamp};
    written.store(w + 1, std::memory_order_release);
    return true;
}

void MidiClockSync::process(MidiClockAccumulator& accumulator)
{
    const uint32_t end = written.load(std::memory_order_acquire);
    uint32_t r = read.load(std::memory_order_relaxed);
    for (; r != end; ++r)
    {
        const Entry entry = ring[r % ringSize];
        switch (entry.status)
        {
        case startStatus:
            running = true;
            numIntervals = 0;
            haveLastClock = false;
            break;
        case continueStatus:
            running = true;
            break;
        case stopStatus:
            running = false;
            break;
        default:
            measureClock(entry.timeStamp);
            if (running)
                ++accumulator.count;
            break;
        }
    }
    read.store(r, std::memory_order_release);
    accumulator.fraction = 0;
}

void MidiClockSync::measureClock(uint64_t timeStamp)
{
    if (haveLastClock && timeStamp > lastClockTime)
    {
        const double rate = blockMicroseconds / static_cast<double>(timeStamp - lastClockTime);
        measuredRate = numIntervals == 0 ? rate : measuredRate + rateSmoothing * (rate - measuredRate);
        ++numIntervals;
    }
    haveLastClock = true;
    lastClockTime = timeStamp;
}

} // namespace Calypter
