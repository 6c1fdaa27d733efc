#pragma once

#include <cstdint>

namespace Calypter
{

/** Points of one voice-variation curve: 10 signed values over the
    variation position 0..1, 16384 standing for 1.0. */
inline constexpr int numVoiceVariationCurvePoints = 10;

/** Curve index of count variations (2 <= count <= 16, 0 <= index < count);
    null for any other pair. The rows are fixed: a stored sound keeps sounding
    the same. Any thread. */
const int16_t* getVoiceVariationCurve(int32_t index, int32_t count);

/** The curve at x (clamped to 0..1), linear between its points, as a
    fraction (point / 16384); 0 for no curve. */
float interpolateVoiceVariationCurve(const int16_t* curve, float x);

} // namespace Calypter
