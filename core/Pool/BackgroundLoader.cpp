/*
 * Loads pool objects one after another on a thread of its own, from a queue that holds at most one
 * job per object with a count of its requests. enqueue adds or merges a job, run takes jobs
 * through runNextJob, and runJob performs the load, sets the final state and decides whether the
 * object is queued again or disposed of. The recursive lock guards the queue, the current object
 * and the notes kept about it; jobEnded wakes those who wait for the current object to change.
 * Disposal and final load states are handled outside the lock.
 */
#include "Pool/BackgroundLoader.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"

#include <algorithm>
#include <exception>

namespace Calypter
{

BackgroundLoader::BackgroundLoader(Context& owner, bool startThread) : Thread(threadName), context(owner), edits(owner.get<EditResources>())
{
    if (startThread)
        start(5);
}

BackgroundLoader::~BackgroundLoader()
{
    stop();
}

bool BackgroundLoader::isLoaderThread() const
{
    // An id of 0 means no thread, so it must not match any caller.
    const uint32_t id = getThreadId();
    return id != 0 && id == Thread::getCurrentThreadId();
}

std::deque<BackgroundLoader::LoadJob>::iterator BackgroundLoader::findJob(PoolObject* object)
{
    return std::find_if(jobs.begin(), jobs.end(), [object](const LoadJob& job) { return job.object == object; });
}

void BackgroundLoader::removeJobs(PoolObject* object)
{
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [object](const LoadJob& job) { return job.object == object; }),
               jobs.end());
}

// Counts a request that arrives for the current object after its load was cancelled, so that
// runJob can queue it again. The caller holds the lock. The first request's mode is kept unless a
// later one is Priority: Normal then Priority gives Priority, and a further Normal leaves it so.
void BackgroundLoader::keepRequestForCancelledLoad(PoolObject* object, int32_t mode)
{
    // A load that goes on uncancelled gives the object: nothing more to do.
    if (object != current || !cancelCurrent.load())
        return;
    if (requestsAfterCancel == 0 || mode == Priority)
        modeAfterCancel = mode;
    ++requestsAfterCancel;
}

// Turns the counted requests into one job; the caller holds the lock. Two counted requests and a
// queued job with one request become a single job with a count of 3, so that three single cancels
// are needed to withdraw it. Priority on either side puts the job at the front. No wake-up is
// needed, because run looks at the queue again before it waits.
void BackgroundLoader::queueRequestsAfterCancel(PoolObject* object)
{
    int32_t count = requestsAfterCancel;
    int32_t mode = modeAfterCancel;
    requestsAfterCancel = 0;
    // One job: a request queued since the end of the load joins it.
    const auto found = findJob(object);
    if (found != jobs.end())
    {
        count += found->requestCount;
        if (found->mode == Priority)
            mode = Priority;
        jobs.erase(found);
    }
    if (mode == Priority)
        jobs.push_front(LoadJob{object, mode, count});
    else
        jobs.push_back(LoadJob{object, mode, count});
}

