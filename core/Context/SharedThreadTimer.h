#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
class SharedTimerThreadManager;

/** A periodic job served by its context's one "SharedThreadTimer" thread
    (SharedTimerThreadManager). The timer is started and stopped with the
    context as argument; it stores no context itself.

    Starting, stopping and firing allocate nothing: the manager's list runs
    through the timers' own links. Any thread may start and stop a timer; the
    manager's lock serialises that with the timer thread. timerCallback runs on
    the timer thread without that lock, so it may start or stop any timer,
    itself included.

    An owner stops its timer (with waiting) before the timer is destroyed and
    before the context's manager goes; the destructor does nothing else.
*/
class SharedThreadTimer
{
public:
    SharedThreadTimer() = default;
    virtual ~SharedThreadTimer();

    SharedThreadTimer(const SharedThreadTimer&) = delete;
    SharedThreadTimer& operator=(const SharedThreadTimer&) = delete;

    /** Starts a stopped timer, or re-arms a running one, to fire periodMs
        milliseconds from now and every periodMs after (a period below 1 runs
        every millisecond). A re-armed timer keeps its place in the list while
        the order allows. Nothing happens when the context has no timer thread
        (any more). */
    void startTimer(Context& context, int32_t periodMs);

    /** startTimer only when the timer is stopped: a running timer keeps its
        period and due time. */
    void startTimerIfStopped(Context& context, int32_t periodMs);

    /** Stops the timer. With wait, from a thread other than the timer
        thread, returns only after a callback of this timer that runs at this
        moment has ended, also when the timer was already stopped. */
    void stopTimer(Context& context, bool wait);

    /** True from a start to the next stop. Any thread. */
    bool isTimerRunning() const { return period.load() > 0; }
    /** The period in milliseconds; 0 while stopped. */
    int32_t getTimerInterval() const { return period.load(); }

    /** The timer's work; runs on the timer thread. An exception that escapes
        it is reported on the standard error stream and the timer goes on. */
    virtual void timerCallback() = 0;

private:
    friend class SharedTimerThreadManager;

    // Guarded by the manager's lock; period is also read without it.
    int32_t remaining = 0;
    std::atomic<int32_t> period{0};
    SharedThreadTimer* previous = nullptr;
    SharedThreadTimer* next = nullptr;
};

} // namespace Calypter
