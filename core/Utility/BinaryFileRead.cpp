/*
 * Opens a local file by descriptor and reads exact byte counts from it, leaving the retry of a
 * failed open to a process-wide handler. readAll and readInChunks build on read, which loops until
 * the full amount has arrived. They share the descriptor's file position, so the order of calls
 * matters.
 */
#include "Utility/BinaryFileRead.h"

#include "Utility/FileHelpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace Calypter
{

namespace
{

class DummyErrorHandler : public BinaryFileRead::ErrorHandler
{
public:
    bool handleOpenError(BinaryFileRead&, const std::string&) override { return false; }
};

DummyErrorHandler dummyErrorHandler;
// Never null, since setErrorHandler puts the dummy in place of null; open can call through it
// unchecked.
std::atomic<BinaryFileRead::ErrorHandler*> currentErrorHandler{&dummyErrorHandler};

} // namespace

BinaryFileRead::~BinaryFileRead()
{
    close();
}

void BinaryFileRead::setErrorHandler(ErrorHandler* handler)
{
    currentErrorHandler.store(handler != nullptr ? handler : &dummyErrorHandler);
}

bool BinaryFileRead::open(const std::string& utf8Path)
{
    close();
    int newFd;
    while ((newFd = openFileForReading(utf8Path)) < 0)
    {
        if (!currentErrorHandler.load()->handleOpenError(*this, utf8Path))
            return false;
    }
    // Seeking to the end gives the size, so a source that cannot seek, such as a pipe, is refused.
    // The members are set only afterwards, which leaves the reader closed on failure.
    const off_t end = ::lseek(newFd, 0, SEEK_END);
    if (end < 0 || ::lseek(newFd, 0, SEEK_SET) != 0)
    {
        ::close(newFd);
        return false;
    }
    fd = newFd;
    size = end;
    return true;
}

void BinaryFileRead::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    size = 0;
}

bool BinaryFileRead::seek(std::int64_t offset, int origin)
{
    if (fd < 0)
        return false;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence) >= 0;
}

std::int64_t BinaryFileRead::getPosition()
{
    if (fd < 0)
        return -1;
    return ::lseek(fd, 0, SEEK_CUR);
}

bool BinaryFileRead::read(void* buffer, std::size_t numBytes)
{
    if (fd < 0)
        return numBytes == 0;
    auto* out = static_cast<char*>(buffer);
    while (numBytes > 0)
    {
        const ssize_t n = ::read(fd, out, numBytes);
        // A signal can interrupt the call before any byte arrives; that is no error. A result of 0
        // is the end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        numBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool BinaryFileRead::readAll(std::string& out)
{
    if (!seek(0, 0))
        return false;
    // The size dates from open: bytes appended since are left out, and a file that has shrunk
    // makes the read fail.
    out.assign(static_cast<std::size_t>(size), '\0');
    return read(out.data(), out.size());
}

bool BinaryFileRead::readInChunks(void* destination, int32_t numBytes, std::function<void(int32_t)> progress,
                                  const std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    auto* out = static_cast<char*>(destination);
    bool ok = true;
    while (numBytes > 0)
    {
        if (cancelled())
            break;
        // For example, 20000 bytes come as 8192, 8192 and 3616.
        const int32_t n = std::min(numBytes, chunkBytes);
        if (!read(out, static_cast<std::size_t>(n)))
        {
            ok = false;
            break;
        }
        out += n;
        numBytes -= n;
        progress(n);
    }
    // Also true if the flag was set during the last read: progress then gets 0 and the result is
    // false.
    const bool wasCancelled = ok && cancelled();
    if (wasCancelled)
        progress(numBytes);
    return ok && !wasCancelled;
}

} // namespace Calypter
