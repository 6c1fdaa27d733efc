/*
 * Turns frequencies, Q and linear gain into filter coefficients for 48000 Hz. The trigonometric
 * terms are computed apart from the gain, so a caller can keep them while only the gain moves.
 * Both shelves share one first-order design and differ in a single sign.
 */
#include "SubRate/Components/EQ/EQFilterDesign.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{
constexpr float piOver48k = 6.544985e-5f;
constexpr float twoPiOver48k = 0.0001308997f;
constexpr float halfPi = 1.5707964f;
/** 0.95 x pi / 2: keeps the tangent finite for very small Q. */
constexpr float maxBandwidthAngle = 1.4922565f;
} // namespace

float lowShelfWarp(float frequencyHz)
{
    return std::tan(frequencyHz * piOver48k);
}

float highShelfWarp(float frequencyHz)
{
    return std::tan(halfPi - frequencyHz * piOver48k);
}

PeakingDesign peakingDesignParameters(float frequencyHz, float q)
{
    const float w = frequencyHz * twoPiOver48k;
    PeakingDesign design;
    // At q 1 and 3200 Hz, w is 0.4189 and the angle 0.2094, so t is 0.2126; at that frequency the
    // cap takes over only for q below about 0.14.
    design.t = std::tan(std::min((0.5f / q) * w, maxBandwidthAngle));
    design.c = std::cos(w);
    return design;
}

SecondOrderCoefficients peakingCoefficients(const PeakingDesign& design, float gain)
{
    const float t = design.t;
    const float c = design.c;
    SecondOrderCoefficients result;
    if (gain >= 1.0f)
    {
        const float s = 1.0f / (t + 1.0f);
        result.b0 = (t * gain + 1.0f) * s;
        result.b1 = -(2.0f * c * s);
        result.b2 = (1.0f - t * gain) * s;
        result.a1 = 2.0f * c * s;
        result.a2 = -((1.0f - t) * s);
    }
    else
    {
        const float s = 1.0f / (t / gain + 1.0f);
        result.b0 = (t + 1.0f) * s;
        result.b1 = -(2.0f * c * s);
        result.b2 = (1.0f - t) * s;
        result.a1 = 2.0f * c * s;
        result.a2 = -((1.0f - t / gain) * s);
    }
    return result;
}

FirstOrderCoefficients firstOrderShelfCoefficients(float k, float gain)
{
    FirstOrderCoefficients result;
    if (gain >= 1.0f)
    {
        const float s = 1.0f / (k + 1.0f);
        result.b0 = (k * gain + 1.0f) * s;
        result.b1 = (1.0f - k * gain) * s;
        result.a1 = (1.0f - k) * s;
    }
    else
    {
        // The gain must be above zero here. At gain 0.5, u is 2k, so the cut has its pole where
        // the boost of gain 2 has its zero, and the two cancel.
        const float u = k / gain;
        const float s = 1.0f / (u + 1.0f);
        result.b0 = (k + 1.0f) * s;
        result.b1 = (1.0f - k) * s;
        result.a1 = (1.0f - u) * s;
    }
    return result;
}

FirstOrderCoefficients lowShelfCoefficients(float k, float gain)
{
    FirstOrderCoefficients result = firstOrderShelfCoefficients(k, gain);
    // With b1 negated the response at 0 Hz is 2 k gain / 2 k = gain for a boost, and at 24000 Hz
    // it is 2 / 2 = 1.
    result.b1 = -result.b1;
    return result;
}

FirstOrderCoefficients highShelfCoefficients(float k, float gain)
{
    FirstOrderCoefficients result = firstOrderShelfCoefficients(k, gain);
    result.a1 = -result.a1;
    return result;
}

} // namespace Calypter
