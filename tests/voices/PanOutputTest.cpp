/*
 * Checks how a four-lane output stage turns level, pan, mute, solo, spread and random pan into
 * gains, and how it stores those settings. The tests set parameters through a small fixture, ask
 * for gains right afterwards and compare them with fixed numbers or with the standard library's
 * sine. Results are indexed by gain first and lane second; the gains already contain the level,
 * which is also returned on its own. The last test repeats the calculation over many blocks and
 * requires that it allocates no memory.
 */
#include "../support/AllocationCounter.h"

#include "SubRate/Components/PanOutput/PanOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// Every parameter change in these tests uses this kind, and the new value has to be in force at
// the next gain call, with no block run in between.
constexpr int directChange = Object::ChangedInternallyDirect;
constexpr float pi = 3.14159265358979f;

struct PanFixture
{
    explicit PanFixture(bool withRandomPan = true) : output("Output", withRandomPan) {}

    /** The gains of all four lanes, every lane sounding. */
    PanOutput::VoiceGains gains(int32_t channelMode, bool soloActive = false)
    {
        // The first 0xF names the lanes that sound, the last one the lanes to write. A lane that
        // is written but does not sound gets level 0.
        PanOutput::VoiceGains out;
        output.computeVoiceGains(nullptr, inputs, out, channelMode, 0xF, soloActive, 0xF);
        return out;
    }
    void setPan(int32_t percent) { output.getPan().setValue(ParameterValue(percent), directChange); }

    PanOutput output;
    PanOutput::VoiceInputs inputs;
};

} // namespace

TEST(PanOutput, PolynomialSineStaysWithinItsErrorOfTheSine)
{
    float worst = 0.0f;
    // The argument counts quarter turns, so 1 is 90 degrees and the loop covers the first quadrant
    // in 1001 points. Only that quadrant feeds worst; the others are checked point by point.
    for (int i = 0; i <= 1000; ++i)
    {
        const float x = static_cast<float>(i) / 1000.0f;
        worst = std::max(worst, std::fabs(panSine(x) - std::sin(x * pi / 2.0f)));
        // Folded quarter turns: the other quadrants and negative turns.
        EXPECT_NEAR(std::sin((x + 1.0f) * pi / 2.0f), panSine(x + 1.0f), 1.35e-4f) << x;
        EXPECT_NEAR(std::sin((x + 2.0f) * pi / 2.0f), panSine(x + 2.0f), 1.35e-4f) << x;
        EXPECT_NEAR(std::cos(x * pi / 2.0f), panCosine(x), 1.35e-4f) << x;
        EXPECT_NEAR(-std::sin(x * pi / 2.0f), panSine(-x), 1.35e-4f) << x;
    }
    // The mono pan test uses the same 1.34e-4 as its tolerance, so a coarser polynomial would have
    // to loosen both.
    EXPECT_LE(worst, 1.34e-4f);
}

TEST(PanOutput, MonoLawIsConstantPower)
{
    PanFixture f;
    f.output.getLevel().setValue(ParameterValue(int32_t(-60)), directChange);
    // The stored level counts tenths of a decibel: -60 is -6.0 dB, hence the divisor 200 instead
    // of 20, and a factor of about 0.501.
    const float level = std::pow(10.0f, -60.0f / 200.0f);
    const struct
    {
        int32_t pan;
        float left;
        float right;
    } cases[] = {{-100, 1.0f, 0.0f}, {0, 0.70710677f, 0.70710677f}, {100, 0.0f, 1.0f}};
    // In the centre both sides get cos 45° = sin 45° = 0.7071, whose squares add up to 1. At
    // either end one side takes the whole level.
    for (const auto& c : cases)
    {
        f.setPan(c.pan);
        const PanOutput::VoiceGains out = f.gains(0);
        EXPECT_NEAR(c.left * level, out.gains[0][1], 1.34e-4f) << c.pan;
        EXPECT_NEAR(c.right * level, out.gains[1][1], 1.34e-4f) << c.pan;
        // Mono needs just the first two gains, left and right. The other two must be written as 0,
        // since they serve the second channel of a stereo pair.
        EXPECT_EQ(0.0f, out.gains[2][1]);
        EXPECT_EQ(0.0f, out.gains[3][1]);
        EXPECT_FLOAT_EQ(level, out.level[1]);
    }
    // The ends are exact: (L, 0) and (0, L).
    f.setPan(-100);
    // A residue of the sine polynomial would pass the tolerance in the loop above, so the silent
    // side is compared for equality here.
    EXPECT_EQ(0.0f, f.gains(0).gains[1][0]);
    f.setPan(100);
    EXPECT_EQ(0.0f, f.gains(0).gains[0][0]);
}

