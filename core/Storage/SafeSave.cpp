#include "Storage/SafeSave.h"

#include "FileSystem/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/Path.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace Calypter
{
namespace
{

std::string errorText(int error)
{
    return std::strerror(error);
}

// Opens, fsyncs and closes; false with errno set on failure.
bool syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return synced;
}

void syncParentFolder(const std::string& path)
{
    std::string folder = Poco::Path(path).parent().toString();
    if (folder.empty())
        folder = ".";
    syncPath(folder, O_RDONLY | O_DIRECTORY);
}

// Copies source to target through target + ".tmp", so an older target stays
// whole until the copy is complete. Returns 0 or the errno of the failure.
int copyFileSafely(const std::string& source, const std::string& target)
{
    const std::string temporary = target + ".tmp";
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
    {
        const int error = errno;
        ::close(in);
        return error;
    }

    int error = 0;
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;)
        {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                error = put < 0 ? errno : EIO;
            else
                done += put;
        }
        if (error != 0)
            break;
    }
    if (error == 0 && ::fsync(out) != 0 && errno != EINVAL)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);

    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

} // namespace

bool saveSafely(const StorableObjectBase& object, const std::string& path)
{
    try
    {
        const std::string backupPath = path + ".bak";
        const std::string temporaryPath = path + ".tmp";

        // 1. Keep the current contents in ".bak"; the file itself stays in place.
        if (const int error = copyFileSafely(path, backupPath))
            std::cerr << "Cannot make backup (" << errorText(error) << "): " << path << std::endl;

        // 2. Write the new contents beside the file and force them to disk.
        bool written = false;
        try
        {
            written = object.writeStoredObjectFile(temporaryPath, nullptr) && syncPath(temporaryPath, O_RDONLY);
        }
        catch (const std::exception& e)
        {
            std::cerr << "Cannot save temporary file (" << e.what() << "):" << path << std::endl;
            ::unlink(temporaryPath.c_str());
            return false;
        }
        if (!written)
        {
            std::cerr << "Cannot save temporary file: " << path << std::endl;
            ::unlink(temporaryPath.c_str());
            return false;
        }

        // 3. Replace the file in one step: readers see the old or the new file, never a part.
        if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        {
            std::cerr << "Cannot write back from temporary file (" << errorText(errno) << "): " << path
                      << std::endl;
            return false;
        }
        syncParentFolder(path);

        // 4.
        FileSystem::getInstance().synchronize();
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Cannot save temporary file (" << e.what() << "):" << path << std::endl;
    }
    catch (...)
    {
        std::cerr << "Cannot save temporary file: " << path << std::endl;
    }
    return false;
}

bool loadWithBackup(StorableObjectBase& object, const std::string& path)
{
    if (object.readStoredObjectFromFile(path, nullptr))
        return true;

    std::cerr << "Restoring from backup file: " << path << std::endl;
    const std::string backupPath = path + ".bak";
    if (::rename(backupPath.c_str(), path.c_str()) != 0)
    {
        std::cerr << "Cannot restore from backup file (" << errorText(errno) << ")" << std::endl;
        return false;
    }
    syncParentFolder(path);
    return object.readStoredObjectFromFile(path, nullptr);
}

} // namespace Calypter
