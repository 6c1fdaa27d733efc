#pragma once

#include "Thread/Thread.h"
#include "Utility/LockFreeFifo.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Calypter
{

class MidiMessage;

/** The thread "MidiClockBroadcaster" that sends MIDI clock (F8): the
    sub-rate thread queues the time of each tick into a 33-slot LockFreeFifo
    (32 ticks); the thread sends one clock message when a tick's time has
    come.

    queueTick runs on one producer thread at a time (the sub-rate thread) and
    neither blocks nor allocates; a tick queued to a full ring is dropped.
    It wakes the thread through an auto-reset event. The thread sleeps while
    nothing is queued and until the next tick is due; the send function runs
    on it. While the suppress count is above 0 (a burst of SysEx replies
    goes out), ticks that fall due are dropped, never sent later. */
class MidiClockBroadcaster final : public Thread
{
public:
    static constexpr const char* threadName = "MidiClockBroadcaster";
    static constexpr std::size_t ringSize = 33;
    using Send = std::function<void(const MidiMessage&)>;

    /** Starts the thread at once. */
    explicit MidiClockBroadcaster(Send send);
    /** Stops the thread (bounded wait). */
    ~MidiClockBroadcaster() override;

    /** Queues a tick due at timeMicroseconds (steady clock,
        getMicrosecondTime), or at the last queued time when that is later:
        ticks never go back in time. False (dropped) when the ring is full;
        the last queued time moves on all the same.
        @throws Poco::SystemException "cannot signal event" when the thread
                cannot be woken. */
    bool queueTick(uint64_t timeMicroseconds);
    /** The latest time queued so far (0 at first). Any thread. */
    uint64_t getLastQueuedTime() const { return lastQueued.load(std::memory_order_relaxed); }

    /** Clock messages sent so far. Any thread. */
    uint32_t getNumSent() const { return numSent.load(); }
    /** Ticks dropped because they fell due while suppressed. Any thread. */
    uint32_t getNumSuppressed() const { return numSuppressed.load(); }
    /** Times the thread woke up from waiting. Any thread. */
    uint32_t getNumWakeUps() const { return numWakeUps.load(); }

    /** While the count is above 0 ticks that fall due are dropped. Any thread. */
    void incrementSuppressCount() { suppressCount.fetch_add(1); }
    void decrementSuppressCount() { suppressCount.fetch_sub(1); }
    int32_t getSuppressCount() const { return suppressCount.load(); }

protected:
    void run() override;

private:
    const Send send;
    LockFreeFifo<uint64_t, ringSize> ticks{threadName};
    std::atomic<uint32_t> numSent{0};
    std::atomic<uint32_t> numSuppressed{0};
    std::atomic<uint32_t> numWakeUps{0};
    std::atomic<uint64_t> lastQueued{0};
    std::atomic<int32_t> suppressCount{0};
    Poco::Event wake{Poco::Event::EVENT_AUTORESET};
};

} // namespace Calypter
