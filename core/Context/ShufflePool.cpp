/*
 * Hands out rows of shuffled steps from a lock-free stack whose links live in below and whose
 * tagged top lives in head. Taking a row pops it and then shuffles it, which is possible without a
 * lock because the popped row belongs to the caller. Lookups read the row until it is released
 * back onto the stack.
 */
#include "Context/ShufflePool.h"

#include <algorithm>
#include <utility>

namespace Calypter
{

ShufflePool::ShufflePool(int32_t count)
    : numRows(std::max<int32_t>(count, 0)), rows(new Row[static_cast<size_t>(numRows)]),
      below(new std::atomic<int32_t>[static_cast<size_t>(numRows)])
{
    // With 4 rows the links run 3, 2, 1, 0, -1 and head holds 4, meaning that row 3 is on top.
    for (int32_t i = 0; i < numRows; ++i)
    {
        rows[static_cast<size_t>(i)].index = i;
        below[static_cast<size_t>(i)].store(i - 1, std::memory_order_relaxed);
    }
    head.store(static_cast<uint64_t>(numRows), std::memory_order_release);
}

int32_t ShufflePool::takeRow(uint32_t& randomState, int32_t a, int32_t b)
{
    uint64_t old = head.load(std::memory_order_acquire);
    for (;;)
    {
        const int32_t top = static_cast<int32_t>(old & indexMask) - 1;
        if (top < 0)
            return -1;
        // Another thread may have changed this link since head was read; the tag has then moved
        // on, the exchange fails and old is reloaded for another try.
        const int32_t next = below[static_cast<size_t>(top)].load(std::memory_order_relaxed);
        const uint64_t tag = (old >> 32) + 1;
        const uint64_t replacement = (tag << 32) | static_cast<uint32_t>(next + 1);
        if (head.compare_exchange_weak(old, replacement, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            fillRow(randomState, top, a, b);
            return top;
        }
    }
}

void ShufflePool::fillRow(uint32_t& randomState, int32_t row, int32_t a, int32_t b)
{
    if (!isRow(row))
        return;
    Row& target = rows[static_cast<size_t>(row)];
    // A range with b just below a gives a count of 0 and high = a - 1, so lookUp returns every
    // step unchanged.
    const int32_t count = std::min(std::max(b - a + 1, 0), maxEntries);
    target.low = a;
    target.high = a + count - 1;
    for (int32_t i = 0; i < count; ++i)
        target.entries[static_cast<size_t>(i)] = a + i;
    // Entries are only swapped, so the row stays a permutation. With a count of 8, a draw of 0
    // gives a spread of 8 and 8 * 0.49 = 3.92, hence j = 3.
    for (int32_t i = 0; i < count; ++i)
    {
        const float u = drawRandom(randomState);
        const float spread = (u + 1.0f) * static_cast<float>(count);
        const int32_t j = std::min(static_cast<int32_t>(static_cast<double>(spread) * 0.49), count - 1);
        std::swap(target.entries[static_cast<size_t>(i)], target.entries[static_cast<size_t>(j)]);
    }
}

void ShufflePool::releaseRow(int32_t row)
{
    if (!isRow(row))
        return;
    uint64_t old = head.load(std::memory_order_acquire);
    for (;;)
    {
        // Linked before the exchange publishes the row, and rewritten on each retry because the
        // top may have changed. A row must be given back only once: releasing the current top
        // again would link it to itself.
        below[static_cast<size_t>(row)].store(static_cast<int32_t>(old & indexMask) - 1, std::memory_order_relaxed);
        const uint64_t tag = (old >> 32) + 1;
        const uint64_t replacement = (tag << 32) | static_cast<uint32_t>(row + 1);
        if (head.compare_exchange_weak(old, replacement, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

int32_t ShufflePool::lookUp(int32_t row, int32_t step) const
{
    if (!isRow(row))
        return step;
    const Row& source = rows[static_cast<size_t>(row)];
    // For a row of 3..6, step 5 reads entry 2, while step 9 comes back as 9.
    const int32_t position = step - source.low;
    if (position < 0 || position > source.high - source.low)
        return step;
    return source.entries[static_cast<size_t>(position)];
}

} // namespace Calypter
