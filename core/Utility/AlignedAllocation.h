#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace Calypter
{

/** Base that gives a class (and its subclasses) heap allocation on 64-byte
    boundaries, so that objects that different threads write do not share a
    cache line. */
template <typename T>
class AlignedAllocation
{
public:
    static constexpr std::size_t alignment = 64;

    static void* operator new(std::size_t size)
    {
        // aligned_alloc wants a size that is a multiple of the alignment.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        if (void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded))
            return block;
        throw std::bad_alloc();
    }

    static void* operator new[](std::size_t size) { return operator new(size); }

    static void operator delete(void* block) noexcept { std::free(block); }
    static void operator delete(void* block, std::size_t) noexcept { std::free(block); }
    static void operator delete[](void* block) noexcept { std::free(block); }
    static void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

protected:
    AlignedAllocation() = default;
    ~AlignedAllocation() = default;
};

} // namespace Calypter
