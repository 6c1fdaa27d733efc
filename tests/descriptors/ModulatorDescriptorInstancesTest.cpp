/*
 * Checks the named modulator descriptors against a table written out by hand, then looks at their
 * special conversions group by group. The table feeds two shared checks, one for what an instance
 * reports and one for its presence in the descriptor map before the first test. The accessors in
 * Named return references to shared instances, so the tests only query them; descriptors with
 * other settings are built locally. Range limits and break points are integers in ticks, which the
 * conversions relate to seconds, octaves or percent.
 */
#include "InstanceCatalogue.h"

#include "Object/ParameterControlTaper.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace InstanceCatalogue;
namespace Named = Calypter::NamedDescriptors;

namespace
{

// Rows point at the shared instances instead of copying them, so both catalogue tests look at the
// same objects.
std::vector<Row> modulatorCatalogue()
{
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    const Type string = ParameterDescriptor::TypeString;
    // The last three columns belong together: 2000 ticks of the LFO frequency show as "2.000" and
    // are stored as 2.0f. A list may store a number other than its index, as "Vector EG" has index
    // 10 but is stored as 71. Two rows bear the name "Analog ADSR Time" and differ in their
    // minimum, so a name alone does not identify an instance.
    return {
        // LFO.
        {&Named::lfoFrequency(), "LFO Frequency", numeric, 1, 32000, "Hz", true, true, i(2000), "2.000", f(2.0f)},
        {&Named::lfoWaveform(), "LFO Waveform", list, 0, 18, "", true, false, i(4), "Sine", i(4)},
        {&Named::lfoShapeMode(), "LFO Shape Mode", list, 0, 1, "", false, false, i(0), "Symmetric", i(1)},
        {&Named::lfoShape(), "LFO Shape", numeric, -100, 100, "", true, true, i(25), "+25", f(25.0f)},
        {&Named::lfoOffset(), "LFO Offset", numeric, -100, 100, "", true, true, i(-40), "-40", f(-40.0f)},
        {&Named::lfoPhase(), "Phase", numeric, -180, 180, "deg", true, false, i(90), "+90", f(90.0f)},
        {&Named::lfoSyncNotesMode(), "LFO Sync Notes Mode", list, 0, 1, "", false, false, i(1), "Free Run", i(1)},
        // Envelopes.
        {&Named::egPreset(), "EG Preset", list, 0, 8, "", false, false, i(7), "Pro", i(9)},
        {&Named::egStartFrom(), "EG Start From", list, 0, 1, "", false, false, i(1), "Current Value", i(1)},
        {&Named::analogAdsrTimeFromZero(), "Analog ADSR Time", numeric, 0, 90000, "sec", true, false, i(1500),
         "1.500", f(1.5f)},
        {&Named::analogAdsrTime(), "Analog ADSR Time", numeric, 1, 90000, "sec", true, false, i(250), "0.250",
         f(0.25f)},
        {&Named::analogAdsrAttackOvershoot(), "Analog ADSR Attack Overshoot", numeric, 0, 20, "", true, true, i(5),
         "5", f(5.0f)},
        {&Named::egLevelBipolar(), "EG Level Bipolar", numeric, -100, 100, "", true, true, i(50), "+50", f(50.0f)},
        {&Named::egLevelUnipolarExtended(), "EG Level Unipolar Extended", numeric, 0, 100, "", true, true, i(50),
         "50", f(50.0f)},
        {&Named::egCurveInteger(), "EG Curve Integer", numeric, 0, 10, "", true, false, i(10), "10 (exp/log)",
         f(10.0f)},
        {&Named::egCurveTenths(), "EG Curve Tenths", numeric, 0, 100, "", true, true, i(25), "2.5", f(2.5f)},
        // Key tracking, number generator, voice modulators, MIDI sync.
        {&Named::keyTrackSlope(), "KeyTrack Slope", numeric, -1201, 1201, "", false, true, i(-250), "-2.50",
         f(-2.5f)},
        {&Named::numberGeneratorValue(), "NumberGenerator Value", numeric, -10000, 10000, "", true, true, i(-2550),
         "-25.50", f(-25.5f)},
        {&Named::voiceModulatorType(), "Voice Modulator Type", list, 0, 10, "", false, false, i(10), "Vector EG",
         i(71)},
        {&Named::midiSyncNoteLengthMultiplier(), "MidiSync Note Length Multiplier", numeric, 1, 32, "", true, false,
         i(4), "4", i(4)},
        {&Named::modulationNote(), "Modulation Note", string, 0, 256, "", false, false, ParameterValue("slow sweep"),
         "slow sweep", ParameterValue("slow sweep")},
        // Modulation processor.
        {&Named::modulationProcessType(), "Modulation Process Type", list, 0, 7, "", false, false, i(3), "Scale",
         i(7)},
        {&Named::modulationProcessGateControlSourceMode(), "Modulation Process Gate Control Source Mode", list, 0, 1,
         "", false, false, i(1), "Process Input", i(1)},
        {&Named::modulationProcessGateOutputMode(), "Modulation Process Gate Output Mode", list, 0, 2, "", false,
         false, i(2), "Process Input Value", i(2)},
        {&Named::modulationProcessOffsetOffset(), "Modulation Process Offset Offset", numeric, -20000, 20000, "%",
         false, true, i(-15000), "-150.00", f(-150.0f)},
        {&Named::modulationProcessOffsetLevel(), "Modulation Process Offset Level", numeric, -20000, 20000, "%",
         false, true, i(20000), "+200.00", f(200.0f)},
        {&Named::modulationProcessScaleAmount(), "Modulation Process Scale Amount", numeric, -10000, 10000, "%",
         false, true, i(5000), "+50.00", f(50.0f)},
        {&Named::modulationProcessShapeMode(), "Modulation Process Shape Mode", list, 0, 1, "", false, false, i(1),
         "Asymmetric", i(1)},
        {&Named::modulationProcessSumAmount(), "Modulation Process Sum Amount", numeric, -10000, 10000, "%", false,
         true, i(-10000), "-100.00", f(-100.0f)},
        {&Named::modulationProcessQuantizeSteps(), "Modulation Process Quantize Steps", numeric, 1, 32, "", false,
         false, i(8), "8", i(8)},
    };
}

} // namespace

