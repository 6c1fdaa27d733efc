/*
 * Keeps a map from id to object under one recursive lock and counts the uses that decide when an
 * object is parked, removed or deleted. Acquiring finds or makes the object and takes a use under
 * the lock, then asks the loader for the load once the lock is free. The last release comes back
 * through lastUseReleased to objectReleased, which picks the object's fate. Disposals decided
 * under the lock go to a list per thread, which the Guard works off when that thread's outermost
 * pool lock is gone.
 */
#include "Pool/DynamicObjectPoolBase.h"

#include "Context/Context.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Pool/PoolResources.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{

namespace
{

/** A disposal decided under a pool lock: the loader's cancel, or (after the
    loader gave the object up) a deletion. */
struct PendingDisposal
{
    PoolObject* object;
    BackgroundLoader* loader;
    bool deleteObject;
};

// Counted per thread across all pools: a thread inside two pools' locks disposes of nothing until
// both are released.
thread_local int poolLockDepth = 0;
thread_local std::vector<PendingDisposal> pendingDisposals;

void runPending()
{
    while (poolLockDepth == 0 && !pendingDisposals.empty())
    {
        // Copied and erased before it is acted on: a destructor run below may take a pool lock
        // again, which re-enters this function and changes the vector.
        const PendingDisposal next = pendingDisposals.front();
        pendingDisposals.erase(pendingDisposals.begin());
        if (next.deleteObject)
        {
            // The loader must have let go of the object before the delete, or a running load would
            // go on using freed memory.
            next.loader->cancelAndWait(next.object);
            delete next.object;
        }
        else
            next.loader->cancel(next.object, false);
    }
}

BackgroundLoader& loaderOf(Context& context)
{
    BackgroundLoader* loader = context.get<PoolResources>().backgroundLoader;
    if (loader == nullptr)
        throw std::logic_error("An object pool needs its context's background loader");
    return *loader;
}

DynamicObjectPoolManager& managerOf(Context& context)
{
    DynamicObjectPoolManager* manager = context.get<PoolResources>().dynamicObjectPoolManager;
    if (manager == nullptr)
        throw std::logic_error("An object pool needs its context's pool manager");
    return *manager;
}

} // namespace

DynamicObjectPoolBase::Guard::Guard(const DynamicObjectPoolBase& pool) : lock(pool.lock)
{
    lock.lock();
    ++poolLockDepth;
}

DynamicObjectPoolBase::Guard::~Guard()
{
    // Counted down and unlocked before the disposals run, so they run without this lock. With
    // nested guards the depth goes from 2 to 1 and the list waits; from 1 to 0 it is worked off.
    --poolLockDepth;
    lock.unlock();
    runPending();
}

void DynamicObjectPoolBase::deleteLater(PoolObject* object)
{
    // To be called under a Guard: without one, the entry stays until this thread next releases its
    // outermost pool lock.
    pendingDisposals.push_back(PendingDisposal{object, &loader, true});
}

void DynamicObjectPoolBase::cancelLater(PoolObject* object)
{
    pendingDisposals.push_back(PendingDisposal{object, &loader, false});
}

DynamicObjectPoolBase::DynamicObjectPoolBase(const std::string& poolName, Context& owner, int maximum)
    : name(poolName), context(owner), manager(managerOf(owner)), loader(loaderOf(owner)), maxObjects(maximum)
{
}

DynamicObjectPoolBase::~DynamicObjectPoolBase()
{
    // Swapped out under the lock, so the releases below work on a private list while the lock is
    // free.
    std::vector<PoolObject*> kept;
    {
        Guard guard(*this);
        kept.swap(keptObjects);
    }
    for (PoolObject* object : kept)
        object->release(true);

    // One object per pass, with the lock dropped before the wait. The break leaves the loop once
    // the map is empty.
    for (;;)
    {
        PoolObject* object = nullptr;
        {
            Guard guard(*this);
            if (objects.empty())
                break;
            object = objects.begin()->second;
            objects.erase(objects.begin());
            manager.removeIdleObject(object);
            object->setRemovedFromPool(true);
        }
        loader.cancel(object, false);
        // A load in progress disposes of the object when it ends; it must
        // not outlive the pool it points to.
        loader.waitUntilNotCurrent(object);
    }
}

bool DynamicObjectPoolBase::objectReleased(PoolObject* object, bool remove)
{
    Guard guard(*this);
    // No longer filed under its id, after detachObject or because another object took the id, so
    // no later acquire can find it and the last user's release ends its life.
    if (!isPooled(object))
    {
        manager.removeIdleObject(object);
        deleteLater(object);
        return true;
    }
    if (remove)
    {
        removeObject(object);
        return true;
    }
    manager.addIdleObject(object);
    return false;
}

void DynamicObjectPoolBase::lastUseReleased(PoolObject* object, bool remove)
{
    // acquire takes its use under this same lock, so a count of zero read here cannot be raised by
    // an acquire until the object is parked or gone.
    Guard guard(*this);
    // An acquire between the last release and this lock keeps the object.
    if (object->getUseCount() != 0)
        return;
    objectReleased(object, remove);
}

