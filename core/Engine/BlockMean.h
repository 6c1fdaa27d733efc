#pragma once

#include <cstdint>

namespace Calypter
{

/** The mean of a per-block figure: the plain average over the first
    2^shift blocks, then a running mean that gives each new block a weight
    of 1/2^shift. One thread; allocates nothing. */
template <unsigned shift>
class BlockMean
{
public:
    static constexpr uint32_t settleBlocks = 1u << shift;

    void add(uint32_t value)
    {
        if (count < settleBlocks)
        {
            sum += value;
            ++count;
            if (count == settleBlocks)
                mean = static_cast<uint32_t>(sum >> shift);
            return;
        }
        mean = static_cast<uint32_t>((static_cast<uint64_t>(mean) * (settleBlocks - 1) + value) >> shift);
    }

    /** 0 before the first block, the plain average until the mean has
        settled, the running mean afterwards. */
    uint32_t get() const
    {
        if (count == 0)
            return 0;
        return count < settleBlocks ? static_cast<uint32_t>(sum / count) : mean;
    }

    uint32_t getCount() const { return count; }

private:
    uint32_t count = 0;
    uint64_t sum = 0;
    uint32_t mean = 0;
};

} // namespace Calypter
