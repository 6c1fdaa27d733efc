#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

/** The engine context's rows of shuffled step orders. A row holds a
    permutation of the steps low..high (at most 64 entries); voices take a
    row when they first play a shuffled range and give it back when their
    block is reset.

    Threads: take and release run on any thread without a lock (a stack of
    free rows with a tagged head, so a row that is popped and pushed again
    meanwhile cannot be mistaken); a row's contents belong to the thread that
    took it until it is given back. Nothing allocates after construction. */
class ShufflePool
{
public:
    static constexpr int maxEntries = 64;

    struct Row
    {
        int32_t index = 0;
        int32_t low = 0;
        int32_t high = -1;
        std::array<int32_t, maxEntries> entries{};
    };

    /** numRows rows (at least 0), all free; the last row is taken first. */
    explicit ShufflePool(int32_t numRows);
    ShufflePool(const ShufflePool&) = delete;
    ShufflePool& operator=(const ShufflePool&) = delete;

    /** Rows for a context: (maximum voices / 2) x 8. */
    static int32_t rowsForVoices(int32_t maxVoices) { return maxVoices > 0 ? (maxVoices / 2) * 8 : 0; }

    int32_t getNumRows() const { return numRows; }

    /** Pops a free row and fills it for a..b from the random state; -1 when
        none is free. */
    int32_t takeRow(uint32_t& randomState, int32_t a, int32_t b);
    /** A new order of a..b in the row (limited to 64 entries from a); nothing for -1. */
    void fillRow(uint32_t& randomState, int32_t row, int32_t a, int32_t b);
    /** Gives the row back; nothing for an index outside the pool. */
    void releaseRow(int32_t row);
    /** The row's entry for step, or step itself when the row or the position does not exist. */
    int32_t lookUp(int32_t row, int32_t step) const;

    bool isRow(int32_t row) const { return row >= 0 && row < numRows; }
    const Row& getRow(int32_t row) const { return rows[static_cast<size_t>(row)]; }

    /** One draw of the sub-rate random generator: x = x * 196314165 + 907633515,
        read as a signed number / 2^31, in [-1, 1). */
    static float drawRandom(uint32_t& state)
    {
        state = state * 196314165u + 907633515u;
        return static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
    }

private:
    static constexpr uint64_t indexMask = 0xffffffffull;

    const int32_t numRows;
    std::unique_ptr<Row[]> rows;
    /** Per row the row below it on the free stack (-1 at the bottom). */
    std::unique_ptr<std::atomic<int32_t>[]> below;
    /** Tag (high 32 bits) and top row + 1 (low 32 bits; 0 = empty). */
    std::atomic<uint64_t> head{0};
};

} // namespace Calypter
