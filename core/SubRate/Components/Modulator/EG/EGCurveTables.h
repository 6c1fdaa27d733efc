#pragma once

#include <cstdint>

namespace Calypter
{

/** The envelope segment shapes: 11 tables (curve values 0 to 10) of 1026
    floats. Entry i (0 to 1024) of table k is (1 - r^(-i/1024)) / (1 - 1/r)
    with r = 1.5, 2, 4, 8, ..., 1024: from 0.0 to exactly 1.0, nearly
    straight for k = 0 and almost a step for k = 10; entry 1025 repeats 1.0
    for interpolation. Filled before the program's entry (or on first use);
    read-only afterwards; any thread. */
class EGCurveTables
{
public:
    static constexpr int numCurves = 11;
    static constexpr int numPoints = 1024;
    static constexpr int size = numPoints + 2;

    /** Table k, clamped to 0..10. */
    static const float* table(int32_t curve);
    /** The 11 tables one after the other: table k starts at k x size. */
    static const float* allTables();
    /** The base r of table k (0..10). */
    static double baseOf(int32_t curve);

    /** Table value at a 31-bit phase (0 to 2^31): entry phase >> 21,
        interpolated by the low 21 bits. */
    static float valueAt(const float* table, uint32_t phase)
    {
        const uint32_t index = phase >> 21;
        const float fraction = static_cast<float>(phase & 0x1FFFFFu) * (1.0f / 2097152.0f);
        const float a = table[index];
        return a + (table[index + 1] - a) * fraction;
    }
};

} // namespace Calypter
