/*
 * Feeds a ring buffer from a sample file, one contiguous piece per fill, and lets a reader take
 * bytes out at its own pace. open sets up the frame range, needsData tells when a fill pays off,
 * and fill reads from disk or, once a whole loop lies in the ring, copies it from there. Bytes
 * count as readable only when advanceWrite raises the filled count, which consume lowers again.
 * After a failed fill, endStream leaves nothing more to read.
 */
#include "Engine/StreamingBuffer.h"

#include "Bank/PCM/SampleDataSourceBase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace Calypter
{

StreamingBuffer::StreamingBuffer() : CircularBufferWithPointer(ringBytes)
{
    // The base class is constructed before storage, so the pointer is set here in the body.
    data = storage.data();
}

StreamingBuffer::~StreamingBuffer() = default;

void StreamingBuffer::open(SampleDataSourceBase& dataSource, int32_t start, int32_t end, bool loops,
                           int32_t loopStart, bool flagValue)
{
    writeIndex = 0;
    readIndex = 0;
    filledBytes.store(0);
    source = &dataSource;
    file = dataSource.openFile(start, end);
    // At least 1, because the room is divided by it.
    frameSize = std::max<int32_t>(1, dataSource.getFrameSize());
    nextFrame = start;
    startFrame = start;
    endFrame = end;
    looping = loops;
    loopStartFrame = loopStart;
    flag = flagValue;
    loopedOnce = false;
    loopInMemory = false;
    sourceFlag = dataSource.getFlag() == 1;
    // Worked out in 64 bits so that long loops do not overflow. At 4 bytes a frame, a ring of
    // 131072 bytes holds loops of up to 32768 frames.
    loopFits = static_cast<int64_t>(capacity) >= static_cast<int64_t>(frameSize) * (static_cast<int64_t>(end) - loopStart + 1);
    moreToRead.store(looping || start <= end, std::memory_order_relaxed);
}

bool StreamingBuffer::needsData() const
{
    const int32_t freeFrames = (capacity - filledBytes.load()) / frameSize;
    const int32_t framesLeft = getFramesLeft();
    if (freeFrames <= 0 || (!looping && framesLeft == 0))
        return false;
    // Small reads are put off unless they finish the range: with 1000 frames free, 600 left are
    // fetched now but 5000 left wait.
    return freeFrames > maxFillFrames - 1 || freeFrames >= framesLeft;
}

void StreamingBuffer::writeEndPad(int32_t at, int32_t room)
{
    // Only into free room: never over bytes the reader has not read.
    const int32_t bytes = std::min(endPadBytes, room);
    if (bytes <= 0)
        return;
    uint8_t pad[endPadBytes];
    if (source != nullptr && source->getContainerKind() == plainPcmContainer)
        std::memset(pad, 0, sizeof pad);
    else
        for (int i = 0; i < endPadBytes; i += 2)
        {
            pad[i] = static_cast<uint8_t>(endPadValue & 0xFF);
            pad[i + 1] = static_cast<uint8_t>(endPadValue >> 8);
        }
    // The pad may start right at the ring's end; it then lands in the guard bytes, which are just
    // as long.
    std::memcpy(data + at, pad, static_cast<size_t>(bytes));
}

void StreamingBuffer::advanceWrite(int32_t bytes)
{
    writeIndex = (writeIndex + bytes) % capacity;
    // The release order publishes the bytes written before it to a reader that loads the count
    // with acquire.
    filledBytes.fetch_add(bytes, std::memory_order_release);
}

bool StreamingBuffer::fill(int32_t& bytesRead)
{
    bytesRead = 0;
    const bool fromStart = writeIndex == 0;
    const int32_t filled = filledBytes.load(std::memory_order_acquire);
    // Limited by the ring's end as well as by free space: write index 120000 with 50000 bytes
    // filled leaves 11072, not 81072.
    const int32_t room = std::min(capacity - writeIndex, capacity - filled);
    int32_t frames = std::min(room / frameSize, maxFillFrames);
    if (frames <= 0)
        return true;

    if (loopInMemory && loopFits)
    {
        // The ring holds the whole loop: copy it on from one loop length back.
        const int32_t loopLength = frameSize * (endFrame - loopStartFrame + 1);
        int32_t remaining = frames * frameSize;
        int32_t at = writeIndex;
        while (remaining > 0)
        {
            int32_t from = at - loopLength;
            int32_t step = std::min(remaining, loopLength);
            if (from < 0)
            {
                // The source wraps and its step stops at the ring's end. For a loop of 40000 bytes
                // and at 10000, from becomes 101072 and the step at most 30000; the next one
                // copies from 0.
                from += capacity;
                step = std::min(step, capacity - from);
            }
            std::memcpy(data + at, data + from, static_cast<size_t>(step));
            at += step;
            remaining -= step;
        }
        if (fromStart)
            std::memcpy(data + capacity, data, guardBytes);
        advanceWrite(frames * frameSize);
        return true;
    }

    // A read stops at the end frame, so a looping stream goes back to its loop start only in the
    // next fill.
    frames = std::min(endFrame - nextFrame + 1, frames);
    if (frames <= 0)
        return true;
    const int32_t size = frames * frameSize;
    {
        // Held over seek and read together, since both depend on the descriptor's one file
        // position.
        std::lock_guard<std::mutex> fileGuard(source->getFileLock());
        const off_t offset = static_cast<off_t>(source->getDataFileOffset() + static_cast<int64_t>(frameSize) * nextFrame);
        if (::lseek(file, offset, SEEK_SET) != offset)
            return false;
        int32_t done = 0;
        while (done < size)
        {
            const ssize_t got = ::read(file, data + writeIndex + done, static_cast<size_t>(size - done));
            if (got < 0 && errno == EINTR)
                continue;
            // End of file counts as a failure too. The indices and the filled count have not moved
            // yet, so a partial read stays invisible to the reader.
            if (got <= 0)
                return false;
            done += static_cast<int32_t>(got);
        }
    }
    bytesRead = size;
    nextFrame += frames;
    if (fromStart)
        std::memcpy(data + capacity, data, guardBytes);
    if (nextFrame > endFrame)
    {
        // The pad is written before advanceWrite publishes the last frames, so a reader that sees
        // them finds it in place.
        if (!looping)
            writeEndPad(writeIndex + size, capacity - filled - size);
        else
        {
            nextFrame = loopStartFrame;
            // The ring has the whole loop after the first pass only if the stream began at or
            // before the loop start. Starting at 3000 with a loop from 1000 needs a second pass.
            if (loopStartFrame >= startFrame || loopedOnce)
                loopInMemory = true;
            loopedOnce = true;
        }
    }
    moreToRead.store(looping || nextFrame <= endFrame, std::memory_order_relaxed);
    advanceWrite(size);
    return true;
}

void StreamingBuffer::endStream()
{
    looping = false;
    loopInMemory = false;
    // Makes the frames left 0, which together with looping being off stops needsData from asking
    // for another fill.
    nextFrame = endFrame + 1;
    moreToRead.store(false, std::memory_order_relaxed);
    writeEndPad(writeIndex, capacity - filledBytes.load());
}

int32_t StreamingBuffer::consume(int32_t n)
{
    // A negative n takes nothing.
    const int32_t taken = std::clamp(n, 0, filledBytes.load(std::memory_order_acquire));
    readIndex = (readIndex + taken) % capacity;
    filledBytes.fetch_sub(taken, std::memory_order_release);
    return taken;
}

} // namespace Calypter
