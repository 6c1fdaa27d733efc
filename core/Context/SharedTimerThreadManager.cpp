/*
 * Runs a context's periodic jobs from one thread over an intrusive list sorted by time left, so
 * only the head has to be examined to know whether anything is due. Each pass of the loop ages the
 * whole list by the ticks since lastTick, then either runs the due timers or sleeps. Starts and
 * stops from other threads edit the same list under the recursive lock, which is released around
 * callbacks. The atomic current names the timer whose callback is in progress, and waiting stops
 * poll it. The thread must be stopped before the members it uses are destroyed.
 */
#include "Context/SharedTimerThreadManager.h"

#include "Context/Context.h"
#include "Context/SharedThreadTimer.h"
#include "Thread/Clock.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace Calypter
{
namespace
{

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

SharedTimerThreadManager::SharedTimerThreadManager(Context& owner, uint32_t clockOffsetMs, int stopWaitMs)
    : Thread(threadName), context(owner), clockOffset(clockOffsetMs), stopWait(stopWaitMs)
{
    // Set before the thread starts, because both the loop and startTimer measure elapsed time from
    // it.
    lastTick = getTicks();
    if (!start(threadPriority))
        throw std::runtime_error("cannot start the SharedThreadTimer thread");
}

SharedTimerThreadManager::~SharedTimerThreadManager()
{
    stopThread();
}

void SharedTimerThreadManager::stopThread()
{
    // The stop request precedes the wake-up so that the woken loop sees it; the auto-reset event
    // stays set if the thread is not sleeping yet.
    requestStop();
    wake.set();
    stop(stopWait);
}

uint32_t SharedTimerThreadManager::getTicks() const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(getMillisecondTime()) + clockOffset);
}

int32_t SharedTimerThreadManager::timeLeftFromNow(int32_t periodMs) const
{
    // The next aging step subtracts all the time since lastTick, including the part before this
    // start, so that part is added here. With lastTick 1000, now 1007 and a period of 20, the
    // result is 27; aging at tick 1027 brings it to exactly 0.
    return clampToInt32(static_cast<int64_t>(periodMs) + elapsedBetween(lastTick, getTicks()));
}

void SharedTimerThreadManager::insertTimer(SharedThreadTimer& timer)
{
    // The strict comparison puts an equal timer behind the head, as <= does in the walk below.
    // Inserting 10 into 5, 10, 20 gives 5, 10, new 10, 20, so timers due together take turns.
    if (head == nullptr || head->remaining > timer.remaining)
    {
        timer.previous = nullptr;
        timer.next = head;
        if (head != nullptr)
            head->previous = &timer;
        head = &timer;
        return;
    }
    SharedThreadTimer* after = head;
    while (after->next != nullptr && after->next->remaining <= timer.remaining)
        after = after->next;
    timer.previous = after;
    timer.next = after->next;
    if (after->next != nullptr)
        after->next->previous = &timer;
    after->next = &timer;
}

void SharedTimerThreadManager::removeTimer(SharedThreadTimer& timer)
{
    // A null previous link means either the head or an unlisted timer, and only the comparison
    // with head tells them apart.
    if (timer.previous != nullptr)
        timer.previous->next = timer.next;
    else if (head == &timer)
        head = timer.next;
    else
        return; // not listed
    if (timer.next != nullptr)
        timer.next->previous = timer.previous;
    timer.previous = nullptr;
    timer.next = nullptr;
}

void SharedTimerThreadManager::advanceTimers(int32_t ms)
{
    // Subtracting one amount from every entry keeps the list sorted, even where values saturate at
    // the int32_t minimum. Negative values mark overdue timers.
    for (SharedThreadTimer* timer = head; timer != nullptr; timer = timer->next)
        timer->remaining = clampToInt32(static_cast<int64_t>(timer->remaining) - ms);
}

void SharedTimerThreadManager::startTimer(SharedThreadTimer& timer, int32_t periodMs)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int32_t newPeriod = std::max<int32_t>(periodMs, 1);
    if (timer.period.load() == 0)
    {
        timer.period.store(newPeriod);
        // A stopping thread calls nobody any more: the timer counts as running
        // but is not listed.
        if (shouldStop())
            return;
        timer.remaining = timeLeftFromNow(periodMs);
        insertTimer(timer);
        return;
    }

    timer.remaining = timeLeftFromNow(periodMs);
    timer.period.store(newPeriod);
    // A timer started while the thread was stopping has a period but no place in the list, so it
    // must not be relinked here.
    const bool listed = timer.previous != nullptr || head == &timer;
    if (!listed)
        return;
    // Between neighbours with 10 and 30 left, a new value of 25 stays in place, while 40 has to be
    // reinserted.
    const bool inOrder = (timer.next == nullptr || timer.next->remaining >= timer.remaining)
                         && (timer.previous == nullptr || timer.previous->remaining <= timer.remaining);
    if (!inOrder)
    {
        removeTimer(timer);
        insertTimer(timer);
    }
}