// Takes one of two ways. Immediate requests, and requests made on the loader thread in any mode
// but Queued, are loaded on the calling thread before this returns, so an object that another one
// needs during its load does not wait behind it in the queue. The others become a job, or raise
// the count of the job already there. Nothing happens for null, for a loaded object, for NoLoad,
// or when the loader is not running or is stopping.
void BackgroundLoader::enqueue(PoolObject* object, int32_t mode)
{
    if (object == nullptr || !isThreadRunning() || stopping.load() || shouldStop() || mode == NoLoad
        || object->getLoadState() == PoolObject::Loaded)
        return;

    if (mode == Immediate || (mode != Queued && isLoaderThread()))
    {
        bool loadingElsewhere = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            // A load that ended since the first look must not run again:
            // a new load gives the loaded data back first.
            if (object->getLoadState() == PoolObject::Loaded)
                return;
            loadingElsewhere = object->getLoadState() == PoolObject::Loading;
            if (loadingElsewhere)
                keepRequestForCancelledLoad(object, mode == Immediate ? Priority : mode);
            else
            {
                // Loading notifies nobody, so it may be set under the lock.
                object->setLoadState(PoolObject::Loading);
                // This load serves the queued requests as well.
                removeJobs(object);
            }
        }
        if (!loadingElsewhere)
        {
            if (mode == Immediate)
            {
                // With a flag of its own, an Immediate load is not stopped by a cancel of the
                // current job. The other branch shares cancelCurrent, so cancelling the outer load
                // reaches the nested one too.
                std::atomic<bool> ownCancel{false};
                runJob(object, mode, ownCancel, false);
            }
            else
                runJob(object, mode, cancelCurrent, false);
            return;
        }
        // The wait is bounded by waitSteps, so the object may still be loading when this returns.
        for (int i = 0; i < waitSteps && object->getLoadState() == PoolObject::Loading; ++i)
            Thread::sleep(waitStepMs);
        return;
    }

    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const PoolObject::LoadState state = object->getLoadState();
        if (state == PoolObject::Loading)
            keepRequestForCancelledLoad(object, mode);
        if (state == PoolObject::Loading || state == PoolObject::Loaded)
            return;
        const auto found = findJob(object);
        if (mode == Priority)
        {
            int32_t count = 1;
            if (found != jobs.end())
            {
                // The job moves to the front and keeps its earlier requests: a count of 2 becomes
                // 3. In the other modes a job that exists keeps its place and its mode.
                count = found->requestCount + 1;
                jobs.erase(found);
            }
            jobs.push_front(LoadJob{object, Priority, count});
        }
        else if (found == jobs.end())
            jobs.push_back(LoadJob{object, mode, 1});
        else
            ++found->requestCount;
    }
    // Set after the lock is released, so the woken thread can take it at once.
    wakeUp.set();
}

// Loads an object again even if it is loaded. For the current object only a flag is set, and
// runJob queues one Normal job when the running load has ended. Otherwise the state goes back to
// NotLoaded first, because enqueue ignores a loaded object.
void BackgroundLoader::reload(PoolObject* object)
{
    if (object == nullptr || !isThreadRunning() || stopping.load() || shouldStop())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (object == current)
        {
            reloadCurrent = true;
            return;
        }
    }
    object->setLoadState(PoolObject::NotLoaded);
    enqueue(object, Normal);
}

// Withdraws one request, or all of them with removeAllRequests. A job with 2 requests survives the
// first single cancel and is erased by the second. For the current object this only raises the
// cancel flag and returns; the load ends later in runJob, which also disposes of the object if it
// was removed from its pool. An object that is not current and was removed from its pool is
// disposed of here.
void BackgroundLoader::cancel(PoolObject* object, bool removeAllRequests)
{
    if (object == nullptr)
        return;
    bool disposeNow = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (object == current)
        {
            cancelCurrent.store(true);
            // Requests made since an earlier cancel of this load are withdrawn
            // too, and with removeAllRequests a job queued for after it.
            requestsAfterCancel = removeAllRequests ? 0 : std::max(0, requestsAfterCancel - 1);
            if (removeAllRequests)
                removeJobs(object);
            return;
        }
        const auto found = findJob(object);
        if (found != jobs.end() && (removeAllRequests || --found->requestCount <= 0))
            jobs.erase(found);
        if (object->isRemovedFromPool())
        {
            // No job may outlive its object.
            object->setRemovedFromPool(false);
            removeJobs(object);
            disposeNow = true;
        }
    }
    // Done without the lock held here, since dispose has to wait for the context's write lock.
    if (disposeNow)
        dispose(object);
}

void BackgroundLoader::cancelAndWait(PoolObject* object)
{
    if (object == nullptr)
        return;
    std::unique_lock<std::recursive_mutex> guard(lock);
    // Cleared first, so that neither cancel nor runJob disposes of the object: it stays with the
    // caller. This also keeps cancel from calling dispose while the lock is held here.
    object->setRemovedFromPool(false);
    cancel(object, true);
    // On the loader thread the wait would be for the caller itself and never end.
    if (object != current || isLoaderThread())
        return;
    jobEnded.wait(guard, [this, object] { return current != object; });
    // The job that just ended may have queued the object again for a reload, and others may have
    // asked for it during the wait.
    removeJobs(object);
}

