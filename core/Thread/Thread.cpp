#include "Thread/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <system_error>

namespace Calypter
{

namespace
{

/** What a thread's entry knows of its run; the body may destroy the object. */
struct RunOfThread
{
    const Thread* object = nullptr;
    bool objectGone = false;
};

/** The run this thread executes; null on threads that are no Thread's. */
thread_local RunOfThread* currentRun = nullptr;

} // namespace

Thread::Thread(const std::string& threadName)
    : name(threadName.substr(0, maxNameLength))
{
}

Thread::~Thread()
{
    stopFlag.store(true, std::memory_order_release);
    // Destroyed by its own body (maybe after a stop() from a subclass's
    // destructor moved its run aside): the entry must not touch the object
    // once the body returns.
    if (currentRun != nullptr && currentRun->object == this)
        currentRun->objectGone = true;
    waitForEnd(defaultStopWaitMs);
    // Destroyed by its own body: no one is left to join its thread.
    if (previous.joinable())
        previous.detach();
}

bool Thread::start(int priority, int /*affinity*/, int spareValue)
{
    stopFlag.store(true, std::memory_order_release);
    waitForEnd(defaultStopWaitMs);

    stopFlag.store(false, std::memory_order_release);
    spareStartValue = spareValue;

    {
        std::lock_guard<std::mutex> guard(stateLock);
        running = true;
        threadId.store(0); // a run restarted from its own body still has its id
        ++runNumber;
    }
    try
    {
        thread = std::thread(&Thread::threadEntry, this);
    }
    catch (const std::system_error&)
    {
        std::lock_guard<std::mutex> guard(stateLock);
        running = false;
        return false;
    }

    // The new thread publishes its system id, then waits at the gate.
    uint32_t id = 0;
    {
        std::unique_lock<std::mutex> lock(stateLock);
        stateChanged.wait(lock, [this] { return threadId.load() != 0; });
        id = threadId.load();
    }
    setThreadPriority(id, priority);
    startGate.set(); // throws Poco::SystemException "cannot signal semaphore"
    return true;
}

void Thread::stop(int waitMs)
{
    stopFlag.store(true, std::memory_order_release);
    waitForEnd(waitMs);
}

bool Thread::isThreadRunning() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return running;
}

void Thread::waitForEnd(int waitMs)
{
    // A run that restarted its object ends once its body returns.
    if (previous.joinable() && previous.get_id() != std::this_thread::get_id())
        previous.join();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
    {
        // A body cannot wait for itself: its run is joined later from
        // another thread (or let go when the body destroys the object).
        if (previous.joinable())
            previous.detach();
        previous = std::move(thread);
        return;
    }

    {
        std::unique_lock<std::mutex> lock(stateLock);
        const auto ended = [this] { return !running; };
        if (waitMs < 0)
            stateChanged.wait(lock, ended);
        else if (!stateChanged.wait_for(lock, std::chrono::milliseconds(waitMs), ended))
        {
            // Ending a thread from outside would leave its locks and resources
            // in an undefined state: wait for the body instead.
            std::cerr << "Thread \"" << name << "\" did not stop within " << waitMs
                      << " ms; waiting for it to return." << std::endl;
            stateChanged.wait(lock, ended);
        }
    }
    thread.join();
}

void Thread::threadEntry()
{
    RunOfThread thisRun;
    thisRun.object = this;
    currentRun = &thisRun;
    uint64_t runAtStart = 0;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        threadId.store(getCurrentThreadId());
        runAtStart = runNumber;
    }
    stateChanged.notify_all();

    startGate.wait(); // the owner has stored the id and set the priority
    setCurrentThreadName(name);
    run();

    currentRun = nullptr;
    if (thisRun.objectGone)
        return; // the body destroyed the object
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // A body that restarted its object leaves the state to the new run.
        if (runNumber != runAtStart)
            return;
        running = false;
        threadId.store(0);
    }
    stateChanged.notify_all();
}

bool Thread::setPriority(int priority)
{
    const uint32_t id = threadId.load();
    if (id == 0 || getCurrentThreadId() != id)
        return false;
    return setThreadPriority(id, priority);
}

int Thread::niceValueForPriority(int priority)
{
    if (priority <= 1)
        return 19;
    if (priority <= 4)
        return 10;
    if (priority <= 6)
        return 0;
    if (priority <= 8)
        return -5;
    if (priority == 9)
        return -10;
    return -20;
}

bool Thread::setThreadPriority(uint32_t systemThreadId, int priority)
{
    const auto tid = static_cast<pid_t>(systemThreadId);
    sched_param param {};
    param.sched_priority = 0;
    if (priority <= 0)
        return sched_setscheduler(tid, SCHED_IDLE, &param) == 0;

    const int policy = sched_getscheduler(tid);
    if (policy < 0)
        return false;
    if (policy != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
        return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceValueForPriority(priority)) == 0;
}

void Thread::sleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    else
        std::this_thread::yield();
}

void Thread::sleepMicroseconds(int microseconds)
{
    sleep(microseconds / 1000);
}

void Thread::yield()
{
    std::this_thread::yield();
}

uint32_t Thread::getCurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void Thread::setCurrentThreadName(const std::string& threadName)
{
    const std::string cut = threadName.substr(0, maxNameLength);
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string Thread::getThreadName()
{
    char buffer[maxNameLength + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

} // namespace Calypter
