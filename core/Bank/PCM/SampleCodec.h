#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

class SampleBase;

/** The decoder of compressed sample data: one signed 8-bit code per sample
    and channel (channels interleaved), a second-order predictor with
    coefficients in units of 2^-14, and a logarithmic residual table.
    Decoded values are 16.16 fixed point. Pure functions, any thread. */
namespace SampleCodec
{

/** The decoder's history of one channel: (y[j-1], y[j-2]), 32-bit values
    held wide for the predictor's products. */
struct History
{
    int64_t previous = 0;
    int64_t beforePrevious = 0;
};

/** Two start-state values (y[P-1], y[P-2]) for each of nine start types of
    each of two channels: channel c, start type t at c × 9 + t. */
using StartStateTable = std::array<std::array<int32_t, 2>, 18>;

/** Saturating narrowing: n ≤ 32 keeps the low 32 bits; otherwise |x| above
    2^(n-1) - 1 gives ±(2^31 - 1), else x >> (n - 32) rounded toward zero. */
int32_t shiftToInt32(int64_t x, int n);
/** The expansion table, indexed by the code byte as unsigned. */
extern const std::array<int16_t, 256> expansionTable;

/** The table entry of the code byte × 65536. */
inline int32_t expandCode(int8_t code)
{
    return static_cast<int32_t>(expansionTable[static_cast<uint8_t>(code)]) * 65536;
}

/** Decodes one sample: y = (c0·y[j-1] + c1·y[j-2]) / 2^14 + T[code]·2^16,
    toward zero, saturated to ±(2^31 - 1); the history moves on. The same
    as shiftToInt32 (p + r, 47) with p = 2·(c0·y[j-1] + c1·y[j-2]) and
    r = T[code]·2^31, without branches. */
inline int32_t decodeStep(int8_t code, int16_t c0, int16_t c1, History& history)
{
    // Works on half of p + r, which is exact (p + r is even):
    // |p + r| > 2^46 - 1 exactly when |half| > 2^45 - 1, and half / 2^14
    // toward zero is the quotient of (p + r) / 2^15. Only the term of y[j-1]
    // waits for the previous step, so it is added last. Out of range, half
    // becomes ±(2^45 - 2^14) (sign ^ edge), whose quotient is ±(2^31 - 1):
    // one select, and the rounding after it is shared with the in-range case.
    constexpr int64_t most = (int64_t{1} << 45) - 1;
    constexpr int64_t edge = (int64_t{1} << 45) - (int64_t{1} << 14);
    const int64_t rest = c1 * history.beforePrevious
                         + static_cast<int64_t>(expansionTable[static_cast<uint8_t>(code)]) * (int64_t{1} << 30);
    int64_t half = c0 * history.previous + rest;
    const int64_t sign = half >> 63;
    const bool outside = static_cast<uint64_t>(half + most) > static_cast<uint64_t>(2 * most);
    half = outside ? (sign ^ edge) : half;
    const int64_t quotient = (half + (sign & 16383)) >> 14;
    history.beforePrevious = history.previous;
    history.previous = quotient;
    return static_cast<int32_t>(quotient);
}

/** Fills the nine pairs of one channel (0 or 1) of the table with the
    decoder's states at the sample's nine start positions, decoding its data
    source's file from frame 0 to the furthest start. Positions of 0 get
    (0, 0). When the file cannot be opened, or holds fewer bytes after the
    data offset than the furthest start needs, the channel's pairs stay as
    they were. Reads in bounded chunks. Returns whether the pairs were set. */
bool computeStartStates(const SampleBase& sample, int32_t channel, StartStateTable& table);

} // namespace SampleCodec

} // namespace Calypter
