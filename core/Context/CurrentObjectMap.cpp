/*
 * Holds the one object registry of the process and the pins by which a thread can wait until
 * others have finished with an object. Ids come from the registry's own counter, which
 * nextIdOfDeletedRegistry carries over from a deleted registry to the next one. Pins have their
 * own mutex; where both are needed, the registry mutex is taken first.
 */
#include "Context/CurrentObjectMap.h"

#include "Thread/Thread.h"
#include "Utility/SingletonHolder.h"

#include <algorithm>

#include <atomic>
#include <stdexcept>

namespace Calypter
{
namespace
{

SingletonHolder<CurrentObjectMap> holder;
/** The next id of a registry created after the previous one was deleted. */
std::atomic<int64_t> nextIdOfDeletedRegistry{2};

} // namespace

CurrentObjectMap* CurrentObjectMap::getInstance()
{
    return holder.get([] { return new CurrentObjectMap(nextIdOfDeletedRegistry.load()); });
}

CurrentObjectMap* CurrentObjectMap::getIfExists()
{
    return holder.getIfExists();
}

int64_t CurrentObjectMap::peekNextId()
{
    if (CurrentObjectMap* existing = holder.getIfExists())
        return existing->objects.getNextId();
    return nextIdOfDeletedRegistry.load();
}

int64_t CurrentObjectMap::takeId()
{
    // The id is used up without a map entry: with 7 next, this returns 7, the following object
    // gets 8, and looking up 7 finds nothing.
    if (CurrentObjectMap* registry = getInstance())
        return registry->objects.reserve();
    throw std::logic_error("CurrentObjectMap::takeId during the registry's construction");
}

CurrentObjectMap::CurrentObjectMap(int64_t firstId) : objects(firstId)
{
}

CurrentObjectMap::~CurrentObjectMap()
{
    // No creation lock here: deleteAll runs this under the shut-down registry's
    // lock, which getInstance takes inside the creation lock.
    nextIdOfDeletedRegistry.store(objects.getNextId());
    // The counter is stored before this, so a registry created once the holder is empty continues
    // from it.
    holder.clear(this);
}

ServerObject* CurrentObjectMap::pinObjectById(int64_t id)
{
    // Held across look-up and pin, so the object cannot be unregistered in between and its pin
    // missed by waitUntilUnpinned.
    std::lock_guard<std::recursive_mutex> registryGuard(objects.getMutex());
    ServerObject* object = objects.find(id);
    if (object == nullptr)
        return nullptr;
    const uint32_t self = Thread::getCurrentThreadId();
    std::lock_guard<std::mutex> guard(pinMutex);
    for (Pin& pin : pins)
        if (pin.id == id && pin.thread == self)
        {
            ++pin.count;
            return object;
        }
    pins.push_back(Pin{id, self, 1});
    return object;
}

void CurrentObjectMap::unpinObject(int64_t id)
{
    const uint32_t self = Thread::getCurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(pinMutex);
        auto it = std::find_if(pins.begin(), pins.end(),
                               [&](const Pin& pin) { return pin.id == id && pin.thread == self; });
        // Nested pins only count down, and a pin this thread does not hold is ignored.
        if (it == pins.end() || --it->count > 0)
            return;
        pins.erase(it);
    }
    unpinned.notify_all();
}

void CurrentObjectMap::waitUntilUnpinned(int64_t id)
{
    const uint32_t self = Thread::getCurrentThreadId();
    std::unique_lock<std::mutex> guard(pinMutex);
    const auto pinnedElsewhere = [&] {
        // The caller's own pins are left out, as it would otherwise wait for itself.
        return std::any_of(pins.begin(), pins.end(),
                           [&](const Pin& pin) { return pin.id == id && pin.thread != self; });
    };
    if (!pinnedElsewhere())
        return;
    ++unpinWaiters;
    unpinned.wait(guard, [&] { return !pinnedElsewhere(); });
    --unpinWaiters;
}

int CurrentObjectMap::getNumUnpinWaiters() const
{
    std::lock_guard<std::mutex> guard(pinMutex);
    return unpinWaiters;
}

std::unique_lock<std::recursive_mutex> acquireObjectMapLock()
{
    CurrentObjectMap* registry = CurrentObjectMap::getInstance();
    // During the registry's construction the returned lock owns no mutex.
    if (registry == nullptr)
        return {};
    return std::unique_lock<std::recursive_mutex>(registry->getMutex());
}

} // namespace Calypter
