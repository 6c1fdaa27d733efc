#include "Context/CurrentObjectMap.h"

#include "Utility/SingletonHolder.h"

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
    holder.clear(this);
}

std::unique_lock<std::recursive_mutex> acquireObjectMapLock()
{
    CurrentObjectMap* registry = CurrentObjectMap::getInstance();
    if (registry == nullptr)
        return {};
    return std::unique_lock<std::recursive_mutex>(registry->getMutex());
}

} // namespace Calypter
