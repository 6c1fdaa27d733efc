#include "Object/DefaultsManager.h"

#include "Utility/SingletonHolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Calypter
{
namespace
{

SingletonHolder<DefaultsManager> holder;

bool readWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

DefaultsManager* DefaultsManager::instance()
{
    return holder.get([] { return new DefaultsManager; });
}

DefaultsManager* DefaultsManager::getIfExists()
{
    return holder.getIfExists();
}

DefaultsManager::DefaultsManager() = default;

DefaultsManager::~DefaultsManager()
{
    holder.clear(this);
}

void DefaultsManager::setFolders(const std::string& user, const std::string& factory)
{
    std::lock_guard<std::mutex> guard(lock);
    userFolder = user;
    factoryFolder = factory;
}

std::string DefaultsManager::getUserFolder() const
{
    std::lock_guard<std::mutex> guard(lock);
    return userFolder;
}

std::string DefaultsManager::getUserDefaultsFilePath(const std::string& storageTypeName) const
{
    const std::string folder = getUserFolder();
    if (folder.empty() || storageTypeName.empty())
        return {};
    return (std::filesystem::path(folder) / (storageTypeName + "." + fileExtension)).string();
}

bool DefaultsManager::loadAll()
{
    std::string user, factory;
    {
        std::lock_guard<std::mutex> guard(lock);
        user = userFolder;
        factory = factoryFolder;
    }
    if (!user.empty())
        loadFolder(user, false);
    if (!factory.empty())
        loadFolder(factory, true);
    return true;
}

bool DefaultsManager::loadFolder(const std::string& folder, bool keepExisting)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error))
    {
        if (error)
            return false;
        const std::filesystem::path& path = it->path();
        if (path.extension() != std::string(".") + fileExtension || !it->is_regular_file(error))
            continue;
        const std::string typeName = path.stem().string();
        if (keepExisting && hasDefaults(typeName))
            continue;
        loadFile(typeName, path.string());
    }
    return true;
}

bool DefaultsManager::loadFile(const std::string& storageTypeName, const std::string& path)
{
    std::string bytes;
    if (!readWholeFile(path, bytes))
        return false;
    setDefaults(storageTypeName, bytes);
    return true;
}

bool DefaultsManager::hasDefaults(const std::string& storageTypeName) const
{
    std::lock_guard<std::mutex> guard(lock);
    return blobs.count(storageTypeName) != 0;
}

bool DefaultsManager::getDefaults(const std::string& storageTypeName, std::string& blob) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = blobs.find(storageTypeName);
    if (it == blobs.end())
        return false;
    blob = it->second;
    return true;
}

void DefaultsManager::setDefaults(const std::string& storageTypeName, const std::string& blob)
{
    std::lock_guard<std::mutex> guard(lock);
    blobs[storageTypeName] = blob;
}

} // namespace Calypter
