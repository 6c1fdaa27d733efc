/*
 * Keeps idle pool objects in a doubly linked list whose links live in the objects themselves, so
 * adding and removing need neither allocation nor search. Objects join at the tail and purging
 * walks from the head, so the longest idle goes first. Because the list's mutex may only be taken
 * after a pool's lock, purging a pooled object picks it under the mutex, lets go, takes the pool's
 * lock and then confirms the choice. The destructor and the library callback both drain the list
 * by purging repeatedly.
 */
#include "Pool/DynamicObjectPoolManager.h"

#include "Context/Context.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolBase.h"
#include "Pool/PoolObject.h"
#include "Pool/PoolResources.h"

namespace Calypter
{

DynamicObjectPoolManager::DynamicObjectPoolManager(Context& owner, SoundLibraryBase* soundLibrary)
    : context(owner), pools(owner.get<PoolResources>()), library(soundLibrary)
{
    if (library != nullptr)
        library->addListener(this);
}

DynamicObjectPoolManager::~DynamicObjectPoolManager()
{
    if (library != nullptr)
        library->removeListener(this);
    // Each true result has unlinked one entry, so the loop ends when a pass finds nothing to take.
    while (purgeIdleObjects(nullptr))
    {
    }
}

// The caller holds idleLock. A null neighbour means the object is at that end, so the head or tail
// moves instead: with A, B, C listed, unlinking A makes B firstIdle and clears B's idlePrevious.
void DynamicObjectPoolManager::unlink(PoolObject* object)
{
    // The links cannot answer this: a sole entry has two null links, just like an unlisted object.
    if (!object->idleListed)
        return;
    if (object->idlePrevious != nullptr)
        object->idlePrevious->idleNext = object->idleNext;
    else
        firstIdle = object->idleNext;
    if (object->idleNext != nullptr)
        object->idleNext->idlePrevious = object->idlePrevious;
    else
        lastIdle = object->idlePrevious;
    object->idlePrevious = nullptr;
    object->idleNext = nullptr;
    object->idleListed = false;
}

// Compares addresses without dereferencing the object, so it may be asked about a pointer that is
// already dangling. The caller holds idleLock.
bool DynamicObjectPoolManager::isListed(const PoolObject* object) const
{
    for (const PoolObject* entry = firstIdle; entry != nullptr; entry = entry->idleNext)
        if (entry == object)
            return true;
    return false;
}

void DynamicObjectPoolManager::addIdleObject(PoolObject* object)
{
    if (object == nullptr)
        return;
    std::lock_guard<std::mutex> guard(idleLock);
    // Without this, adding a listed object again would overwrite its links and break the chain
    // around it.
    unlink(object);
    object->idlePrevious = lastIdle;
    if (lastIdle != nullptr)
        lastIdle->idleNext = object;
    else
        firstIdle = object;
    lastIdle = object;
    object->idleListed = true;
}

void DynamicObjectPoolManager::removeIdleObject(PoolObject* object)
{
    if (object == nullptr)
        return;
    std::lock_guard<std::mutex> guard(idleLock);
    unlink(object);
}

bool DynamicObjectPoolManager::purgeIdleObjects(DynamicObjectPoolBase* pool)
{
    BackgroundLoader* loader = pools.backgroundLoader;
    PoolObject* const skipped =
        loader != nullptr && loader->isLoaderThread() ? loader->getCurrentObject() : nullptr;
    // A candidate that changed meanwhile is picked again; the bound keeps a
    // list that keeps changing from holding the caller forever.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        PoolObject* candidate = nullptr;
        DynamicObjectPoolBase* candidatePool = nullptr;
        {
            std::lock_guard<std::mutex> guard(idleLock);
            for (PoolObject* entry = firstIdle; entry != nullptr; entry = entry->idleNext)
            {
                // With a pool given, entries without a pool fail this test too, so the branch
                // below runs only for a null pool.
                if (entry == skipped || (pool != nullptr && entry->pool != pool))
                    continue;
                if (entry->pool == nullptr)
                {
                    // An object outside the pools (a sample-start cache) gives
                    // its loaded data back in place, under the list's lock:
                    // its destructor and a new user both pass through it.
                    if (entry->getUseCount() != 0 || entry->getLoadState() != PoolObject::Loaded)
                        continue;
                    unlink(entry);
                    entry->removeFromPool();
                    return true;
                }
                candidate = entry;
                candidatePool = entry->pool;
                break;
            }
        }
        if (candidate == nullptr)
            return false;

        DynamicObjectPoolBase::Guard poolGuard(*candidatePool);
        bool stillIdle = false;
        {
            // The order of the tests matters: && stops after isListed fails, before a deleted
            // candidate would be dereferenced.
            std::lock_guard<std::mutex> guard(idleLock);
            // Only an object still listed is known to be alive.
            stillIdle = isListed(candidate) && candidate->pool == candidatePool && candidate->getUseCount() == 0;
            if (stillIdle)
                unlink(candidate);
        }
        if (!stillIdle)
            continue;
        // The pool's lock is still held but idleLock is free again, as destroying a pooled object
        // locks it in removeIdleObject.
        candidatePool->removeObject(candidate);
        return true;
    }
    // Reached after 64 candidates in a row changed, so false does not prove that the list is
    // empty.
    return false;
}

std::vector<PoolObject*> DynamicObjectPoolManager::getIdleObjects() const
{
    // The lock covers only the copying. The pointers carry no use, so they may go stale once it is
    // released.
    std::lock_guard<std::mutex> guard(idleLock);
    std::vector<PoolObject*> idle;
    for (PoolObject* entry = firstIdle; entry != nullptr; entry = entry->idleNext)
        idle.push_back(entry);
    return idle;
}

// Ignores which collections left and purges idle objects of all pools.
void DynamicObjectPoolManager::sampleCollectionsRemoved(SoundLibraryBase&, const SoundLibraryBase::UuidNameMap&)
{
    while (purgeIdleObjects(nullptr))
    {
    }
}

} // namespace Calypter
