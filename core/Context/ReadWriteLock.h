#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Calypter
{

/** The reader/writer lock of an engine context's object tree.

    Writers have preference: once a writer has passed the gate, new readers
    wait while the readers already inside finish. The exclusive side is
    recursive for its owner; the shared side is not (a reader that asks again
    while a writer waits blocks for ever). A holder of the shared side must not
    ask for the exclusive side, and the owner of the exclusive side must not ask
    for the shared side. There is no time-out; only lockUnless gives up,
    when its cancel flag is set.

    Mutex and condition-variable errors raise std::system_error.
*/
class ReadWriteLock
{
public:
    static constexpr uint32_t maxReaders = 0xffffffffu;

    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockShared();
    void unlockShared();
    /** Takes the exclusive side; a re-lock by the owner only deepens it. */
    void lock();
    /** lock, unless cancel is set while it waits (looked at every
        cancelPollMs): then false and nothing is held. */
    bool lockUnless(const std::atomic<bool>& cancel);
    static constexpr int cancelPollMs = 10;
    /** Releases one level of the exclusive side; the last one frees the lock. */
    void unlock();

    /** True when the calling thread owns the exclusive side. */
    bool isLockedByCurrentThread() const;
    /** The owner's recursion depth as the owner sees it (0 for any other thread). */
    int getDepth() const;
    /** For tests and diagnostics: the current reader count and writer flag. */
    uint32_t getReaderCount() const;
    bool isWriterPresent() const;

private:
    mutable std::mutex mutex;
    std::condition_variable readersDone;
    std::condition_variable gate;
    uint32_t readerCount = 0;
    bool writer = false;
    std::atomic<uint32_t> owner{0};
    int32_t depth = 0;
};

} // namespace Calypter
