/*
 * Sends each counter read to the installed source, or to the cycle counter while none is set.
 */
#include "Thread/TimeStampCounter.h"

#include "Thread/CycleCounter.h"

#include <atomic>

namespace Calypter
{

namespace
{
std::atomic<uint64_t (*)()> fixedSource{nullptr};
} // namespace

uint64_t readTimeStampCounter()
{
    // Loaded once, so the pointer tested is the pointer called.
    uint64_t (*source)() = fixedSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : readCycleCounter();
}

void setTimeStampSource(uint64_t (*source)())
{
    fixedSource.store(source, std::memory_order_release);
}

} // namespace Calypter
