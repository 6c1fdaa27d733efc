#pragma once

#include "Context/SynthLimits.h"
#include "Utility/SlotAllocator.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

/** The numbered processing slots of the insert and performance effects of
    the two performances that may sound at once: twice the performance effect
    limit (136 when that is not from 1 to 136). Effects take and give back
    slots under the sound-transition lock; the sound-transition manager
    credits the slots of the transitions it ends to "reserved".

    Per slot it keeps the record that the effect configures (the rack the
    slot serves, 255 for none), the processing state of the slot's fade-out
    and the mark of the effect that holds it. It also counts the insert
    effects that are active, against the same capacity. Records and marks
    are atomic: the audio side reads what the sub-rate side writes. */
class EffectSlotManager : public SlotAllocator<136, -1>
{
public:
    static constexpr uint8_t noRack = 255;

    /** What an effect's processing slot is set up with. */
    struct SlotRecord
    {
        std::atomic<uint8_t> rackIndex{noRack};
    };

    /** The fade-out of a slot's effect: the effect asks for fades, the
        processing counts the fades it completed and flags output that is
        still to come out of the slot. */
    struct ProcessingState
    {
        std::atomic<uint32_t> fadesRequested{0};
        std::atomic<uint32_t> fadesCompleted{0};
        std::atomic<bool> outputPending{false};

        /** No pending output and every requested fade done. */
        bool hasFadedOut() const
        {
            return !outputPending.load() && fadesRequested.load() == fadesCompleted.load();
        }
        void reset()
        {
            fadesRequested.store(0);
            fadesCompleted.store(0);
            outputPending.store(false);
        }
    };

    EffectSlotManager()
        : SlotAllocator<136, -1>(SynthLimits::getSlotCapacity(SynthLimits::getMaxNumPerformanceEffects(), capacity))
    {
    }

    /** Null outside 0..getSlotCount() - 1. */
    SlotRecord* getSlotRecord(int32_t slot) { return inRange(slot) ? &records[static_cast<size_t>(slot)] : nullptr; }
    ProcessingState* getProcessingState(int32_t slot)
    {
        return inRange(slot) ? &states[static_cast<size_t>(slot)] : nullptr;
    }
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
    int32_t getInsertEffectCapacity() const { return getSlotCount(); }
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
    bool inRange(int32_t slot) const { return slot >= 0 && slot < getSlotCount(); }

    std::array<SlotRecord, capacity> records{};
    std::array<ProcessingState, capacity> states{};
    std::array<std::atomic<const void*>, capacity> marks{};
    int32_t activeInsertEffects = 0;
    std::atomic<uint32_t> freeRequests{0};
};

} // namespace Calypter
