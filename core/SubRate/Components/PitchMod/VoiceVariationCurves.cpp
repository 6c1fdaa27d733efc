/*
 * Builds a fixed table of variation curves at compile time and reads it at a fractional position.
 * Rows for all counts lie in one array, and a lookup returns a pointer into it, or null, which the
 * interpolation accepts as a curve of 0.
 */
#include "SubRate/Components/PitchMod/VoiceVariationCurves.h"

#include <array>
#include <cstddef>

namespace Calypter
{
namespace
{

constexpr int minCount = 2;
constexpr int maxCount = 16;
/** Rows of counts 2..16: 2 + 3 + ... + 16. */
constexpr int numRows = (minCount + maxCount) * (maxCount - minCount + 1) / 2;

using Row = std::array<int16_t, numVoiceVariationCurvePoints>;

constexpr int firstRowOf(int count)
{
    // Adds up the rows of all smaller counts: count 4 starts at (2 + 4 - 1) * 2 / 2 = 5, after the
    // 2 + 3 rows of counts 2 and 3.
    return (minCount + count - 1) * (count - minCount) / 2;
}

/** Curve a of n spreads the variations evenly from -0.5 to +0.5, the same
    at every position. */
constexpr std::array<Row, numRows> makeRows()
{
    std::array<Row, numRows> rows{};
    for (int n = minCount; n <= maxCount; ++n)
        for (int a = 0; a < n; ++a)
        {
            const int numerator = 16384 * a - 8192 * (n - 1);
            const int denominator = n - 1;
            // Integer division cuts toward zero, so negative values are rounded by magnitude to
            // keep the spread symmetric: four variations give -8192, -2731, 2731 and 8192.
            const int value = numerator >= 0 ? (numerator + denominator / 2) / denominator
                                             : -((-numerator + denominator / 2) / denominator);
            Row& row = rows[static_cast<std::size_t>(firstRowOf(n) + a)];
            for (auto& point : row)
                point = static_cast<int16_t>(value);
        }
    return rows;
}

constexpr std::array<Row, numRows> rows = makeRows();

} // namespace

const int16_t* getVoiceVariationCurve(int32_t index, int32_t count)
{
    if (count < minCount || count > maxCount || index < 0 || index >= count)
        return nullptr;
    return rows[static_cast<std::size_t>(firstRowOf(count) + index)].data();
}

float interpolateVoiceVariationCurve(const int16_t* curve, float x)
{
    if (curve == nullptr)
        return 0.0f;
    // Ten points make nine segments, so x = 0.5 becomes 4.5, halfway between points 4 and 5. A NaN
    // fails the first comparison and counts as 0.
    const float position = (x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f) * 9.0f;
    // At x = 1 the last segment ends on the last point.
    const int i = position < 8.0f ? static_cast<int>(position) : 8;
    const float low = curve[i];
    const float high = curve[i + 1];
    return (low + (high - low) * (position - static_cast<float>(i))) / 16384.0f;
}

} // namespace Calypter