void SharedTimerThreadManager::startTimerIfStopped(SharedThreadTimer& timer, int32_t periodMs)
{
    // Held across both the test and the start, so no other thread can start the timer in between;
    // startTimer takes the recursive lock again.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (timer.period.load() == 0)
        startTimer(timer, periodMs);
}

void SharedTimerThreadManager::stopTimer(SharedThreadTimer& timer, bool wait)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // A timer stopped earlier without waiting may still be in its
        // callback: a waiting stop (its owner's destructor) waits for it too.
        if (timer.period.load() != 0)
        {
            // The timer was already relisted before its callback, so a callback that stops its own
            // timer removes it here and nothing puts it back.
            removeTimer(timer);
            timer.period.store(0);
        }
    }
    // Waits with this function's guard released, since the running callback may need the lock to
    // start or stop timers. The timer thread is excluded because it would wait for itself.
    if (wait && Thread::getCurrentThreadId() != getThreadId())
        waitForTimerCallback(timer);
}

void SharedTimerThreadManager::waitForTimerCallback(SharedThreadTimer& timer)
{
    {
        // runDueTimers sets current under this lock, so the check cannot fall between choosing a
        // due timer and marking it as running.
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (current.load() != &timer || !isThreadRunning())
            return;
    }
    if (Thread::getCurrentThreadId() == getThreadId())
        return;
    // Polls without taking the lock; the running test ends the wait if the thread is gone.
    while (current.load() == &timer && isThreadRunning())
        Thread::yield();
}

int32_t SharedTimerThreadManager::getTimeLeft(const SharedThreadTimer& timer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return timer.remaining;
}

int SharedTimerThreadManager::getNumListedTimers()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int count = 0;
    for (SharedThreadTimer* timer = head; timer != nullptr; timer = timer->next)
        ++count;
    return count;
}

void SharedTimerThreadManager::run()
{
    // Parameter changes made by callbacks take this thread's own edit FIFO.
    context.registerThreadEditFifo();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        lastTick = getTicks();
    }

    while (!shouldStop())
    {
        try
        {
            bool hasHead = false;
            int32_t headLeft = 0;
            {
                std::lock_guard<std::recursive_mutex> guard(lock);
                const uint32_t now = getTicks();
                const uint32_t elapsed = elapsedBetween(lastTick, now);
                // Moves together with the aging under one lock, so a concurrent startTimer cannot
                // count the same milliseconds twice. Across the wrap, a last tick of 4294967290
                // and a now of 4 give 10 elapsed.
                lastTick = now;
                advanceTimers(clampToInt32(elapsed));
                if (head != nullptr)
                {
                    hasHead = true;
                    headLeft = head->remaining;
                }
            }
            if (hasHead && headLeft <= 0)
            {
                runDueTimers();
                // Callbacks take time, so the list is aged again before a sleep length is chosen.
                continue;
            }
            // A head with 7 ms left sleeps up to 7 ms, one with 200 ms up to 50, and an empty list
            // up to 50.
            wake.tryWait(hasHead ? std::clamp<int32_t>(headLeft, 1, maxSleepMs) : maxSleepMs);
        }
        catch (const std::exception& error)
        {
            std::cerr << threadName << ": " << error.what() << std::endl;
        }
    }
}

void SharedTimerThreadManager::runDueTimers()
{
    std::unique_lock<std::recursive_mutex> guard(lock);
    while (head != nullptr && head->remaining <= 0)
    {
        // The due timer moves to its sorted place before the lock is dropped, so the list is
        // consistent while the callback edits it. The time left is set to the period, not
        // increased by it: a 10 ms timer that is 35 ms late fires once and missed intervals are
        // not made up.
        SharedThreadTimer& timer = *head;
        // Re-armed before its callback: the next interval counts from now.
        timer.remaining = timer.period.load();
        removeTimer(timer);
        insertTimer(timer);
        current.store(&timer);
        guard.unlock();
        callTimer(timer);
        // Cleared before the lock is taken again, so a waiter is released without depending on the
        // lock. The timer is not touched after this, as its owner may now destroy it.
        current.store(nullptr);
        guard.lock();
    }
}

void SharedTimerThreadManager::callTimer(SharedThreadTimer& timer)
{
    try
    {
        timer.timerCallback();
    }
    catch (const std::exception& error)
    {
        std::cerr << threadName << ": a timer callback failed: " << error.what() << std::endl;
    }
    catch (...)
    {
        std::cerr << threadName << ": a timer callback failed" << std::endl;
    }
}

} // namespace Calypter