PoolObject* DynamicObjectPoolBase::acquire(int64_t id, int32_t mode, PoolObject::LoadStatusListener* listener)
{
    PoolObject* object = nullptr;
    {
        Guard guard(*this);
        const auto found = objects.find(id);
        if (found == objects.end())
        {
            object = createObject(id);
            if (object == nullptr)
                return nullptr;
        }
        else
        {
            object = found->second;
            manager.removeIdleObject(object);
        }
        object->addUse();
    }
    // The use taken keeps the object in the pool while it loads.
    if (object->getLoadState() != PoolObject::Loaded)
        loader.enqueue(object, mode);
    // The state is read again because enqueue may have loaded at once: after a successful
    // Immediate load the listener hears nothing, after a merely queued one it is told.
    if (listener != nullptr && object->getLoadState() != PoolObject::Loaded)
        listener->onLoadStatus(*object);
    return object;
}

void DynamicObjectPoolBase::preload(int64_t id)
{
    PoolObject* object = acquire(id, BackgroundLoader::Normal, nullptr);
    if (object != nullptr)
        object->release(false);
}

void DynamicObjectPoolBase::removeObject(PoolObject* object)
{
    if (object == nullptr)
        return;
    // The mark is what makes the loader's cancel dispose of the object instead of only withdrawing
    // a request, so it must be set before that cancel runs.
    object->setRemovedFromPool(true);
    Guard guard(*this);
    const auto found = objects.find(object->getPoolId());
    if (found != objects.end() && found->second == object)
        objects.erase(found);
    manager.removeIdleObject(object);
    // Runs when the outermost guard goes. Reached from lastUseReleased through objectReleased, the
    // depth here is 3, and the cancel waits until it has fallen to 0.
    cancelLater(object);
}

void DynamicObjectPoolBase::detachObject(PoolObject* object)
{
    if (object == nullptr)
        return;
    Guard guard(*this);
    const auto found = objects.find(object->getPoolId());
    if (found != objects.end() && found->second == object)
        objects.erase(found);
    manager.removeIdleObject(object);
    // Without the removal mark this only withdraws a load request. The object lives on for its
    // users, and objectReleased deletes it when it finds it unfiled.
    cancelLater(object);
}

bool DynamicObjectPoolBase::contains(int64_t id) const
{
    Guard guard(*this);
    return objects.count(id) != 0;
}

bool DynamicObjectPoolBase::isPooled(const PoolObject* object) const
{
    if (object == nullptr)
        return false;
    Guard guard(*this);
    const auto found = objects.find(object->getPoolId());
    return found != objects.end() && found->second == object;
}

void DynamicObjectPoolBase::refileObject(PoolObject* object, int64_t oldId, int64_t newId)
{
    Guard guard(*this);
    const auto found = objects.find(oldId);
    if (found != objects.end() && found->second == object)
        objects.erase(found);
    // Only the map changes here. isPooled looks an object up by its own pool id, so that id must
    // match newId for a last release to park the object rather than delete it.
    objects[newId] = object;
}

void DynamicObjectPoolBase::keepObject(PoolObject* object)
{
    if (object == nullptr)
        return;
    Guard guard(*this);
    object->addUse();
    manager.removeIdleObject(object);
    // Each call adds an entry with a use of its own, so an object kept twice holds two uses.
    keptObjects.push_back(object);
}

void DynamicObjectPoolBase::replaceObject(PoolObject* oldObject, PoolObject* newObject)
{
    {
        Guard guard(*this);
        const auto found = std::find(keptObjects.begin(), keptObjects.end(), oldObject);
        if (found == keptObjects.end())
            return;
        *found = newObject;
        if (newObject != nullptr)
        {
            // Taken before the old use is given back: if both are the same object with one use,
            // the count goes 1, 2, 1 and never reaches zero.
            newObject->addUse();
            manager.removeIdleObject(newObject);
        }
    }
    if (oldObject != nullptr)
        oldObject->release(false);
}

PoolObject* DynamicObjectPoolBase::createObject(int64_t id)
{
    Guard guard(*this);
    // The bound is soft, since only idle objects are purged: with a maximum of 2 and both objects
    // in use, a third is still made.
    if (maxObjects != 0 && objects.size() >= static_cast<std::size_t>(maxObjects))
        manager.purgeIdleObjects(this);
    PoolObject* object = newObject();
    if (object == nullptr)
        return nullptr;
    object->pool = this;
    object->poolId.store(id);
    // Called with pool and id already set, but before the object is filed, so a lookup of the id
    // from within it does not find the object.
    object->onPooled();
    objects[id] = object;
    return object;
}

std::size_t DynamicObjectPoolBase::getNumObjects() const
{
    Guard guard(*this);
    return objects.size();
}

PoolObject* DynamicObjectPoolBase::findObject(int64_t id) const
{
    Guard guard(*this);
    const auto found = objects.find(id);
    // The pointer stays good only while something else holds the object, as the lock is released
    // on return.
    return found != objects.end() ? found->second : nullptr;
}

std::vector<int64_t> DynamicObjectPoolBase::getIds() const
{
    Guard guard(*this);
    std::vector<int64_t> ids;
    for (const auto& entry : objects)
        ids.push_back(entry.first);
    return ids;
}

} // namespace Calypter
