// The creation function of the system meters lives apart from the meters, so
// that a context can ask for it without linking the meters (and the named
// descriptor instances they use) into a process that has none.
#include "Engine/SystemMeters.h"

#include <mutex>

namespace Calypter
{

namespace
{
std::mutex& creatorMutex()
{
    static std::mutex mutex;
    return mutex;
}

SystemMeters::Creator& installedCreator()
{
    static SystemMeters::Creator creator;
    return creator;
}
} // namespace

void SystemMeters::installCreator(Creator creator)
{
    std::lock_guard<std::mutex> guard(creatorMutex());
    installedCreator() = std::move(creator);
}

SystemMeters::Creator SystemMeters::getCreator()
{
    std::lock_guard<std::mutex> guard(creatorMutex());
    return installedCreator();
}

} // namespace Calypter
