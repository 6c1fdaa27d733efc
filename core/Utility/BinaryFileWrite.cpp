/*
 * Owns one POSIX file descriptor, opened through openFileForWriting, and passes seeks and writes
 * straight to the system without buffering. Opening, closing and destruction share one close path,
 * and -1 marks the closed state that seek and write refuse.
 */
#include "Utility/BinaryFileWrite.h"

#include "Utility/FileHelpers.h"

#include <cerrno>
#include <unistd.h>

namespace Calypter
{

BinaryFileWrite::~BinaryFileWrite()
{
    close();
}

bool BinaryFileWrite::open(const std::string& utf8Path, bool truncate)
{
    close();
    fd = openFileForWriting(utf8Path, truncate);
    return fd >= 0;
}

bool BinaryFileWrite::close()
{
    if (fd < 0)
        return true;
    const bool closed = ::close(fd) == 0;
    // Cleared even when closing failed, so a later close cannot hit a reused descriptor number.
    fd = -1;
    return closed;
}

bool BinaryFileWrite::seek(std::int64_t offset, int origin)
{
    if (fd < 0)
        return false;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence) >= 0;
}

bool BinaryFileWrite::write(const void* buffer, std::size_t numBytes)
{
    if (fd < 0)
        return false;
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < numBytes)
    {
        const ssize_t written = ::write(fd, bytes + done, numBytes - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A short write continues behind the accepted bytes: 4 of 10 leaves 6.
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace Calypter
