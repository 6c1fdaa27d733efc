/*
 * Keeps one process-wide seed word behind value(), which get, advance and set all go through, so
 * the first of them to run seeds it.
 */
#include "Thread/VoiceRandomSeed.h"

#include "Thread/CycleCounter.h"
#include "Thread/TimeStampCounter.h"

namespace Calypter
{

uint64_t VoiceRandomSeed::readTimeStampCounter()
{
    return Calypter::readTimeStampCounter();
}

uint32_t VoiceRandomSeed::seedFor(const void* address)
{
    return seedFromCycleCounter(address);
}

std::atomic<uint32_t>& VoiceRandomSeed::value()
{
    static std::atomic<uint32_t> seed{0};
    // A function-local static is initialised once, on the first call, even when threads race, so
    // start-up code elsewhere can use the seed before this file's own initialiser runs.
    static const bool seeded = []
    {
        seed.store(seedFor(&seed), std::memory_order_relaxed);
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
    return value().load(std::memory_order_relaxed);
}

uint32_t VoiceRandomSeed::advance()
{
    std::atomic<uint32_t>& seed = value();
    // Seed 0 does not stick: the added constant moves it to 907633515.
    const uint32_t next = nextRandomSeed(seed.load(std::memory_order_relaxed));
    seed.store(next, std::memory_order_relaxed);
    return next;
}

void VoiceRandomSeed::set(uint32_t seed)
{
    value().store(seed, std::memory_order_relaxed);
}

} // namespace Calypter
