#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace Calypter
{

class Context;

/** Hands jobs to the engine's audio processing and waits until they have run,
    so that a model change falls between two processing blocks.

    The engine's per-block step calls runPending on the audio thread. While no
    audio driver runs blocks, every job runs at once in the caller's thread;
    so it does once the queue is closed (context teardown) or switched to
    direct mode (runExclusive found requests that the engine did not take).
    Direct mode lasts until a driver starts running blocks.
*/
class SynchronousEditQueue
{
public:
    using Job = std::function<void()>;

    static constexpr uint32_t numSlots = 256;

    explicit SynchronousEditQueue(Context* context = nullptr);
    ~SynchronousEditQueue();

    SynchronousEditQueue(const SynchronousEditQueue&) = delete;
    SynchronousEditQueue& operator=(const SynchronousEditQueue&) = delete;

    /** Runs the job on the engine's processing thread, before the next
        block's control work, and returns after it has run (without a
        time-out); while no driver runs blocks it runs here at once. An
        exception of the job is thrown here. Never call it from the thread
        that calls runPending. */
    void callAndWait(const Job& job);

    /** An audio driver starts (true) or stops (false) running blocks. At the
        start the queue leaves direct mode; at the stop the jobs still waiting
        run on the calling thread, and later jobs run on their callers. */
    void setBlocksRunning(bool running);
    bool areBlocksRunning() const { return blocksRunning.load(); }

    /** Runs every waiting request, oldest first, under the drain mutex; called
        by the engine's per-block step on the audio thread. While close or
        runExclusive hold the drain mutex it returns at once (they run the
        requests themselves). */
    void runPending();

    /** Runs the job in the caller's thread once no request waits (running the
        waiting ones itself when the engine does not take them within 1 ms). */
    void runExclusive(const Job& job);

    /** Marks the queue closed and runs what still waits. */
    void close();

    /** Closed: runs the job under the caller mutex; direct or no blocks
        running: under both mutexes; true in these cases. Otherwise false and
        the job does not run. */
    bool tryRunDirect(const Job& job);

    bool isClosed() const { return closed.load(); }
    bool isDirect() const { return direct.load(); }
    bool hasWaitingRequests() const { return readIndex.load() != writeIndex.load(); }

    /** Puts a pointer into the next free slot, sleeping 1 ms at a time while
        the ring is full; returns the slot index. Caller mutex held. */
    uint32_t pushRaw(void* pointer);
    /** Takes the oldest pointer out; false when empty. Drain side. */
    bool popRaw(void*& pointer);

private:
    struct Request;

    static uint32_t following(uint32_t index) { return index == numSlots - 1 ? 0 : index + 1; }
    static void runRequest(Request& request);
    /** runPending with the drain mutex held. */
    void runPendingLocked();

    Context* const context;
    std::atomic<bool> closed{false};
    std::atomic<bool> direct{false};
    std::atomic<bool> blocksRunning{false};
    std::mutex callerMutex;
    std::mutex drainMutex;
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::array<std::atomic<void*>, numSlots> slots;
    /** Milliseconds a caller waits for its job; 0 waits without limit. */
    int waitTimeMs = 0;
};

} // namespace Calypter
