#include "FileSystem/FileSystem.h"

#include <mutex>

namespace Calypter
{
namespace
{

std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

FileSystem* instance = nullptr;

} // namespace

FileSystem& FileSystem::getInstance()
{
    std::lock_guard<std::mutex> guard(instanceLock());
    if (instance == nullptr)
        instance = new FileSystem();
    return *instance;
}

FileSystem::FileSystem() = default;

FileSystem::~FileSystem()
{
    std::lock_guard<std::mutex> guard(instanceLock());
    if (instance == this)
        instance = nullptr;
}

bool FileSystem::synchronize()
{
    return true;
}

} // namespace Calypter