TEST(ModulatorDescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(modulatorCatalogue());
}

TEST(ModulatorDescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(modulatorCatalogue());
}

TEST(ModulatorDescriptorInstancesTest, LfoFrequencyIsModulatedInOctaves)
{
    FrequencyParamDescriptor& frequency = Named::lfoFrequency();
    // Limits in thousandths of an octave relative to 1 Hz: the lowest frequency is 0.001 Hz with
    // log2 = -9.966, the highest 32 Hz with log2 = 5.
    EXPECT_EQ(frequency.getMinModulationValue(), -9966);
    EXPECT_EQ(frequency.getMaxModulationValue(), 5000);

    // The first half of the travel covers only 1..3000 ticks, and the last tenth runs from 9500 to
    // 32000. A position on a break point must give exactly its value.
    const std::vector<std::pair<float, int32_t>> expected = {
        {0.0f, 1},    {0.1f, 80},   {0.2f, 400},  {0.3f, 1000}, {0.4f, 2000}, {0.5f, 3000},
        {0.6f, 4200}, {0.7f, 5700}, {0.8f, 7500}, {0.9f, 9500}, {1.0f, 32000}};
    EXPECT_EQ(breakPointsOf(frequency.getControlTaper()), expected);
    EXPECT_EQ(frequency.convertControlPositionToValue(0.1f), i(80));
    EXPECT_EQ(frequency.convertControlPositionToValue(0.5f), i(3000));

    // The intensity multiplies: thousandths of an octave, shown as the factor.
    ParameterDescriptor* intensity = frequency.getModulationIntensityDescriptor();
    ASSERT_NE(intensity, nullptr);
    // The intensity reaches across the whole modulation range, 5000 + 9966 = 14966, so it can move
    // the lowest frequency up to the highest.
    EXPECT_EQ(intensity->getMaxIntValue(), 5000 + 9966);
    // The factor is 2^(value / 1000). The decimals follow the size of a step: near 2 one step
    // changes the factor by about 0.0014 and four decimals do, while near 1 it is about 0.0007 and
    // needs five.
    EXPECT_EQ(intensity->convertValueToText(i(1000)), "x2.0000");
    EXPECT_EQ(intensity->convertValueToText(i(0)), "x1.00000 (Off)");
    EXPECT_EQ(intensity->convertValueToText(i(-1000)), "x0.50000");
    // Reading takes the logarithm again, log2(2) * 1000 = 1000. The leading x is optional, a
    // decimal comma is accepted, and a text without a number means no modulation.
    EXPECT_EQ(intensity->convertTextToValue("x2"), i(1000));
    EXPECT_EQ(intensity->convertTextToValue("0,5"), i(-1000));
    EXPECT_EQ(intensity->convertTextToValue("x"), i(0));
    EXPECT_EQ(intensity->convertValueToStorage(i(1000)), f(2.0f));
    // The stored form is the factor itself, so 0.25 gives log2(0.25) * 1000 = -2000. Zero and
    // negative factors have no logarithm and load as 0, which leaves the frequency unchanged.
    EXPECT_EQ(intensity->convertValueFromStorage(f(0.25f)), i(-2000));
    EXPECT_EQ(intensity->convertValueFromStorage(f(0.0f)), i(0)) << "no logarithm of 0";
    EXPECT_EQ(intensity->convertValueFromStorage(f(-3.0f)), i(0));
}

