#pragma once

namespace Calypter
{

// Coefficient design of the three-band equaliser: a first-order low shelf, a
// second-order peaking band and a first-order high shelf, by the bilinear
// transform at 48000 Hz. Gains are linear amplitude factors; all arithmetic
// is single precision in a fixed order, so results are reproducible.
// Pure functions; any thread, no allocation.

/** y[n] = b0 x[n] + b1 x[n-1] + a1 y[n-1] (a1 carries the sign it is added with). */
struct FirstOrderCoefficients
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
};

/** y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2] (same sign rule). */
struct SecondOrderCoefficients
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

/** The bandwidth term t and the cosine c of the centre frequency of a peaking band. */
struct PeakingDesign
{
    float t = 0.0f;
    float c = 1.0f;
};

/** k = tan(frequency x pi / 48000). */
float lowShelfWarp(float frequencyHz);
/** k = cot(frequency x pi / 48000). */
float highShelfWarp(float frequencyHz);
/** t = tan(min((0.5 / q) x w, 0.95 x pi / 2)) and c = cos(w), w = 2 pi frequency / 48000. */
PeakingDesign peakingDesignParameters(float frequencyHz, float q);
/** The peaking band of gain around the design's centre frequency. */
SecondOrderCoefficients peakingCoefficients(const PeakingDesign& design, float gain);
/** The shared first-order shelf (boost for gain >= 1, cut below). */
FirstOrderCoefficients firstOrderShelfCoefficients(float k, float gain);
/** The shelf with b1 negated: gain below the corner, unity above. */
FirstOrderCoefficients lowShelfCoefficients(float k, float gain);
/** The shelf with a1 negated: gain above the corner, unity below. */
FirstOrderCoefficients highShelfCoefficients(float k, float gain);

} // namespace Calypter
