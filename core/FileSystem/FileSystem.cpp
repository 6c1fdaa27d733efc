/*
 * Holds one root folder, derives the program's folders from it and offers file operations that
 * report their outcome as a bool. initialise stores the given folder, or the home folder when that
 * one cannot be written; the path getters then work on copies taken under rootLock. Folder walks
 * run in recursive helpers that let exceptions through, and getFileList and getFolderSize turn
 * those into false. getFileList, readFile and the size queries change the caller's output only on
 * success.
 */
#include "FileSystem/FileSystem.h"

#include "Utility/BinaryFileRead.h"
#include "Utility/BinaryFileWrite.h"
#include "Utility/FileHelpers.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/statvfs.h>
#include <unistd.h>

namespace Calypter
{
namespace
{

// A function-local static exists from its first use, so getInstance also works during the static
// initialisation of other files.
std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

// Read and written only under instanceLock(); the destructor clears it, so a later getInstance
// builds a new object.
FileSystem* instance = nullptr;

/** The canonical form of an existing path, or "" when it cannot be resolved. */
std::string realPathOf(const std::string& path)
{
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isWithin(const std::string& realPath, const std::string& realRoot)
{
    if (realRoot.empty() || realPath.empty())
        return false;
    if (realPath == realRoot)
        return true;
    // The trailing slash keeps siblings out: with root "/data/app", "/data/app/x" matches but
    // "/data/apple" does not. "/" already ends in one.
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

// A path that cannot be examined, such as a missing one, counts as no link.
bool isLink(const Poco::File& file)
{
    try
    {
        return file.isLink();
    }
    catch (...)
    {
        return false;
    }
}

bool folderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes)
{
    Poco::File dir(folder);
    if (!dir.exists() || !dir.isDirectory())
        return false;
    std::uint64_t total = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        // Skipping links keeps a link to a parent folder from recursing endlessly and leaves its
        // target's size out of the total.
        if (isLink(*it))
            continue;
        if (it->isFile())
            total += it->getSize();
        else if (recurse && it->isDirectory())
        {
            std::uint64_t sub = 0;
            // One unreadable subfolder fails the whole measurement, so a partial total is not
            // reported.
            if (!folderSize(it.path(), true, sub))
                return false;
            total += sub;
        }
    }
    bytes = total;
    return true;
}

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

void FileSystem::initialise(const std::string& rootText, bool createExternal)
{
    Poco::Path newRoot(rootText);
    Poco::File rootFolder(newRoot);
    bool usable;
    if (!rootFolder.exists())
    {
        rootFolder.createDirectories();
        usable = rootFolder.exists();
    }
    else
        usable = rootFolder.isDirectory();

    if (usable)
    {
        // Being a directory does not prove it can be written to, so a temporary file is created
        // and removed as a test.
        try
        {
            Poco::Path probe(Poco::TemporaryFile::tempName(newRoot.toString()));
            Poco::File probeFile(probe);
            usable = probeFile.createFile();
            if (usable)
                probeFile.remove();
        }
        catch (const Poco::Exception&)
        {
            usable = false;
        }
    }
    if (!usable)
        newRoot = Poco::Path::home();
    newRoot.makeAbsolute();
    newRoot.makeDirectory();
    {
        // The lock must end with this scope: getExternalPath and getDefaultsPath below take
        // rootLock again through rootCopy, and a std::mutex locked twice by one thread would
        // deadlock.
        std::lock_guard<std::mutex> guard(rootLock);
        root = newRoot;
    }

    if (createExternal)
    {
        try
        {
            Poco::File external(getExternalPath());
            // An existing link stays as it is, even a dangling one, for which exists() is false.
            // Failure to create this folder is ignored, unlike that of the Defaults folders below.
            if (!isLink(external) && !external.exists())
                external.createDirectories();
        }
        catch (const Poco::Exception&)
        {
        }
    }
    Poco::File(getDefaultsPath("Factory")).createDirectories();
    Poco::File(getDefaultsPath("User")).createDirectories();
}

// Returns a copy so that callers can build paths without holding the lock while initialise
// replaces the root.
Poco::Path FileSystem::rootCopy() const
{
    std::lock_guard<std::mutex> guard(rootLock);
    return root;
}

Poco::Path FileSystem::getRootPath()
{
    return rootCopy();
}

Poco::Path FileSystem::getExternalPath()
{
    const Poco::Path base = rootCopy();
    // An empty root gives an empty path; otherwise the result would be a bare "External" relative
    // to the working directory.
    return base.toString().empty() ? Poco::Path() : Poco::Path(base, "External");
}

Poco::Path FileSystem::getInternalPath()
{
    const Poco::Path base = rootCopy();
    return base.toString().empty() ? Poco::Path() : Poco::Path(base, "Internal");
}

Poco::Path FileSystem::getDefaultsPath(const std::string& kind)
{
    Poco::Path internal = getInternalPath();
    if (internal.toString().empty())
        return Poco::Path();
    // getInternalPath leaves "Internal" as the file name part. Unless it becomes a directory
    // first, pushDirectory would put "Defaults" in front of it.
    internal.makeDirectory();
    internal.pushDirectory("Defaults");
    return Poco::Path(internal, kind);
}

Poco::Path FileSystem::getDefaultsFilePath(const std::string& kind, const std::string& relativePath)
{
    Poco::Path folder = getDefaultsPath(kind);
    if (folder.toString().empty())
        return Poco::Path();
    // Resolving a relative path replaces the file name part, so without this step the kind would
    // drop out of the result.
    folder.makeDirectory();
    Poco::Path file(folder, Poco::Path(relativePath, Poco::Path::PATH_UNIX));
    // Replaces an extension already there: kind "User" with "Pads/Warm.x" ends in
    // Internal/Defaults/User/Pads/Warm.defaults.
    file.setExtension("defaults");
    return file;
}

Poco::Path FileSystem::getCollectionsPath()
{
    Poco::Path internal = getInternalPath();
    if (internal.toString().empty())
        return Poco::Path();
    internal.makeDirectory();
    return Poco::Path(internal, "Collections");
}

// Appends entries as it goes, so a false return can leave a partial list; getFileList therefore
// passes a local vector.
bool FileSystem::listFiles(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse,
                           const std::string& realRoot)
{
    Poco::File dir(folder);
    if (!dir.exists() || !dir.isDirectory())
        return false;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        if (!fileExists(*it))
            continue;
        const bool link = isLink(*it);
        // A link is listed only if its target resolves to a place within the root; a dangling one
        // resolves to "" and is left out. An empty realRoot turns the test off.
        if (link && !realRoot.empty() && !isWithin(realPathOf(it->path()), realRoot))
            continue;
        const bool folderEntry = it->isDirectory();
        if (!folderEntry && !it->isFile())
            continue;
        FileNode node;
        node.name = it->path();
        node.isFolder = folderEntry;
        node.sizeBytes = static_cast<std::int64_t>(it->getSize());
        nodes.push_back(std::move(node));
        // Links to folders are listed but not entered, which rules out endless loops.
        if (recurse && folderEntry && !link)
        {
            // The recursion grows only the children vector, so the reference from nodes.back()
            // stays valid.
            if (!listFiles(it.path(), nodes.back().children, true, realRoot))
                return false;
        }
    }
    return true;
}

bool FileSystem::getFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse)
{
    try
    {
        std::vector<FileNode> listed;
        const std::string realRoot = realPathOf(rootCopy().toString());
        if (!listFiles(folder, listed, recurse, realRoot))
            return false;
        // Appends to what the caller's vector already holds.
        for (auto& node : listed)
            nodes.push_back(std::move(node));
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileSystem::synchronize()
{
    return true;
}

// Creates missing parent folders, then writes at the offset. The range test checks offset first,
// so its unsigned subtraction cannot wrap: offset 2147483647 leaves room for 0 bytes.
bool FileSystem::writeFile(const Poco::Path& path, std::uint64_t offset, const std::string& bytes)
{
    // Files stay below 2 GiB: neither the offset nor the end of the write
    // may pass the signed 32-bit range.
    if (offset > static_cast<std::uint64_t>(INT32_MAX) || bytes.size() > static_cast<std::uint64_t>(INT32_MAX) - offset)
        return false;
    try
    {
        // makeFile turns a trailing directory into a file name, and clearing that name leaves the
        // parent. A bare file name has an empty parent, so nothing is created.
        Poco::Path parent(path);
        parent.makeFile();
        parent.setFileName("");
        if (!parent.toString().empty())
            Poco::File(parent).createDirectories();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }

    BinaryFileWrite writer;
    if (!writer.open(path.toString(), offset == 0))
        return false;
    bool ok = writer.seek(static_cast<std::int64_t>(offset), 0) && writer.write(bytes.data(), bytes.size());
    // Closes even after a failed seek or write, and a failed close makes the whole write fail.
    if (!writer.close())
        ok = false;
    return ok;
}

bool FileSystem::readFile(const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& bytes)
{
    BinaryFileRead reader;
    if (!reader.open(path.toString()))
        return false;
    // Bounding offset and length first keeps their sum from wrapping. For a 100-byte file, offset
    // 90 with length 10 passes and length 11 fails.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(reader.getSize())
        || offset + length > static_cast<std::uint64_t>(reader.getSize()))
        return false;
    if (!reader.seek(static_cast<std::int64_t>(offset), 0))
        return false;
    std::string data(static_cast<std::size_t>(length), '\0');
    // A length of 0 skips the read and yields an empty string.
    if (length > 0 && !reader.read(&data[0], data.size()))
        return false;
    bytes.swap(data);
    return true;
}

bool FileSystem::deleteFile(const Poco::Path& path, bool recursive)
{
    try
    {
        Poco::File file(path);
        // exists and canWrite look at a link's target, so links bypass them and a dangling one can
        // still be removed.
        if (!isLink(file) && (!file.exists() || !file.canWrite()))
            return false;
        file.remove(recursive);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool FileSystem::measureFreeSpace(const Poco::Path& path, std::uint64_t& bytes)
{
    struct statvfs info {};
    if (::statvfs(path.toString().c_str(), &info) != 0)
        return false;
    // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool FileSystem::getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t)
{
    try
    {
        const Poco::Path internal = getInternalPath();
        if (internal.toString().empty())
            return false;
        Poco::File folder(internal);
        if (!folder.exists() || !folder.isDirectory())
            return false;
        std::uint64_t free = 0;
        if (!measureFreeSpace(internal, free))
            return false;
        // Clamped at 0, since the unsigned difference would wrap to a huge value. True with 0
        // bytes means the reserve is reached; false means the space is unknown.
        bytes = free > reservedUserStorageBytes ? free - reservedUserStorageBytes : 0;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileSystem::getFolderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes)
{
    try
    {
        return folderSize(folder, recurse, bytes);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileSystem::getFileSize(const Poco::Path& path, std::uint64_t& bytes)
{
    try
    {
        Poco::File file(path);
        // Folders are refused here; getFolderSize measures those.
        if (!file.exists() || !file.isFile())
            return false;
        bytes = file.getSize();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Calypter
