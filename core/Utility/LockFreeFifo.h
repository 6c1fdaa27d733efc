#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Calypter
{

/** A ring of Slots elements that holds at most Slots - 1 of them: one
    writer (or writers that their owner serialises) and one reader, with no
    lock between them.

    The writer stores an element at the write index and then publishes the
    next write index; the reader takes the element at the read index and then
    publishes the next read index. Both indices are exchanged with full
    barriers. The ring is full when the write index is one slot behind the
    read index, and empty when the two are equal.

    The slots are built once with the ring; pushing assigns into a slot and
    popping leaves the slot as it is until the writer assigns it again, so a
    slot element that owns memory releases it on the writer's thread, never
    on the reader's. Nothing is allocated after construction unless an
    element's assignment allocates. */
template <class Element, std::size_t Slots>
class LockFreeFifo
{
    static_assert(Slots >= 2, "a ring needs two slots to hold one element");

public:
    static constexpr std::size_t numSlots = Slots;
    static constexpr std::size_t capacity = Slots - 1;

    /** name is not copied (a static text, for diagnostics). */
    explicit LockFreeFifo(const char* name) : name(name) {}

    LockFreeFifo(const LockFreeFifo&) = delete;
    LockFreeFifo& operator=(const LockFreeFifo&) = delete;

    const char* getName() const { return name; }

    /** Writer: stores element unless the ring is full (then nothing, false). */
    bool push(const Element& element)
    {
        return emplaceWith([&element](Element& slot) { slot = element; });
    }

    /** Writer: moves element into the ring unless it is full (then element
        is left as it was, false). */
    bool push(Element&& element)
    {
        return emplaceWith([&element](Element& slot) { slot = std::move(element); });
    }

    /** Writer: calls fill(slot) on the next free slot and publishes it;
        false (fill not called) when the ring is full. */
    template <class Fill>
    bool emplaceWith(Fill&& fill)
    {
        const std::size_t w = writeIndex.load(std::memory_order_relaxed);
        const std::size_t next = w == Slots - 1 ? 0 : w + 1;
        if (next == readIndex.load(std::memory_order_seq_cst))
            return false;
        fill(slots[w]);
        writeIndex.exchange(next, std::memory_order_seq_cst);
        return true;
    }

    /** Reader: the oldest element, or null when the ring is empty. It stays
        in the ring until pop. */
    Element* front()
    {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_seq_cst))
            return nullptr;
        return &slots[r];
    }

    /** Reader: drops the oldest element (the ring must not be empty). */
    void pop()
    {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        readIndex.exchange(r == Slots - 1 ? 0 : r + 1, std::memory_order_seq_cst);
    }

    /** Reader: copies the oldest element into out and drops it; false when empty. */
    bool pop(Element& out)
    {
        Element* oldest = front();
        if (oldest == nullptr)
            return false;
        out = *oldest;
        pop();
        return true;
    }

    /** Any thread; a snapshot. */
    bool isEmpty() const { return readIndex.load() == writeIndex.load(); }
    /** Elements waiting; any thread, a snapshot. */
    std::size_t size() const
    {
        const std::size_t r = readIndex.load();
        const std::size_t w = writeIndex.load();
        return w >= r ? w - r : w + Slots - r;
    }

private:
    const char* const name;
    std::array<Element, Slots> slots{};
    std::atomic<std::size_t> readIndex{0};
    std::atomic<std::size_t> writeIndex{0};
};

} // namespace Calypter
