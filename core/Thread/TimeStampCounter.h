#pragma once

#include <cstdint>

namespace Calypter
{

/** The time-stamp counter that seeds the engine's random generators: the
    processor's cycle counter, unless a test fixed it (setTimeStampSource).
    Takes no lock, allocates nothing; any thread. */
uint64_t readTimeStampCounter();

/** Replaces the counter by source (null restores the processor's counter).
    For tests: set it before the seeded objects are made. */
void setTimeStampSource(uint64_t (*source)());

} // namespace Calypter