TEST(ModulatorDescriptorInstancesTest, AnalogAdsrTimesCountMillisecondsAndModulateInOctaves)
{
    for (AnalogAdsrTimeParameterDescriptor* time : {&Named::analogAdsrTimeFromZero(), &Named::analogAdsrTime()})
    {
        // Both instances have the same name, so the trace uses the minimum, 0 or 1, to tell which
        // one failed.
        SCOPED_TRACE(time->getMinIntValue());
        EXPECT_EQ(time->convertValueToText(i(1500)), "1.500");
        EXPECT_EQ(time->convertTextToValue("0.0005"), i(1)) << "half a tick rounds away from zero";
        EXPECT_EQ(time->convertTextToValue("2.25"), i(2250));
        // 0.0004 s is 0.4 ticks and rounds to 0. The first instance keeps that, while the second
        // lifts it to its minimum of 1.
        EXPECT_EQ(time->convertValueFromStorage(f(0.0004f)), i(time->getMinIntValue()));
        // Here the unit is a hundredth of an octave relative to one second: log2(0.001) * 100 =
        // -996.6 and log2(90) * 100 = 649.2 both lie just within these limits. The instance that
        // starts at 0 has the same lower limit, since zero itself has no logarithm.
        EXPECT_EQ(time->getMinModulationValue(), -997);
        EXPECT_EQ(time->getMaxModulationValue(), 650);
        // The two tapers differ only in their first point, which has to be the instance's own
        // minimum.
        const std::vector<std::pair<float, int32_t>> taper = {
            {0.0f, time->getMinIntValue()}, {0.25f, 100}, {0.5f, 1000}, {0.75f, 5000}, {1.0f, 90000}};
        EXPECT_EQ(breakPointsOf(time->getControlTaper()), taper);

        ParameterDescriptor* intensity = time->getModulationIntensityDescriptor();
        ASSERT_NE(intensity, nullptr);
        EXPECT_EQ(intensity->getMaxIntValue(), 650 + 997);
        // The x follows the number here, unlike in the LFO intensity. One step changes a factor of
        // 1 by about 0.007 and shows four decimals; at 2 it is about 0.014 and three are enough.
        EXPECT_EQ(intensity->convertValueToText(i(0)), "1.0000x (Off)");
        EXPECT_EQ(intensity->convertValueToText(i(100)), "2.000x") << "a step of the factor 2 is above 0.01";
        // 100 steps double the time, so a factor of 4 is log2(4) * 100 = 200. The x is accepted in
        // front of the number although it is shown after it.
        EXPECT_EQ(intensity->convertTextToValue("x4"), i(200));
        EXPECT_EQ(intensity->convertValueToStorage(i(100)), f(2.0f));
    }
    // The minimum time is reported in seconds, so one tick appears as 0.001.
    EXPECT_EQ(Named::analogAdsrTimeFromZero().getMinimumTime(), 0.0f);
    EXPECT_EQ(Named::analogAdsrTime().getMinimumTime(), 0.001f);
}

