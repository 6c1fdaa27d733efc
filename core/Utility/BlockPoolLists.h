#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

/** The lists of a pool of blocks whose lists change on one thread (the
    list thread) while other threads read them and give blocks back, with no
    lock and, after construction, no allocation.

    - The free list is a stack (the last block given back is taken first),
      touched by the list thread only.
    - Each active list holds the blocks in use in the order they were taken.
      The list thread appends and removes; any thread may walk it
      (forEachActive): entries and count are atomic and the count is
      published with release, so a reader sees every block appended before
      the count it read. A reader that walks while a block is removed may
      see a neighbour twice or miss it once; readers check the block's own
      state.
    - Each release ring belongs to one producing thread, which queues
      (list index, block) pairs the list thread later applies
      (drainReleases). A ring has room for every block.

    Every list is sized for the capacity given at construction; the pool
    never holds more blocks than that. Blocks are not owned. */
template <class Block>
class BlockPoolLists
{
public:
    BlockPoolLists(int numActiveLists, int numRings, int capacity)
        : capacity(capacity < 1 ? 1 : capacity), active(static_cast<size_t>(numActiveLists < 1 ? 1 : numActiveLists)),
          rings(static_cast<size_t>(numRings < 1 ? 1 : numRings))
    {
        freeStack.reserve(static_cast<size_t>(this->capacity));
        for (ActiveList& list : active)
            list.entries = std::make_unique<std::atomic<Block*>[]>(static_cast<size_t>(this->capacity));
        for (Ring& ring : rings)
            ring.slots = std::make_unique<typename Ring::Slot[]>(static_cast<size_t>(this->capacity) + 1);
    }

    BlockPoolLists(const BlockPoolLists&) = delete;
    BlockPoolLists& operator=(const BlockPoolLists&) = delete;

    int getCapacity() const { return capacity; }
    int getNumActiveLists() const { return static_cast<int>(active.size()); }
    int getNumRings() const { return static_cast<int>(rings.size()); }

    // --- List thread ------------------------------------------------------------
    /** Pushes the block on the free stack; false when it is full. */
    bool pushFree(Block* block)
    {
        if (block == nullptr || static_cast<int>(freeStack.size()) >= capacity)
            return false;
        freeStack.push_back(block);
        return true;
    }
    /** The block on top of the free stack, taken off it; null when empty. */
    Block* popFree()
    {
        if (freeStack.empty())
            return nullptr;
        Block* block = freeStack.back();
        freeStack.pop_back();
        return block;
    }
    int getNumFree() const { return static_cast<int>(freeStack.size()); }
    void clearFree() { freeStack.clear(); }

    /** Appends the block to the active list; false when the list is full or the index is wrong. */
    bool appendActive(int list, Block* block)
    {
        if (!validList(list) || block == nullptr)
            return false;
        ActiveList& entries = active[static_cast<size_t>(list)];
        const int count = entries.count.load(std::memory_order_relaxed);
        if (count >= capacity)
            return false;
        entries.entries[static_cast<size_t>(count)].store(block, std::memory_order_relaxed);
        entries.count.store(count + 1, std::memory_order_release);
        return true;
    }
    /** Removes the first occurrence of the block from the active list; false when absent. */
    bool removeActive(int list, Block* block)
    {
        if (!validList(list))
            return false;
        ActiveList& entries = active[static_cast<size_t>(list)];
        const int count = entries.count.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
        {
            if (entries.entries[static_cast<size_t>(i)].load(std::memory_order_relaxed) != block)
                continue;
            for (int j = i; j + 1 < count; ++j)
                entries.entries[static_cast<size_t>(j)].store(
                    entries.entries[static_cast<size_t>(j + 1)].load(std::memory_order_relaxed),
                    std::memory_order_release);
            entries.count.store(count - 1, std::memory_order_release);
            return true;
        }
        return false;
    }
    void clearActive()
    {
        for (ActiveList& list : active)
            list.count.store(0, std::memory_order_release);
    }
    /** Applies every queued release, ring by ring in queue order: visit(list, block). */
    template <class Visit>
    void drainReleases(Visit&& visit)
    {
        for (Ring& ring : rings)
        {
            const size_t slots = static_cast<size_t>(capacity) + 1;
            size_t read = ring.read.load(std::memory_order_relaxed);
            const size_t write = ring.write.load(std::memory_order_acquire);
            while (read != write)
            {
                const typename Ring::Slot slot = ring.slots[read];
                read = read + 1 == slots ? 0 : read + 1;
                ring.read.store(read, std::memory_order_release);
                visit(slot.list, slot.block);
            }
        }
    }

    // --- Any thread ---------------------------------------------------------------
    /** Walks the active list in order: visit(block) for each entry; a
        visit that answers true stops the walk. */
    template <class Visit>
    void forEachActive(int list, Visit&& visit) const
    {
        if (!validList(list))
            return;
        const ActiveList& entries = active[static_cast<size_t>(list)];
        const int count = entries.count.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (Block* block = entries.entries[static_cast<size_t>(i)].load(std::memory_order_acquire))
                if (visit(block))
                    return;
    }
    int getNumActive(int list) const
    {
        return validList(list) ? active[static_cast<size_t>(list)].count.load(std::memory_order_acquire) : 0;
    }

    // --- The ring's own thread ----------------------------------------------------
    /** Queues the release of the block from the active list; false when the
        ring index is wrong or (never with at most capacity blocks) the ring is full. */
    bool queueRelease(int ringIndex, int list, Block* block)
    {
        if (ringIndex < 0 || ringIndex >= static_cast<int>(rings.size()))
            return false;
        Ring& ring = rings[static_cast<size_t>(ringIndex)];
        const size_t slots = static_cast<size_t>(capacity) + 1;
        const size_t write = ring.write.load(std::memory_order_relaxed);
        const size_t next = write + 1 == slots ? 0 : write + 1;
        if (next == ring.read.load(std::memory_order_acquire))
            return false;
        ring.slots[write] = typename Ring::Slot{block, list};
        ring.write.store(next, std::memory_order_release);
        return true;
    }

private:
    struct ActiveList
    {
        std::unique_ptr<std::atomic<Block*>[]> entries;
        std::atomic<int> count{0};
    };
    struct Ring
    {
        struct Slot
        {
            Block* block = nullptr;
            int list = 0;
        };
        std::unique_ptr<Slot[]> slots;
        std::atomic<size_t> read{0};
        std::atomic<size_t> write{0};
    };

    bool validList(int list) const { return list >= 0 && list < static_cast<int>(active.size()); }

    const int capacity;
    std::vector<Block*> freeStack;
    std::vector<ActiveList> active;
    std::vector<Ring> rings;
};

} // namespace Calypter
