#include "Utility/DeletedAtShutdown.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace Calypter
{
namespace
{

struct Registry
{
    std::recursive_mutex lock;
    std::list<DeletedAtShutdown*> objects; // newest first
};

// Guards creation and destruction of the registry itself, so two threads that
// register the first singletons at once share one registry.
std::mutex& registryPointerLock()
{
    static std::mutex lock;
    return lock;
}

Registry* currentRegistry = nullptr;

Registry& getRegistry()
{
    std::lock_guard<std::mutex> guard(registryPointerLock());
    if (currentRegistry == nullptr)
        currentRegistry = new Registry;
    return *currentRegistry;
}

} // namespace

DeletedAtShutdown::DeletedAtShutdown()
{
    Registry& registry = getRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    registry.objects.push_front(this);
}

DeletedAtShutdown::~DeletedAtShutdown()
{
    Registry& registry = getRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    auto it = std::find(registry.objects.begin(), registry.objects.end(), this);
    if (it != registry.objects.end())
        registry.objects.erase(it);
}

void DeletedAtShutdown::deleteAll()
{
    for (;;)
    {
        DeletedAtShutdown* next = nullptr;
        {
            Registry& registry = getRegistry();
            std::lock_guard<std::recursive_mutex> guard(registry.lock);
            if (registry.objects.empty())
                break;
            next = registry.objects.front();
            registry.objects.pop_front();
        }
        // Deleted without the registry lock: singleton destructors take their
        // own creation locks, which their getters hold while registering.
        delete next;
    }

    std::lock_guard<std::mutex> guard(registryPointerLock());
    delete currentRegistry;
    currentRegistry = nullptr;
}

} // namespace Calypter
