#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace Calypter
{

/** Room for one modulator's sub-rate block, built in place: a common slot
    and a voice slot's channel level keep one each, and every voice vector
    keeps one per voice-slot index. Sized at compile time for the largest
    block of the modulator types (each type asserts that its block fits). */
struct alignas(16) ModulatorBlockMemory
{
    static constexpr std::size_t size = 2048;
    static constexpr std::size_t alignment = 16;

    /** Builds a P in the memory; P must fit (checked at compile time). */
    template <class P, class... Args>
    P* construct(Args&&... args)
    {
        static_assert(sizeof(P) <= size, "a modulator's sub-rate block must fit the block memory");
        static_assert(alignof(P) <= alignment, "a modulator's sub-rate block must fit the block alignment");
        return new (bytes) P(static_cast<Args&&>(args)...);
    }

    unsigned char bytes[size];
};

/** A block kept per slot index: the type it was built for (-1: none), the
    block (in memory) and its memory. */
struct ModulatorBlockRecord
{
    int32_t type = -1;
    void* block = nullptr;
    ModulatorBlockMemory memory;
};

} // namespace Calypter
