#pragma once

#include "Utility/Tlsf.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;
struct PoolResources;

/** The sample memory of one context: one fixed block carved by the TLSF
    allocator under a mutex, with a running count of free bytes (each
    allocation's 8-byte overhead included) so that callers can refuse
    requests that cannot fit. Without a block every request goes to the
    aligned heap.

    Any thread; allocate and release take the mutex for the TLSF calls only.
    Byte counts are 32-bit: a pool is smaller than 2 GiB.
*/
class SampleMemoryPool
{
public:
    explicit SampleMemoryPool(Context* context = nullptr);
    ~SampleMemoryPool();

    SampleMemoryPool(const SampleMemoryPool&) = delete;
    SampleMemoryPool& operator=(const SampleMemoryPool&) = delete;

    /** Allocates a block of size bytes (below 2 GiB) and manages it; false
        when the size is out of range or the memory cannot be had. Once only. */
    bool initializeOwned(size_t size);
    /** The same on memory that the caller owns and keeps for the pool's
        lifetime; returns the reclaim threshold (-1 when refused). */
    int32_t initializeWith(void* memory, size_t size);

    /** size bytes aligned to alignment (a power of two; 1 for none). With a
        block: throws std::bad_alloc when size exceeds the free bytes; null
        when the TLSF pool has no fitting block. */
    void* allocate(size_t size, size_t alignment = 1);
    /** Gives a block back; null does nothing. */
    void release(void* block);

    /** While the free bytes are below the reclaim threshold, has the
        context's idle list drop its oldest unused object, until it drops
        nothing; then clears the pending mark. Not on the audio threads. */
    void reclaim();

    bool hasBlock() const { return block != nullptr; }
    int32_t getFreeBytes() const { return freeBytes.load(); }
    int32_t getCapacityBytes() const { return capacityBytes; }
    int32_t getReclaimThreshold() const { return reclaimThreshold; }
    int32_t getAllocationCount() const { return allocationCount.load(); }
    int32_t getReleaseCount() const { return releaseCount.load(); }

private:
    int32_t placePool(void* memory, size_t size);

    /** The context's idle list, which reclaim drains (the empty role without a context). */
    const PoolResources& pools;
    std::mutex lock;
    bool ownsBlock = false;
    std::atomic<bool> reclaimPending{false};
    void* block = nullptr;
    tlsf_t tlsfHandle = nullptr;
    std::atomic<int32_t> freeBytes{0};
    int32_t capacityBytes = 0;
    int32_t reclaimThreshold = 0;
    std::atomic<int32_t> allocationCount{0};
    std::atomic<int32_t> releaseCount{0};
};

} // namespace Calypter
