#pragma once

#include "Engine/CircularBuffer.h"
#include "Utility/AlignedAllocation.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class SampleDataSourceBase;

/** A 131072-byte ring that the "Streaming" thread keeps filled ahead of the
    voice that plays a long sample from disk.

    The state is the hand-over: the audio side opens a free buffer and marks
    it streaming, reads the filled bytes and releases it; the streaming thread
    takes a streaming buffer to filling, fills it and gives it back. Ring
    bytes are published by the filled count (release/acquire). Behind the
    ring lie 32 guard bytes: a reader may read up to 32 bytes past the ring's
    end as if it had wrapped. Nothing here allocates or opens a file.
*/
class StreamingBuffer : public AlignedAllocation<StreamingBuffer>, public CircularBufferWithPointer
{
public:
    enum State
    {
        stateFree = 0,
        /** Waiting for the streaming thread. */
        stateStreaming = 1,
        /** The streaming thread fills it. */
        stateFilling = 2,
        /** Released while being filled. */
        stateReleaseRequested = 3
    };

    static constexpr int32_t ringBytes = 131072;
    static constexpr int32_t guardBytes = 32;
    /** The most frames one fill reads. */
    static constexpr int32_t maxFillFrames = 8192;
    /** After a non-looping stream's last frame; not counted as filled. */
    static constexpr int32_t endPadBytes = 32;
    static constexpr uint16_t endPadValue = 0x69AD;
    /** The container kind whose end pad is silence. */
    static constexpr int32_t plainPcmContainer = 2;

    StreamingBuffer();
    ~StreamingBuffer() override;

    StreamingBuffer(const StreamingBuffer&) = delete;
    StreamingBuffer& operator=(const StreamingBuffer&) = delete;

    /** Starts a stream of frames start to end (inclusive) of the source;
        looping streams go back to loopStart after end. Only while free. */
    void open(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping, int32_t loopStart, bool flag);

    /** Whether a fill is due: there is room for at least one frame, the
        stream loops or has frames left, and the room is 8192 frames or more
        or holds every frame left. */
    bool needsData() const;
    /** One fill into the contiguous room behind the write index (streaming
        thread, state filling). False when the seek or the read failed. */
    bool fill(int32_t& bytesRead);
    /** Ends the stream after a failed fill: no frames left, end pad written. */
    void endStream();

    /** The reader used n bytes (at most the filled ones); returns how many
        were taken. Audio side. */
    int32_t consume(int32_t n);

    int32_t getState() const { return state.load(); }
    void setState(int32_t value) { state.store(value); }
    bool changeState(int32_t from, int32_t to) { return state.compare_exchange_strong(from, to); }

    int32_t getIndex() const { return index; }
    void setIndex(int32_t value) { index = value; }
    int getFile() const { return file; }
    SampleDataSourceBase* getSource() const { return source; }
    /** Whether the stream loops or has frames left to read (any thread). */
    bool hasMoreToRead() const { return moreToRead.load(std::memory_order_relaxed); }
    int32_t getNextFrame() const { return nextFrame; }
    int32_t getFramesLeft() const { return endFrame - nextFrame + 1; }
    int32_t getFrameSize() const { return frameSize; }
    bool isLooping() const { return looping; }
    bool getFlag() const { return flag; }
    bool hasSourceFlag() const { return sourceFlag; }
    bool doesLoopFit() const { return loopFits; }
    bool isLoopInMemory() const { return loopInMemory; }
    /** The ring, with its 32 guard bytes behind it. */
    const uint8_t* getStorage() const { return storage.data(); }

private:
    /** The end pad at ring position at, as far as room bytes allow. */
    void writeEndPad(int32_t at, int32_t room);
    void advanceWrite(int32_t bytes);

    std::atomic<int32_t> state{stateFree};
    alignas(64) std::array<uint8_t, ringBytes + guardBytes> storage;
    SampleDataSourceBase* source = nullptr;
    int32_t index = 0;
    int file = -1;
    int32_t frameSize = 1;
    int32_t nextFrame = 0;
    int32_t startFrame = 0;
    int32_t endFrame = -1;
    int32_t loopStartFrame = 0;
    bool looping = false;
    bool flag = false;
    bool sourceFlag = false;
    bool loopFits = false;
    bool loopedOnce = false;
    bool loopInMemory = false;
    std::atomic<bool> moreToRead{false};
};

} // namespace Calypter
