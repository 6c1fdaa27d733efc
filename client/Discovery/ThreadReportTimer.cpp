/*
 * Runs a callback at intervals on a thread that sleeps on a condition variable. Starting and
 * stopping only change the shared state under the lock and wake the thread, which then reads that
 * state afresh.
 */
#include "Discovery/ThreadReportTimer.h"

namespace Calypter
{

ThreadReportTimer::ThreadReportTimer(Callback timerCallback)
    : Thread("ReportTimer"), callback(std::move(timerCallback))
{
    Thread::start(5, 2, -1);
}

ThreadReportTimer::~ThreadReportTimer()
{
    {
        // Taken so that the stop request cannot fall between run()'s check and its wait, where the
        // wake-up would be lost.
        std::lock_guard<std::mutex> guard(lock);
        requestStop();
    }
    changed.notify_all();
    stop(-1);
}

std::unique_ptr<ReportTimer> ThreadReportTimer::create(Callback callback)
{
    return std::make_unique<ThreadReportTimer>(std::move(callback));
}

void ThreadReportTimer::startTimer(int intervalMs)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        interval = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1);
        due = Clock::now() + interval;
        armed = true;
    }
    changed.notify_all();
}

void ThreadReportTimer::stopTimer()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        armed = false;
    }
    changed.notify_all();
}

void ThreadReportTimer::run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!shouldStop())
    {
        if (!armed)
        {
            changed.wait(guard);
            continue;
        }
        if (Clock::now() < due)
        {
            changed.wait_until(guard, due);
            continue;
        }
        // Counts from the previous due time, so a late callback does not shift later ones. Set
        // before the callback, so that a startTimer() inside it is not overwritten.
        due += interval;
        guard.unlock();
        callback(); // no lock held: it may start or stop this timer
        guard.lock();
    }
}

} // namespace Calypter
