#pragma once

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace Calypter
{

/** A first-in first-out queue of tasks run by its owner's task thread (the
    engine's "Engine BG Task").

    Any thread queues. Only the owner's task thread takes tasks (waitForTask,
    runNextTask, runTasksFor); stop drops what is left. Tasks run without the
    queue's mutex, so a task may queue further tasks. Where queueing would be
    pointless (no task thread) or would deadlock (a wait on the task thread
    itself), the task runs at once on the caller.

    A task that throws: run on the caller, the exception reaches the caller;
    run by the task thread for runTaskAndWait, it is handed to the waiter and
    thrown there; otherwise it leaves runNextTask and the task thread reports
    it.
*/
class TaskQueue
{
public:
    using Task = std::function<void()>;

    /** The owner runs the queue on a thread of its own. */
    class Owner
    {
    public:
        virtual ~Owner() = default;
        /** Whether the owner's task thread exists. */
        virtual bool hasTaskThread(const TaskQueue& queue) const = 0;
        /** Whether the calling thread is the owner's task thread. */
        virtual bool isTaskThread(const TaskQueue& queue) const = 0;
    };

    /** The interval at which stop looks whether the queue has emptied. */
    static constexpr int stopPollMs = 100;

    /** owner: not owned; outlives the queue. */
    explicit TaskQueue(Owner& owner);
    /** Wakes a waiting task thread and drops the remaining tasks unrun; their
        waiters wake (runTaskAndWait gives false). */
    virtual ~TaskQueue();

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    /** Runs the task here when runHereAllowed and the owner has no task
        thread; otherwise queues it. False (nothing runs) once stopped. */
    bool runOrPostTask(Task task, bool runHereAllowed);

    /** Runs the task here on the owner's task thread or when there is none;
        otherwise queues it and waits, without a time-out, until it has run.
        @returns false once stopped, or when stop dropped the task unrun.
        @throws what the task threw. */
    bool runTaskAndWait(Task task);

    /** True at once when a task is queued; otherwise waits up to ms for the
        queue's event and answers whether it came. Task thread. */
    bool waitForTask(int ms);

    /** Takes out and runs the oldest task; false when there is none. Task thread. */
    bool runNextTask();

    /** Runs the oldest tasks while any are left and the cycles spent since
        the call began stay below the budget. Returns the budget less the
        cycles spent (not below the smallest 32-bit value); an empty queue
        returns the budget unchanged. Task thread. */
    int32_t runTasksFor(int32_t cycleBudget);

    /** Wakes a task thread that waits for a task. */
    void signal();

    /** Refuses further tasks, waits up to ms (looking every stopPollMs) for
        the queued ones to be run, then drops what is left unrun and wakes
        their waiters. Queued tasks keep running meanwhile. */
    void stop(int ms);

    bool isStopped() const { return stopped.load(); }
    std::size_t getNumTasks() const;

protected:
    /** The millisecond clock of stop; the framework's monotonic clock. */
    virtual int64_t getMilliseconds() const;
    /** The pause between stop's looks. */
    virtual void pause(int ms);

private:
    struct Waiter
    {
        Poco::Event done{Poco::Event::EVENT_AUTORESET};
        bool ran = false;
        std::exception_ptr error;
    };

    struct Entry
    {
        Task task;
        Waiter* waiter = nullptr;
    };

    /** Appends under the mutex unless stopped; false when stopped. */
    bool enqueue(Task&& task, Waiter* waiter);
    bool takeOldest(Entry& entry);
    static void runEntry(Entry& entry);
    /** Wakes the waiters of dropped entries and destroys them, outside the mutex. */
    static void discard(std::deque<Entry>& dropped);

    Owner& owner;
    std::deque<Entry> entries;
    mutable std::mutex mutex;
    Poco::Event event{Poco::Event::EVENT_AUTORESET};
    std::atomic<bool> stopped{false};
};

} // namespace Calypter
