#include "Utility/ReplacementFile.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calypter
{

ReplacementFile::ReplacementFile(std::string destinationPath) : destination(std::move(destinationPath))
{
}

ReplacementFile::~ReplacementFile()
{
    abandon();
}

bool ReplacementFile::open()
{
    abandon();
    try
    {
        Poco::Path path(destination);
        Poco::Path temporary(path);
        temporary.setFileName("." + path.getFileName() + ".XXXXXX");
        const std::string pattern = temporary.toString();
        // The folders are made only when missing, and then the file once more.
        std::vector<char> name;
        const auto create = [&]
        {
            name.assign(pattern.begin(), pattern.end());
            name.push_back('\0');
            return ::mkostemp(name.data(), O_CLOEXEC);
        };
        int fd = create();
        if (fd < 0 && errno == ENOENT)
        {
            Poco::File(path.parent()).createDirectories();
            fd = create();
        }
        if (fd < 0)
            return false;
        descriptor = fd;
        temporaryPath.assign(name.data());
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool ReplacementFile::write(const void* data, std::size_t size)
{
    if (descriptor < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacementFile::commit(unsigned permissions)
{
    if (descriptor < 0)
        return false;
    bool ok = ::fchmod(descriptor, static_cast<mode_t>(permissions & 07777)) == 0;
    ok = (::close(descriptor) == 0) && ok;
    descriptor = -1;
    if (ok && ::rename(temporaryPath.c_str(), destination.c_str()) == 0)
    {
        temporaryPath.clear();
        return true;
    }
    abandon();
    return false;
}

void ReplacementFile::abandon()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

bool ReplacementFile::replaceWithBytes(const std::string& destination, const std::string& bytes)
{
    struct stat status {};
    const unsigned permissions = ::stat(destination.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0644;
    ReplacementFile file(destination);
    return file.open() && file.write(bytes.data(), bytes.size()) && file.commit(permissions);
}

} // namespace Calypter
