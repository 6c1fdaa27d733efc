#include "UpdateImageFile.h"

#include "Platform/MemoryAdvice.h"
#include "Platform/UsableCores.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Calypter::Common
{

namespace
{

/** At most this many threads fill one image, and no more than the cores the
    process may use, each its own piece of at least readBytes: copying from
    the file cache and making fresh pages present costs about as much as the
    MD5 that follows, and splits well. */
constexpr unsigned maxReadThreads = 4;

/** The end of the file read first when reading ahead: where a zip's
    directory, and the search for it, lie. */
constexpr juce::int64 tailReadBytes = (1 << 20) + (1 << 16);

/** How far reading ahead runs past the furthest byte waited for, per core
    the process may use: far enough that the reads keep a core the checks
    leave free busy, and bank what they read, for when making fresh pages
    present gets slower than the checks (it varies a lot, under a hypervisor
    above all); a checker reading its bytes straight after the read gains
    nothing from caches that a streaming read from memory loses. */
constexpr juce::int64 aheadBytesPerCore = 64 << 20;
constexpr unsigned maxAheadCores = 4;

} // namespace

/** Reads the block as it arrives. */
class UpdateImageFile::ArrivingStream : public juce::InputStream
{
public:
    explicit ArrivingStream(UpdateImageFile& owner) : file(owner) {}

    juce::int64 getTotalLength() override { return file.length; }
    bool isExhausted() override { return position >= file.length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64>(0, file.length, newPosition);
        return true;
    }

    int read(void* destination, int maxBytes) override
    {
        const auto count = static_cast<int>(juce::jlimit<juce::int64>(0, maxBytes, file.length - position));
        if (count == 0 || ! file.waitForBytes(position, position + count))
            return 0;
        std::memcpy(destination, static_cast<const char*>(file.target->getData()) + position,
                    static_cast<size_t>(count));
        position += count;
        return count;
    }

private:
    UpdateImageFile& file;
    juce::int64 position = 0;
};

namespace
{

} // namespace

UpdateImageFile::UpdateImageFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;
    stream = std::make_unique<juce::FileInputStream>(file);
    if (! stream->openedOk())
        return;
    const auto size = stream->getTotalLength();
    if (size >= 0 && size <= maxImageBytes)
        length = size;
#if defined(__linux__)
    if (openedOk())
        descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
#endif
}

UpdateImageFile::~UpdateImageFile()
{
    if (! readers.empty())
    {
        {
            std::lock_guard<std::mutex> guard(aheadLock);
            stopping = true;
        }
        aheadChanged.notify_all();
        for (auto& reader : readers)
            reader.join();
    }
#if defined(__linux__)
    if (descriptor >= 0)
        ::close(descriptor);
#endif
}

juce::int64 UpdateImageFile::readAt(int handle, char* bytes, juce::int64 offset, juce::int64 count)
{
    juce::int64 done = 0;
#if defined(__linux__)
    while (done < count)
    {
        const auto wanted = static_cast<size_t>(juce::jmin<juce::int64>(count - done, readBytes));
        const auto received = ::pread(handle, bytes + done, wanted, static_cast<off_t>(offset + done));
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        done += received;
    }
#else
    juce::ignoreUnused(handle, bytes, offset, count);
#endif
    return done;
}

juce::int64 UpdateImageFile::readPieces(char* bytes)
{
    const unsigned threads = std::min(maxReadThreads, usableCores());
    const auto pieces =
        static_cast<unsigned>(std::max<juce::int64>(1, std::min<juce::int64>(threads, length / readBytes)));
    constexpr juce::int64 alignment = 1 << 16;
    const juce::int64 pieceBytes = (length / pieces + alignment - 1) / alignment * alignment;
    std::vector<juce::int64> received(pieces, 0);
    const auto readPiece = [this, bytes, pieceBytes, &received](unsigned piece) {
        const juce::int64 from = piece * pieceBytes;
        if (from >= length)
            return;
        // Each piece through its own opening of the same file, so that each
        // keeps its own read-ahead as a sequential reader.
        int handle = -1;
#if defined(__linux__)
        if (piece > 0)
            handle = ::open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), O_RDONLY | O_CLOEXEC);
#endif
        received[piece] =
            readAt(handle >= 0 ? handle : descriptor, bytes + from, from, std::min(pieceBytes, length - from));
#if defined(__linux__)
        if (handle >= 0)
            ::close(handle);
