/*
 * Keeps the rings of playing streams filled from disk by passing each buffer between the audio
 * side and one thread through atomic state changes. The audio side opens a free buffer and marks
 * it streaming. The thread takes the streaming buffer with the least data, marks it filling, reads
 * into it and hands it back. Only a wake flag is set while a block runs; one semaphore post at the
 * block's end covers all its requests. A release that arrives during a fill is left as a mark, and
 * the thread then frees the buffer itself.
 */
#include "Engine/StreamingManager.h"

#include "Bank/PCM/SampleDataSourceBase.h"
#include "Context/SynthLimits.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Calypter
{

StreamingManager::StreamingManager(Context& owner) : StreamingManager(owner, SynthLimits::getMaxNumStreamingBuffers())
{
}

// A limit of 32 gives 33 buffers; 0 or a negative limit gives none and a null array, which the
// loops never touch because numBuffers is 0. The initialisers build on each other, so maxStreams,
// numBuffers and buffers must stay declared in this order.
StreamingManager::StreamingManager(Context& owner, int32_t limit)
    : Thread("Streaming"),
      context(owner),
      maxStreams(std::max<int32_t>(0, limit)),
      numBuffers(maxStreams > 0 ? maxStreams + 1 : 0),
      buffers(numBuffers > 0 ? new StreamingBuffer[static_cast<size_t>(numBuffers)] : nullptr)
{
    // The count starts at 0, so the thread's first wait blocks until something is posted.
    if (sem_init(&wakeEvent, 0, 0) != 0)
        throw std::system_error(errno, std::system_category(), "cannot create event");
}

StreamingManager::~StreamingManager()
{
    // The thread may be waiting on the semaphore, so it has to end before the semaphore is
    // destroyed.
    stopStreaming();
    sem_destroy(&wakeEvent);
}

int32_t StreamingManager::numberBuffers()
{
    for (int32_t i = 0; i < numBuffers; ++i)
        buffers[static_cast<size_t>(i)].setIndex(i);
    return numBuffers;
}

void StreamingManager::startStreaming()
{
    if (!isThreadRunning())
        start(7);
}

void StreamingManager::stopStreaming()
{
    if (!isThreadRunning())
        return;
    // The stop flag goes up before the post: woken first, the thread could find no stop request
    // and go back to sleep.
    requestStop();
    signal();
    stop(defaultStopWaitMs);
}

void StreamingManager::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> guard(listenerLock);
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void StreamingManager::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> guard(listenerLock);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void StreamingManager::forEachListener(const std::function<void(Listener&, int32_t)>& function, int32_t value)
{
    // The mutex is not recursive, so a function called here must not add or remove listeners, or
    // it would deadlock.
    std::lock_guard<std::mutex> guard(listenerLock);
    for (Listener* listener : listeners)
        function(*listener, value);
}

// --- The audio side ---------------------------------------------------------------

StreamingBuffer* StreamingManager::startStream(SampleDataSourceBase& source, int32_t start, int32_t end,
                                               bool looping, int32_t loopStart, bool flag)
{
    if (source.openFile(start, end) == -1)
        return nullptr;
    for (int32_t i = 0; i < numBuffers; ++i)
    {
        StreamingBuffer& buffer = buffers[static_cast<size_t>(i)];
        if (buffer.getState() != StreamingBuffer::stateFree)
            continue;
        // The buffer is set up before its state says streaming, since the thread picks buffers by
        // that state and may claim it at once.
        buffer.open(source, start, end, looping, loopStart, flag);
        buffer.setState(StreamingBuffer::stateStreaming);
        activeStreams.fetch_add(1);
        wakeRequest.store(true);
        return &buffer;
    }
    return nullptr;
}

void StreamingManager::consume(StreamingBuffer& buffer, int32_t n)
{
    buffer.consume(n);
    wakeRequest.store(true);
}

int32_t StreamingManager::releaseStream(StreamingBuffer& buffer)
{
    wakeRequest.store(true);
    if (buffer.changeState(StreamingBuffer::stateStreaming, StreamingBuffer::stateFree))
    {
        activeStreams.fetch_sub(1);
        return StreamingBuffer::stateStreaming;
    }
    // During a fill the buffer belongs to the thread. This mark makes its exchange from filling
    // back to streaming fail, and serviceOnce then frees the buffer and counts it out.
    if (buffer.changeState(StreamingBuffer::stateFilling, StreamingBuffer::stateReleaseRequested))
        return StreamingBuffer::stateFilling;
    // Free, or released already: counted out once only. A fill that ended
    // between the two exchanges left it streaming: try that once more.
    if (buffer.changeState(StreamingBuffer::stateStreaming, StreamingBuffer::stateFree))
    {
        activeStreams.fetch_sub(1);
        return StreamingBuffer::stateStreaming;
    }
    return buffer.getState();
}

void StreamingManager::freeStream(StreamingBuffer& buffer)
{
    // The count drops without a look at the state, so this may be called only once for a started
    // stream.
    buffer.setState(StreamingBuffer::stateFree);
    activeStreams.fetch_sub(1);
}

int32_t StreamingManager::getNumAvailableBuffers() const
{
    // With a maximum of 32, 30 in use, 1 reserved and 2 releasing, 32 - (30 + 1 - 2) leaves 3.
    return maxStreams - (streamsInUse + streamsReserved - streamsReleasing);
}

void StreamingManager::wakeIfRequested()
{
    // Reading and clearing in one step loses no request: one set just afterwards stays for the
    // next block.
    if (wakeRequest.exchange(false))
        signal();
}

void StreamingManager::signal()
{
    if (sem_post(&wakeEvent) != 0)
        throw std::system_error(errno, std::system_category(), "cannot signal event");
}

void StreamingManager::waitForWake()
{
    while (sem_wait(&wakeEvent) != 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::system_category(), "wait for event failed");
    // Auto-reset: posts that came meanwhile are one wake.
    while (sem_trywait(&wakeEvent) == 0)
    {
    }
}

// --- The streaming side -------------------------------------------------------------

bool StreamingManager::fillBuffer(StreamingBuffer& buffer)
{
    if (buffer.getFile() < 0)
        return false;
    int32_t bytes = 0;
    if (!buffer.fill(bytes))
        return false;
    forEachListener([](Listener& listener, int32_t value) { listener.bytesRead(value); }, bytes);
    return true;
}

StreamingBuffer* StreamingManager::chooseBuffer() const
{
    StreamingBuffer* chosen = nullptr;
    // Starting at the ring's size leaves full rings out, as only a smaller fill is chosen. On
    // equal fills the lower index wins.
    int32_t fewest = StreamingBuffer::ringBytes;
    for (int32_t i = 0; i < numBuffers; ++i)
    {
        StreamingBuffer& buffer = buffers[static_cast<size_t>(i)];
        if (buffer.getState() != StreamingBuffer::stateStreaming || !buffer.hasMoreToRead())
            continue;
        const int32_t filled = buffer.getFilledBytes();
        // An empty ring has nothing left for its voice, so the search ends here.
        if (filled == 0)
            return &buffer;
        if (filled < fewest)
        {
            fewest = filled;
            chosen = &buffer;
        }
    }
    return chosen;
}

bool StreamingManager::serviceOnce()
{
    if (activeStreams.load() == 0)
        return false;
    StreamingBuffer* buffer = chooseBuffer();
    if (buffer == nullptr)
        return false;
    // The audio side may have released the buffer since it was chosen; the exchange then fails and
    // the next pass chooses again.
    if (!buffer->changeState(StreamingBuffer::stateStreaming, StreamingBuffer::stateFilling))
        return true; // released just now
    if (!buffer->needsData())
    {
        if (!buffer->changeState(StreamingBuffer::stateFilling, StreamingBuffer::stateStreaming))
            freeStream(*buffer);
        return false;
    }
    const bool filled = fillBuffer(*buffer);
    // A failed fill ends the stream rather than leaving the buffer filling.
    if (!filled)
        buffer->endStream();
    if (!buffer->changeState(StreamingBuffer::stateFilling, StreamingBuffer::stateStreaming))
    {
        freeStream(*buffer);
        return true;
    }
    // True asks for another pass without sleeping: after a failed fill, while this stream loops or
    // has frames left, or when other streams are active.
    return !filled || buffer->isLooping() || buffer->getFramesLeft() > 0 || activeStreams.load() > 1;
}

void StreamingManager::run()
{
    while (!shouldStop())
    {
        // A post made between the pass and the wait stays counted in the semaphore, so the wait
        // returns at once.
        if (!serviceOnce() && !shouldStop())
            waitForWake();
    }
}

} // namespace Calypter
