#include "MIDI/MidiClockBroadcaster.h"

#include "MIDI/MidiMessage.h"
#include "Thread/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

namespace Calypter
{
namespace
{

constexpr int broadcasterPriority = 8;
constexpr int stopWaitMs = 5000;
/** The longest wait: a stop request is seen within it. */
constexpr uint64_t maxWaitMicroseconds = 100000;
/** How often a held clock looks again. */
constexpr int holdPollMs = 1;

/** Waits on the semaphore for at most microseconds of the monotonic clock. */
void waitFor(sem_t& semaphore, uint64_t microseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const uint64_t nanoseconds = static_cast<uint64_t>(deadline.tv_nsec) + microseconds * 1000u;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000u);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
    {
    }
}

} // namespace

MidiClockBroadcaster::MidiClockBroadcaster(Send sender) : Thread("MIDI Clock"), send(std::move(sender))
{
    if (sem_init(&wake, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create the MIDI clock's semaphore");
    start(broadcasterPriority);
}

MidiClockBroadcaster::~MidiClockBroadcaster()
{
    requestStop();
    sem_post(&wake);
    stop(stopWaitMs);
    sem_destroy(&wake);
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
    sem_post(&wake);
    return true;
}

void MidiClockBroadcaster::run()
{
    const uint8_t clockByte = 0xF8;
    const MidiMessage clock(&clockByte, 1);
    while (!shouldStop())
    {
        const uint32_t r = read.load(std::memory_order_relaxed);
        if (r == written.load(std::memory_order_acquire))
        {
            waitFor(wake, maxWaitMicroseconds);
            numWakeUps.fetch_add(1);
            continue;
        }
        // Queued times never go back: no later tick is due before this one.
        const uint64_t due = ring[r % ringSize];
        const uint64_t now = getMicrosecondTime();
        if (due > now)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(std::min(due - now, maxWaitMicroseconds)));
            numWakeUps.fetch_add(1);
            continue;
        }
        if (holdCount.load() > 0)
        {
            Thread::sleep(holdPollMs);
            continue;
        }
        read.store(r + 1, std::memory_order_release);
        if (send)
            send(clock);
        numSent.fetch_add(1);
    }
}

} // namespace Calypter