TEST(ModulatorDescriptorInstancesTest, TimeTextsFollowTheTickRate)
{
    // 750 ticks per second need a fourth decimal; below a second the time is in milliseconds.
    MultiplicativelyModulatedTimeParameterDescriptor steps("Steps", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 750.0f, false);
    // 750 ticks are one second, and a single tick is 1 / 750 = 0.00133 s. The stored form is in
    // seconds as well: 375 / 750 = 0.5.
    EXPECT_EQ(steps.convertValueToText(i(750)), "1.0000");
    EXPECT_EQ(steps.convertValueToText(i(1)), "0.0013");
    EXPECT_EQ(steps.getUnitText(), "sec");
    EXPECT_EQ(steps.convertValueToStorage(i(375)), f(0.5f));
    EXPECT_FALSE(steps.canModulate());

    // With a maximum of half a second, text is shown and read in milliseconds: 375 ticks are 500.0
    // ms, and "100" means 0.1 s * 750 = 75 ticks.
    MultiplicativelyModulatedTimeParameterDescriptor shortTime("Short", 0.0f, 0.5f, 0.0f, 0.5f, 0.001f, 750.0f,
                                                               false);
    EXPECT_EQ(shortTime.getMaxIntValue(), 375);
    EXPECT_EQ(shortTime.convertValueToText(i(375)), "500.0");
    EXPECT_EQ(shortTime.getUnitText(), "ms");
    EXPECT_EQ(shortTime.convertTextToValue("100"), i(75));

    // At 500 ticks per second one tick is exactly 0.002 s, so three decimals are enough.
    MultiplicativelyModulatedTimeParameterDescriptor halves("Halves", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 500.0f,
                                                            false);
    EXPECT_EQ(halves.convertValueToText(i(1)), "0.002");
}

// The inner break points lie at 0.6, 3.3 and 17 percent of the maximum. For 60 s that is 45000
// ticks with 270, 1485 and 7650; for 10 s the middle point, 7500 * 0.033 = 247.5, is expected as
// 247.
TEST(ModulatorDescriptorInstancesTest, StepDurationsGiveTheShortTimesMostOfTheTravel)
{
    struct
    {
        float maximumSeconds;
        int32_t seconds;
        int32_t points[5];
    } cases[] = {
        {10.0f, 10, {0, 45, 247, 1275, 7500}},
        {60.0f, 60, {0, 270, 1485, 7650, 45000}},
    };
    const float positions[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        RhythmicStepGeneratorDurationParameterDescriptor duration("RSG Step Time", 0.0f, c.maximumSeconds, 750.0f,
                                                                  c.seconds, true);
        EXPECT_EQ(duration.getMaxIntValue(), c.points[4]);
        std::vector<std::pair<float, int32_t>> expected;
        for (int k = 0; k < 5; ++k)
            expected.emplace_back(positions[k], c.points[k]);
        EXPECT_EQ(breakPointsOf(duration.getControlTaper()), expected);
    }
}

TEST(ModulatorDescriptorInstancesTest, StoredTablesReadUnknownNumbersAsTheirDefault)
{
    TempoResolutionParameterDescriptor resolution("Resolution", false);
    NoteLengthParameterDescriptor noteLength("Length", 1, true);
    // The stored number is separate from the index, and the shape mode even swaps the two: index 0
    // is stored as 1 and index 1 as 0. Reordering a list therefore must not change what is stored
    // for an entry.
    struct
    {
        ParameterDescriptor* descriptor;
        int32_t index;
        int32_t stored;
    } stores[] = {
        {&Named::lfoShapeMode(), 0, 1},     {&Named::lfoShapeMode(), 1, 0},   {&Named::egPreset(), 7, 9},
        {&Named::egPreset(), 8, 8},         {&Named::voiceModulatorType(), 10, 71},
        {&Named::modulationProcessType(), 0, 2}, {&resolution, 0, 6},     {&resolution, 7, 0},
        {&noteLength, 12, 3},               {&noteLength, 18, 0},
    };
    for (const auto& c : stores)
        EXPECT_EQ(c.descriptor->convertValueToStorage(i(c.index)), i(c.stored))
            << c.descriptor->getName() << " " << c.index;

    // None of these stored numbers belongs to an entry. Each loads as the default of its own
    // descriptor, which need not be the first index: the shape mode falls back to 1 and the
    // resolution to 5.
    struct
    {
        ParameterDescriptor* descriptor;
        int32_t stored;
        int32_t index;
    } reads[] = {
        {&Named::lfoShapeMode(), 5, 1},         {&Named::egPreset(), 2, 0},
        {&Named::voiceModulatorType(), 70, 0},  {&Named::modulationProcessType(), 3, 0},
        {&Named::lfoWaveform(), 19, 0},         {&resolution, 12, 5},
        {&Named::modulationProcessGateOutputMode(), 7, 0},
    };
    for (const auto& c : reads)
        EXPECT_EQ(c.descriptor->convertValueFromStorage(i(c.stored)), i(c.index))
            << c.descriptor->getName() << " " << c.stored;
    // Follows an unknown number through to what is shown: 70 loads as index 0, and that reads
    // "Off".
    EXPECT_EQ(Named::voiceModulatorType().convertValueToText(
                  Named::voiceModulatorType().convertValueFromStorage(i(70))),
              "Off");
}

