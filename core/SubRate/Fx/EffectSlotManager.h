#pragma once

#include "Context/SynthLimits.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "SubRate/Fx/EffectSlotParams.h"
#include "Utility/SlotAllocator.h"
#include "Utility/TripleBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

/** The numbered effect slots of the insert effects of the two performances
    that may sound at once: twice the performance effect limit (136 when
    that is above 68; none when it is 0). Effects take and give back slots
    under the sound-transition lock; the sound-transition manager credits
    the slots of the transitions it ends to "reserved".

    Per slot it keeps the parameter record the sub-rate side writes (the
    effect's working copy) and hands over whole to the audio side
    (publishParams / readParams), the slot's DSP record with its working
    memory (278,528 words) and the mark of the effect that holds it. It also
    counts the insert effects that are active, against the same capacity.
    Everything is built with the manager and never reallocated, so pointers
    into it stay valid; nothing is allocated when effects start or stop. */
class EffectSlotManager : public SlotAllocator<136, -1>
{
public:
    static constexpr uint8_t noRack = EffectSlotParams::idleRack;

    EffectSlotManager() : EffectSlotManager(SynthLimits::getMaxNumPerformanceEffects()) {}
    /** Slots for maxPerformanceEffects performance effects. */
    explicit EffectSlotManager(int32_t maxPerformanceEffects);
    ~EffectSlotManager() override;

    /** Slots that have records: what may be handed out. */
    int32_t getNumSlots() const { return numSlots; }
    /** The effect's working record of slot (sub-rate side); null outside the slots. */
    EffectSlotParams* getParams(int32_t slot) { return inRange(slot) ? &params[static_cast<size_t>(slot)] : nullptr; }
    /** Hands the working record of slot over to the audio side. */
    void publishParams(int32_t slot)
    {
        if (inRange(slot))
            handover[static_cast<size_t>(slot)].publish(params[static_cast<size_t>(slot)]);
    }
    /** Audio side: the newest record handed over for slot. */
    const EffectSlotParams& readParams(int32_t slot) { return handover[static_cast<size_t>(slot)].read(); }
    /** The slot's DSP record; null outside the slots. */
    EffectSlotDsp* getDsp(int32_t slot) { return inRange(slot) ? &dsp[static_cast<size_t>(slot)] : nullptr; }

    /** The holder's mark of a slot (null outside the slots or when unmarked). */
    const void* getOwnerMark(int32_t slot) const
    {
        return inRange(slot) ? marks[static_cast<size_t>(slot)].load() : nullptr;
    }
    void setOwnerMark(int32_t slot, const void* owner)
    {
        if (inRange(slot))
            marks[static_cast<size_t>(slot)].store(owner);
    }

    // Active insert effects (under the sound-transition lock).
    int32_t getNumActiveInsertEffects() const { return activeInsertEffects; }
    int32_t getInsertEffectCapacity() const { return numSlots; }
    void addActiveInsertEffect() { ++activeInsertEffects; }
    /** Lowers the count, not below 0. */
    void removeActiveInsertEffect()
    {
        if (activeInsertEffects > 0)
            --activeInsertEffects;
    }
    /** Asks the engine to free an insert effect; counted until taken. */
    void requestFreeInsertEffect() { freeRequests.fetch_add(1); }
    /** The requests so far, cleared. */
    uint32_t takeFreeRequests() { return freeRequests.exchange(0); }

private:
    bool inRange(int32_t slot) const { return slot >= 0 && slot < numSlots; }

    int32_t numSlots;
    std::unique_ptr<EffectSlotParams[]> params;
    std::unique_ptr<TripleBuffer<EffectSlotParams>[]> handover;
    std::unique_ptr<EffectSlotDsp[]> dsp;
    /** The slots' working memory, one allocation (64-byte aligned, not cleared). */
    uint32_t* memory = nullptr;
    std::array<std::atomic<const void*>, capacity> marks{};
    int32_t activeInsertEffects = 0;
    std::atomic<uint32_t> freeRequests{0};
};

} // namespace Calypter
