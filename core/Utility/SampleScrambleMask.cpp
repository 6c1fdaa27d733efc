/*
 * Holds one mask in a relaxed atomic: readers get a whole value, but setting it orders no other
 * memory.
 */
#include "Utility/SampleScrambleMask.h"

#include <atomic>

namespace Calypter
{
namespace
{
std::atomic<uint16_t> scrambleMask{0};
}

uint16_t getSampleScrambleMask()
{
    return scrambleMask.load(std::memory_order_relaxed);
}

void setSampleScrambleMask(uint16_t mask)
{
    scrambleMask.store(mask, std::memory_order_relaxed);
}

} // namespace Calypter
