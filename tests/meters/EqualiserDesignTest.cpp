// The equaliser's coefficient design: unity at gain 1, the gain at each
// shelf's own end and the peak's centre, and the fixed constants.
#include "SubRate/Components/EQ/EQFilterDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace Calypter;

namespace
{

constexpr double pi = 3.14159265358979323846;

/** |H| at frequencyHz (48 kHz) of y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2. */
double magnitude(double b0, double b1, double b2, double a1, double a2, double frequencyHz)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * frequencyHz / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 - a1 * z1 - a2 * z2));
}

double magnitude(const FirstOrderCoefficients& c, double frequencyHz)
{
    return magnitude(c.b0, c.b1, 0.0, c.a1, 0.0, frequencyHz);
}

double magnitude(const SecondOrderCoefficients& c, double frequencyHz)
{
    return magnitude(c.b0, c.b1, c.b2, c.a1, c.a2, frequencyHz);
}

} // namespace

TEST(EqualiserDesign, UnityGainPassesTheSignalUnchanged)
{
    for (float frequency : {30.0f, 200.0f, 1000.0f, 8000.0f, 20000.0f})
    {
        SCOPED_TRACE(frequency);
        const FirstOrderCoefficients low = lowShelfCoefficients(lowShelfWarp(frequency), 1.0f);
        EXPECT_FLOAT_EQ(low.b0, 1.0f);
        EXPECT_FLOAT_EQ(low.b1, -low.a1);
        const FirstOrderCoefficients high = highShelfCoefficients(highShelfWarp(frequency), 1.0f);
        EXPECT_FLOAT_EQ(high.b0, 1.0f);
        EXPECT_FLOAT_EQ(high.b1, -high.a1);
        for (float q : {0.5f, 0.7f, 10.0f})
        {
            const SecondOrderCoefficients peak = peakingCoefficients(peakingDesignParameters(frequency, q), 1.0f);
            EXPECT_FLOAT_EQ(peak.b0, 1.0f);
            EXPECT_FLOAT_EQ(peak.b1, -peak.a1);
            EXPECT_FLOAT_EQ(peak.b2, -peak.a2);
        }
    }
}

TEST(EqualiserDesign, EachBandHasItsGainAtItsOwnEndAndUnityAtTheOther)
{
    // Boosts and cuts; the corner and centre frequencies lie well inside the band.
    for (float gain : {0.125f, 0.5f, 2.0f, 7.94f})
    {
        SCOPED_TRACE(gain);
        const FirstOrderCoefficients low = lowShelfCoefficients(lowShelfWarp(500.0f), gain);
        EXPECT_NEAR(magnitude(low, 0.0), gain, 1e-4 * gain);
        EXPECT_NEAR(magnitude(low, 24000.0), 1.0, 1e-4);

        const FirstOrderCoefficients high = highShelfCoefficients(highShelfWarp(2000.0f), gain);
        EXPECT_NEAR(magnitude(high, 0.0), 1.0, 1e-4);
        EXPECT_NEAR(magnitude(high, 24000.0), gain, 1e-4 * gain);

        const SecondOrderCoefficients peak = peakingCoefficients(peakingDesignParameters(1000.0f, 2.0f), gain);
        EXPECT_NEAR(magnitude(peak, 1000.0), gain, 1e-3 * gain);
        EXPECT_NEAR(magnitude(peak, 0.0), 1.0, 1e-4);
        EXPECT_NEAR(magnitude(peak, 24000.0), 1.0, 1e-4);
    }
}

TEST(EqualiserDesign, TheWarpsAndTheBandwidthLimitUseTheFixedConstants)
{
    // A quarter of the sample rate is a quarter turn: tan(pi / 4).
    EXPECT_NEAR(lowShelfWarp(12000.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(highShelfWarp(12000.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(highShelfWarp(1000.0f), 1.0f / lowShelfWarp(1000.0f), 1e-4f);

    const PeakingDesign narrow = peakingDesignParameters(1000.0f, 2.0f);
    EXPECT_FLOAT_EQ(narrow.t, std::tan((0.5f / 2.0f) * (1000.0f * 0.0001308997f)));
    EXPECT_FLOAT_EQ(narrow.c, std::cos(1000.0f * 0.0001308997f));

    // So small a Q would ask for a tangent beyond 0.95 x pi / 2.
    const PeakingDesign wide = peakingDesignParameters(10000.0f, 0.01f);
    EXPECT_EQ(wide.t, std::tan(1.4922565f));
    EXPECT_TRUE(std::isfinite(peakingCoefficients(wide, 0.25f).a2));
}
