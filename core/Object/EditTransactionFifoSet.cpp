#include "Object/EditTransactionFifoSet.h"

#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Object/Object.h"
#include "Thread/Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>

namespace Calypter
{
namespace
{

std::atomic<uint64_t> nextSerial{1};

/** The calling thread's own FIFO and the set it belongs to. */
struct ThreadFifo
{
    uint64_t setSerial = 0;
    EditTransactionFifo* fifo = nullptr;
};

thread_local ThreadFifo thisThreadFifo;

} // namespace

EditTransactionFifoSet::EditTransactionFifoSet(Context& owner) : context(owner), serial(nextSerial++)
{
}

EditTransactionFifoSet::~EditTransactionFifoSet() = default;

void EditTransactionFifoSet::registerThreadFifo()
{
    std::lock_guard<std::mutex> guard(setMutex);
    threadFifos.push_back(std::make_unique<EditTransactionFifo>("thread-local EditTransactionFifo"));
    thisThreadFifo.setSerial = serial;
    thisThreadFifo.fifo = threadFifos.back().get();
}

EditTransactionFifo* EditTransactionFifoSet::createThreadFifo()
{
    std::lock_guard<std::mutex> guard(setMutex);
    threadFifos.push_back(std::make_unique<EditTransactionFifo>("thread-local EditTransactionFifo"));
    return threadFifos.back().get();
}

void EditTransactionFifoSet::adoptThreadFifo(EditTransactionFifo* fifo)
{
    thisThreadFifo.setSerial = fifo != nullptr ? serial : 0;
    thisThreadFifo.fifo = fifo;
}

EditTransactionFifo* EditTransactionFifoSet::getThisThreadFifo() const
{
    return thisThreadFifo.setSerial == serial ? thisThreadFifo.fifo : nullptr;
}

size_t EditTransactionFifoSet::getNumThreadFifos() const
{
    std::lock_guard<std::mutex> guard(setMutex);
    return threadFifos.size();
}

bool EditTransactionFifoSet::post(const Object* object, Job job)
{
    EditTransactionFifo::Entry entry;
    entry.context = &context;
    entry.objectId = object != nullptr ? object->getId() : 0;
    entry.job = std::move(job);

    bool queued;
    const uint32_t audioThread = audioThreadId.load();
    if (audioThread != 0 && audioThread == Thread::getCurrentThreadId())
        queued = audioFifo.push(std::move(entry));
    else if (EditTransactionFifo* own = getThisThreadFifo())
        queued = own->push(std::move(entry));
    else
    {
        std::lock_guard<std::mutex> guard(fallbackMutex);
        queued = fallbackFifo.push(std::move(entry));
    }
    // One wake per drain: later posts find the drainer woken.
    if (queued && !posted.exchange(true, std::memory_order_acq_rel))
        wake.post();
    return queued;
}

void EditTransactionFifoSet::callAndWait(const Job& job, int timeoutMs)
{
    if (!context.hasEditTransactionThread() || context.isEditTransactionThread()
        || context.getLock().isLockedByCurrentThread())
    {
        job();
        return;
    }

    // Whichever side claims the job first runs it.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool claimed = false;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    post(nullptr, [shared, job] {
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (shared->claimed)
                return;
            shared->claimed = true;
        }
        struct Done
        {
            Shared& shared;
            ~Done()
            {
                std::lock_guard<std::mutex> guard(shared.mutex);
                shared.done = true;
                shared.ended.notify_all();
            }
        } done{*shared};
        job();
    });

    std::unique_lock<std::mutex> guard(shared->mutex);
    shared->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return shared->done; });
    if (shared->done)
        return;
    if (shared->claimed)
    {
        shared->ended.wait(guard, [&] { return shared->done; });
        return;
    }
    shared->claimed = true;
    guard.unlock();
    job();
}

void EditTransactionFifoSet::postAfterQueued(Job job)
{
    {
        std::lock_guard<std::mutex> guard(deferredMutex);
        deferred.push_back({drainsBegun, std::move(job)});
    }
    posted.store(true, std::memory_order_release);
    wake.post();
}

void EditTransactionFifoSet::runDeferred(uint64_t drain)
{
    std::vector<Deferred> due;
    {
        std::lock_guard<std::mutex> guard(deferredMutex);
        if (deferred.empty())
            return;
        // Those that came while this drain ran wait for the next, which the wake brings.
        const auto later = std::stable_partition(deferred.begin(), deferred.end(),
                                                 [drain](const Deferred& entry) { return entry.drainsBefore < drain; });
        due.assign(std::make_move_iterator(deferred.begin()), std::make_move_iterator(later));
        deferred.erase(deferred.begin(), later);
        if (!deferred.empty())
            wake.post();
    }
    // Without the write lock: a deferred job may wait for a thread that takes it.
    for (Deferred& entry : due)
        entry.job();
}

void EditTransactionFifoSet::runEntry(EditTransactionFifo::Entry& entry)
{
    if (entry.context == nullptr)
        return;
    Context::WriteLock lock(*entry.context);
    if (entry.objectId == 0)
    {
        entry.job();
        return;
    }
    // Pinned while the job runs: a deletion on another thread waits for it.
    CurrentObjectMap* registry = CurrentObjectMap::getIfExists();
    if (registry == nullptr || registry->pinObjectById(entry.objectId) == nullptr)
        return;
    struct Unpin
    {
        CurrentObjectMap& registry;
        int64_t id;
        ~Unpin() { registry.unpinObject(id); }
    } unpin{*registry, entry.objectId};
    entry.job();
}

void EditTransactionFifoSet::drainAll()
{
    // One drainer at a time (each FIFO has one reader). The set's own lock is
    // not held while jobs run: a job waits for the context lock, whose holder
    // may wait for an audio block, whose thread may be adding its FIFO here.
    std::lock_guard<std::mutex> drainGuard(drainMutex);
    drainHeld();
}

bool EditTransactionFifoSet::drainAllUnlessDraining()
{
    std::unique_lock<std::mutex> drainGuard(drainMutex, std::try_to_lock);
    if (!drainGuard.owns_lock())
        return false;
    drainHeld();
    return true;
}

void EditTransactionFifoSet::drainHeld()
{
    // Posts from here on wake the drainer again.
    posted.store(false, std::memory_order_release);
    // A deferred job that comes from here on waits for the next drain: this
    // one may have passed the FIFO of a job queued before it.
    uint64_t drain = 0;
    {
        std::lock_guard<std::mutex> guard(deferredMutex);
        drain = ++drainsBegun;
    }
    {
        std::lock_guard<std::mutex> guard(setMutex);
        drainOrder.assign(threadFifos.size(), nullptr);
        for (size_t i = 0; i < threadFifos.size(); ++i)
            drainOrder[i] = threadFifos[i].get();
    }
    audioFifo.drain(&EditTransactionFifoSet::runEntry);
    for (EditTransactionFifo* fifo : drainOrder)
        fifo->drain(&EditTransactionFifoSet::runEntry);
    fallbackFifo.drain(&EditTransactionFifoSet::runEntry);
    runDeferred(drain);
}

} // namespace Calypter
