/*
 * Admits many readers or one writer, using two condition variables over one mutex. Newcomers wait
 * at gate until writer is false; the writer that sets it then waits on readersDone for the readers
 * inside to leave. owner and depth are changed only by the thread holding the exclusive side.
 */
#include "Context/ReadWriteLock.h"

#include "Thread/Thread.h"

#include <chrono>

namespace Calypter
{

void ReadWriteLock::lockShared()
{
    std::unique_lock<std::mutex> guard(mutex);
    gate.wait(guard, [this] { return !writer && readerCount != maxReaders; });
    ++readerCount;
}

void ReadWriteLock::unlockShared()
{
    uint32_t count;
    bool writerPresent;
    {
        std::lock_guard<std::mutex> guard(mutex);
        count = --readerCount;
        writerPresent = writer;
    }
    if (writerPresent)
    {
        // Only one writer can be past the gate, so the last reader wakes a single thread.
        if (count == 0)
            readersDone.notify_one();
    }
    else if (count == maxReaders - 1)
    {
        // With no writer, only a full reader count holds threads at the gate.
        gate.notify_all();
    }
}

void ReadWriteLock::lock()
{
    const uint32_t self = Thread::getCurrentThreadId();
    if (owner.load() == self)
    {
        ++depth;
        return;
    }
    {
        std::unique_lock<std::mutex> guard(mutex);
        gate.wait(guard, [this] { return !writer; });
        // Set before the wait, so new readers stop at the gate and the count can fall to 0.
        writer = true;
        readersDone.wait(guard, [this] { return readerCount == 0; });
    }
    owner.exchange(self);
    depth = 1;
}

bool ReadWriteLock::lockUnless(const std::atomic<bool>& cancel)
{
    const uint32_t self = Thread::getCurrentThreadId();
    if (owner.load() == self)
    {
        ++depth;
        return true;
    }
    const std::chrono::milliseconds step(cancelPollMs);
    {
        std::unique_lock<std::mutex> guard(mutex);
        while (writer)
        {
            // Setting cancel notifies nobody, hence the timed waits; a free lock is taken without
            // looking at cancel.
            if (cancel.load())
                return false;
            gate.wait_for(guard, step);
        }
        writer = true;
        while (readerCount != 0)
        {
            if (cancel.load())
            {
                // Readers and writers held back at the gate go on.
                writer = false;
                guard.unlock();
                gate.notify_all();
                return false;
            }
            readersDone.wait_for(guard, step);
        }
    }
    owner.exchange(self);
    depth = 1;
    return true;
}

void ReadWriteLock::unlock()
{
    if (depth > 1)
    {
        --depth;
        return;
    }
    // owner and depth are reset before writer is cleared, since afterwards the next writer may
    // already be setting them.
    owner.exchange(0);
    depth = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        writer = false;
    }
    gate.notify_all();
}

bool ReadWriteLock::isLockedByCurrentThread() const
{
    return owner.load() == Thread::getCurrentThreadId();
}

int ReadWriteLock::getDepth() const
{
    return isLockedByCurrentThread() ? depth : 0;
}

uint32_t ReadWriteLock::getReaderCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return readerCount;
}

bool ReadWriteLock::isWriterPresent() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return writer;
}

} // namespace Calypter
