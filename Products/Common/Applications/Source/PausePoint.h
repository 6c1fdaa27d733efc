#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Calypter::Common
{

/** A place where a worker stops until it is let go, and says that it
    arrived: tests hold a worker there to look at what it has done so far. A
    worker holds at most once. Any thread. */
class PausePoint
{
public:
    PausePoint() = default;
    /** Lets a worker that waits here go on. */
    ~PausePoint() { release(); }

    /** Whether a worker arrived within timeoutMs. */
    bool waitUntilReached(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return reached; });
    }

    /** Lets the worker go on, now or when it arrives. */
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }

    /** The worker: notes the arrival and waits for release. */
    void hold()
    {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;  // under lock
    bool released = false; // under lock

    PausePoint(const PausePoint&) = delete;
    PausePoint& operator=(const PausePoint&) = delete;
};

} // namespace Calypter::Common
