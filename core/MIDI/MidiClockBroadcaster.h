#pragma once

#include "Thread/Thread.h"

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace Calypter
{

class MidiMessage;

/** The thread that sends MIDI clock (F8): the audio thread queues the time
    of each tick into a 33-entry ring; the thread sends one clock message
    when a tick's time has come.

    queueTick runs on one producer thread at a time (the audio thread) and
    neither blocks nor allocates; a tick queued to a full ring is dropped.
    It wakes the thread through a semaphore (posting takes no lock). The
    thread sleeps while nothing is queued and until the next tick is due;
    the send function runs on it. */
class MidiClockBroadcaster final : public Thread
{
public:
    static constexpr int ringSize = 33;
    using Send = std::function<void(const MidiMessage&)>;

    /** Starts the thread at once. */
    explicit MidiClockBroadcaster(Send send);
    /** Stops the thread (bounded wait). */
    ~MidiClockBroadcaster() override;

    /** Queues a tick due at timeMicroseconds (steady clock,
        getMicrosecondTime), or at the last queued time when that is later:
        ticks never go back in time. False (dropped) when the ring is full;
        the last queued time moves on all the same. */
    bool queueTick(uint64_t timeMicroseconds);
    /** The latest time queued so far (0 at first). Any thread. */
    uint64_t getLastQueuedTime() const { return lastQueued.load(std::memory_order_relaxed); }

    /** Clock messages sent so far. Any thread. */
    uint32_t getNumSent() const { return numSent.load(); }
    /** Times the thread woke up from waiting (idle it wakes every 100 ms). Any thread. */
    uint32_t getNumWakeUps() const { return numWakeUps.load(); }

    /** While above 0 (a burst of SysEx replies is being sent), due ticks
        wait. Any thread. */
    void hold() { holdCount.fetch_add(1); }
    void release() { holdCount.fetch_sub(1); }

protected:
    void run() override;

private:
    const Send send;
    std::array<uint64_t, ringSize> ring{};
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> numSent{0};
    std::atomic<uint32_t> numWakeUps{0};
    std::atomic<uint64_t> lastQueued{0};
    std::atomic<int32_t> holdCount{0};
    sem_t wake;
};

} // namespace Calypter