void BackgroundLoader::waitUntilNotCurrent(PoolObject* object)
{
    if (isLoaderThread())
        return;
    std::unique_lock<std::recursive_mutex> guard(lock);
    jobEnded.wait(guard, [this, object] { return current != object; });
}

// True means that the object is no longer loading, not that its load succeeded; null and a loader
// without a running thread also give true. False comes when the object is not the loader's current
// one, as with a load on another thread, or when waitSteps have passed.
bool BackgroundLoader::waitWhileLoading(PoolObject* object)
{
    if (object == nullptr || !isThreadRunning() || object->getLoadState() != PoolObject::Loading)
        return true;
    for (int i = 0; i < waitSteps; ++i)
    {
        if (getCurrentObject() != object)
            return false;
        Thread::sleep(waitStepMs);
        if (object->getLoadState() != PoolObject::Loading)
            return true;
    }
    return false;
}

bool BackgroundLoader::processNextJob()
{
    return runNextJob();
}

void BackgroundLoader::stop()
{
    if (isThreadRunning())
    {
        {
            // stopping is set before the thread is asked to end, so a job that finishes now does
            // not queue its object again. The lock is released before Thread::stop, because the
            // running job needs it to finish.
            std::lock_guard<std::recursive_mutex> guard(lock);
            stopping.store(true);
            cancelCurrent.store(true);
        }
        requestStop();
        wakeUp.set();
        Thread::stop(-1);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    stopping.store(true);
    jobs.clear();
}

std::vector<BackgroundLoader::LoadJob> BackgroundLoader::getJobs() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return std::vector<LoadJob>(jobs.begin(), jobs.end());
}

PoolObject* BackgroundLoader::getCurrentObject() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return current;
}

void BackgroundLoader::run()
{
    if (EditTransactionFifoSet* queues = edits.editTransactionFifoSet)
        queues->registerThreadFifo();
    while (!shouldStop())
    {
        bool empty = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            empty = jobs.empty();
        }
        if (empty)
        {
            wakeUp.wait();
            continue;
        }
        runNextJob();
    }
}

// Takes the front job and runs it on the calling thread. False means only that the queue was
// empty; a job skipped because its object is loading or loaded still gives true.
bool BackgroundLoader::runNextJob()
{
    LoadJob job;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (jobs.empty())
            return false;
        job = jobs.front();
        jobs.pop_front();
        const PoolObject::LoadState state = job.object->getLoadState();
        // Being loaded elsewhere, or loaded: nothing to do. A cancelled object
        // is loaded again like a new or failed one.
        if (state == PoolObject::Loading || state == PoolObject::Loaded)
            return true;
        // Taken from the queue and made current under one lock, so cancel finds the object in one
        // place or the other. The flags are reset here so that nothing left from the previous job
        // applies to this one.
        current = job.object;
        cancelCurrent.store(false);
        reloadCurrent = false;
        requestsAfterCancel = 0;
        job.object->setLoadState(PoolObject::Loading);
    }
    runJob(job.object, job.mode, cancelCurrent, true);
    return true;
}

