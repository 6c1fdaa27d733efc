/*
 * Moves a pitch onto a scale by looking up a whole-semitone correction and adding it. snap rounds
 * the pitch to find its degree above the base key, correction reads the table, and the result
 * stays in 16.16 form, where 65536 is one semitone. The functions keep no state.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"

#include <cmath>
#include <cstdint>

namespace Calypter
{
namespace PitchLaneScales
{
namespace
{

// Rows are indexed directly by the scale type, so their order must match the values of that
// parameter, and a new row needs a higher numScaleTypes. Columns are degrees: in the first row
// degree 3 holds 1 and so moves up to 4.
const int8_t corrections[numScaleTypes][12] = {
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},     // Major
    {0, -1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},  // Minor
    {0, -1, 0, 1, 0, 0, 1, 0, 0, -1, 1, 0},    // Hrmnic Maj
    {0, -1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},   // Hrmnic Min
    {0, -1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},    // Melodic Min
    {0, -1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},   // Dorian
    {0, 0, 1, 0, 1, 0, 1, 0, 0, -1, 0, -1},    // Phrygian
    {0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},     // Lydian
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},    // Mixolydian
    {0, 0, 1, 0, 1, 0, 0, -1, 0, -1, 0, -1},   // Locrian
    {0, -1, 0, -1, 0, -1, 1, 0, -1, 0, -1, -2}, // Penta Maj
    {0, -1, 1, 0, -1, 0, -1, 0, -1, 1, 0, -1}, // Penta Min
    {0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0},  // Diminished
    {0, -1, 0, 0, 1, 0, 0, -1, 0, -1, 0, -1},  // Half Dim
    {0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1, 0},   // Augmented
    {0, -1, 0, 1, 0, 1, 0, 1, 0, 1, 0, -1},    // Whole Tone
    {0, 0, -1, 1, 0, 1, 0, 0, -1, 1, 0, -1},   // Tritone
    {0, -1, 1, 0, -1, 0, 0, 0, -1, 1, 0, -1},  // Blues
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0},     // Bebop Dom
    {0, 0, -1, 1, 0, 0, 1, 0, 0, -1, 1, 0},    // Flamenco
    {0, -1, 0, 0, -1, 1, 0, 0, 0, -1, 0, -1},  // Romani
    {0, -1, 0, 0, -1, 1, 0, 0, 0, -1, 1, 0},   // Hungarian
    {0, 0, -1, 1, 0, 0, 0, -1, 0, -1, 1, 0},   // Persian
    {0, -1, 1, 0, 0, 0, 1, 0, -1, 0, -1, -2},  // Harmonics
    {0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 0, -1},    // Acoustic
    {0, 0, -1, 1, 0, 1, 0, 1, 0, 1, 1, 0},     // Enigmatic
};

// Converting a float outside the int32 range is undefined in C++, so both ends are clamped first.
// The upper limit is not exact as a float and rounds to 2147483648, hence the >=.
int32_t truncated(float pitch)
{
    if (pitch >= 2147483647.0f)
        return INT32_MAX;
    if (pitch <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(pitch);
}

} // namespace

int32_t correction(int32_t scaleType, int32_t degree)
{
    if (scaleType < 0 || scaleType >= numScaleTypes || degree < 0 || degree > 11)
        return 0;
    return corrections[scaleType][degree];
}

float semitonesOf(float pitch)
{
    return static_cast<float>(truncated(pitch)) / 65536.0f;
}

float snap(float pitch, int32_t note, int32_t baseKey, int32_t scaleType)
{
    const auto whole = static_cast<int32_t>(std::round(semitonesOf(pitch)));
    // The remainder of a negative number is negative in C++, so -1 is lifted to degree 11 below.
    int32_t degree = (whole + note - baseKey) % 12;
    if (degree < 0)
        degree += 12;
    // The correction is added to the unrounded pitch. With note 60, base key 0 and scale type 0,
    // 81920 (1.25 semitones) rounds to 1, gives degree 1 and ends at 16384, or 0.25.
    return pitch + static_cast<float>(correction(scaleType, degree)) * 65536.0f;
}

} // namespace PitchLaneScales
} // namespace Calypter
