#pragma once

#include <Poco/Semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Calypter
{

/** A named framework thread with a 0-10 priority scale, a start gate and a
    cooperative stop with a bounded wait.

    Subclasses implement run(); a body that loops polls shouldStop() and
    returns when it is set. A subclass must stop its thread in its own
    destructor (after waking a body that blocks on its own event): the base
    destructor runs after the subclass part is gone.

    Starting, stopping, setPriority() and destruction are called by the thread
    that owns the object; run() executes on the new thread.

    Linux has no safe way to end a thread from outside. When a stop's wait runs
    out and the body is still running, the stop writes a message to the
    standard error stream and keeps waiting for the body to return.
*/
class Thread
{
public:
    /** Longest name that the system keeps; longer names are cut to this many bytes. */
    static constexpr std::size_t maxNameLength = 15;

    /** The wait of the destructor and of start() for a previous run. */
    static constexpr int defaultStopWaitMs = 5000;

    explicit Thread(const std::string& name);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /** Starts the body on a new thread. A previous run is stopped first (as
        stop(defaultStopWaitMs)). The new thread waits at its start gate until
        its id and priority are in place.

        @param priority   0 (idle) to 10 (time critical); see setThreadPriority().
        @param affinity   ignored on this platform.
        @param spareValue stored; nothing reads it on this platform.
        @returns true when the start gate was released, false when no thread
                 could be created.
        @throws Poco::SystemException when the gate cannot be released. */
    bool start(int priority = 5, int affinity = 2, int spareValue = -1);

    /** Sets the stop flag and waits up to waitMs for the body to return (a
        negative value waits without limit). It does not wake a body that
        blocks; the caller does that first. See the class note on a body that
        outlives the wait. Called from the thread itself (also through
        start() or the destructor) it cannot wait: that run is joined by the
        next stop from another thread, or goes on detached when the body
        destroyed its object. */
    void stop(int waitMs);

    /** Sets the stop flag without waiting; for an owner that wakes a blocked
        body after the flag is set and then calls stop(). */
    void requestStop() { stopFlag.store(true, std::memory_order_release); }

    /** True from start() until the body has returned. */
    bool isThreadRunning() const;

    /** The stop flag; polled by the body. */
    bool shouldStop() const { return stopFlag.load(std::memory_order_acquire); }

    /** The stored name (at most maxNameLength bytes). */
    const std::string& getName() const { return name; }

    /** The system id of the running thread, 0 while none runs. */
    uint32_t getThreadId() const { return threadId.load(); }

    /** Applies the priority when called on this object's own thread; false
        from any other thread or when the system refused it. */
    bool setPriority(int priority);

    /** Applies a 0-10 priority to the thread with the given system id.

        Linux mapping (SCHED_OTHER nice values unless noted):
        0 or less: SCHED_IDLE; 1: nice 19; 2-4: nice 10; 5-6: nice 0;
        7-8: nice -5; 9: nice -10; 10 or more: nice -20.
        Without CAP_SYS_NICE (or a matching RLIMIT_NICE) the system refuses
        the values below the thread's current nice value: the result is then
        false and the thread keeps its priority.
        @returns true when the system accepted the priority. */
    static bool setThreadPriority(uint32_t systemThreadId, int priority);

    /** The nice value of a 0-10 priority; 0 or less maps to SCHED_IDLE, whose
        nice value is returned as 19. */
    static int niceValueForPriority(int priority);

    static void sleep(int milliseconds);

    /** Sleeps microseconds / 1000 milliseconds (integer division). */
    static void sleepMicroseconds(int microseconds);

    static void yield();

    /** The calling thread's system id (gettid). */
    static uint32_t getCurrentThreadId();

    /** Names the calling thread (cut to maxNameLength bytes); debuggers, ps
        and /proc show it. */
    static void setCurrentThreadName(const std::string& name);

    /** The calling thread's name as the system holds it. */
    static std::string getThreadName();

protected:
    /** The thread body. */
    virtual void run() = 0;

private:
    void threadEntry();
    void waitForEnd(int waitMs);

    const std::string name;
    std::thread thread;                 // joinable from start() until reaped
    std::thread previous;               // a run that restarted its object from its body; joined later
    bool running = false;               // the body has not returned yet; under stateLock
    mutable std::mutex stateLock;
    std::condition_variable stateChanged;
    std::atomic<bool> stopFlag { false };
    std::atomic<uint32_t> threadId { 0 };
    uint64_t runNumber = 0; // raised by every start(); under stateLock
    int spareStartValue = -1;
    Poco::Semaphore startGate { 0, 1 };
};

} // namespace Calypter
