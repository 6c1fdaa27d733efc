#pragma once

#include "Thread/Thread.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;
class SharedThreadTimer;

/** The one "SharedThreadTimer" thread of a context: it keeps the context's
    running timers in a list sorted by the time left until each is due, ages
    them by the milliseconds that pass, and calls every due timer, re-arming it
    with its period before its callback runs.

    Time is the low 32 bits of the monotonic millisecond clock plus a fixed
    offset; differences are taken modulo 2^32, so due times stay right across
    the counter's wrap. The thread sleeps until the first timer is due, at
    least 1 and at most 50 ms at a time.

    An exception that escapes a callback is written to the standard error
    stream with the thread's name; the thread and the other timers go on.

    The manager's recursive lock guards the list, the timers' times, periods
    and links, and the last tick. The operations that take a lock-holding
    caller (insertTimer, removeTimer, advanceTimers) need it held.
*/
class SharedTimerThreadManager : public Thread
{
public:
    static constexpr const char* threadName = "SharedThreadTimer";
    static constexpr int threadPriority = 5;
    static constexpr int32_t maxSleepMs = 50;

    /** Starts the thread (priority 5).
        @param clockOffsetMs added to the millisecond clock before it is cut
               to 32 bits (tests use it to cross the 2^32 wrap)
        @param stopWaitMs    the destructor's wait for the thread */
    explicit SharedTimerThreadManager(Context& context, uint32_t clockOffsetMs = 0,
                                      int stopWaitMs = defaultStopWaitMs);
    /** Stops the thread without holding the manager's lock, so a callback
        that runs at this moment can finish its pass. Timers still listed are
        left as they are; their owners stop them before this. */
    ~SharedTimerThreadManager() override;

    /** Ends the thread (waiting up to the stop wait) without holding the
        manager's lock; a callback that runs at this moment finishes first.
        Afterwards no callback runs; a timer started then counts as running
        but is not listed. The context's teardown calls it before the FIFOs the
        thread posts to are freed. Never from the timer thread. */
    void stopThread();

    /** See SharedThreadTimer. */
    void startTimer(SharedThreadTimer& timer, int32_t periodMs);
    void startTimerIfStopped(SharedThreadTimer& timer, int32_t periodMs);
    void stopTimer(SharedThreadTimer& timer, bool wait);

    /** Sorted insertion behind every timer with an equal time left. Lock held. */
    void insertTimer(SharedThreadTimer& timer);
    /** Unlinks a listed timer (the list head moves on when it is the head). Lock held. */
    void removeTimer(SharedThreadTimer& timer);
    /** Subtracts ms from the time left of every listed timer. Lock held. */
    void advanceTimers(int32_t ms);
    /** Returns once the timer's callback is not running (at once on the timer
        thread, or when the thread has ended). Takes the lock briefly. */
    void waitForTimerCallback(SharedThreadTimer& timer);

    /** The manager's lock. */
    std::recursive_mutex& getLock() { return lock; }
    /** The milliseconds left until the timer is due, counted from the last
        aging step; takes the lock. */
    int32_t getTimeLeft(const SharedThreadTimer& timer);
    /** The number of listed timers; takes the lock. */
    int getNumListedTimers();

    /** The manager's millisecond counter now (clock plus offset, low 32 bits). */
    uint32_t getTicks() const;
    /** now - last, modulo 2^32: the milliseconds from last to now across a wrap. */
    static uint32_t elapsedBetween(uint32_t last, uint32_t now) { return now - last; }

protected:
    void run() override;

private:
    /** Calls every due timer in order; the lock is not held during a callback. */
    void runDueTimers();
    void callTimer(SharedThreadTimer& timer);
    /** p + the time elapsed since the last tick, as a time left. Lock held. */
    int32_t timeLeftFromNow(int32_t periodMs) const;

    Context& context;
    const uint32_t clockOffset;
    const int stopWait;
    std::recursive_mutex lock;
    SharedThreadTimer* head = nullptr;
    std::atomic<SharedThreadTimer*> current{nullptr};
    uint32_t lastTick = 0;
    Poco::Event wake{Poco::Event::EVENT_AUTORESET};
};

} // namespace Calypter
