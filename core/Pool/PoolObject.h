#pragma once

#include "Utility/ListenerList.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class DynamicObjectPoolBase;
class DynamicObjectPoolManager;
class ProgressItem;

/** An object that is expensive to bring into memory and lives in an object
    pool (DynamicObjectPoolBase) under a 64-bit key: a use count, a load
    state, and the listeners that wait for its load to end.

    The background loader calls load() on its own thread, or on the thread
    that needs the object at once; the final state is set with setLoadState,
    which tells the listeners. Failed loads are states (OutOfMemory,
    LoadFailed), never exceptions.

    Lock order: the context's write lock, the loader's lock, the process-wide
    load-status mutex, a listener's lock, an object's listener-list mutex.
    Progress items (which take the write lock) are updated only after the
    load-status mutex was released.

    Destruction: a derived class whose load may run on the loader first
    withdraws it (BackgroundLoader::cancelAndWait); the base then unlinks the
    object from its pool manager's idle list and from every listener. */
class PoolObject
{
public:
    enum LoadState : int32_t
    {
        NotLoaded = 0,
        Loading = 1,
        Loaded = 2,
        OutOfMemory = 3,
        LoadFailed = 4,
        LoadCancelled = 5
    };

    /** Waits for the end of the loads of several objects, adding their load
        weights up in an optional progress item (not owned). The callbacks
        run with the load-status mutex held and with no lock of the listener
        or of the object; they must not register listeners or set states. */
    class LoadStatusListener
    {
    public:
        LoadStatusListener() = default;
        /** Detaches from every object still waited for (nothing is called). */
        virtual ~LoadStatusListener();
        LoadStatusListener(const LoadStatusListener&) = delete;
        LoadStatusListener& operator=(const LoadStatusListener&) = delete;

        /** The last object waited for ended its load. */
        virtual void allObjectsLoaded() {}
        /** An object ended in OutOfMemory or LoadFailed (or was already there
            when registered). */
        virtual void objectLoadFailed(PoolObject& /*object*/, LoadState /*state*/) {}
        /** Registers interest in the object's load: nothing for a loaded
            object, objectLoadFailed at once for a failed one, otherwise the
            object is waited for once (its weight counted once). Any thread. */
        virtual void onLoadStatus(PoolObject& object);

        /** Stops waiting for every object, calling nothing; the progress item
            shows 100. */
        void removeAllObjects();
        /** Forgets the object without touching the object's own list. */
        void removeObject(PoolObject* object);
        /** Empties the list without detaching from the objects; the progress
            item shows 100. The caller holds getLock(). */
        void reset();
        /** Adds units to the progress item, if any. */
        void addProgress(int32_t units);

        /** The item that shows the loading (null for none); not owned. */
        void setProgressItem(ProgressItem* item);
        ProgressItem* getProgressItem() const;
        std::mutex& getLock() { return lock; }
        /** Objects waited for, in registration order (a copy). */
        std::vector<PoolObject*> getObjects() const;
        int32_t getTotalWeight() const;

    private:
        friend class PoolObject;

        mutable std::mutex lock;
        ProgressItem* progress = nullptr;
        std::vector<PoolObject*> objects;
        int32_t totalWeight = 0;
    };

    PoolObject() = default;
    virtual ~PoolObject();
    PoolObject(const PoolObject&) = delete;
    PoolObject& operator=(const PoolObject&) = delete;

    /** Called by the pool right after it set pool and key. */
    virtual void onPooled() {}
    /** The owning pool's name ("" without a pool). */
    virtual std::string getName() const;
    /** The pool's context (null without a pool). */
    virtual Context* getContext() const;
    /** Asks the pool to drop the object (see DynamicObjectPoolBase::removeObject). */
    virtual void removeFromPool();
    /** Loads the object and gives the final state (Loaded, OutOfMemory,
        LoadFailed or LoadCancelled); looks at the cancel flag (never null)
        between steps and answers LoadCancelled once it is set. */
    virtual LoadState load(const std::atomic<bool>* cancel) = 0;
    /** Progress units that loading this object stands for. */
    virtual int32_t getLoadWeight() const { return 0; }
    /** Gives the loaded data back; by default deletes the object. Called
        under the context's write lock once the loader no longer works on it. */
    virtual void unload() { delete this; }

    /** Gives up one use (the count never goes below 0). Only the release that
        takes the count from 1 to 0 hands the object to its pool, which parks
        it as idle, or with dropFromPool removes it. The object may be gone
        when this returns. Any thread. */
    void release(bool dropFromPool);
    /** Adds one use (the pool does this for every user); returns the uses
        before. */
    int32_t addUse() { return useCount.fetch_add(1); }
    int32_t getUseCount() const { return useCount.load(); }

    /** Stores the state and, for Loaded to LoadCancelled, tells the listeners
        (each stops waiting for this object). Any thread. */
    void setLoadState(LoadState state);
    LoadState getLoadState() const { return static_cast<LoadState>(loadState.load()); }
    /** Tells the listeners the present state as setLoadState would (from
        Loaded on), without storing anything. Any thread. */
    void reportLoadState();

    /** Stores the key and has the pool re-file the object under it. */
    void setPoolId(int64_t id);
    int64_t getPoolId() const { return poolId.load(); }
    DynamicObjectPoolBase* getPool() const { return pool; }
    /** Whether the pool still files this object under its key. */
    bool isPooled() const;
    bool isRemovedFromPool() const { return removedFromPool.load(); }
    void setRemovedFromPool(bool removed) { removedFromPool.store(removed); }

    void removeLoadStatusListener(LoadStatusListener* listener);
    bool hasLoadStatusListener(LoadStatusListener* listener) const { return listeners.contains(listener); }
    /** Adds bytes to the progress item of every listener that has one, under
        the context's write lock. Called by loads as they read. */
    void reportLoadProgress(int32_t bytes);

    /** The process-wide mutex that serialises state changes with listener
        registrations. */
    static std::mutex& getLoadStatusMutex();

protected:
    /** Gives up one use without handing the object to a pool; returns the
        uses left (the count never goes below 0). For objects that keep their
        own idle handling. */
    int32_t dropUse();

private:
    /** Tells the listeners state; the load-status mutex is held. */
    void tellLoadStatusListeners(LoadState state, std::vector<ProgressItem*>& completed);

protected:

private:
    friend class DynamicObjectPoolBase;
    friend class DynamicObjectPoolManager;

    DynamicObjectPoolBase* pool = nullptr;
    std::atomic<int64_t> poolId{-1};
    std::atomic<int32_t> useCount{0};
    std::atomic<int32_t> loadState{NotLoaded};
    std::atomic<bool> removedFromPool{false};
    ListenerList<LoadStatusListener> listeners;
    // Links of the pool manager's idle list; guarded by the manager's mutex.
    PoolObject* idlePrevious = nullptr;
    PoolObject* idleNext = nullptr;
    bool idleListed = false;
};

} // namespace Calypter
