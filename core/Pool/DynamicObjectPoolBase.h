#pragma once

#include "Pool/PoolObject.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class BackgroundLoader;
class Context;
class DynamicObjectPoolManager;

/** A pool of PoolObjects keyed by their sound-database row id: every user of
    an id shares one object, which loads once on the context's background
    loader and stays loaded while idle (in the context's pool manager's idle
    list) until a full pool, memory pressure or a removed sample collection
    frees it.

    Any thread. Lock order: the context's write lock, a pool's lock, the
    loader's lock, the pool manager's idle-list mutex. Nothing is loaded and
    no object disposed of while a pool's lock is held: loads start after the
    lock is released, and an object that leaves the pool under the lock is
    handed to the loader (cancel, which disposes of it under the context's
    write lock) or deleted once the thread's outermost pool lock is released.

    The pool must be destroyed before its context's loader and pool manager. */
class DynamicObjectPoolBase
{
public:
    /** @param maxObjects objects kept before an idle one is freed for a new
                          id; 0 for no bound. */
    DynamicObjectPoolBase(const std::string& name, Context& context, int maxObjects = 0);
    /** Releases the kept objects, then removes every object (waiting for a
        load in progress to end) so that none outlives the pool. Takes no
        write lock around that wait: the ending load disposes of its object
        under it. */
    virtual ~DynamicObjectPoolBase();
    DynamicObjectPoolBase(const DynamicObjectPoolBase&) = delete;
    DynamicObjectPoolBase& operator=(const DynamicObjectPoolBase&) = delete;

    /** Called with the pool's lock held when the last use of the object was
        given back: an object no longer filed under its key is deleted, with
        remove it leaves the pool (removeObject), otherwise it is parked as
        the newest idle object. True when the object left the pool. */
    virtual bool objectReleased(PoolObject* object, bool remove);
    /** A new object for the pool, or null. */
    virtual PoolObject* newObject() = 0;

    /** The object of the id, created when missing, with one more use; its
        load is asked for (unless mode is NoLoad or it is loaded) after the
        pool's lock was released, and a listener given is told (onLoadStatus)
        when it is not loaded. Null when no object could be made. The caller
        gives the use back with PoolObject::release. */
    PoolObject* acquire(int64_t id, int32_t mode, PoolObject::LoadStatusListener* listener);
    /** Makes sure the object of the id exists and its load is queued; parks
        it as the newest idle object when nobody uses it. */
    void preload(int64_t id);
    /** Takes the object out of the pool (marked removed) and has the loader
        dispose of it. */
    void removeObject(PoolObject* object);
    /** Takes the object out of the pool without disposing of it: it is
        deleted on its last release. */
    void detachObject(PoolObject* object);
    bool contains(int64_t id) const;
    /** Whether the pool files this very object under its key. */
    bool isPooled(const PoolObject* object) const;
    /** Files the object under newId instead of oldId (an object filed under
        newId before is replaced in the map). */
    void refileObject(PoolObject* object, int64_t oldId, int64_t newId);
    /** Holds one use of the object for the pool's lifetime. */
    void keepObject(PoolObject* object);
    /** Puts newObject in oldObject's place among the kept objects (releasing
        the old use, taking a new one); nothing when oldObject is not kept. */
    void replaceObject(PoolObject* oldObject, PoolObject* newObject);
    /** Makes and files a new object of the id (no use, not loaded), first
        freeing the oldest idle object of this pool when the pool is full.
        Null when newObject gave none. */
    PoolObject* createObject(int64_t id);

    /** Called by PoolObject::release after it took the last use. */
    void lastUseReleased(PoolObject* object, bool remove);

    const std::string& getName() const { return name; }
    Context* getContext() const { return &context; }
    DynamicObjectPoolManager& getManager() const { return manager; }
    BackgroundLoader& getLoader() const { return loader; }
    int getMaxObjects() const { return maxObjects; }
    void setMaxObjects(int count) { maxObjects = count; }
    std::size_t getNumObjects() const;
    /** The object filed under the id, or null (no use is taken). */
    PoolObject* findObject(int64_t id) const;
    /** The ids of the pooled objects, ascending. */
    std::vector<int64_t> getIds() const;

protected:
    /** The pool's lock, counted per thread; when a thread's outermost pool
        lock is released, the disposals that were decided under it run. */
    class Guard
    {
    public:
        explicit Guard(const DynamicObjectPoolBase& pool);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::recursive_mutex& lock;
    };

    /** Deletes the object once the thread holds no pool lock (after the
        loader gave it up). */
    void deleteLater(PoolObject* object);
    /** Hands the object to the loader's cancel once no pool lock is held. */
    void cancelLater(PoolObject* object);

    /** The objects; guarded by the lock. */
    std::map<int64_t, PoolObject*> objects;

private:
    friend class DynamicObjectPoolManager;

    const std::string name;
    Context& context;
    DynamicObjectPoolManager& manager;
    BackgroundLoader& loader;
    mutable std::recursive_mutex lock;
    int maxObjects;
    std::vector<PoolObject*> keptObjects;
};

} // namespace Calypter
