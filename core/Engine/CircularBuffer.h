#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** The indices of a byte ring: capacity, write index, read index and the
    filled byte count. One writer advances the write index and adds to the
    count; one reader advances the read index and takes from it; the count
    is the hand-over and changes atomically. */
class CircularBuffer
{
public:
    explicit CircularBuffer(int32_t capacityBytes) : capacity(capacityBytes) {}
    virtual ~CircularBuffer() = default;

    int32_t getCapacity() const { return capacity; }
    int32_t getWriteIndex() const { return writeIndex; }
    int32_t getReadIndex() const { return readIndex; }
    int32_t getFilledBytes() const { return filledBytes.load(); }

protected:
    const int32_t capacity;
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    std::atomic<int32_t> filledBytes{0};
};

/** A ring whose storage lies elsewhere. */
class CircularBufferWithPointer : public CircularBuffer
{
public:
    explicit CircularBufferWithPointer(int32_t capacityBytes, uint8_t* storage = nullptr)
        : CircularBuffer(capacityBytes), data(storage)
    {
    }

    const uint8_t* getData() const { return data; }

protected:
    uint8_t* data;
};

} // namespace Calypter
