#pragma once

#include "Pool/PoolObject.h"
#include "Thread/Thread.h"

#include <Poco/Event.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Calypter
{

class Context;
struct EditResources;

/** The engine context's "Background Loader" thread: loads pooled objects one
    after the other from a queue of jobs, or at once on the caller's thread
    when the caller needs the object now; cancels queued and running loads
    and disposes of objects that their pool dropped while they were loaded.

    The context makes it (thread started at priority 5) and the engine's
    shutdown stops it before the pools go. Every operation may be called
    from any thread. An object is in at most one job; repeated requests raise
    that job's request count.

    Lock order: the context's write lock, the loader's lock, the load-status
    mutex. load() runs without the loader's lock, final states are set
    without it, and objects are disposed of (unload) under the context's
    write lock without it. */
class BackgroundLoader : public Thread
{
public:
    enum LoadMode : int32_t
    {
        /** Queued at the back; at once on the loader's own thread. */
        Normal = 0,
        /** Queued at the back, also from the loader's own thread. */
        Queued = 1,
        /** Queued at the front; at once on the loader's own thread. */
        Priority = 2,
        /** At once on the caller's thread, with a cancel flag of its own. */
        Immediate = 3,
        /** Nothing is loaded or queued. */
        NoLoad = 4
    };

    struct LoadJob
    {
        PoolObject* object = nullptr;
        int32_t mode = Normal;
        int32_t requestCount = 0;
    };

    static constexpr const char* threadName = "Background Loader";
    /** The wait for another thread's load: waitSteps sleeps of waitStepMs. */
    static constexpr int waitStepMs = 20;
    static constexpr int waitSteps = 40;
    /** The pause before an out-of-memory load is tried once more. */
    static constexpr int outOfMemoryRetryMs = 60;

    /** Starts the thread when startThread is set. */
    explicit BackgroundLoader(Context& context, bool startThread = true);
    /** Stops the thread as stop() does. */
    ~BackgroundLoader() override;

    /** Asks for the object to be loaded. Nothing happens while the thread
        does not run or stops, for NoLoad, or for a Loaded object. Immediate
        (and Normal or Priority on the loader's own thread) load at once; a
        load of the same object running elsewhere is waited for (at most
        waitSteps x waitStepMs), never repeated. Otherwise the job is queued
        (Priority at the front) and the thread woken. A request that comes
        while the thread runs a load of the object that was cancelled (which
        ends without the object) is kept and queued again in its mode once
        that load ended (the object NotLoaded instead of LoadCancelled when
        the request came before the final state), unless the object was
        loaded after all, removed from its pool meanwhile or the request
        withdrawn by cancel. */
    void enqueue(PoolObject* object, int32_t mode);
    /** Has the object loaded again in the background (mode Normal): it is
        marked NotLoaded and queued, or, while the thread loads it, queued
        again once that load ended, since what it read may be stale. Nothing
        while the thread does not run or stops. */
    void reload(PoolObject* object);
    /** Withdraws one request for the object (every request with
        removeAllRequests), or sets the cancel flag when the thread loads it
        (and withdraws as many of the requests kept for after that load, and
        with removeAllRequests a job of it queued for after that load).
        An object marked removed from its pool loses all its jobs and is
        disposed of (unload under the context's write lock), unless the
        thread loads it: the running job disposes of it when it ends. */
    void cancel(PoolObject* object, bool removeAllRequests);
    /** Withdraws every request for the object and, when the thread loads it,
        cancels that load and waits until it has ended, however long. Called
        by destructors of pooled objects; a removal mark is cleared first, so
        nothing disposes of the object. */
    void cancelAndWait(PoolObject* object);
    /** True at once when the thread does not run or the object is not
        Loading; otherwise, while the object is the thread's current one,
        waits in waitStepMs steps (waitSteps at most) and gives true once it
        left Loading; false when it is not (or no longer) current or the
        waits ran out. */
    bool waitWhileLoading(PoolObject* object);
    /** Waits, without limit, until the thread no longer runs a job of the
        object (at once when it does not, or when called on the thread). */
    void waitUntilNotCurrent(PoolObject* object);
    /** Runs one queued job on the caller's thread; false when none waited. */
    bool processNextJob();
    /** Ends the thread (waiting without limit for the running job) and drops
        the queued jobs: their objects keep their states and their listeners
        hear nothing. Owner's thread. */
    void stop();

    // --- Inspection -----------------------------------------------------------------
    /** The queued jobs, front first (a copy). */
    std::vector<LoadJob> getJobs() const;
    /** The object whose job the thread runs; null when idle. */
    PoolObject* getCurrentObject() const;
    bool isLoaderThread() const;

protected:
    void run() override;

private:
    /** Runs a job: load, the out-of-memory retry, then the final state or
        the disposal of a removed object. */
    void runJob(PoolObject* object, int32_t mode, std::atomic<bool>& cancelFlag, bool isCurrent);
    /** Pops the front job and runs it; false when the queue was empty. */
    bool runNextJob();
    /** Ends the pending sound transitions on the edit-transaction thread;
        true when at least one ended. */
    bool finishAllTransitionsQuietly();
    /** The object is the current one and its load was cancelled: the
        request in mode is kept for the end of that load. The lock is held. */
    void keepRequestForCancelledLoad(PoolObject* object, int32_t mode);
    /** Queues the kept requests as one job (with one queued meanwhile); the lock is held. */
    void queueRequestsAfterCancel(PoolObject* object);
    /** Removes the object's job; the lock is held. */
    void removeJobs(PoolObject* object);
    std::deque<LoadJob>::iterator findJob(PoolObject* object);
    /** unload under the context's write lock; no loader lock held. */
    void dispose(PoolObject* object);

    Context& context;
    const EditResources& edits;
    Poco::Event wakeUp{Poco::Event::EVENT_AUTORESET};
    mutable std::recursive_mutex lock;
    std::condition_variable_any jobEnded;
    std::deque<LoadJob> jobs;
    PoolObject* current = nullptr;
    std::atomic<bool> cancelCurrent{false};
    /** The current object is to load again once its job ended; under the lock. */
    bool reloadCurrent = false;
    /** Requests for the current object since its load was cancelled, and the
        mode of their job (Priority when one asked for it); under the lock. */
    int32_t requestsAfterCancel = 0;
    int32_t modeAfterCancel = Normal;
    std::atomic<bool> stopping{false};
};

} // namespace Calypter
