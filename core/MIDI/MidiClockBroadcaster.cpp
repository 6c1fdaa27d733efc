#include "MIDI/MidiClockBroadcaster.h"

#include "MIDI/MidiMessage.h"
#include "SubRate/Midi/MidiStatus.h"
#include "Thread/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Calypter
{
namespace
{

constexpr int broadcasterPriority = 6;
constexpr int stopWaitMs = 5000;
/** The longest sleep before a due tick: a stop request is seen within it. */
constexpr uint64_t maxSleepMicroseconds = 100000;

} // namespace

MidiClockBroadcaster::MidiClockBroadcaster(Send sender) : Thread(threadName), send(std::move(sender))
{
    start(broadcasterPriority);
}

MidiClockBroadcaster::~MidiClockBroadcaster()
{
    requestStop();
    try
    {
        wake.set();
    }
    catch (...)
    {
        // The stop below still ends a body that sleeps towards a tick.
    }
    stop(stopWaitMs);
}

bool MidiClockBroadcaster::queueTick(uint64_t timeMicroseconds)
{
    const uint64_t due = std::max(lastQueued.load(std::memory_order_relaxed), timeMicroseconds);
    lastQueued.store(due, std::memory_order_relaxed);
    const bool queued = ticks.push(due);
    wake.set();
    return queued;
}

void MidiClockBroadcaster::run()
{
    const uint8_t clockByte = MidiStatus::timingClock;
    const MidiMessage clock(&clockByte, 1);
    try
    {
        while (!shouldStop())
        {
            const uint64_t* next = ticks.front();
            if (next == nullptr)
            {
                wake.wait();
                numWakeUps.fetch_add(1);
                continue;
            }
            // Queued times never go back: no later tick is due before this one.
            const uint64_t due = *next;
            const uint64_t now = getMicrosecondTime();
            if (due > now)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(std::min(due - now, maxSleepMicroseconds)));
                numWakeUps.fetch_add(1);
                continue;
            }
            ticks.pop();
            if (suppressCount.load() > 0)
            {
                numSuppressed.fetch_add(1);
                continue;
            }
            if (send)
                send(clock);
            numSent.fetch_add(1);
        }
    }
    catch (const std::exception&)
    {
        // A failing send ends the clock; nothing is reported.
    }
}

} // namespace Calypter
