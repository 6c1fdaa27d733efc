/*
 * Routes the global new operators through one malloc-based function that raises a per-thread total
 * while a counter lives on that thread; a counter reports the growth since its construction, so
 * counters can nest.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local size_t allocations = 0;
thread_local int counting = 0;

void* allocate(std::size_t size)
{
    if (counting > 0)
        ++allocations;
    // malloc(0) may return null, which would look like a failure, so one byte is requested.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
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

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace ParameterTest
{

AllocationCounter::AllocationCounter() : start(allocations)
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

} // namespace ParameterTest
