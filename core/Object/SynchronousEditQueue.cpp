#include "Object/SynchronousEditQueue.h"

#include "Thread/Thread.h"

#include <Poco/Semaphore.h>

namespace Calypter
{

struct SynchronousEditQueue::Request
{
    explicit Request(const Job& requestJob) : job(requestJob) {}

    Poco::Semaphore done{0, 1};
    const Job& job;
    std::exception_ptr error;
};

SynchronousEditQueue::SynchronousEditQueue(Context* owner) : context(owner)
{
    for (auto& slot : slots)
        slot.store(nullptr);
}

SynchronousEditQueue::~SynchronousEditQueue() = default;

uint32_t SynchronousEditQueue::pushRaw(void* pointer)
{
    const uint32_t write = writeIndex.load();
    const uint32_t next = following(write);
    while (next == readIndex.load())
        Thread::sleep(1);
    slots[write].store(pointer);
    writeIndex.exchange(next);
    return write;
}

bool SynchronousEditQueue::popRaw(void*& pointer)
{
    const uint32_t read = readIndex.load();
    if (read == writeIndex.load())
        return false;
    pointer = slots[read].exchange(nullptr);
    readIndex.exchange(following(read));
    return true;
}

namespace
{
/** Jobs of any queue running on this thread: a job that asks for the
    engine side again is on it already and runs at once. */
thread_local int jobDepth = 0;

struct JobScope
{
    JobScope() { ++jobDepth; }
    ~JobScope() { --jobDepth; }
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
};
} // namespace

void SynchronousEditQueue::runRequest(Request& request)
{
    // The caller waits on the semaphore: it is signalled even when the job throws,
    // and the caller rethrows the job's exception.
    try
    {
        JobScope scope;
        request.job();
    }
    catch (...)
    {
        request.error = std::current_exception();
    }
    request.done.set();
}

void SynchronousEditQueue::callAndWait(const Job& job)
{
    if (jobDepth > 0)
    {
        job();
        return;
    }
    if (tryRunDirect(job))
        return;

    Request request(job);
    {
        std::unique_lock<std::mutex> caller(callerMutex);
        // close() or runExclusive() may have switched the queue while this
        // caller waited for the mutex; nothing would ever take a request then.
        if (closed.load())
        {
            job();
            return;
        }
        if (direct.load() || !blocksRunning.load())
        {
            std::lock_guard<std::mutex> drain(drainMutex);
            JobScope scope;
            job();
            return;
        }
        pushRaw(&request);
    }
    request.done.wait();
    if (request.error)
        std::rethrow_exception(request.error);
}

void SynchronousEditQueue::runPending()
{
    std::unique_lock<std::mutex> drain(drainMutex, std::try_to_lock);
    if (drain.owns_lock())
        runPendingLocked();
}

void SynchronousEditQueue::runPendingLocked()
{
    void* pointer = nullptr;
    while (popRaw(pointer))
    {
        if (pointer != nullptr)
            runRequest(*static_cast<Request*>(pointer));
    }
}

void SynchronousEditQueue::runExclusive(const Job& job)
{
    std::lock_guard<std::mutex> caller(callerMutex);
    if (hasWaitingRequests() && !direct.load() && !closed.load() && waitTimeMs == 0)
        Thread::sleep(1);
    if (hasWaitingRequests())
    {
        std::lock_guard<std::mutex> drain(drainMutex);
        if (hasWaitingRequests())
        {
            direct.store(true);
            runPendingLocked();
        }
    }
    job();
}

void SynchronousEditQueue::close()
{
    closed.store(true);
    std::lock_guard<std::mutex> caller(callerMutex);
    std::lock_guard<std::mutex> drain(drainMutex);
    runPendingLocked();
}

bool SynchronousEditQueue::tryRunDirect(const Job& job)
{
    if (!closed.load() && !direct.load() && blocksRunning.load())
        return false;
    std::lock_guard<std::mutex> caller(callerMutex);
    // A driver may have started while this caller waited for the mutex: the
    // job must not run beside the blocks then.
    JobScope scope;
    if (closed.load())
    {
        job();
        return true;
    }
    if (direct.load() || !blocksRunning.load())
    {
        std::lock_guard<std::mutex> drain(drainMutex);
        job();
        return true;
    }
    return false;
}

void SynchronousEditQueue::setBlocksRunning(bool running)
{
    std::lock_guard<std::mutex> caller(callerMutex);
    if (running)
    {
        direct.store(false);
        blocksRunning.store(true);
        return;
    }
    blocksRunning.store(false);
    std::lock_guard<std::mutex> drain(drainMutex);
    runPendingLocked();
}

} // namespace Calypter
