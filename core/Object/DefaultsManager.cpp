/*
 * Holds one settings blob per storage type in a mutex-guarded map and fills that map from files on
 * disk. loadAll walks the two defaults folders; for each file typeNameFromFileName yields the key,
 * hasDefaults rejects names already held, and loadFile reads the bytes and passes them to
 * setDefaults. Folder loading keeps the first blob it meets, while loadFile, importFile and
 * setDefaults replace an earlier one. The mutex covers only the map accesses, not the file
 * reading.
 */
#include "Object/DefaultsManager.h"

#include "FileSystem/FileSystem.h"

#include "Utility/SingletonHolder.h"
#include "Utility/StorageTypeName.h"

#include <filesystem>
#include <fstream>

namespace Calypter
{
namespace
{

SingletonHolder<DefaultsManager> holder;

} // namespace

DefaultsManager* DefaultsManager::instance()
{
    // The lambda stands inside a member function, so it can reach the private constructor.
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

std::string DefaultsManager::typeNameFromFileName(const std::string& fileName)
{
    // The search runs from the end because type names may hold dots: "A.B.defaults" gives "A.B".
    // The bare name ".defaults" gives the empty text, which callers treat as no type.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.compare(dot + 1, std::string::npos, fileExtension) != 0)
        return std::string();
    return fileName.substr(0, dot);
}

std::string DefaultsManager::getUserDefaultsFilePath(const std::string& storageTypeName) const
{
    const std::string folder = FileSystem::getInstance().getDefaultsPath("User").toString();
    if (folder.empty() || storageTypeName.empty())
        return {};
    // The whole name: storage type names hold dots themselves.
    return (std::filesystem::path(folder) / (storageTypeName + "." + fileExtension)).string();
}

bool DefaultsManager::loadAll()
{
    FileSystem& files = FileSystem::getInstance();
    // The order decides precedence, since a later file never displaces a held name. The results
    // are ignored, so an unreadable "User" folder does not keep "Factory" from loading.
    loadFolder(files.getDefaultsPath("User").toString());
    loadFolder(files.getDefaultsPath("Factory").toString());
    return true;
}

bool DefaultsManager::loadFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    // An empty path would read the working folder.
    if (folder.empty())
        return false;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error))
    {
        if (error)
            return false;
        const fs::directory_entry& entry = *it;
        // A link is never followed into a folder: a link loop would recurse without end.
        const bool isLink = entry.is_symlink(error);
        // This test follows links, so a link to a folder counts as a folder and is skipped below,
        // while a link to a file is loaded like a file.
        const bool isFolder = entry.is_directory(error);
        if (isFolder)
        {
            if (!isLink)
                loadFolder(entry.path().string());
            continue;
        }
        const std::string typeName = typeNameFromFileName(entry.path().filename().string());
        if (typeName.empty() || hasDefaults(typeName))
            continue;
        loadFile(typeName, entry.path().string());
    }
    // A failed increment turns the iterator into the end iterator, so only the error code tells a
    // broken walk from a finished one.
    return !error;
}

bool DefaultsManager::loadFile(const std::string& storageTypeName, const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    // The file was opened at its end, so this position is its size; a failure gives -1.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) >= maxFileBytes)
        return false;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    // An empty file skips the read and is held as an empty blob.
    if (size > 0 && !in.read(bytes.data(), size))
        return false;
    setDefaults(storageTypeName, bytes);
    return true;
}

bool DefaultsManager::importFile(const std::string& path, bool toUser)
{
    namespace fs = std::filesystem;
    const fs::path source(path);
    const std::string typeName = typeNameFromFileName(source.filename().string());
    if (typeName.empty())
        return false;
    const std::string folder = FileSystem::getInstance().getDefaultsPath(toUser ? "User" : "Factory").toString();
    if (folder.empty())
        return false;
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path target = fs::path(folder) / source.filename();
    // Copying a file onto itself would fail, so a source already in place is only loaded. A
    // missing target also makes equivalent return false, with an error that is cleared before the
    // copy.
    if (!fs::equivalent(source, target, error))
    {
        error.clear();
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    return loadFile(typeName, path);
}

bool DefaultsManager::hasDefaults(const std::string& storageTypeName) const
{
    std::lock_guard<std::mutex> guard(lock);
    return blobs.count(bareStorageTypeName(storageTypeName)) != 0;
}

bool DefaultsManager::getDefaults(const std::string& storageTypeName, std::string& blob) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = blobs.find(bareStorageTypeName(storageTypeName));
    if (it == blobs.end())
        return false;
    blob = it->second;
    return true;
}

void DefaultsManager::setDefaults(const std::string& storageTypeName, const std::string& blob)
{
    std::lock_guard<std::mutex> guard(lock);
    blobs[bareStorageTypeName(storageTypeName)] = blob;
}

} // namespace Calypter
