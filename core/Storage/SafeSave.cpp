#include "Storage/SafeSave.h"

#include "FileSystem/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "Utility/ReplacementFile.h"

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

// Copies source to target through target + ".tmp", so an older target stays
// whole until the copy is complete. Returns 0 or the errno of the failure.
int copyFileSafely(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    ReplacementFile copy(target, target + ".tmp");
    errno = 0;
    int error = copy.open() ? 0 : (errno != 0 ? errno : EIO);
    char buffer[65536];
    while (error == 0)
    {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        errno = 0;
        if (!copy.write(buffer, static_cast<std::size_t>(got)))
            error = errno != 0 ? errno : EIO;
    }
    ::close(in);
    errno = 0;
    if (error == 0 && !copy.commit(0644))
        error = errno != 0 ? errno : EIO;
    return error;
}

} // namespace

bool saveSafely(const StorableObjectBase& object, const std::string& path)
{
    try
    {
        // 1. Keep the current contents in ".bak"; the file itself stays in place.
        if (const int error = copyFileSafely(path, path + ".bak"))
            std::cerr << "Cannot make backup (" << errorText(error) << "): " << path << std::endl;

        // 2. Write the new contents beside the file, under its ".tmp" name.
        ReplacementFile file(path, path + ".tmp");
        bool written = false;
        try
        {
            std::string bytes;
            written = object.writeStoredObjectToString(bytes, nullptr) && file.open()
                      && file.write(bytes.data(), bytes.size());
        }
        catch (const std::exception& e)
        {
            std::cerr << "Cannot save temporary file (" << e.what() << "):" << path << std::endl;
            return false;
        }
        if (!written)
        {
            std::cerr << "Cannot save temporary file: " << path << std::endl;
            return false;
        }

        // 3. Force it to storage and replace the file in one step: readers
        // see the old or the new file, never a part, also after a power cut.
        errno = 0;
        if (!file.commit(0644))
        {
            std::cerr << "Cannot write back from temporary file (" << errorText(errno != 0 ? errno : EIO)
                      << "): " << path << std::endl;
            return false;
        }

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
    ReplacementFile::syncFolderOf(path);
    return object.readStoredObjectFromFile(path, nullptr);
}

} // namespace Calypter
