#include "Context/ReadWriteLock.h"

#include "Thread/Thread.h"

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
        if (count == 0)
            readersDone.notify_one();
    }
    else if (count == maxReaders - 1)
    {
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
        writer = true;
        readersDone.wait(guard, [this] { return readerCount == 0; });
    }
    owner.exchange(self);
    depth = 1;
}

void ReadWriteLock::unlock()
{
    if (depth > 1)
    {
        --depth;
        return;
    }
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
