/*
 * Checks the numeric base of the envelopes: the curve tables and their phase lookup, fast
 * logarithms, float-to-integer conversions that saturate, and the range and taper of the time
 * parameter. Expected values come from closed formulas or the standard math functions, within a
 * tolerance where the code approximates and exactly where a limit has to be hit. The tests are
 * independent of each other and share no state.
 */
#include "SubRate/Components/Modulator/EG/EGCurveTables.h"
#include "SubRate/Components/Modulator/EG/EnvelopeParameterDescriptors.h"
#include "Utility/FastLog.h"
#include "Utility/SaturatingConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Calypter;

TEST(EnvelopeMathTest, CurveTablesRiseFromZeroToExactlyOne)
{
    const double bases[EGCurveTables::numCurves] = {1.5, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    for (int k = 0; k < EGCurveTables::numCurves; ++k)
    {
        const float* table = EGCurveTables::table(k);
        const double r = bases[k];
        for (int i = 0; i <= EGCurveTables::numPoints; ++i)
        {
            // Dividing by 1 - 1/r scales the curve to end at exactly 1. For base 2 the middle
            // entry is (1 - 0.7071) / 0.5, about 0.586.
            const double expected = (1.0 - std::pow(r, -i / 1024.0)) / (1.0 - 1.0 / r);
            ASSERT_NEAR(table[i], expected, 3e-5) << "table " << k << " entry " << i;
            if (i > 0)
                ASSERT_GT(table[i], table[i - 1]) << "table " << k << " entry " << i;
        }
        EXPECT_EQ(table[0], 0.0f);
        EXPECT_EQ(table[1024], 1.0f) << k;
        // One entry beyond the last point, so that interpolating at the very end has a right-hand
        // neighbour to read.
        EXPECT_EQ(table[1025], 1.0f) << "the guard, table " << k;
    }
    // Table 0 is nearly straight, table 10 nearly a step.
    EXPECT_NEAR(EGCurveTables::table(0)[512], 0.55, 0.01);
    // The formula gives about 0.525 here, so the curve has passed half its height after roughly a
    // tenth of its length.
    EXPECT_GT(EGCurveTables::table(10)[110], 0.5f);
    // Out-of-range curve numbers read the nearest table; the phase reads interpolate.
    EXPECT_EQ(EGCurveTables::table(-3), EGCurveTables::table(0));
    EXPECT_EQ(EGCurveTables::table(99), EGCurveTables::table(10));
    const float* t = EGCurveTables::table(4);
    // The phase has the entry number above bit 21 and the fraction in the 21 bits below. Bit 20
    // alone is a fraction of one half, so this reads midway between entries 5 and 6.
    EXPECT_FLOAT_EQ(EGCurveTables::valueAt(t, 5u << 21 | 1u << 20), 0.5f * (t[5] + t[6]));
    // This phase is 1024 << 21, the last point of the table.
    EXPECT_EQ(EGCurveTables::valueAt(t, 0x80000000u), 1.0f);
}

TEST(EnvelopeMathTest, FastLogarithms)
{
    const float inputs[] = {1e-30f, 0.001f, 0.01f, 0.2f, 0.5f, 0.7071f, 1.0f, 1.5f, 1.999f, 3.0f, 40.0f, 1e6f};
    for (float x : inputs)
    {
        const float four[4] = {x, x, x, x};
        float ln[4];
        float log2[4];
        fastLn(four, ln);
        fastLog2(four, log2);
        EXPECT_NEAR(ln[2], std::log(x), 1e-3f) << x;
        EXPECT_NEAR(log2[3], std::log2(x), 1.5e-3f) << x;
        // Writes lane 0 only, which is why that lane is checked, and against a tighter bound than
        // the four-lane version.
        fastLnScalar(four, ln);
        EXPECT_NEAR(ln[0], std::log(x), 1e-4f) << x;
    }
    // Zero, negatives and NaN count as the smallest normal float.
    const float odd[4] = {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::min()};
    float log2[4];
    fastLog2(odd, log2);
    for (float value : log2)
        EXPECT_NEAR(value, -126.0f, 1e-3f);
}

TEST(EnvelopeMathTest, ConversionsSaturateAndNaNGivesZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(saturatingInt32(nan), 0);
    EXPECT_EQ(saturatingInt32(inf), INT32_MAX);
    EXPECT_EQ(saturatingInt32(-inf), INT32_MIN);
    EXPECT_EQ(saturatingInt32(3e9f), INT32_MAX);
    EXPECT_EQ(saturatingInt32(-2.7f), -2);
    // Halves round away from zero; rounding to even would give -2.
    EXPECT_EQ(saturatingRoundInt32(-2.5f), -3);
    EXPECT_EQ(saturatingRoundInt32(nan), 0);
    EXPECT_EQ(saturatingUint32(nan), 0u);
    EXPECT_EQ(saturatingUint32(-4.0f), 0u);
    EXPECT_EQ(saturatingUint32(1e10f), UINT32_MAX);
}

TEST(EnvelopeMathTest, EGTimeDescriptorFollowsTheTickDivider)
{
    // The tick rate is 750 Hz over the divider and the maximum is 90 s: 67500 ticks, 33750, and
    // 8437.5 rounded up to 8438. The inner points drop their fractions, as 37.5 becomes 37 and
    // 93.75 becomes 93. With divider 8 the quarter point is 46, half of 93, and not a tenth of the
    // half point as in the other rows.
    struct Row
    {
        int32_t divider;
        int32_t maximum;
        int32_t quarter;
        int32_t half;
        int32_t threeQuarters;
    } rows[] = {{1, 67500, 75, 750, 3750}, {2, 33750, 37, 375, 1875}, {8, 8438, 46, 93, 468}};
    for (const Row& row : rows)
    {
        EGTimeParameterDescriptor time(row.divider, 90.0f);
        EXPECT_STREQ(time.getName(), "EG Time");
        EXPECT_EQ(time.getMinIntValue(), 0);
        EXPECT_EQ(time.getMaxIntValue(), row.maximum) << row.divider;
        const auto* taper = dynamic_cast<const PiecewiseLinearParameterControlTaper*>(time.getControlTaper());
        // The taper is dereferenced next, so a failed cast has to end the test here.
        ASSERT_NE(taper, nullptr);
        const auto& points = taper->getBreakPoints();
        ASSERT_EQ(points.size(), 5u);
        EXPECT_EQ(points[1].value.toInt(), row.quarter) << row.divider;
        EXPECT_EQ(points[2].value.toInt(), row.half) << row.divider;
        EXPECT_EQ(points[3].value.toInt(), row.threeQuarters) << row.divider;
        EXPECT_EQ(points[4].value.toInt(), row.maximum);
    }
    // The release's ceiling is 11 s: stretching a time goes no further.
    EGTimeParameterDescriptor release(1, 11.0f);
    // The ceiling of 11 s is 8250 ticks at divider 1.
    EXPECT_NEAR(release.scaledModulatedTime(100.0f, 0.0f, 1.0f, false), 11.0f * 750.0f, 1.0f);
}
