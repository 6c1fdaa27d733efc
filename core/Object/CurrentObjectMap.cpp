#include "Object/CurrentObjectMap.h"

#include <atomic>

namespace Calypter
{
namespace
{

std::atomic<CurrentObjectMap*> instance{nullptr};
/** Set on the thread that runs the registry's constructor. */
thread_local bool creatingOnThisThread = false;
std::mutex creationMutex;
/** The next id of a registry created after the previous one was deleted. */
std::atomic<int64_t> nextIdOfDeletedRegistry{2};

} // namespace

CurrentObjectMap* CurrentObjectMap::getInstance()
{
    if (CurrentObjectMap* existing = instance.load())
        return existing;
    if (creatingOnThisThread)
        return nullptr;
    std::lock_guard<std::mutex> guard(creationMutex);
    if (CurrentObjectMap* existing = instance.load())
        return existing;
    creatingOnThisThread = true;
    CurrentObjectMap* created = nullptr;
    try
    {
        created = new CurrentObjectMap(nextIdOfDeletedRegistry.load());
    }
    catch (...)
    {
        creatingOnThisThread = false;
        throw;
    }
    creatingOnThisThread = false;
    instance.store(created);
    return created;
}

CurrentObjectMap* CurrentObjectMap::getIfExists()
{
    return instance.load();
}

int64_t CurrentObjectMap::peekNextId()
{
    if (CurrentObjectMap* existing = instance.load())
        return existing->objects.getNextId();
    return nextIdOfDeletedRegistry.load();
}

CurrentObjectMap::CurrentObjectMap(int64_t firstId) : objects(firstId)
{
}

CurrentObjectMap::~CurrentObjectMap()
{
    // No creation lock here: deleteAll runs this under the shut-down registry's
    // lock, which getInstance takes inside the creation lock.
    nextIdOfDeletedRegistry.store(objects.getNextId());
    CurrentObjectMap* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

std::unique_lock<std::recursive_mutex> acquireObjectMapLock()
{
    CurrentObjectMap* registry = CurrentObjectMap::getInstance();
    if (registry == nullptr)
        return {};
    return std::unique_lock<std::recursive_mutex>(registry->getMutex());
}

} // namespace Calypter
