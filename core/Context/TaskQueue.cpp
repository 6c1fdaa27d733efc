/*
 * Passes tasks from any thread to one task thread through a deque under a mutex, with an
 * auto-reset event to end that thread's sleep. enqueue appends and sets the event; takeOldest and
 * runEntry form the consuming side, and a Waiter on the caller's stack carries the outcome back to
 * runTaskAndWait. stopped is set under the mutex that also guards appending, so from then on the
 * deque can only shrink.
 */
#include "Context/TaskQueue.h"

#include "Thread/Clock.h"
#include "Thread/CycleCounter.h"
#include "Thread/Thread.h"

#include <limits>

namespace Calypter
{

TaskQueue::TaskQueue(Owner& queueOwner) : owner(queueOwner)
{
}

TaskQueue::~TaskQueue()
{
    event.set();
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex);
        dropped.swap(entries);
    }
    discard(dropped);
}

bool TaskQueue::enqueue(Task&& task, Waiter* waiter)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Checked under the mutex: a task queued after stop has dropped the
        // rest would wait for ever.
        if (stopped.load())
            return false;
        entries.push_back(Entry{std::move(task), waiter});
    }
    event.set();
    return true;
}

bool TaskQueue::runOrPostTask(Task task, bool runHereAllowed)
{
    // The only stop check for a task run right here; the queued path repeats it under the mutex in
    // enqueue.
    if (stopped.load())
        return false;
    if (runHereAllowed && !owner.hasTaskThread(*this))
    {
        task();
        return true;
    }
    return enqueue(std::move(task), nullptr);
}

bool TaskQueue::runTaskAndWait(Task task)
{
    if (stopped.load())
        return false;
    if (owner.isTaskThread(*this) || !owner.hasTaskThread(*this))
    {
        task();
        return true;
    }
    // The entry holds just this object's address, so the call may not return until runEntry or
    // discard has set done.
    Waiter waiter;
    if (!enqueue(std::move(task), &waiter))
        return false;
    waiter.done.wait();
    if (waiter.error)
        std::rethrow_exception(waiter.error);
    return waiter.ran;
}

bool TaskQueue::waitForTask(int ms)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!entries.empty())
            return true;
    }
    // The event may still be set from a task already taken, so true can come with an empty queue;
    // runNextTask then gives false.
    return event.tryWait(ms);
}

bool TaskQueue::takeOldest(Entry& entry)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (entries.empty())
        return false;
    entry = std::move(entries.front());
    entries.pop_front();
    return true;
}

void TaskQueue::runEntry(Entry& entry)
{
    if (entry.waiter == nullptr)
    {
        entry.task();
        return;
    }
    // The waiter wakes whatever the task does.
    try
    {
        entry.task();
    }
    catch (...)
    {
        entry.waiter->error = std::current_exception();
    }
    // ran and error are written before done is set, as the waiter may be gone once its thread
    // wakes.
    entry.waiter->ran = true;
    entry.waiter->done.set();
}

bool TaskQueue::runNextTask()
{
    Entry entry;
    if (!takeOldest(entry))
        return false;
    runEntry(entry);
    return true;
}

// The budget is tested between tasks, not during one: with 1000 cycles and tasks of 600, two run
// and about -200 comes back.
int32_t TaskQueue::runTasksFor(int32_t cycleBudget)
{
    if (getNumTasks() == 0)
        return cycleBudget;
    const uint64_t start = readCycleCounter();
    uint32_t spent = 0;
    for (;;)
    {
        spent = cyclesSince(start);
        if (static_cast<int64_t>(spent) >= cycleBudget)
            break;
        Entry entry;
        if (!takeOldest(entry))
            break;
        runEntry(entry);
    }
    const int64_t left = static_cast<int64_t>(cycleBudget) - spent;
    return left < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                      : static_cast<int32_t>(left);
}

void TaskQueue::signal()
{
    event.set();
}

void TaskQueue::stop(int ms)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopped.store(true);
    }
    const int64_t start = getMilliseconds();
    for (;;)
    {
        // A task leaves the deque before it runs, so the last one may still be running when this
        // returns.
        if (getNumTasks() == 0)
            return;
        if (getMilliseconds() - start >= ms)
            break;
        pause(stopPollMs);
    }
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex);
        dropped.swap(entries);
    }
    discard(dropped);
}

void TaskQueue::discard(std::deque<Entry>& dropped)
{
    while (!dropped.empty())
    {
        Entry entry = std::move(dropped.front());
        dropped.pop_front();
        // Destroyed before the waiter wakes, while whatever the task refers to in the waiting
        // caller still exists.
        entry.task = nullptr;
        if (entry.waiter != nullptr)
            entry.waiter->done.set(); // ran stays false
    }
}

std::size_t TaskQueue::getNumTasks() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return entries.size();
}

int64_t TaskQueue::getMilliseconds() const
{
    return getMillisecondTime();
}

void TaskQueue::pause(int ms)
{
    Thread::sleep(ms);
}

} // namespace Calypter