TEST(ModulatorDescriptorInstancesTest, SlopeAndCurveTexts)
{
    KeyTrackSlopeParameterDescriptor& slope = Named::keyTrackSlope();
    // 1201 is one step past 12.00 and stands for an infinite slope, likewise -1201 on the other
    // side. Values further out are clipped first, so 5000 also shows as "+Inf".
    const std::vector<std::pair<int32_t, const char*>> slopes = {
        {-1201, "-Inf"}, {1201, "+Inf"}, {1200, "+12.00"}, {0, "0.00"}, {-1200, "-12.00"}, {5000, "+Inf"}};
    for (const auto& [value, text] : slopes)
        EXPECT_EQ(slope.convertValueToText(i(value)), text) << value;
    EXPECT_EQ(slope.getCoarseStepSize(), 100);

    ParameterDescriptorEGCurve& curve = Named::egCurveInteger();
    // Only the two ends of the range carry a description; the values next to them, 1 and 9, must
    // show as bare numbers.
    const std::vector<std::pair<int32_t, const char*>> curves = {
        {0, "0 (linear)"}, {10, "10 (exp/log)"}, {5, "5"}, {9, "9"}, {1, "1"}};
    for (const auto& [value, text] : curves)
        EXPECT_EQ(curve.convertValueToText(i(value)), text) << value;
    // The scale is the number of ticks per unit of curve, so 25 in the tenths version means 2.5.
    EXPECT_EQ(curve.getCurveValueScale(), 1.0f);
    EXPECT_EQ(Named::egCurveTenths().getCurveValueScale(), 10.0f);

    // The level runs over 0..100, and an intensity derived from that width would end at 100. This
    // one has to reach 150 in both directions.
    ParameterDescriptor* extended = Named::egLevelUnipolarExtended().getModulationIntensityDescriptor();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->getMinIntValue(), -150);
    EXPECT_EQ(extended->getMaxIntValue(), 150);

    EXPECT_EQ(Named::egLevelBipolar().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::egLevelUnipolarExtended().getCoarseStepSize(), 10);
    // The overshoot covers only 0..20, and its coarse step is a single unit where the others move
    // by ten.
    EXPECT_EQ(Named::analogAdsrAttackOvershoot().getCoarseStepSize(), 1);
    EXPECT_EQ(Named::lfoShape().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::lfoPhase().getCoarseStepSize(), 10);
}

TEST(ModulatorDescriptorInstancesTest, ProcessSettingsShowNamesAndReadNumbers)
{
    ModulationProcessTypeParameterDescriptor& type = Named::modulationProcessType();
    EXPECT_EQ(type.convertValueToText(i(7)), "Quantize");
    // An index beyond either end gives an empty text. A float does not count as an index: 3.0f
    // shows "Off", although index 3 is "Scale".
    EXPECT_EQ(type.convertValueToText(i(8)), "");
    EXPECT_EQ(type.convertValueToText(i(-1)), "");
    EXPECT_EQ(type.convertValueToText(f(3.0f)), "Off");
    EXPECT_EQ(Named::modulationProcessGateOutputMode().convertValueToText(f(1.0f)), "Fixed Value");
    // Reading expects a number and clips it, so "12" becomes 7. A name gives 0, which means that a
    // text shown by this descriptor cannot be read back.
    EXPECT_EQ(type.convertTextToValue("3"), i(3));
    EXPECT_EQ(type.convertTextToValue("Gate"), i(0)) << "names are not read back";
    EXPECT_EQ(type.convertTextToValue("12"), i(7)) << "clipped";
}

