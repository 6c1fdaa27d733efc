/*
 * Tracks how many users an object has and how its load ends, and passes both on: the last release
 * to the pool, a final load state to the waiting listeners. An object and a listener refer to each
 * other, so a wait ends by cutting both directions. Registration and state changes share one
 * process-wide mutex, so a listener either sees the final state when it registers or is told
 * later. Progress items that must show completion are collected under that mutex and updated after
 * its release.
 */
#include "Pool/PoolObject.h"

#include "Context/Context.h"
#include "Parameter/ProgressItem.h"
#include "Pool/DynamicObjectPoolBase.h"
#include "Pool/DynamicObjectPoolManager.h"

#include <algorithm>

namespace Calypter
{

namespace
{

// LoadCancelled is not a failure: listeners stop waiting for a cancelled object without getting
// objectLoadFailed.
bool isFailure(PoolObject::LoadState state)
{
    return state == PoolObject::OutOfMemory || state == PoolObject::LoadFailed;
}

/** Shows 100 % on the item, under its context's write lock. The callers hold
    neither the load-status mutex nor a listener's lock. */
void showComplete(ProgressItem* item)
{
    if (item == nullptr)
        return;
    Context::WriteLock lock(item->getContext());
    item->setValue(ParameterValue(int32_t(100)), Object::ChangedInternallyDirect);
}

void eraseObject(std::vector<PoolObject*>& objects, PoolObject* object)
{
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

} // namespace

// --- LoadStatusListener ---------------------------------------------------------

PoolObject::LoadStatusListener::~LoadStatusListener()
{
    std::lock_guard<std::mutex> guard(lock);
    // Each object must drop this listener from its own list, or its next final state would call
    // into a destroyed listener.
    while (!objects.empty())
    {
        objects.back()->listeners.remove(this);
        objects.pop_back();
    }
}

void PoolObject::LoadStatusListener::onLoadStatus(PoolObject& object)
{
    ProgressItem* item = nullptr;
    int32_t total = 0;
    bool restart = false;
    {
        // Held over both the state check and the registration. A state change on another thread
        // comes either before, and is seen here, or after, and finds the listener registered.
        std::lock_guard<std::mutex> status(getLoadStatusMutex());
        const LoadState state = object.getLoadState();
        if (state == Loaded)
            return;
        if (isFailure(state))
        {
            // Runs before the listener's own lock is taken, so the callback may use the getters
            // that lock it.
            objectLoadFailed(object, state);
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(objects.begin(), objects.end(), &object) != objects.end())
            return;
        objects.push_back(&object);
        object.listeners.add(this);
        // The total keeps the weights of finished objects until the list empties: weights 30 and
        // 20 give 50 until both loads have ended, then 0.
        totalWeight += object.getLoadWeight();
        item = progress;
        total = totalWeight;
        // True only for the first object of a batch: weights 30 and 20 lead to setTotal(30, true)
        // and then setTotal(50, false).
        restart = objects.size() == 1;
    }
    if (item != nullptr)
        item->setTotal(total, restart);
}

void PoolObject::LoadStatusListener::removeAllObjects()
{
    ProgressItem* item = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        while (!objects.empty())
        {
            objects.back()->listeners.remove(this);
            objects.pop_back();
        }
        totalWeight = 0;
        item = progress;
    }
    // Called after the guard is gone, because it takes the context's write lock, which comes
    // before a listener's lock.
    showComplete(item);
}

void PoolObject::LoadStatusListener::removeObject(PoolObject* object)
{
    std::lock_guard<std::mutex> guard(lock);
    eraseObject(objects, object);
}

void PoolObject::LoadStatusListener::reset()
{
    // Locks nothing here, since the caller already holds this non-recursive mutex.
    objects.clear();
    totalWeight = 0;
    if (progress != nullptr)
        progress->setValue(ParameterValue(int32_t(100)), Object::ChangedInternallyDirect);
}

void PoolObject::LoadStatusListener::addProgress(int32_t units)
{
    ProgressItem* item = getProgressItem();
    if (item != nullptr)
        item->addDone(units);
}

void PoolObject::LoadStatusListener::setProgressItem(ProgressItem* item)
{
    std::lock_guard<std::mutex> guard(lock);
    progress = item;
}

ProgressItem* PoolObject::LoadStatusListener::getProgressItem() const
{
    std::lock_guard<std::mutex> guard(lock);
    return progress;
}

std::vector<PoolObject*> PoolObject::LoadStatusListener::getObjects() const
{
    std::lock_guard<std::mutex> guard(lock);
    return objects;
}

int32_t PoolObject::LoadStatusListener::getTotalWeight() const
{
    std::lock_guard<std::mutex> guard(lock);
    return totalWeight;
}

// --- PoolObject ---------------------------------------------------------------------

std::mutex& PoolObject::getLoadStatusMutex()
{
    static std::mutex mutex;
    return mutex;
}

PoolObject::~PoolObject()
{
    // An object without a pool has no manager to reach from here, so a derived class that lists
    // itself must unlink itself before this runs.
    if (pool != nullptr)
        pool->getManager().removeIdleObject(this);
    // Destruction does not count as the end of a load: the listeners forget the object, but no
    // callback runs and their totals stay.
    listeners.call([this](LoadStatusListener* listener) {
        std::lock_guard<std::mutex> guard(listener->lock);
        eraseObject(listener->objects, this);
    });
    listeners.clear();
}

std::string PoolObject::getName() const
{
    return pool != nullptr ? pool->getName() : std::string();
}

Context* PoolObject::getContext() const
{
    return pool != nullptr ? pool->getContext() : nullptr;
}

void PoolObject::removeFromPool()
{
    if (pool != nullptr)
        pool->removeObject(this);
}

void PoolObject::release(bool dropFromPool)
{
    // A failed exchange reloads count, so after the loop it holds the uses before this release: 3
    // when going from 3 to 2, 1 for the last use, 0 when there was none to give up.
    int32_t count = useCount.load();
    while (count > 0 && !useCount.compare_exchange_weak(count, count - 1))
    {
    }
    // Only the release that took the last use hands the object on: two
    // releases that both read 0 afterwards would hand it on twice.
    if (count != 1 || pool == nullptr)
        return;
    // Must stay the last statement, as no member may be touched once the pool has the object.
    pool->lastUseReleased(this, dropFromPool);
}

int32_t PoolObject::dropUse()
{
    int32_t count = useCount.load();
    while (count > 0 && !useCount.compare_exchange_weak(count, count - 1))
    {
    }
    // Gives 0 both after the last use and when no use was held, so the caller cannot tell these
    // apart.
    return count > 0 ? count - 1 : 0;
}

void PoolObject::setLoadState(LoadState state)
{
    std::vector<ProgressItem*> completed;
    {
        std::lock_guard<std::mutex> status(getLoadStatusMutex());
        // Stored under the mutex, so no listener can register between the new state and the
        // telling.
        loadState.store(state);
        tellLoadStatusListeners(state, completed);
    }
    for (ProgressItem* item : completed)
        showComplete(item);
}

void PoolObject::reportLoadState()
{
    std::vector<ProgressItem*> completed;
    {
        std::lock_guard<std::mutex> status(getLoadStatusMutex());
        tellLoadStatusListeners(getLoadState(), completed);
    }
    for (ProgressItem* item : completed)
        showComplete(item);
}

void PoolObject::tellLoadStatusListeners(LoadState state, std::vector<ProgressItem*>& completed)
{
    // Relies on the order of LoadState: NotLoaded (0) and Loading (1) return here, the values 2 to
    // 5 end a load.
    if (state < Loaded)
        return;
    listeners.call([this, state, &completed](LoadStatusListener* listener) {
        bool empty = false;
        {
            std::lock_guard<std::mutex> guard(listener->lock);
            // Both directions are cut before a callback runs, so a listener hears once about the
            // end of a load. This needs a ListenerList that allows removal during call.
            listeners.remove(listener);
            eraseObject(listener->objects, this);
            empty = listener->objects.empty();
            if (empty)
            {
                listener->totalWeight = 0;
                if (listener->progress != nullptr)
                    completed.push_back(listener->progress);
            }
        }
        if (isFailure(state))
            listener->objectLoadFailed(*this, state);
        // Comes after objectLoadFailed and also follows failed or cancelled loads: it means that
        // no wait is left, not that the loads succeeded.
        if (empty)
            listener->allObjectsLoaded();
    });
}

void PoolObject::setPoolId(int64_t id)
{
    // The exchange yields the old key in the same step, so the pool is told which key the object
    // was filed under before.
    const int64_t old = poolId.exchange(id);
    if (pool != nullptr)
        pool->refileObject(this, old, id);
}

bool PoolObject::isPooled() const
{
    return pool != nullptr && pool->isPooled(this);
}

void PoolObject::removeLoadStatusListener(LoadStatusListener* listener)
{
    // Cuts only the object's side of the link; the listener's removeObject drops the other.
    listeners.remove(listener);
}

void PoolObject::reportLoadProgress(int32_t bytes)
{
    // Taken once, ahead of the listener locks in getProgressItem, as the lock order demands.
    Context::WriteLock lock(getContext());
    listeners.call([bytes](LoadStatusListener* listener) {
        if (ProgressItem* item = listener->getProgressItem())
            item->addDone(bytes);
    });
}

} // namespace Calypter