#endif
    };
    MemoryAdvice::runPieces(pieces, readPiece);

    // Only the bytes up to the first piece that came up short count.
    juce::int64 count = 0;
    for (unsigned piece = 0; piece < pieces; ++piece)
    {
        count += received[piece];
        if (count < std::min(length, (piece + 1) * pieceBytes))
            break;
    }
    return count;
}

bool UpdateImageFile::readInto(juce::MemoryBlock& image)
{
    image.reset();
    if (! openedOk())
        return false;
    try
    {
        image.setSize(static_cast<size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    auto* bytes = static_cast<char*>(image.getData());
    if (descriptor >= 0)
    {
        // The pieces are read in parallel; the threads writing them make
        // their pages present as they go.
        MemoryAdvice::preferLargePages(image.getData(), image.getSize());
        const auto count = readPieces(bytes);
        if (count < length)
        {
            image.setSize(static_cast<size_t>(count));
            return false;
        }
        // A file that has grown since its length was taken is not the image
        // that was chosen either.
        char extra = 0;
        return readAt(descriptor, &extra, length, 1) == 0;
    }

    MemoryAdvice::prepareForWholeWrite(image.getData(), image.getSize());
    juce::int64 count = 0;
    while (count < length)
    {
        const int wanted = static_cast<int>(juce::jmin<juce::int64>(length - count, readBytes));
        const int received = stream->read(bytes + count, wanted);
        if (received <= 0)
            break;
        count += received;
    }
    if (count < length)
    {
        image.setSize(static_cast<size_t>(count));
        return false;
    }
    char extra = 0;
    return stream->read(&extra, 1) <= 0;
}

bool UpdateImageFile::startReading(juce::MemoryBlock& image)
{
    image.reset();
    if (! openedOk() || target != nullptr)
        return false;
    target = &image;
    if (descriptor < 0)
    {
        // No positioned reads: the whole file now, on this thread.
        complete = readInto(image);
        headBytes = static_cast<juce::int64>(image.getSize());
        tailStart = length;
        tailDone = true;
        failed = ! complete;
        finished = true;
        return true;
    }
    try
    {
        image.setSize(static_cast<size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        target = nullptr;
        return false;
    }
    MemoryAdvice::preferLargePages(image.getData(), image.getSize());
    tailStart = std::max<juce::int64>(0, length - tailReadBytes);
    const unsigned cores = usableCores();
    aheadLimit = aheadBytesPerCore * std::min(cores, maxAheadCores);
    received.assign(static_cast<size_t>((tailStart + aheadReadBytes - 1) / aheadReadBytes), -1);
    // Making fresh pages present costs about as much as the hashing that
    // follows: the reads share the cores with it. One core is left to the
    // checks, whose threads read themselves rather than wait for bytes.
    const unsigned threads = std::max(1u, std::min(maxReadThreads, cores - 1));
    running = threads;
    for (unsigned i = 0; i < threads; ++i)
    {
        try
        {
            readers.emplace_back([this, i] { readAhead(i == 0); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    const auto missing = threads - static_cast<unsigned>(readers.size());
    if (missing > 0)
    {
        // Not every thread could be had: the rest is read here, at once.
        {
            std::lock_guard<std::mutex> guard(aheadLock);
            unbounded = true;
        }
        for (unsigned i = 0; i < missing; ++i)
            readAhead(readers.empty() && i == 0);
    }
    return true;
}

void UpdateImageFile::readAhead(bool first)
{
    auto* bytes = static_cast<char*>(target->getData());
    if (first)
    {
        const auto tailWanted = length - tailStart;
        const auto tailRead = readAt(descriptor, bytes + tailStart, tailStart, tailWanted);
        {
            std::lock_guard<std::mutex> guard(aheadLock);
            tailBytes = tailRead;
            tailDone = tailRead == tailWanted;
            failed = failed || ! tailDone;
        }
        aheadChanged.notify_all();
    }

    // Then from the start, also after a failure of the tail: the block keeps
    // what can be read without a gap.
    for (;;)
    {
        juce::int64 at = 0;
        {
            std::unique_lock<std::mutex> guard(aheadLock);
            aheadChanged.wait(guard, [&] {
                return stopping || nextRead >= tailStart || unbounded || failed
                    || nextRead < furthestWanted + aheadLimit;
            });
            if (stopping || nextRead >= tailStart)
                break;
            at = nextRead;
            nextRead += aheadReadBytes;
        }
        readPiece(at);
    }

    bool last = false;
    {
        std::lock_guard<std::mutex> guard(aheadLock);
        last = --running == 0;
    }
    if (last)
        finishRead();
}

void UpdateImageFile::readPiece(juce::int64 at)
{
    auto* bytes = static_cast<char*>(target->getData());
    const auto wanted = std::min<juce::int64>(aheadReadBytes, tailStart - at);
    const auto got = readAt(descriptor, bytes + at, at, wanted);
    {
        std::lock_guard<std::mutex> guard(aheadLock);
        received[static_cast<size_t>(at / aheadReadBytes)] = got;
        // The bytes without a gap from the start grow read by read, up to
        // the first that came up short.
        for (; ! headCut && headReads < received.size() && received[headReads] >= 0; ++headReads)
        {
            headBytes += received[headReads];
            headCut = headBytes < std::min<juce::int64>(tailStart, juce::int64(headReads + 1) * aheadReadBytes);
        }
        if (got < wanted)
        {
            failed = true;
            nextRead = tailStart; // nothing after a gap counts
        }
    }
    aheadChanged.notify_all();
}

void UpdateImageFile::finishRead()
{
    // A file that has grown since its length was taken is not the image
    // that was chosen either.
    char extra = 0;
    bool whole = false;
    {
        std::lock_guard<std::mutex> guard(aheadLock);
        whole = ! failed && ! stopping && headBytes == tailStart;
    }
    const bool endsThere = whole && readAt(descriptor, &extra, length, 1) == 0;
    {
        std::lock_guard<std::mutex> guard(aheadLock);
        complete = endsThere;
        finished = true;
    }
    aheadChanged.notify_all();
}

bool UpdateImageFile::isPresent(juce::int64 from, juce::int64 to) const
{
    return to <= headBytes || (tailDone && (from >= tailStart || headBytes == tailStart));
}

bool UpdateImageFile::waitForBytes(juce::int64 from, juce::int64 to)
{
    if (target == nullptr || from < 0 || from > to || to > length)
        return false;
    std::unique_lock<std::mutex> guard(aheadLock);
    // Only a wait before the tail moves the read on; the tail is read first.
    if (from < tailStart && to > furthestWanted)
    {
        furthestWanted = to;
        aheadChanged.notify_all();
    }
    while (! (failed || finished || isPresent(from, to)))
    {
        // Rather than wait, read the next piece not yet taken: the core
        // this thread holds reads on, and no reading thread needs to take it
        // from the work that waits.
        if (from < tailStart && running > 0 && ! stopping && nextRead < tailStart)
        {
            const auto at = nextRead;
            nextRead += aheadReadBytes;
            ++running;
            guard.unlock();
            readPiece(at);
            guard.lock();
            if (--running == 0)
            {
                guard.unlock();
                finishRead();
                guard.lock();
            }
            continue;
        }
        aheadChanged.wait(guard);
    }
    return ! failed && isPresent(from, to);
}

UpdateImageFile::Arrival UpdateImageFile::checkBytes(juce::int64 from, juce::int64 to)
{
    if (target == nullptr || from < 0 || from > to || to > length)
        return Arrival::never;
    std::lock_guard<std::mutex> guard(aheadLock);
    if (from < tailStart && to > furthestWanted)
    {
        furthestWanted = to;
        aheadChanged.notify_all();
    }
    if (failed)
        return Arrival::never;
    if (isPresent(from, to))
        return Arrival::here;
    return finished ? Arrival::never : Arrival::pending;
}

std::unique_ptr<juce::InputStream> UpdateImageFile::createArrivingStream()
{
    return std::make_unique<ArrivingStream>(*this);
}

bool UpdateImageFile::finishReading()
{
    if (target == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(aheadLock);
        unbounded = true;
    }
    aheadChanged.notify_all();
    for (auto& reader : readers)
        reader.join();
    readers.clear();
    if (complete)
        return true;
    // Only the bytes up to the first gap count.
    const auto count = headBytes == tailStart && tailStart < length ? tailStart + tailBytes : headBytes;
    target->setSize(static_cast<size_t>(std::min(count, length)));
    return false;
}

bool UpdateImageFile::load(const juce::File& file, juce::MemoryBlock& image)
{
    UpdateImageFile imageFile(file);
    return imageFile.readInto(image);
}

} // namespace Calypter::Common
