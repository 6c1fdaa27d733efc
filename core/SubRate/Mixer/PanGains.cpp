/*
 * Computes stereo gain matrices for panning from a polynomial sine that avoids library
 * trigonometry.
 */
#include "SubRate/Mixer/PanGains.h"

#include <cmath>
#include <cstdint>

namespace Calypter
{

// Splits |x| into a quadrant and a fraction b, mirrors b in odd quadrants and applies the sign
// last. For x = 2.3, b is 0.3 in quadrant 2, giving -sin(27 degrees), about -0.454.
float sineOfQuarterTurns(float x)
{
    const float magnitude = std::fabs(x);
    float b;
    int quadrant;
    if (magnitude < 2147483648.0f)
    {
        // The common case without library calls: whole turns by truncation.
        const auto turns = static_cast<int32_t>(magnitude);
        b = magnitude - static_cast<float>(turns);
        quadrant = turns & 3;
    }
    else
    {
        // An int32_t could not hold this many turns.
        const float turns = std::floor(magnitude);
        b = magnitude - turns;
        quadrant = static_cast<int>(std::fmod(turns, 4.0f));
    }
    if ((quadrant & 1) != 0)
        b = 1.0f - b;
    float sign = quadrant >= 2 ? -1.0f : 1.0f;
    if (x < 0.0f)
        sign = -sign;
    const float b2 = b * b;
    const float value = b * (1.5710428f + b2 * (-0.6460654f + b2 * (0.07970513f + b2 * -0.0046824883f)));
    return sign * value;
}

std::array<float, 4> fastSinQuarterTurns4(const std::array<float, 4>& x)
{
    return {sineOfQuarterTurns(x[0]), sineOfQuarterTurns(x[1]), sineOfQuarterTurns(x[2]), sineOfQuarterTurns(x[3])};
}

std::array<float, 4> computePanGains(float pan, float level)
{
    // NaN counts as centre.
    float p = pan == pan ? pan : 0.0f;
    p = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
    // Panning right keeps the right input whole and spreads the left: pan 0.5 at level 1 gives
    // about {0.707, 0.707, 0, 1}.
    if (p > 0.0f)
        return {level * sineOfQuarterTurns(1.0f - p), level * sineOfQuarterTurns(p), 0.0f, level};
    const float q = p + 1.0f;
    return {level, 0.0f, level * sineOfQuarterTurns(1.0f - q), level * sineOfQuarterTurns(q)};
}

} // namespace Calypter
