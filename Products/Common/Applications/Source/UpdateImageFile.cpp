#include "UpdateImageFile.h"

#include "Platform/MemoryAdvice.h"
#include "Platform/UsableCores.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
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

bool UpdateImageFile::load(const juce::File& file, juce::MemoryBlock& image)
{
    UpdateImageFile imageFile(file);
    return imageFile.readInto(image);
}

} // namespace Calypter::Common
