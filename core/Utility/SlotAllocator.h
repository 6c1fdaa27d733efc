#pragma once

#include "Utility/SharedCount.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** N numbered slots handed out lowest free first; Invalid answers "none".
    Not thread-safe: its users take and give back slots under their own lock;
    only getNumUsed may be read from any thread (the meters do). Allocates
    nothing. */
template <int N, int Invalid = -1>
class SlotAllocator
{
public:
    static constexpr int capacity = N;
    static constexpr int invalidSlot = Invalid;

    /** The usable slots: requested when it lies in 1..N, else N. */
    explicit SlotAllocator(int32_t requested = N) : slotCount(requested >= 1 && requested <= N ? requested : N) {}
    virtual ~SlotAllocator() = default;

    int32_t getSlotCount() const { return slotCount; }
    int32_t getNumUsed() const { return used; }
    bool isTaken(int32_t slot) const
    {
        return slot >= 0 && slot < slotCount && (bits[static_cast<std::size_t>(slot) / 64] >> (slot % 64) & 1u) != 0;
    }

    /** The lowest free slot, now taken; Invalid when every slot is taken. */
    int32_t takeSlot()
    {
        for (int32_t slot = 0; slot < slotCount; ++slot)
            if (!isTaken(slot))
            {
                bits[static_cast<std::size_t>(slot) / 64] |= uint64_t{1} << (slot % 64);
                ++used;
                slotsChanged();
                return slot;
            }
        return Invalid;
    }

    /** Gives a taken slot back; false for a slot that is not taken. */
    bool giveBackSlot(int32_t slot)
    {
        if (!isTaken(slot))
            return false;
        bits[static_cast<std::size_t>(slot) / 64] &= ~(uint64_t{1} << (slot % 64));
        --used;
        slotsChanged();
        return true;
    }

    /** Slots promised but not yet taken; the users lower them (not below 0). */
    int32_t getReserved(int which) const { return reserved[static_cast<std::size_t>(which & 1)]; }
    void addReserved(int which, int32_t n) { reserved[static_cast<std::size_t>(which & 1)] += n; }
    void lowerReserved(int which, int32_t n = 1)
    {
        int32_t& count = reserved[static_cast<std::size_t>(which & 1)];
        count = count > n ? count - n : 0;
    }

protected:
    /** Told after every take and give-back; empty here. */
    virtual void slotsChanged() {}

private:
    const int32_t slotCount;
    std::array<uint64_t, (N + 63) / 64> bits{};
    SharedCount used;
    std::array<int32_t, 2> reserved{};
};

} // namespace Calypter
