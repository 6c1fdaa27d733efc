/*
 * Keeps one process-wide random state, seeded on first use from the address of that state, which
 * callers read, step or overwrite.
 */
#include "Engine/VoiceRandomSeed.h"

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

uint32_t& VoiceRandomSeed::value()
{
    static uint32_t seed = 0;
    // A static's initialiser runs once, so seeding cannot later undo what set or advance stored.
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
    seed = nextRandomSeed(seed);
    return seed;
}

void VoiceRandomSeed::set(uint32_t seed)
{
    value() = seed;
}

} // namespace Calypter
