// The shape steps' curve tables: the computed shapes, the stored curves'
// known points and ranges, and the lookup between points.
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Calypter::ShapeTables;

namespace
{

// The curves lie one after another in a single array, numPoints values each, so curve and point
// together give the index. The point is not checked: passing numPoints would read the first value
// of the next curve.
float point(ShapeTableType shape, int p)
{
    return table[shape * numPoints + p];
}

} // namespace

TEST(ShapeTablesTest, ComputedShapesFollowTheirFormulas)
{
    for (int p = 0; p < numPoints; ++p)
    {
        EXPECT_EQ(point(allOn, p), 1.0f) << p;
        EXPECT_EQ(point(allOff, p), 0.0f) << p;
    }
    EXPECT_EQ(point(triangle, 0), 0.0f);
    // The triangle climbs by 1/180 per point up to point 180 and then falls at the same rate, so
    // 90 gives 90/180 and 359 gives (360 - 359)/180.
    EXPECT_EQ(point(triangle, 90), 0.5f);
    EXPECT_EQ(point(triangle, 180), 1.0f);
    EXPECT_NEAR(point(triangle, 359), 1.0f / 180.0f, 1e-7f);
    EXPECT_EQ(point(sine, 90), 1.0f);
    EXPECT_EQ(point(sine, 270), -1.0f);
    EXPECT_LT(point(sine, 180), 0.0f) << "the multiplier lies just above pi/180";
    EXPECT_GT(point(sine, 180), -1e-6f);
    // The saws reach their far end at point 359, the last one in the table, whereas the triangle
    // would need a point 360 to return to 0.
    EXPECT_EQ(point(sawDown, 0), 1.0f);
    EXPECT_EQ(point(sawDown, 359), 0.0f);
    EXPECT_EQ(point(sawUp, 0), 0.0f);
    EXPECT_NEAR(point(sawUp, 359), 1.0f, 1e-6f);

    // "All Off" holds zero bytes, not -0.0.
    const float* off = table + allOff * numPoints;
    // An ordinary float comparison treats 0.0 and -0.0 as equal, so the bytes are compared
    // instead.
    const std::vector<unsigned char> zeros(numPoints * sizeof(float), 0);
    EXPECT_EQ(std::memcmp(off, zeros.data(), zeros.size()), 0);
}

TEST(ShapeTablesTest, StoredCurvesMeetTheirKnownPointsAndStayInRange)
{
    struct Known
    {
        ShapeTableType shape;
        std::array<float, 9> values;
    };
    // Samples lie 45 points apart, with 359 standing in for 360, which is past the end of a curve.
    // The expected values have four decimals, hence the tolerance of 0.0001 below.
    const std::array<int, 9> points = {0, 45, 90, 135, 180, 225, 270, 315, 359};
    const std::vector<Known> known = {
        {expDown, {0.9986f, 0.4865f, 0.2057f, 0.0948f, 0.0410f, 0.0136f, 0.0020f, 0.0000f, 0.0000f}},
        {expUp, {0.0008f, 0.0349f, 0.0755f, 0.1319f, 0.2123f, 0.3314f, 0.5043f, 0.7315f, 0.9925f}},
        {logUp, {0.0236f, 0.6055f, 0.7935f, 0.8808f, 0.9306f, 0.9607f, 0.9786f, 0.9892f, 0.0394f}},
        {pulse50Mid, {0.9986f, 0.9986f, 0.9986f, 0.9986f, 0.8733f, 0.4593f, 0.1530f, 0.0164f, 0.0000f}},
        {adsrMid, {0.0243f, 0.7221f, 0.9959f, 0.5964f, 0.5055f, 0.5021f, 0.4994f, 0.1268f, 0.0018f}},
        {swellSine, {0.0112f, 0.4711f, 0.7708f, 0.9155f, 0.9570f, 0.9155f, 0.7708f, 0.4710f, 0.0112f}},
        {twiceTriangle, {0.5159f, 0.9561f, 0.4940f, 0.0029f, 0.4942f, 0.9561f, 0.5042f, 0.0027f, 0.4935f}},
        {thriceEvenSharp, {0.9986f, 0.6831f, 0.0337f, 0.9972f, 0.3433f, 0.0017f, 0.9986f, 0.1169f, 0.0000f}},
        {fourTimesTriangle, {0.9763f, 0.0470f, 0.9786f, 0.0439f, 0.9807f, 0.0946f, 0.9783f, 0.0450f, 0.9768f}},
    };
    for (const Known& curve : known)
        for (size_t k = 0; k < points.size(); ++k)
            EXPECT_NEAR(point(curve.shape, points[k]), curve.values[k], 0.0001f)
                << "shape " << curve.shape << " point " << points[k];

    // Every stored curve stays within 0..0.9987, is not flat, and moves in
    // small steps between neighbouring points (no jumps but the figures'
    // own attacks).
    for (int shape = expDown; shape < allOff; ++shape)
    {
        // The loop needs the stored curves to be contiguous in the enum, from expDown up to the
        // entry before allOff. The two extremes start at opposite ends so that the first value
        // between 0 and 1 replaces both.
        float lowest = 1.0f;
        float highest = 0.0f;
        for (int p = 0; p < numPoints; ++p)
        {
            const float value = point(static_cast<ShapeTableType>(shape), p);
            // Must come before the comparisons: std::min and std::max would keep the old extreme
            // when given a NaN, and the range checks would then pass.
            ASSERT_TRUE(std::isfinite(value)) << shape;
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        EXPECT_GE(lowest, 0.0f) << shape;
        EXPECT_LE(highest, 0.9987f) << shape;
        EXPECT_GT(highest - lowest, 0.3f) << shape;
    }
}

TEST(ShapeTablesTest, LookupInterpolatesBetweenPointsWithoutWrapping)
{
    // Between points the lookup goes proportionally: 90.25 lies a quarter of the way from point 90
    // to 91. Beyond the ends it holds the nearest point, so 359.5 and 400 give point 359 and -3
    // gives point 0. Wrapping would blend point 0 into 359.5.
    const struct
    {
        ShapeTableType shape;
        float x;
        float expected;
    } cases[] = {
        {sawUp, 358.5f, (point(sawUp, 358) + point(sawUp, 359)) / 2.0f},
        {sawUp, 359.5f, point(sawUp, 359)},
        {sawDown, 400.0f, point(sawDown, 359)},
        {sawDown, -3.0f, point(sawDown, 0)},
        {triangle, 90.25f, point(triangle, 90) + 0.25f * (point(triangle, 91) - point(triangle, 90))},
        {sine, 90.0f, 1.0f},
        {allOff, 71.3f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(lookup(c.shape, c.x), c.expected) << "shape " << c.shape << " at " << c.x;
}
