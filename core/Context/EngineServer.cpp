#include "Context/EngineServer.h"

#include <mutex>

namespace Calypter
{
namespace
{

// Function-local so that an installer running during static initialisation
// finds them constructed.
std::mutex& creatorMutex()
{
    static std::mutex mutex;
    return mutex;
}

EngineServer::Creator& installedCreator()
{
    static EngineServer::Creator creator;
    return creator;
}

} // namespace

void EngineServer::installCreator(Creator creator)
{
    std::lock_guard<std::mutex> guard(creatorMutex());
    installedCreator() = std::move(creator);
}

EngineServer::Creator EngineServer::getCreator()
{
    std::lock_guard<std::mutex> guard(creatorMutex());
    return installedCreator();
}

} // namespace Calypter
