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
    nothing.

    Two counters are kept by the users: "pending" (slots asked for but not yet
    taken; a take lowers it) and "reserved" (slots that ending sounds will give
    back; a give-back lowers it). Neither goes below 0. */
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

    /** The lowest free slot, now taken (lowers "pending"); Invalid when every
        slot is taken. */
    int32_t takeSlot()
    {
        for (int32_t slot = 0; slot < slotCount; ++slot)
            if (!isTaken(slot))
            {
                bits[static_cast<std::size_t>(slot) / 64] |= uint64_t{1} << (slot % 64);
                ++used;
                lower(pending, 1);
                slotChanged(slot);
                return slot;
            }
        return Invalid;
    }

    /** Gives a taken slot back (lowers "reserved"); false for a slot that is
        not taken. */
    bool giveBackSlot(int32_t slot)
    {
        if (!isTaken(slot))
            return false;
        bits[static_cast<std::size_t>(slot) / 64] &= ~(uint64_t{1} << (slot % 64));
        --used;
        lower(reserved, 1);
        slotChanged(slot);
        return true;
    }

    int32_t getPending() const { return pending; }
    void addPending(int32_t n) { pending += n; }
    void lowerPending(int32_t n = 1) { lower(pending, n); }

    int32_t getReserved() const { return reserved; }
    void addReserved(int32_t n) { reserved += n; }
    void lowerReserved(int32_t n = 1) { lower(reserved, n); }

protected:
    /** Told after every take and give-back, with the slot; empty here. */
    virtual void slotChanged(int32_t /*slot*/) {}

private:
    static void lower(int32_t& count, int32_t n) { count = count > n ? count - n : 0; }

    const int32_t slotCount;
    std::array<uint64_t, (N + 63) / 64> bits{};
    SharedCount used;
    int32_t reserved = 0;
    int32_t pending = 0;
};

} // namespace Calypter
