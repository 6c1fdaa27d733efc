#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#else
#include <time.h>
#endif

namespace Calypter
{

/** The processor's cycle counter: the time-stamp counter on x86-64, elsewhere
    the monotonic clock in nanoseconds (a counter of 1000 MHz). Takes no lock,
    allocates nothing; any thread. */
inline uint64_t readCycleCounter()
{
#if defined(__x86_64__) || defined(_M_X64)
    return __rdtsc();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

/** A fresh random seed for the word at address: the low 32 bits of the
    cycle counter plus the address divided by 8, so that words seeded at the
    same moment still differ. */
inline uint32_t seedFromCycleCounter(const void* address)
{
    return static_cast<uint32_t>(readCycleCounter()) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) / 8);
}

/** The step of the engine's random generators: x * 196314165 + 907633515 (mod 2^32). */
inline uint32_t nextRandomSeed(uint32_t x)
{
    return x * 196314165u + 907633515u;
}

/** The cycles from start to now, capped at 2^32 - 1. */
inline uint32_t cyclesSince(uint64_t start)
{
    const uint64_t now = readCycleCounter();
    const uint64_t elapsed = now > start ? now - start : 0;
    return elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed);
}

} // namespace Calypter
