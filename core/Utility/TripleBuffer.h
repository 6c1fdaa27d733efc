#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** Hands complete records from one writer thread to one reader thread
    without a lock: the writer publishes a copy of its record, the reader
    takes the newest published copy or keeps the one it has. Neither side
    ever sees a record the other is writing. T must be copy-assignable
    (the copy is a whole record). Allocates nothing. */
template <class T>
class TripleBuffer
{
public:
    TripleBuffer() = default;
    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    /** Writer: makes a copy of record the newest one. */
    void publish(const T& record)
    {
        buffers[back] = record;
        back = static_cast<uint8_t>(middle.exchange(static_cast<uint8_t>(back | freshBit), std::memory_order_acq_rel)
                                    & indexMask);
    }

    /** Reader: the newest published record (the same as last time when
        nothing was published since). */
    const T& read()
    {
        if ((middle.load(std::memory_order_relaxed) & freshBit) != 0)
            front = static_cast<uint8_t>(middle.exchange(front, std::memory_order_acq_rel) & indexMask);
        return buffers[front];
    }

    /** Both sides idle (set-up, tests): every copy becomes record. */
    void resetTo(const T& record)
    {
        for (T& buffer : buffers)
            buffer = record;
        middle.store(1, std::memory_order_release);
        back = 0;
        front = 2;
    }

private:
    static constexpr uint8_t freshBit = 4;
    static constexpr uint8_t indexMask = 3;

    T buffers[3];
    std::atomic<uint8_t> middle{1};
    uint8_t back = 0;
    uint8_t front = 2;
};

} // namespace Calypter