TEST(ModulatorDescriptorInstancesTest, WaveTables)
{
    // One cycle takes 128 samples, followed by two that repeat the first two, so a reader that
    // also needs the next samples can run past 127 without wrapping.
    const float* sine = LfoWaveformTables::sine();
    EXPECT_EQ(sine[32], 1.0f);
    // Compared exactly on purpose: std::sin of a rounded pi is a tiny number rather than 0, so a
    // plain conversion of its result to float would fail here.
    EXPECT_EQ(sine[64], 0.0f);
    EXPECT_EQ(sine[96], -1.0f);
    EXPECT_EQ(sine[128], sine[0]);
    EXPECT_EQ(sine[129], sine[1]);
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(sine[k], std::sin(2.0 * M_PI * k / 128.0), 1e-6) << k;

    const float* hump = LfoWaveformTables::hump();
    for (int k : {0, 7, 13, 122, 125, 127, 128, 129})
        EXPECT_EQ(hump[k], 0.0f) << k;
    // The strict comparison keeps the first of several equal samples, so top is the earliest
    // maximum.
    int top = 0;
    for (int k = 0; k < 128; ++k)
    {
        EXPECT_GE(hump[k], 0.0f) << k;
        if (hump[k] > hump[top])
            top = k;
    }
    EXPECT_GE(top, 80);
    EXPECT_LE(top, 88);
    // The expected samples are given to four decimals, and the tolerance is half of the last one.
    const std::pair<int, float> rows[] = {{14, 0.0002f}, {40, 0.3111f}, {64, 0.7771f},
                                          {84, 0.9884f}, {100, 0.5426f}, {121, 0.0002f}};
    for (const auto& row : rows)
        EXPECT_NEAR(hump[row.first], row.second, 0.00005f) << row.first;
    for (int k = 80; k <= 86; ++k)
        EXPECT_NEAR(hump[k], 0.988f, 0.005f) << k;
    // The strict rise and fall are checked only between 14 and 121. In the flat zeros further out
    // neighbouring samples are equal and would fail.
    for (int k = 14; k < top; ++k)
        EXPECT_GT(hump[k + 1], hump[k]) << "one hump: rising to the top " << k;
    for (int k = top; k < 121; ++k)
        EXPECT_LT(hump[k + 1], hump[k]) << "and falling after it " << k;

    const float* rise = LfoWaveformTables::exponentialRise();
    const float* fall = LfoWaveformTables::exponentialFall();
    const float* triangle = LfoWaveformTables::exponentialTriangle();
    EXPECT_EQ(rise[0], -1.0f);
    EXPECT_EQ(rise[127], 1.0f);
    // The curve is 2 * x * x - 1 with x = k / 127, so the last sample, not the one after it,
    // reaches exactly 1. The fall is the same table read backwards and has to match it bit for
    // bit.
    for (int k = 0; k < 128; ++k)
    {
        const double x = k / 127.0;
        EXPECT_NEAR(rise[k], 2.0 * x * x - 1.0, 1e-4) << k;
        EXPECT_EQ(fall[k], rise[127 - k]) << k;
    }
    // These extra samples hold the last value instead of repeating the start. Going back to
    // rise[0] = -1 would put a jump from 1 to -1 between neighbouring samples.
    EXPECT_EQ(rise[128], 1.0f);
    EXPECT_EQ(rise[129], 1.0f);
    EXPECT_EQ(fall[128], fall[127]);
    EXPECT_EQ(fall[129], fall[127]);
    // Each half takes every second sample of the rise: indices 0, 2 up to 126 on the way up, then
    // 127, 125 down to 1. The peak of 1 is therefore at index 64.
    for (int k = 0; k < 64; ++k)
    {
        EXPECT_EQ(triangle[k], rise[2 * k]) << k;
        EXPECT_EQ(triangle[64 + k], rise[127 - 2 * k]) << k;
    }
    // The triangle ends close to where it began, so here the extra sample does repeat the first
    // one.
    EXPECT_EQ(triangle[128], triangle[0]);
    EXPECT_EQ(noteTableValueScale, 0.0001f);
}