// Performs one load and settles what follows. isCurrent is true for queue jobs; loads made
// directly in enqueue pass false and leave current and its counters alone, as these may belong to
// another job. The order matters: disposal after a cancel comes first, then queueing for requests
// made after the cancel, then the final state, and last the clearing of current with a second look
// at what changed meanwhile.
void BackgroundLoader::runJob(PoolObject* object, int32_t mode, std::atomic<bool>& cancelFlag, bool isCurrent)
{
    PoolObject::LoadState result = PoolObject::LoadFailed;
    bool cancelled = false;
    try
    {
        result = object->load(&cancelFlag);
        cancelled = cancelFlag.load();
        // Only urgent loads get a second try, once, and only when ending the sound transitions
        // reported success.
        if (result == PoolObject::OutOfMemory && (mode == Priority || mode == Immediate) && !cancelled
            && finishAllTransitionsQuietly())
        {
            Thread::sleep(outOfMemoryRetryMs);
            result = object->load(&cancelFlag);
            cancelled = cancelFlag.load();
        }
    }
    catch (...)
    {
        // An exception counts as a failure even if a cancel was asked for. For a queue job, the
        // later check of cancelCurrent still disposes of an object removed from its pool.
        result = PoolObject::LoadFailed;
        cancelled = false;
    }

    bool disposeNow = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (cancelled && object->isRemovedFromPool())
        {
            object->setRemovedFromPool(false);
            removeJobs(object);
            disposeNow = true;
        }
    }
    if (disposeNow)
    {
        // The object stays current until it is gone: a pool that waits for
        // the end of this job must still exist while the object goes.
        dispose(object);
        if (isCurrent)
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            current = nullptr;
            cancelCurrent.store(false);
            reloadCurrent = false;
            requestsAfterCancel = 0;
        }
        jobEnded.notify_all();
        return;
    }

    // Asked for after its load was cancelled: that load ended without it,
    // so it is queued again as it was asked for, before anyone may dispose
    // of it, and nobody hears of the cancel (NotLoaded notifies nobody).
    bool queuedAgain = false;
    if (isCurrent && cancelled)
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (current == object && requestsAfterCancel > 0 && !stopping.load() && !object->isRemovedFromPool())
        {
            object->setLoadState(PoolObject::NotLoaded);
            queueRequestsAfterCancel(object);
            queuedAgain = true;
        }
    }
    // Set without the lock, as a final state may notify others. Requests and cancels can arrive in
    // this gap, which is why the block below checks again.
    if (!queuedAgain)
        object->setLoadState(cancelled ? PoolObject::LoadCancelled : result);
    if (isCurrent)
    {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            // A pool that dropped the object and cancelled it after its load
            // ended leaves it to this job: still current, it is disposed of
            // here.
            if (current == object && cancelCurrent.load() && object->isRemovedFromPool())
            {
                object->setRemovedFromPool(false);
                removeJobs(object);
                disposeNow = true;
            }
        }
        if (disposeNow)
        {
            dispose(object);
            std::lock_guard<std::recursive_mutex> guard(lock);
            current = nullptr;
            cancelCurrent.store(false);
            reloadCurrent = false;
            requestsAfterCancel = 0;
        }
        else
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (current == object)
            {
                current = nullptr;
                // Asked for again while it loaded: queued before anyone may
                // dispose of it (NotLoaded notifies nobody).
                if (reloadCurrent && !stopping.load() && !object->isRemovedFromPool())
                {
                    object->setLoadState(PoolObject::NotLoaded);
                    jobs.push_back(LoadJob{object, Normal, 1});
                }
                // Asked for after its cancel while the final state was set:
                // queued as well, in the state it ended in.
                else if (requestsAfterCancel > 0 && !stopping.load() && !object->isRemovedFromPool()
                         && object->getLoadState() != PoolObject::Loaded)
                    queueRequestsAfterCancel(object);
            }
            reloadCurrent = false;
            requestsAfterCancel = 0;
            cancelCurrent.store(false);
        }
        // Comes after current is cleared, since the waiting threads test current when they wake.
        jobEnded.notify_all();
    }
}

// Ends the context's sound transitions to make room for another load attempt and returns whether
// the context reported success. The transition lock is taken inside the function passed on, so it
// is held by whichever thread runs it. callAndWait returns after it has run, so ended may be
// captured by reference.
bool BackgroundLoader::finishAllTransitionsQuietly()
{
    EditTransactionFifoSet* queues = edits.editTransactionFifoSet;
    if (!context.hasSoundTransitionManager())
        return false;
    bool ended = false;
    const auto finish = [this, &ended] {
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        ended = context.finishAllSoundTransitionsQuietly();
    };
    if (queues != nullptr)
        queues->callAndWait(finish);
    else
        finish();
    return ended;
}

// Unloads the object while the context's write lock keeps others out. The callers here do not
// touch the object afterwards.
void BackgroundLoader::dispose(PoolObject* object)
{
    Context::WriteLock exclusive(context);
    object->unload();
}

} // namespace Calypter
