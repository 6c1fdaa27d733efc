#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Calypter
{

class ServerObject;

/** A registry of objects by id under a recursive mutex. */
template <class T>
class ObjectMap
{
public:
    explicit ObjectMap(int64_t firstId = 2) : nextId(firstId) {}

    /** Gives the object the next id and registers it under that id. */
    int64_t add(T* object)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        const int64_t id = nextId++;
        objects[id] = object;
        return id;
    }

    /** Takes the next id without registering anything under it. */
    int64_t reserve()
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        return nextId++;
    }

    void remove(int64_t id)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        objects.erase(id);
    }

    T* find(int64_t id) const
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        auto it = objects.find(id);
        return it != objects.end() ? it->second : nullptr;
    }

    size_t size() const
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        return objects.size();
    }

    int64_t getNextId() const
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        return nextId;
    }

    std::recursive_mutex& getMutex() const { return mutex; }

private:
    mutable std::recursive_mutex mutex;
    std::map<int64_t, T*> objects;
    int64_t nextId;
};

/** The process-wide registry that gives server objects their ids (from 2 up,
    never given out twice in a process) and finds a live object by id.

    A shut-down singleton created on first use. When it is deleted at shutdown
    and created again later, the new registry continues the id sequence, so an
    id never names two objects in one process.
*/
class CurrentObjectMap : public DeletedAtShutdown
{
public:
    /** The registry, created on first use; null only for a request made while
        the registry's own constructor runs. Any thread. */
    static CurrentObjectMap* getInstance();
    /** The registry when it exists; never creates it. */
    static CurrentObjectMap* getIfExists();
    /** The id that the next server object of the process will get. */
    static int64_t peekNextId();
    /** Takes an id from the object-id sequence for something that is not a
        server object (an undo manager): it never names an object. Any thread. */
    static int64_t takeId();

    ~CurrentObjectMap() override;

    int64_t registerObject(ServerObject* object) { return objects.add(object); }
    void unregisterObject(int64_t id) { objects.remove(id); }
    /** The live server object with the id, or null. */
    ServerObject* findObjectById(int64_t id) const { return objects.find(id); }

    /** Finds a live object and pins it for the calling thread until
        unpinObject: until then waitUntilUnpinned for its id waits on other
        threads. Null (and nothing pinned) when there is no such object. */
    ServerObject* pinObjectById(int64_t id);
    void unpinObject(int64_t id);
    /** Returns once no thread but the caller has the id pinned. Taking an
        object out of the registry and then waiting here means that nothing
        queued for it runs any more. The caller holds no registry lock (a
        pinning thread may need it). */
    void waitUntilUnpinned(int64_t id);
    /** The number of threads waiting in waitUntilUnpinned. */
    int getNumUnpinWaiters() const;
    size_t getNumObjects() const { return objects.size(); }
    /** The registry mutex; lock order: after the context lock. */
    std::recursive_mutex& getMutex() const { return objects.getMutex(); }

private:
    explicit CurrentObjectMap(int64_t firstId);

    ObjectMap<ServerObject> objects;

    struct Pin
    {
        int64_t id;
        uint32_t thread;
        int count;
    };
    mutable std::mutex pinMutex;
    std::condition_variable unpinned;
    std::vector<Pin> pins;
    int unpinWaiters = 0;
};

/** Locks the registry's mutex (created on first use) for batch look-ups. */
std::unique_lock<std::recursive_mutex> acquireObjectMapLock();

} // namespace Calypter
