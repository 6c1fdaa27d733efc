/*
 * Sizes and builds the slots' storage: per slot a parameter record, a handover buffer, a DSP
 * record and a stretch of one shared memory block. The destructor frees only that raw block; the
 * arrays free themselves.
 */
#include "SubRate/Fx/EffectSlotManager.h"

#include <cstdlib>
#include <new>

namespace Calypter
{
namespace
{

int32_t slotsFor(int32_t maxPerformanceEffects)
{
    if (maxPerformanceEffects <= 0)
        return 0;
    // Comparing with half the capacity keeps the doubling from overflowing: 68 gives 136, and 69
    // or more gives the capacity.
    return maxPerformanceEffects <= EffectSlotManager::capacity / 2 ? 2 * maxPerformanceEffects
                                                                     : EffectSlotManager::capacity;
}

} // namespace

EffectSlotManager::EffectSlotManager(int32_t maxPerformanceEffects)
    : SlotAllocator<136, -1>(slotsFor(maxPerformanceEffects)), numSlots(slotsFor(maxPerformanceEffects))
{
    const size_t count = static_cast<size_t>(numSlots);
    params.reset(new EffectSlotParams[count]);
    handover.reset(new TripleBuffer<EffectSlotParams>[count]);
    dsp.reset(new EffectSlotDsp[count]);
    if (numSlots > 0)
    {
        // One slot takes 278528 x 4 = 1114112 bytes, a multiple of 64, so the total suits the
        // alignment whatever the count.
        const size_t bytes = count * EffectSlotDsp::memoryWordsPerSlot * sizeof(uint32_t);
        memory = static_cast<uint32_t*>(std::aligned_alloc(64, bytes));
        if (memory == nullptr)
            throw std::bad_alloc();
    }
    for (int32_t i = 0; i < numSlots; ++i)
    {
        EffectSlotParams& record = params[static_cast<size_t>(i)];
        // Without a block, copies of the record would carry a null pointer and index -1.
        record.setAlgorithm(0);
        handover[static_cast<size_t>(i)].resetTo(record);
        dsp[static_cast<size_t>(i)].initialise(memory + static_cast<size_t>(i) * EffectSlotDsp::memoryWordsPerSlot,
                                               EffectSlotDsp::memoryWordsPerSlot, i);
    }
}

EffectSlotManager::~EffectSlotManager()
{
    std::free(memory);
}

} // namespace Calypter
