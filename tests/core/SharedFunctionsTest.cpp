// The shared numeric and text functions against values worked out by hand
// (or with exact decimal arithmetic) from their definitions.
#include "Utility/SharedFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Calypter;

namespace
{
// Pitches are fixed point with 16 fraction bits, so 65536 is one semitone and semitone / 2 is
// exactly half of one.
constexpr int32_t semitone = 65536;
}

TEST(SharedFunctions, PitchRatiosInFixedPoint)
{
    // Ratios have 24 fraction bits: 16777216 is unison, and each 12 semitones double or halve it.
    // The half semitone comes to 16777216 + 16 * 30725 = 17268816.
    const struct
    {
        int32_t pitch;
        uint32_t ratio;
    } cases[] = {
        {0, 16777216u},
        {12 * semitone, 33554432u},
        {-12 * semitone, 8388608u},
        {-128 * semitone, 10321u},
        {69 * semitone, 902905650u},
        {200 * semitone, 902905650u},  // clamped to +69 semitones
        {-300 * semitone, 10321u},     // clamped to -128 semitones
        {semitone / 2, 16777216u + (16777216ull * 30725u) / 1048576u},  // F[128] = 30725
        {-1, 16777192u},  // one step below unison: -1 semitone plus 255/256 and 255/256 of a step
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ratio, semitonesToRatioFixed(c.pitch)) << c.pitch;
    EXPECT_EQ(semitonesToRatioFixed(69 * semitone), semitonesToRatioFixed(200 * semitone));

    EXPECT_EQ(39370533, semitonesToPhaseIncrement(0));
    // An octave up gives 78741067, one more than twice 39370533, so the ratio must be applied
    // before the fraction is dropped.
    EXPECT_EQ(78741067, semitonesToPhaseIncrement(12 * semitone));
    // One semitone above the clamp would already pass 2147483647, the largest signed 32-bit value.
    EXPECT_EQ(2118818593, semitonesToPhaseIncrement(1000 * semitone)) << "clamped, still in range";

    // Rising pitch never lowers the ratio, across every fine step of a semitone.
    uint32_t previous = semitonesToRatioFixed(5 * semitone - 1);
    // Starting one unit below the whole semitone covers the crossing into it. The stride of 37 is
    // smaller than a fine step of 256, so each step is sampled several times.
    for (int32_t pitch = 5 * semitone; pitch <= 6 * semitone; pitch += 37)
    {
        const uint32_t ratio = semitonesToRatioFixed(pitch);
        ASSERT_GE(ratio, previous) << pitch;
        previous = ratio;
    }
}

TEST(SharedFunctions, MatrixProductColumnByColumnAlsoInPlace)
{
    // The four floats are two rows of two. The product s * m is 19, 22, 43, 50, while m * s would
    // be 23, 34, 31, 46, so swapped operands show.
    const float s[4] = {1, 2, 3, 4};
    const float m[4] = {5, 6, 7, 8};
    float out[4];
    EXPECT_EQ(out, multiplyMatrix2x2(out, s, m));
    const float expected[4] = {1 * 5 + 2 * 7, 1 * 6 + 2 * 8, 3 * 5 + 4 * 7, 3 * 6 + 4 * 8};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(expected[i], out[i]) << i;

    // Storing 19 in the first element before it is read again would make the second 19 * 6 + 2 * 8
    // = 130 instead of 22.
    float inPlace[4] = {1, 2, 3, 4};
    multiplyMatrix2x2(inPlace, inPlace, m);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(expected[i], inPlace[i]) << "aliased output " << i;
}

TEST(SharedFunctions, StereoBlockIsClearedExactly)
{
    // One extra float on each side acts as a guard, so a clear that starts early or runs long
    // changes a 1.5.
    float block[2 * stereoBlockFrames + 2];
    for (float& sample : block)
        sample = 1.5f;
    clearStereoBlock(block + 1);
    EXPECT_EQ(1.5f, block[0]);
    for (int i = 1; i <= 2 * stereoBlockFrames; ++i)
        ASSERT_EQ(0.0f, block[i]) << i;
    EXPECT_EQ(1.5f, block[2 * stereoBlockFrames + 1]) << "nothing past 512 bytes";
}

TEST(SharedFunctions, HexDumpsAndFixedFields)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    // Old content shows that the dump replaces the string, even when there are no bytes to write.
    std::string text = "old";
    hexDump(bytes, 3, text);
    EXPECT_EQ("00 ab 10", text);
    hexDump(bytes, 0, text);
    EXPECT_EQ("", text);

    const char abc[8] = {'A', 'B', 'C', 0, 0, 0, 0, 0};
    EXPECT_EQ("ABC", textFromFixedField(abc, 8));
    const char full[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ("ABCDEFGH", textFromFixedField(full, 8));
    const char inner[8] = {'A', 0, 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ(std::string(inner, 8), textFromFixedField(inner, 8)) << "no 0 at the end: all 8";
    EXPECT_EQ("", textFromFixedField(abc, 0));

    EXPECT_TRUE(emptyDeviceNameList().empty());
    // Both calls must return a reference to the same object, not a fresh list each time.
    EXPECT_EQ(&emptyDeviceNameList(), &emptyDeviceNameList());
}
