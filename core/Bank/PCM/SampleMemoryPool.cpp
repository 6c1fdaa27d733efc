/*
 * Hands out sample memory from one fixed TLSF block, or from the heap while there is no block.
 * Either initialize call sets up the block; allocate and release then share its handle under the
 * mutex and keep the free-byte count in step, which reclaim watches. release chooses its path by
 * whether a block exists, so the block must be set up before the first allocation: a heap address
 * released afterwards would go to TLSF.
 */
#include "Bank/PCM/SampleMemoryPool.h"

#include "Context/Context.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Pool/PoolResources.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace Calypter
{

namespace
{
constexpr size_t hugePageBytes = size_t{2} << 20;
}

SampleMemoryPool::SampleMemoryPool(Context* owner)
    : pools(owner != nullptr ? owner->get<PoolResources>() : Context::emptyRole<PoolResources>())
{
}

SampleMemoryPool::~SampleMemoryPool()
{
    if (block == nullptr)
        return;
    // The control structure lies at the start of the block, so it is taken down before the block
    // is freed.
    tlsf_destroy(tlsfHandle);
    tlsfHandle = nullptr;
    if (ownsBlock)
        std::free(block);
    block = nullptr;
}

int32_t SampleMemoryPool::placePool(void* memory, size_t size)
{
    // The control structure fills the first tlsf_size() bytes and the pool's size bytes follow, so
    // memory must hold both. Members change only once both TLSF calls succeed.
    tlsf_t control = tlsf_create(memory);
    if (control == nullptr || tlsf_add_pool(control, static_cast<char*>(memory) + tlsf_size(), size) == nullptr)
        return -1;
    tlsfHandle = control;
    block = memory;
    capacityBytes = static_cast<int32_t>(size - tlsf_pool_overhead());
    freeBytes.store(capacityBytes);
    // A capacity of 64,000,000 bytes gives a threshold of 1,000,000.
    reclaimThreshold = capacityBytes / 64;
    return reclaimThreshold;
}

bool SampleMemoryPool::initializeOwned(size_t size)
{
    // The byte counts are 32-bit.
    if (block != nullptr || size <= tlsf_pool_overhead() || size >= (size_t{1} << 31))
        return false;
    // The control structure goes in front of the pool of size bytes. The
    // block lies on huge-page boundaries and asks for huge pages: few TLB
    // entries cover it and its lines do not crowd a few cache sets, as 4 KiB
    // pages scattered in physical memory can.
    const size_t bytes = (tlsf_size() + size + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 3 MiB in
    // total becomes 4 MiB. The pool still manages only size bytes.
    void* memory = std::aligned_alloc(hugePageBytes, bytes);
    if (memory == nullptr)
        return false;
#ifdef MADV_HUGEPAGE
    ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    if (placePool(memory, size) < 0)
    {
        std::free(memory);
        return false;
    }
    ownsBlock = true;
    return true;
}

int32_t SampleMemoryPool::initializeWith(void* memory, size_t size)
{
    // The test against tlsf_size() comes first, so the subtraction after it cannot wrap.
    if (block != nullptr || memory == nullptr || size <= tlsf_size() + tlsf_pool_overhead()
        || size - tlsf_size() >= (size_t{1} << 31))
        return -1;
    ownsBlock = false;
    return placePool(memory, size - tlsf_size());
}

void* SampleMemoryPool::allocate(size_t size, size_t alignment)
{
    if (block == nullptr)
    {
        // posix_memalign refuses alignments smaller than a pointer, so the default of 1 has to be
        // raised.
        const size_t align = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
        void* heap = nullptr;
        return posix_memalign(&heap, align, size == 0 ? 1 : size) == 0 ? heap : nullptr;
    }
    // An early refusal outside the lock: another thread may still take the bytes, or they may lie
    // in pieces, and the result is then null. Callers must handle both outcomes.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(static_cast<int64_t>(freeBytes.load())))
        throw std::bad_alloc();

    // The counters change only under the lock: plain loads and stores
    // there, atomic for the readers outside it.
    std::lock_guard<std::mutex> guard(lock);
    void* result = alignment == 1 ? tlsf_malloc(tlsfHandle, size) : tlsf_memalign(tlsfHandle, alignment, size);
    // Subtracts the size of the block TLSF gave, which can exceed the request; release asks the
    // block again and adds the same amount back.
    if (result != nullptr)
        freeBytes.store(freeBytes.load(std::memory_order_relaxed)
                            - static_cast<int32_t>(tlsf_block_size(result) + tlsf_alloc_overhead()),
                        std::memory_order_relaxed);
    allocationCount.store(allocationCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return result;
}

void SampleMemoryPool::release(void* address)
{
    if (address == nullptr)
        return;
    if (block == nullptr)
    {
        std::free(address);
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    // The size is read before tlsf_free, after which the block may be merged with its neighbours.
    freeBytes.store(freeBytes.load(std::memory_order_relaxed)
                        + static_cast<int32_t>(tlsf_block_size(address) + tlsf_alloc_overhead()),
                    std::memory_order_relaxed);
    tlsf_free(tlsfHandle, address);
    releaseCount.store(releaseCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void SampleMemoryPool::reclaim()
{
    DynamicObjectPoolManager* idle = pools.dynamicObjectPoolManager;
    // The mutex is not held here, because a purged start cache gives its bytes back through
    // release, which locks it.
    while (idle != nullptr && freeBytes.load() < reclaimThreshold && idle->purgeIdleObjects(nullptr))
    {
    }
    reclaimPending.store(false);
}

} // namespace Calypter