TEST(PanOutput, StereoPairLawBalancesWithCrossfeed)
{
    PanFixture f;
    f.setPan(0);
    // For a pair, gains 0 and 1 take the first channel to left and right, gains 2 and 3 the second
    // channel. In the centre each channel passes at full level, without the 0.7071 of the mono
    // law.
    PanOutput::VoiceGains out = f.gains(PanOutput::stereoPair);
    EXPECT_FLOAT_EQ(1.0f, out.gains[0][2]);
    EXPECT_EQ(0.0f, out.gains[1][2]);
    EXPECT_EQ(0.0f, out.gains[2][2]);
    EXPECT_FLOAT_EQ(1.0f, out.gains[3][2]);
    // Fully left: both channels to the left; fully right: both to the right.
    f.setPan(-100);
    out = f.gains(PanOutput::stereoPair);
    EXPECT_FLOAT_EQ(1.0f, out.gains[0][0]);
    EXPECT_NEAR(1.0f, out.gains[2][0], 1e-6f);
    EXPECT_NEAR(0.0f, out.gains[3][0], 1e-6f);
    f.setPan(100);
    out = f.gains(PanOutput::stereoPair);
    EXPECT_NEAR(0.0f, out.gains[0][0], 1e-6f);
    EXPECT_NEAR(1.0f, out.gains[1][0], 1e-6f);
    EXPECT_FLOAT_EQ(1.0f, out.gains[3][0]);
}

TEST(PanOutput, MuteSoloSilenceAndMinusInfinityGiveZero)
{
    PanFixture f;
    EXPECT_FLOAT_EQ(1.0f, f.gains(0).level[0]);
    // Solo is active somewhere else and this output is not soloed, so it falls silent. Its own
    // solo brings it back, and mute then wins over solo.
    EXPECT_EQ(0.0f, f.gains(0, true).level[0]);
    f.output.getSolo().setValue(ParameterValue(int32_t(1)), directChange);
    EXPECT_FLOAT_EQ(1.0f, f.gains(0, true).level[0]);
    f.output.getMute().setValue(ParameterValue(int32_t(1)), directChange);
    EXPECT_EQ(0.0f, f.gains(0, true).level[0]);
    EXPECT_EQ(0.0f, f.gains(0).gains[0][0]);

    PanFixture g;
    // -850, or -85.0 dB, counts as minus infinity and gives exactly 0. One step higher, -84.9 dB
    // still gives a gain of about 5.7e-5.
    g.output.getLevel().setValue(ParameterValue(int32_t(-850)), directChange);
    EXPECT_EQ(0.0f, g.gains(0).level[3]);
    g.output.getLevel().setValue(ParameterValue(int32_t(-849)), directChange);
    EXPECT_GT(g.gains(0).level[3], 0.0f);

    // A lane that does not sound, and the voices' own gains.
    g.output.getLevel().setValue(ParameterValue(int32_t(0)), directChange);
    g.inputs.voiceGain = {1.0f, 0.5f, 1.0f, 1.0f};
    PanOutput::VoiceGains out;
    // 0xE leaves out lane 0 as sounding while 0xF still has it written, so it becomes 0 instead of
    // keeping an old value.
    g.output.computeVoiceGains(nullptr, g.inputs, out, 0, 0xE, false, 0xF);
    EXPECT_EQ((FourFloats{0.0f, 0.5f, 1.0f, 1.0f}), out.level);
}

TEST(PanOutput, OnlyMaskedLanesAreWrittenAndOneLaneFormsAgree)
{
    PanFixture f;
    f.setPan(50);
    PanOutput::VoiceGains out;
    // The computed level is 1 here, so a -1 that survives proves that its lane was not touched.
    out.level = fourFloats(-1.0f);
    f.output.computeLaneGains(nullptr, f.inputs, out, 0, true, false, 2);
    EXPECT_EQ((FourFloats{-1.0f, -1.0f, 1.0f, -1.0f}), out.level);
    std::array<float, 4> gains{};
    float panValue = 0.0f;
    // The one-lane form returns the level and hands back the gains and the pan it used. Lane 1 can
    // be compared with lane 2 above because their inputs are equal.
    EXPECT_FLOAT_EQ(1.0f, f.output.computeGains(nullptr, f.inputs, 1, gains, panValue, 0, true, false));
    EXPECT_FLOAT_EQ(0.5f, panValue);
    EXPECT_FLOAT_EQ(out.gains[0][2], gains[0]);
    EXPECT_FLOAT_EQ(out.gains[1][2], gains[1]);
}

