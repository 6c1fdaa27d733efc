#pragma once

#include <cstddef>
#include <new>

namespace Calypter
{

/** The room of one step's per-voice state block in a processor's sub-rate
    block: 48 bytes, table pointer included. Blocks are built in place;
    nothing is allocated. */
struct alignas(16) ModulationProcessStateMemory
{
    static constexpr std::size_t size = 48;

    /** Builds a P in the memory; P must fit (checked at compile time). */
    template <class P>
    P* construct()
    {
        static_assert(sizeof(P) <= size, "a process state block must fit its 48 bytes");
        static_assert(alignof(P) <= alignof(ModulationProcessStateMemory),
                      "a process state block must fit the storage's alignment");
        return new (bytes) P();
    }

    unsigned char bytes[size];
};

} // namespace Calypter
