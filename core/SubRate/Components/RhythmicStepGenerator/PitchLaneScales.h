#pragma once

#include <cstdint>

namespace Calypter
{

/** Snapping of pitch-lane offsets to a scale: per "Scale Type" (engine
    order of its list) and chromatic degree above the base key a correction
    in whole semitones that moves a degree outside the scale to a neighbour
    in it. Read-only data; any thread. */
namespace PitchLaneScales
{

constexpr int numScaleTypes = 26;

/** The correction of a degree (0..11) in a scale type; 0 outside the table. */
int32_t correction(int32_t scaleType, int32_t degree);

/** p (16.16 semitones, as a float) plus the correction of the degree of its
    nearest whole semitone (halves away from zero) plus note minus baseKey;
    a fractional part survives. */
float snap(float pitch, int32_t note, int32_t baseKey, int32_t scaleType);

/** A 16.16 pitch written as semitones: (float)(int32 truncated pitch) / 65536. */
float semitonesOf(float pitch);

} // namespace PitchLaneScales
} // namespace Calypter