TEST(PanOutput, SpreadSignsAlternateAroundTheMiddle)
{
    // An odd count leaves the middle voice at 0, and the alternation starts again at -1 after it.
    // A single voice is its own middle and does not move.
    const std::vector<int32_t> five{-1, 1, 0, -1, 1};
    const std::vector<int32_t> four{-1, 1, -1, 1};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(five[static_cast<size_t>(i)], alternatingSpreadSign(i, 5)) << i;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(four[static_cast<size_t>(i)], alternatingSpreadSign(i, 4)) << i;
    EXPECT_EQ(0, alternatingSpreadSign(0, 1));
    EXPECT_EQ(0, alternatingSpreadSign(0, 0));

    // Spread moves each lane's pan, limited to -1..1.
    PanFixture f;
    // Pan 80 is 0.8. Lane 0 gets 0.8 - 0.5 = 0.3, while lane 1 would get 1.3 and is held at 1.
    f.setPan(80);
    f.inputs.spreadAmount = 0.5f;
    f.inputs.spreadSign = {-1.0f, 1.0f, 0.0f, -1.0f};
    std::array<float, 4> gains{};
    float panValue = 0.0f;
    f.output.computeGains(nullptr, f.inputs, 0, gains, panValue, 0, true, false);
    EXPECT_FLOAT_EQ(0.3f, panValue);
    f.output.computeGains(nullptr, f.inputs, 1, gains, panValue, 0, true, false);
    EXPECT_FLOAT_EQ(1.0f, panValue);
}

TEST(PanOutput, RandomPanDisablesPanAndReplacesIt)
{
    PanFixture f;
    const std::vector<std::string> names{"Level", "Random Pan", "Pan", "Mute", "Solo"};
    ASSERT_EQ(5, f.output.getNumChildren());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], f.output.getChild(i)->getName());
    f.setPan(-40);
    f.inputs.randomPan = fourFloats(0.25f);
    EXPECT_TRUE(f.output.getPan().isEnabled());
    f.output.getRandomPan().setValue(ParameterValue(int32_t(1)), directChange);
    EXPECT_FALSE(f.output.getPan().isEnabled());
    std::array<float, 4> gains{};
    float panValue = 0.0f;
    f.output.computeGains(nullptr, f.inputs, 0, gains, panValue, 0, true, false);
    // The random value stands alone: adding it to the pan of -0.4 would give -0.15.
    EXPECT_FLOAT_EQ(0.25f, panValue);
    f.output.getRandomPan().setValue(ParameterValue(int32_t(0)), directChange);
    EXPECT_TRUE(f.output.getPan().isEnabled());
}

TEST(PanOutput, StoresRandomPanOnlyWhenAttached)
{
    PanFixture without(false);
    ASSERT_EQ(4, without.output.getNumChildren());
    // The parameter object exists even when it is not a child, so getRandomPan() can be called on
    // either kind of output.
    EXPECT_EQ("Pan random (unused)", without.output.getRandomPan().getName());
    without.output.getLevel().setValue(ParameterValue(int32_t(-125)), directChange);
    without.setPan(30);
    ZarvProtocolMessage::PanOutput message;
    without.output.writeToMessage(message);
    EXPECT_FALSE(message.pan().has_random());
    EXPECT_FLOAT_EQ(-12.5f, message.level_db().value());
    EXPECT_FLOAT_EQ(30.0f, message.pan().pan_signed_percent().value());
    // The field is set by hand to show that an output without random pan ignores it on reading,
    // yet still takes mute from the same message.
    message.mutable_pan()->mutable_random()->set_value(true);
    message.mutable_mute()->set_value(true);
    without.output.readFromMessage(message);
    EXPECT_EQ(0, without.output.getRandomPan().getStoredValue());
    EXPECT_TRUE(without.output.getMute().isOn());

    PanFixture with;
    with.output.readFromMessage(message);
    EXPECT_TRUE(with.output.getRandomPan().isOn());
    EXPECT_EQ(-125, with.output.getLevel().getStoredValue());
    EXPECT_EQ(30, with.output.getPan().getStoredValue());
    // An empty message: every field its default.
    ASSERT_TRUE(with.output.readFromBuffer(std::string()));
    EXPECT_EQ(0, with.output.getPan().getStoredValue());
    EXPECT_FALSE(with.output.getRandomPan().isOn());
    EXPECT_FALSE(with.output.getMute().isOn());
}

TEST(PanOutput, GainsAllocateNothingOver10000Blocks)
{
    PanFixture f;
    f.inputs.spreadAmount = 0.2f;
    f.inputs.spreadSign = {-1.0f, 1.0f, -1.0f, 1.0f};
    PanOutput::VoiceGains out;
    // Created after the fixture, so that the setup's own allocations stay out of the measured
    // part.
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 10000; ++block)
        f.output.computeVoiceGains(nullptr, f.inputs, out, block & 1, 0xF, false, 0xF);
    EXPECT_EQ(0u, counter.getCount());
}
