/*
 * Checks two four-lane base-2 exponential routines against std::exp2. A sweep helper takes either
 * routine as a callable and returns its worst relative error; a second test pins down separate
 * lanes and the saturated ends.
 */
#include "Utility/FastExp2.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;

namespace
{
/** The largest relative error against exp2 over [-126, 127], in steps that
    hit every fraction of the reduced range, the halves included. */
template <class Function>
double largestRelativeError(Function exp2x4)
{
    double worst = 0.0;
    // Steps are 1/256 apart, four to a call. The last group starts at 32512, so its lanes run from
    // 127.0 to about 127.012, still below 128, where a float result would overflow.
    for (int step = -126 * 256; step <= 127 * 256; step += 4)
    {
        float x[4];
        for (int lane = 0; lane < 4; ++lane)
            x[lane] = static_cast<float>(step + lane) / 256.0f;
        float y[4];
        exp2x4(x, y);
        for (int lane = 0; lane < 4; ++lane)
        {
            const double expected = std::exp2(static_cast<double>(x[lane]));
            worst = std::max(worst, std::fabs(static_cast<double>(y[lane]) - expected) / expected);
        }
    }
    return worst;
}
} // namespace

TEST(FastExp2Test, FollowsExp2WithinTheTolerance)
{
    EXPECT_LT(largestRelativeError([](const float* x, float* y) { fastExp2x4(x, y); }), 1e-5);
    EXPECT_LT(largestRelativeError([](const float* x, float* y) { fastExp2x4Scalar(x, y); }), 1e-5);
}

TEST(FastExp2Test, LanesAreIndependentAndInputsAreClamped)
{
    const float x[4] = {0.0f, 1.0f, -1.0f, 10.5f};
    float y[4];
    fastExp2x4(x, y);
    EXPECT_NEAR(y[0], 1.0f, 1e-6f);
    EXPECT_NEAR(y[1], 2.0f, 2e-6f);
    EXPECT_NEAR(y[2], 0.5f, 1e-6f);
    EXPECT_NEAR(y[3], std::exp2(10.5f), std::exp2(10.5f) * 1e-5f);

    // The inner two values are the exact limits: 2^-127 would still fit a subnormal float, yet
    // zero is expected, and 128 is the first whole exponent that must give infinity.
    const float extremes[4] = {-1000.0f, -127.0f, 128.0f, 1000.0f};
    for (auto function : {&fastExp2x4Scalar, static_cast<void (*)(const float*, float*)>(&fastExp2x4)})
    {
        function(extremes, y);
        EXPECT_EQ(y[0], 0.0f);
        EXPECT_EQ(y[1], 0.0f);
        EXPECT_TRUE(std::isinf(y[2]) && y[2] > 0.0f);
        EXPECT_TRUE(std::isinf(y[3]) && y[3] > 0.0f);
    }
}
