#pragma once

#include <array>

namespace Calypter
{

/** sin(x * pi/2) by a folded odd polynomial (error below 2e-4). */
float sineOfQuarterTurns(float x);
/** sineOfQuarterTurns of four lanes. */
std::array<float, 4> fastSinQuarterTurns4(const std::array<float, 4>& x);

/** The stereo gain matrix (left to left, left to right, right to left,
    right to right) of level at pan position pan, limited to -1..1: centre
    keeps each side, +1 sends both inputs right, -1 both left. */
std::array<float, 4> computePanGains(float pan, float level);

/** The MIDI volume and expression curve: v/128 up to 64, then up to 1 at 127. */
inline float midiGainCurve(int value)
{
    if (value <= 64)
        return static_cast<float>(value) / 128.0f;
    return static_cast<float>(value - 127) / 126.0f + 1.0f;
}

} // namespace Calypter
