#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** Small stateless functions shared across the framework. All are safe on
    any thread; none allocates except where it returns or fills a text. The
    pitch tables are built on first use (a one-time, thread-safe set-up). */

/** The frequency ratio 2^(pitch / 12) in 8.24 fixed point (16,777,216 = 1.0).
    pitch: semitones in signed 16.16 fixed point (65,536 = one semitone),
    clamped to -128.0 .. +69.0 semitones. Whole semitones come from a table,
    the fraction from a fine table of 1/256 semitone steps, interpolated
    linearly over the low 8 bits. */
uint32_t semitonesToRatioFixed(int32_t pitch);

/** semitonesToRatioFixed of four pitches at once (the lanes of a voice vector). */
void semitonesToRatiosFixed(const int32_t (&pitches)[4], uint32_t (&ratios)[4]);

/** The per-sample phase increment of a 32-bit phase accumulator for
    440 Hz x 2^(pitch / 12) at 48,000 Hz; pitch as for semitonesToRatioFixed.
    A result beyond the signed 32-bit range gives 2,147,483,647. */
int32_t semitonesToPhaseIncrement(int32_t pitch);

/** D = M x S for 2 x 2 matrices stored column by column (s0, s1 the first
    column). out may be the same array as s or m. Returns out. */
float* multiplyMatrix2x2(float* out, const float* s, const float* m);

/** Frames of one audio block. */
constexpr int32_t stereoBlockFrames = 64;

/** Sets one block of 64 stereo frames of 32-bit floats (512 bytes) to zero. */
void clearStereoBlock(float* block);

/** A process-wide list of names that is always empty. */
const std::vector<std::string>& emptyDeviceNameList();

/** Replaces text by the bytes as pairs of lower-case hex digits separated by
    single blanks ("00 ab 10"); the empty text for count 0. */
void hexDump(const uint8_t* bytes, size_t count, std::string& text);

/** The text of a fixed-size field of size characters: all of them when the
    last is not 0, otherwise up to the first 0. */
std::string textFromFixedField(const char* characters, size_t size);

} // namespace Calypter
