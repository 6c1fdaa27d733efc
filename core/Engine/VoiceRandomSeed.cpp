#include "Engine/VoiceRandomSeed.h"

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#endif

namespace Calypter
{

uint64_t VoiceRandomSeed::readTimeStampCounter()
{
#if defined(__x86_64__) || defined(_M_X64)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

uint32_t VoiceRandomSeed::seedFor(const void* address)
{
    return static_cast<uint32_t>(readTimeStampCounter()) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) / 8);
}

uint32_t& VoiceRandomSeed::value()
{
    static uint32_t seed = 0;
    static const bool seeded = [] {
        seed = seedFor(&seed);
        return true;
    }();
    (void)seeded;
    return seed;
}

namespace
{
// Seeded before the program's entry.
[[maybe_unused]] const uint32_t seededAtStartUp = VoiceRandomSeed::get();
} // namespace

uint32_t VoiceRandomSeed::get()
{
    return value();
}

uint32_t VoiceRandomSeed::advance()
{
    uint32_t& seed = value();
    seed = seed * 196314165u + 907633515u;
    return seed;
}

void VoiceRandomSeed::set(uint32_t seed)
{
    value() = seed;
}

} // namespace Calypter
