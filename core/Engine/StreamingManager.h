#pragma once

#include "Engine/StreamingBuffer.h"
#include "Thread/Thread.h"
#include "Utility/AlignedAllocation.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Calypter
{

class Context;
class SampleDataSourceBase;

/** The streaming buffers of a context and their "Streaming" thread, which
    keeps each playing stream's ring filled ahead of its voice.

    The audio side starts, reads and releases streams: that allocates
    nothing, opens no file (the sources have their descriptors open already)
    and takes no lock; each of these sets the wake request, which the audio
    callback turns into a semaphore post at the end of its block. The thread
    runs between startStreaming and stopStreaming; listeners are called on it
    under the listener lock.
*/
class StreamingManager : public AlignedAllocation<StreamingManager>, protected Thread
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Bytes one fill read from disk (streaming thread). */
        virtual void bytesRead(int32_t bytes) = 0;
    };

    /** maxStreams + 1 buffers (none for 0), free and not yet numbered. */
    explicit StreamingManager(Context& context);
    StreamingManager(Context& context, int32_t maxStreams);
    ~StreamingManager() override;

    /** Gives buffer i the index i; returns the number of buffers. */
    int32_t numberBuffers();
    int32_t getNumBuffers() const { return numBuffers; }
    StreamingBuffer& getBuffer(int32_t index) const { return buffers[static_cast<size_t>(index)]; }

    /** Starts the thread at priority 7 (nothing while it runs). */
    void startStreaming();
    /** Stops the thread (5000 ms at most). */
    void stopStreaming();
    bool isStreaming() const { return isThreadRunning(); }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    /** Calls function for every listener under the listener lock. */
    void forEachListener(const std::function<void(Listener&, int32_t)>& function, int32_t value);

    // --- The audio side -----------------------------------------------------
    /** The first free buffer, opened on the source's frames start to end;
        none when the source has no open file or every buffer is taken. */
    StreamingBuffer* startStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                 int32_t loopStart, bool flag);
    /** The reader used n bytes of the buffer (at most the filled ones). */
    void consume(StreamingBuffer& buffer, int32_t n);
    /** Releases a stream; answers the state found: a streaming buffer (1)
        becomes free at once, a buffer being filled (2) when its fill ends.
        A free buffer or one already released changes nothing. */
    int32_t releaseStream(StreamingBuffer& buffer);
    /** Frees the buffer whatever its state. */
    void freeStream(StreamingBuffer& buffer);

    /** Buffers the voice pool may still start: the maximum less those in
        use and reserved, plus those being released. */
    int32_t getNumAvailableBuffers() const;
    void setStreamsInUse(int32_t count) { streamsInUse = count; }
    void setStreamsReserved(int32_t count) { streamsReserved = count; }
    void setStreamsReleasing(int32_t count) { streamsReleasing = count; }
    int32_t getActiveStreams() const { return activeStreams.load(); }

    /** At the end of a block (audio callback): posts the wake semaphore when
        a stream was started, read or released since the last call.
        @throws std::system_error "cannot signal event" */
    void wakeIfRequested();
    bool isWakeRequested() const { return wakeRequest.load(); }

    // --- The streaming side -----------------------------------------------------
    /** Fills the buffer once and tells the listeners; false when it has no
        file or the fill failed. */
    bool fillBuffer(StreamingBuffer& buffer);
    /** One pass of the thread's loop on the calling thread; true when there
        may be more to do at once. */
    bool serviceOnce();

protected:
    void run() override;

private:
    StreamingBuffer* chooseBuffer() const;
    void signal();
    void waitForWake();

    Context& context;
    const int32_t maxStreams;
    const int32_t numBuffers;
    std::unique_ptr<StreamingBuffer[]> buffers;
    std::atomic<bool> wakeRequest{false};
    sem_t wakeEvent;
    std::atomic<int32_t> activeStreams{0};
    int32_t streamsInUse = 0;
    int32_t streamsReserved = 0;
    int32_t streamsReleasing = 0;
    std::mutex listenerLock;
    std::vector<Listener*> listeners;
};

} // namespace Calypter
