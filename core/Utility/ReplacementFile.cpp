/*
 * Replaces a file by writing a temporary one and renaming it over the destination. The calls go
 * open, write as often as needed, then commit; descriptor and temporaryPath record what exists on
 * disk at each moment, and abandon clears both. A failed commit, a second open and the destructor
 * all clean up through abandon, so it must stay harmless when nothing is open. replaceWithBytes
 * runs the whole sequence for contents already in memory.
 */
#include "Utility/ReplacementFile.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calypter
{
namespace
{

constexpr std::size_t uniqueSuffixLength = 6; // the XXXXXX that mkostemp replaces

// One hook for the whole process: it acts on the writes of every object. Atomic, as it may be set
// while another thread writes.
std::atomic<ReplacementFile::WriteHook> writeHook{nullptr};

bool writeAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // write may take fewer bytes than asked, hence the loop; a result of 0 counts as failure,
        // or the loop might never end.
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncDescriptor(int descriptor)
{
    int result;
    do
        result = ::fsync(descriptor);
    while (result != 0 && errno == EINTR);
    // A file system without fsync (EINVAL) has nothing more to force.
    return result == 0 || errno == EINVAL;
}

} // namespace

void ReplacementFile::syncFolderOf(const std::string& path)
{
    // A bare name such as "kit.dat" has an empty parent, which stands for the current folder.
    // Failures here are not reported, since the rename has already happened.
    std::string folder = Poco::Path(path).parent().toString();
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncDescriptor(fd);
    ::close(fd);
}

ReplacementFile::ReplacementFile(std::string destinationPath) : destination(std::move(destinationPath))
{
}

// The temporary name must lie on the destination's file system, because rename cannot cross to
// another.
ReplacementFile::ReplacementFile(std::string destinationPath, std::string temporaryName)
    : destination(std::move(destinationPath)), fixedTemporaryPath(std::move(temporaryName))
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
        temporary.setFileName("." + path.getFileName() + "." + std::string(uniqueSuffixLength, 'X'));
        const std::string pattern = fixedTemporaryPath.empty() ? temporary.toString() : fixedTemporaryPath;
        // The folders are made only when missing, and then the file once more.
        std::vector<char> name;
        const auto create = [&]
        {
            // The name is built anew for each attempt because mkostemp writes its choice over the
            // X's and needs them in place.
            name.assign(pattern.begin(), pattern.end());
            name.push_back('\0');
            if (!fixedTemporaryPath.empty())
                return ::open(name.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
        // Takes the name from the buffer, not from pattern: the buffer holds the letters that
        // mkostemp chose.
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
    const WriteHook hook = writeHook.load();
    if (hook == nullptr)
        return writeAll(descriptor, bytes, size);
    // With 5 bytes, 2 are written before the hook and 3 after it.
    const std::size_t half = size / 2;
    if (!writeAll(descriptor, bytes, half))
        return false;
    hook(destination);
    return writeAll(descriptor, bytes + half, size - half);
}

bool ReplacementFile::commit(unsigned permissions)
{
    if (descriptor < 0)
        return false;
    // open created the file for its owner alone; the final bits are set before the rename, so the
    // destination never appears with the narrower ones.
    bool ok = ::fchmod(descriptor, static_cast<mode_t>(permissions & 07777)) == 0;
    // The data first: a rename that reaches storage before it would leave
    // an empty destination after a power cut.
    ok = ok && syncDescriptor(descriptor);
    // close stands first in the expression so that it runs even after an earlier step failed. The
    // descriptor is then forgotten, or abandon would close a number that may already belong to
    // another file.
    ok = (::close(descriptor) == 0) && ok;
    descriptor = -1;
    if (ok && ::rename(temporaryPath.c_str(), destination.c_str()) == 0)
    {
        // The temporary name no longer belongs to this object, so abandon must not unlink it.
        temporaryPath.clear();
        syncFolderOf(destination);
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
    // The chain must stop at the first failure: commit does not know that a write failed and would
    // rename a short file.
    return file.open() && file.write(bytes.data(), bytes.size()) && file.commit(permissions);
}

bool ReplacementFile::isTemporaryFileName(const std::string& fileName)
{
    // "." + name + "." + six letters or digits
    if (fileName.size() < uniqueSuffixLength + 3 || fileName[0] != '.')
        return false;
    const std::size_t dot = fileName.size() - uniqueSuffixLength - 1;
    if (fileName[dot] != '.')
        return false;
    return std::all_of(fileName.begin() + static_cast<std::ptrdiff_t>(dot) + 1, fileName.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void ReplacementFile::setWriteHook(WriteHook hook)
{
    writeHook.store(hook);
}

} // namespace Calypter
