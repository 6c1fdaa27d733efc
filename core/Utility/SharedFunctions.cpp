/*
 * Converts pitches to fixed-point factors and offers small helpers for matrices, sample blocks and
 * text. The pitch functions take semitones with 16 fraction bits and share scaledByPitch, which
 * scales a whole-semitone entry by a factor for the fraction; they differ in the coarse table they
 * pass. The tables are built on first use and constant afterwards, so threads can share them. The
 * other functions do not depend on one another.
 */
#include "Utility/SharedFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace Calypter
{
namespace
{

constexpr int32_t lowestSemitone = -128;
constexpr int32_t highestSemitone = 69;
constexpr int32_t coarseEntries = highestSemitone - lowestSemitone + 1;
constexpr int32_t fineSteps = 256;

/** Whole-semitone table: floor(base x 2^(i / 12)) for i = -128 .. 69. */
using CoarseTable = std::array<int64_t, coarseEntries>;

CoarseTable makeCoarseTable(long double base)
{
    CoarseTable table{};
    for (int32_t i = lowestSemitone; i <= highestSemitone; ++i)
        table[static_cast<size_t>(i - lowestSemitone)] =
            static_cast<int64_t>(std::floor(base * std::exp2(static_cast<long double>(i) / 12.0L)));
    return table;
}

const CoarseTable& ratioTable()
{
    // Pitch 0 gives 2^24, which stands for a ratio of 1; the top entry, about 2^29.75, still fits
    // in 32 bits.
    static const CoarseTable table = makeCoarseTable(16777216.0L);
    return table;
}

const CoarseTable& phaseTable()
{
    // Pitch 0 gives 39370533: added 48000 times a second to a 32-bit phase, it makes about 440
    // turns.
    static const CoarseTable table = makeCoarseTable(4294967296.0L * 440.0L / 48000.0L);
    return table;
}

using FineTable = std::array<int64_t, fineSteps + 1>;

/** Fine table: floor((2^(j / 3072) - 1) x 2^20) for j = 0 .. 256. */
const FineTable& fineTable()
{
    static const FineTable table = []
    {
        FineTable made{};
        // Runs to 256 inclusive because interpolating from step 255 reads the entry after it. 3072
        // is 12 x 256, so one step is 1/256 semitone.
        for (int32_t j = 0; j <= fineSteps; ++j)
            made[static_cast<size_t>(j)] = static_cast<int64_t>(
                std::floor((std::exp2(static_cast<long double>(j) / 3072.0L) - 1.0L) * 1048576.0L));
        return made;
    }();
    return table;
}

/** C[i] + C[i] x f / 2^20 for the clamped pitch, over the given tables. */
int64_t scaledByPitch(const CoarseTable& coarse, const FineTable& table, int32_t pitch)
{
    const int32_t clamped = std::clamp(pitch, lowestSemitone * 65536, highestSemitone * 65536);
    // Pitch 0x18040 splits into whole 1, fine 128 and rest 64, a quarter of the way from fine
    // entry 128 to 129. The shift rounds down, so -1 becomes whole -1, fine 255, rest 255: the
    // fraction is never negative.
    const int32_t whole = clamped >> 16;
    const int32_t fine = (clamped >> 8) & 0xFF;
    const int32_t rest = clamped & 0xFF;
    const int64_t low = table[static_cast<size_t>(fine)];
    // Both tables rise and every factor is at least 0: the divisions by
    // powers of two are shifts.
    const int64_t fraction = low + (((table[static_cast<size_t>(fine) + 1] - low) * rest) >> 8);
    const int64_t base = coarse[static_cast<size_t>(whole - lowestSemitone)];
    return base + ((base * fraction) >> 20);
}

} // namespace

uint32_t semitonesToRatioFixed(int32_t pitch)
{
    return static_cast<uint32_t>(scaledByPitch(ratioTable(), fineTable(), pitch));
}

void semitonesToRatiosFixed(const int32_t (&pitches)[4], uint32_t (&ratios)[4])
{
    // Fetches the tables once for all four; each result equals that of semitonesToRatioFixed.
    const CoarseTable& coarse = ratioTable();
    const FineTable& fine = fineTable();
    for (size_t i = 0; i < 4; ++i)
        ratios[i] = static_cast<uint32_t>(scaledByPitch(coarse, fine, pitches[i]));
}

int32_t semitonesToPhaseIncrement(int32_t pitch)
{
    const int64_t increment = scaledByPitch(phaseTable(), fineTable(), pitch);
    if (increment > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(increment);
}

float* multiplyMatrix2x2(float* out, const float* s, const float* m)
{
    // All four results are computed before the first is stored, so out may be the same array as s
    // or m.
    const float d0 = s[0] * m[0] + s[1] * m[2];
    const float d1 = s[0] * m[1] + s[1] * m[3];
    const float d2 = s[2] * m[0] + s[3] * m[2];
    const float d3 = s[2] * m[1] + s[3] * m[3];
    out[0] = d0;
    out[1] = d1;
    out[2] = d2;
    out[3] = d3;
    return out;
}

void clearStereoBlock(float* block)
{
    std::memset(block, 0, sizeof(float) * 2 * stereoBlockFrames);
}

const std::vector<std::string>& emptyDeviceNameList()
{
    static const std::vector<std::string> none;
    return none;
}

void hexDump(const uint8_t* bytes, size_t count, std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    text.clear();
    // Must return before the reserve, where 0 x 3 - 1 would wrap to a huge size. Three bytes need
    // 3 x 3 - 1 = 8 characters.
    if (count == 0)
        return;
    text.reserve(count * 3 - 1);
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
}

std::string textFromFixedField(const char* characters, size_t size)
{
    // An empty field has no last character for the next test to read.
    if (size == 0)
        return std::string();
    if (characters[size - 1] != 0)
        return std::string(characters, size);
    // The length is bounded by the field, and the zeros that pad it are left out.
    return std::string(characters, ::strnlen(characters, size));
}

} // namespace Calypter
