#pragma once

#include <cstdint>

namespace Calypter
{

/** The pitch of a recording at rate Hz against 48 kHz, in semitones as 16.16
    fixed point: (12·log2f(rate) − 12·log2f(48000)) in single precision, then
    × 65536 in double precision, clamped to the 32-bit range and truncated
    toward zero. The sources build without fast-math: the result depends on
    single-precision log2f. */
int32_t pitchOffsetForRate(int32_t rate);

} // namespace Calypter
