#include "MIDI/MidiClockBroadcaster.h"

#include "MIDI/MidiMessage.h"
#include "Thread/Clock.h"

#include <algorithm>

namespace Calypter
{
namespace
{

constexpr int broadcasterPriority = 8;
constexpr int pollMicroseconds = 250;
constexpr int stopWaitMs = 5000;

} // namespace

MidiClockBroadcaster::MidiClockBroadcaster(Send sender) : Thread("MIDI Clock"), send(std::move(sender))
{
    start(broadcasterPriority);
}

MidiClockBroadcaster::~MidiClockBroadcaster()
{
    stop(stopWaitMs);
}

bool MidiClockBroadcaster::queueTick(uint64_t timeMicroseconds)
{
    const uint64_t due = std::max(lastQueued.load(std::memory_order_relaxed), timeMicroseconds);
    lastQueued.store(due, std::memory_order_relaxed);
    const uint32_t w = written.load(std::memory_order_relaxed);
    if (w - read.load(std::memory_order_acquire) >= static_cast<uint32_t>(ringSize))
        return false;
    ring[w % ringSize] = due;
    written.store(w + 1, std::memory_order_release);
    return true;
}

void MidiClockBroadcaster::run()
{
    const uint8_t clockByte = 0xF8;
    const MidiMessage clock(&clockByte, 1);
    while (!shouldStop())
    {
        const uint32_t r = read.load(std::memory_order_relaxed);
        if (r != written.load(std::memory_order_acquire) && holdCount.load() <= 0
            && ring[r % ringSize] <= getMicrosecondTime())
        {
            read.store(r + 1, std::memory_order_release);
            if (send)
                send(clock);
            numSent.fetch_add(1);
            continue;
        }
        Thread::sleepMicroseconds(pollMicroseconds);
    }
}

} // namespace Calypter
