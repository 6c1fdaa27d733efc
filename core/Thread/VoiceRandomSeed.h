#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** The voice allocator's random seed: set before the program's entry to the
    low 32 bits of the processor's time-stamp counter plus the seed's own
    address divided by 8, advanced at every voice start. Read and advanced
    without a lock by the voice allocator, which runs on one thread at a
    time (a relaxed atomic word, so that engines of several contexts may
    share it). */
class VoiceRandomSeed
{
public:
    /** The time-stamp counter (a monotonic clock count where there is none);
        tests fix it with setTimeStampSource (Thread/TimeStampCounter.h). */
    static uint64_t readTimeStampCounter();
    /** A fresh seed for the seed word at address: the low 32 bits of the
        time-stamp counter plus the address divided by 8, so that seed words
        seeded at the same moment still differ. */
    static uint32_t seedFor(const void* address);

    static uint32_t get();
    /** seed := seed x 196314165 + 907633515 (mod 2^32); returns the new seed. */
    static uint32_t advance();
    /** The voice's random value for a seed: seed x 2^-31. */
    static float toRandomValue(uint32_t seed) { return static_cast<float>(seed) * 4.656612873077393e-10f; }

    /** Starts the sequence again from seed (tests). */
    static void set(uint32_t seed);

private:
    static std::atomic<uint32_t>& value();
};

} // namespace Calypter
