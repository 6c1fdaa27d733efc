#pragma once

#include "Database/SoundLibraryBase.h"

#include <mutex>
#include <vector>

namespace Calypter
{

class Context;
struct PoolResources;
class DynamicObjectPoolBase;
class PoolObject;

/** The engine context's list of idle pooled objects of all its pools (loaded,
    used by nobody), oldest first. It frees the oldest ones when a pool is
    full, when memory must be reclaimed, and when sample collections leave
    the library (it listens to the sound library for that).

    Any thread. The list has a mutex of its own, taken last (after a pool's
    lock); purging picks a candidate under it and takes the object out of its
    pool only after checking again, under the pool's lock, that it is still
    idle. */
class DynamicObjectPoolManager : public SoundLibraryBase::Listener
{
public:
    /** Registers with the library (not owned; null for none), which must
        outlive the manager. */
    DynamicObjectPoolManager(Context& context, SoundLibraryBase* library);
    /** Unregisters and takes every idle object out of its pool. */
    ~DynamicObjectPoolManager() override;
    DynamicObjectPoolManager(const DynamicObjectPoolManager&) = delete;
    DynamicObjectPoolManager& operator=(const DynamicObjectPoolManager&) = delete;

    /** Appends the object as the newest idle object (moving it there when
        listed). */
    void addIdleObject(PoolObject* object);
    /** Unlinks the object; nothing when it is not listed. */
    void removeIdleObject(PoolObject* object);
    /** Takes the oldest idle object (of that pool, of any for null) out of
        its pool; on the loader's thread the object it loads is skipped. With
        null, an unused loaded object that has no pool counts too: it leaves
        the list and its removeFromPool gives its data back (under the list's
        mutex, so it must not take the list's mutex itself). True when one
        was taken out. */
    bool purgeIdleObjects(DynamicObjectPoolBase* pool);
    /** The idle objects, oldest first (a copy). */
    std::vector<PoolObject*> getIdleObjects() const;

    /** Takes every idle object out of its pool. */
    void sampleCollectionsRemoved(SoundLibraryBase& library, const SoundLibraryBase::UuidNameMap& collections) override;

    Context& getContext() const { return context; }

private:
    void unlink(PoolObject* object);
    bool isListed(const PoolObject* object) const;

    Context& context;
    const PoolResources& pools;
    SoundLibraryBase* library;
    mutable std::mutex idleLock;
    PoolObject* firstIdle = nullptr;
    PoolObject* lastIdle = nullptr;
};

} // namespace Calypter
