#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// clang links its ThreadSanitizer runtime whole, with an operator new of its
// own, so a replacement would be defined twice: count through the runtime's
// allocation hooks instead (they see every heap block, malloc's included).
#define ZARV_COUNT_THROUGH_SANITIZER_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace
{
thread_local size_t allocations = 0;
thread_local size_t releases = 0;
thread_local int counting = 0;
thread_local bool watched = false;
std::atomic<size_t> watchedAllocations{0};

void countAllocation()
{
    if (counting > 0)
        ++allocations;
    if (watched)
        watchedAllocations.fetch_add(1, std::memory_order_relaxed);
}

void countRelease(const volatile void* block)
{
    if (block != nullptr && counting > 0)
        ++releases;
}
} // namespace

#ifdef ZARV_COUNT_THROUGH_SANITIZER_HOOKS

namespace
{
void onAllocate(const volatile void*, std::size_t)
{
    countAllocation();
}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, countRelease);
} // namespace

#else

namespace
{
void* allocate(std::size_t size)
{
    countAllocation();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void release(void* block)
{
    countRelease(block);
    std::free(block);
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// Every form of new and delete goes through malloc and free here, so that no
// block is freed by another allocator than the one that gave it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete(void* block) noexcept
{
    release(block);
}

void operator delete[](void* block) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}

#endif

namespace TestSupport
{

AllocationCounter::AllocationCounter() : start(allocations), releaseStart(releases)
{
    ++counting;
}

AllocationCounter::~AllocationCounter()
{
    --counting;
}

size_t AllocationCounter::getCount() const
{
    return allocations - start;
}

size_t AllocationCounter::getReleaseCount() const
{
    return releases - releaseStart;
}

void AllocationCounter::watchThisThread()
{
    watched = true;
}

void AllocationCounter::unwatchThisThread()
{
    watched = false;
}

size_t AllocationCounter::getWatchedCount()
{
    return watchedAllocations.load();
}

void AllocationCounter::resetWatchedCount()
{
    watchedAllocations.store(0);
}

} // namespace TestSupport
