/*
 * Checks the descriptors that the program shares by name, from effects and equaliser to
 * preferences, meters and database selectors. One table of expected rows feeds the shared
 * catalogue checks; the tests after it go deeper into single descriptors and their conversions
 * between value, text, stored form and control position. The instances live for the whole process,
 * and the range of the CPU meters follows the processor information, which one test changes
 * through ContextManager. The selector registries must be seen before first use, so that check
 * runs in a process of its own.
 */
#include "Bank/BankDescriptorInstances.h"
#include "Database/DatabaseDescriptorInstances.h"
#include "Engine/ContextManager.h"
#include "Engine/CpuInfo.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "SubRate/Components/EQ/EQDescriptorInstances.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/FxDescriptorInstances.h"
#include "SubRate/Mixer/MixerDescriptorInstances.h"

#include "InstanceCatalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Calypter;
namespace Named = Calypter::NamedDescriptors;

namespace
{

using namespace InstanceCatalogue;

// Builds the expected rows afresh on each call, because the effect list and the CPU clock are
// asked for at run time. A row that copied those figures as constants would fail on another set of
// effects or another clock.
std::vector<Row> catalogue()
{
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    const Type string = ParameterDescriptor::TypeString;
    // The upper bound of the effect type is the number of algorithms less one, and its stored form
    // is the type UUID of the algorithm, not the index.
    const EffectAlgorithmManager& effects = *EffectAlgorithmManager::getInstance();
    // Upper bound of both CPU meters at the moment of the call. Their sample value is 0, which
    // stays inside the range even when this figure is 0.
    const int32_t cycles = static_cast<int32_t>(CpuInfo::getInstance()->getCyclesPerBlock());
    // Values are integers in fine units, and the text and stored form show the scaling: a trim of
    // -60 is -6.0 dB, a tempo of 12000 is 120.00 bpm, and a temperature of 45500 is 45.50. Several
    // rows break the pattern. The lowest output level, -850, shows as -Inf and is stored as -1000
    // instead of -85. The peak meter shows and stores its value unscaled. The 4-hour power-off
    // entry has value 1 but is stored as 240, the time in minutes.
    return {
        // Effects and mixer.
        {&Named::effectType(), "Effect Type", list, 0, effects.getNumAlgorithms() - 1, "", false, false, i(0),
         effects.getAlgorithm(0).getName(), ParameterValue(effects.getAlgorithm(0).getTypeUuid())},
        {&Named::wetDryBipolar(), "Wet/Dry Bipolar", numeric, -100, 100, "", true, true, i(-30), "-30:70", f(-30.0f)},
        {&Named::wetDryUnipolar(), "Wet/Dry Unipolar", numeric, 0, 100, "", true, true, i(30), "30:70", f(30.0f)},
        {&Named::pan(), "Pan", numeric, -100, 100, "", true, true, i(-37), "L37", f(-37.0f)},
        {&Named::panNonModulatable(), "Pan", numeric, -100, 100, "", false, true, i(25), "R25", f(25.0f)},
        {&Named::panOutputLevel(), "PanOutput Level", numeric, -850, 0, "dB", true, true, i(-850), "-Inf",
         f(-1000.0f)},
        {&Named::audioInputChannelSelect(), "Audio Input Channel Select", list, 0, 2, "", false, false, i(2), "R",
         i(2)},
        // Equaliser.
        {&Named::threeBandEQMidFreq(), "3 Band EQ Mid Freq", numeric, 100, 10000, "Hz", true, true, i(1004), "1004",
         f(1004.0f)},
        {&Named::threeBandEQMidFreqNonModulatable(), "3 Band EQ Mid Freq", numeric, 100, 10000, "Hz", false, true,
         i(318), "318", f(318.0f)},
        {&Named::eqTrimMajorRange(), "EQ Trim Major Range", numeric, -850, 0, "dB", true, true, i(-60), "-6.0",
         f(-6.0f)},
        {&Named::eqTrimMajorRangeNonMod(), "EQ Trim Major Range Non-Mod", numeric, -850, 0, "dB", false, true, i(0),
         "0.0", f(0.0f)},
        {&Named::eqMajorFrequency(), "EQ Major Frequency", numeric, 20, 20000, "Hz", true, true, i(647), "647",
         f(647.0f)},
        {&Named::eqMajorFrequencyNonMod(), "EQ Major Frequency Non-Mod", numeric, 20, 20000, "Hz", false, true,
         i(20000), "20000", f(20000.0f)},
        {&Named::eqGainMajorRange(), "EQ Gain Major Range", numeric, -180, 180, "dB", true, true, i(60), "+6.0",
         f(6.0f)},
        {&Named::eqGainMajorRangeNonMod(), "EQ Gain Major Range Non-Mod", numeric, -180, 180, "dB", false, true,
         i(-180), "-18.0", f(-18.0f)},
        {&Named::eqQMajorRange(), "EQ Q Major Range", numeric, 5, 100, "", true, true, i(5), "0.5", f(0.5f)},
        {&Named::eqQMajorRangeNonMod(), "EQ Q Major Range Non-Mod", numeric, 5, 100, "", false, true, i(100), "10.0",
         f(10.0f)},
        // Shared note, channel and zone descriptors.
        {&SlopedDiscreteRange::getCurveTypeDescriptor(), "SlopedDiscreteRange Curve Type", list, 0, 1, "", false,
         false, i(1), "Exponential", i(1)},
        {&Named::nonModulatableStandardMidiKey(), "Non-Modulatable Standard Midi Key", numeric, 0, 127, "", false,
         false, i(60), "C4", i(60)},
        {&Named::standardMidiKey(), "Standard Midi Key", numeric, 0, 127, "", true, false, i(61), "C#4", i(61)},
        {&Named::midiChannel(), "MIDI Channel", numeric, 0, 15, "", false, false, i(0), "1", i(0)},
        {&Named::nullableMidiChannel(), "Nullable MIDI Channel", numeric, -1, 15, "", false, false, i(-1), "None",
         i(-1)},
        {&Named::modulatableVelocity(), "Modulatable Velocity", numeric, 1, 127, "", true, false, i(100), "100",
         i(100)},
        {&Named::nonModulatableVelocity(), "Non-Modulatable Velocity", numeric, 1, 127, "", false, false, i(64), "64",
         i(64)},
        {&Named::nonModulatableKeySignature(), "Non-Modulatable Key Signature", numeric, 0, 11, "", false, false,
         i(6), "F#", i(6)},
        {&Named::soundListNotes(), "Sound List Notes", string, 0, 1024, "", false, false,
         ParameterValue("Bright pads"), "Bright pads", ParameterValue("Bright pads")},
        // System preferences.
        {&Named::autoPowerOffTime(), "Auto Power Off Time", list, 0, 1, "", false, false, i(1), "4 Hours", i(240)},
        {&Named::aftertouchCurve(), "Aftertouch Curve", list, 0, 7, "", false, false, i(5), "6 (24-Step)", i(5)},
        {&Named::aftertouchSource(), "Aftertouch CSourceurve", list, 0, 3, "", false, false, i(3), "Channel+Poly",
         i(3)},
        {&Named::masterTune(), "Master Tune", numeric, -50, 50, "", false, true, i(10), "+10 cents (442.55 Hz)",
         f(10.0f)},
        {&Named::midiClockSource(), "Midi Clock Source", list, 0, 3, "", false, false, i(3), "Auto", i(3)},
        {&Named::convertPosition(), "Convert Position", list, 0, 1, "", false, false, i(1), "Post-MIDI", i(1)},
        {&Named::globalOctaveShift(), "Global Octave Shift", numeric, -4, 4, "", false, false, i(2), "+2", i(2)},
        {&Named::patchProgPerfTranspose(), "Patch/Prog/Perf Transpose", list, 0, 1, "", false, false, i(1),
         "Transposes Scale", i(1)},
        {&Named::globalTranspose(), "Global Transpose", numeric, -12, 12, "", false, false, i(-3), "-3", i(-3)},
        {&Named::usbGadgetMode(), "USB Gadget Mode", list, 0, 1, "", false, false, i(0), "RNDIS", i(0)},
        {&Named::velocityCurve(), "Velocity Curve", list, 0, 8, "", false, false, i(8), "9 (Wide)", i(8)},
        {&Named::qftHoldTime(), "QFT Hold Time", numeric, 0, 120, "", false, false, i(10), "5 sec", f(5.0f)},
        {&Named::cmtId(), "CMT ID", numeric, 0, 255, "", false, false, i(7), "7", i(7)},
        {&Named::networkNode(), "Network Node", numeric, 1, 254, "", false, false, i(254), "254", i(254)},
        // Debug settings.
        {&Named::keyboardType(), "Keyboard Type", list, 0, 3, "", false, false, i(2), "LS/RC 61", i(2)},
        {&Named::keyContactIntervalBias(), "Key Contact Interval Bias", numeric, 0, 256, "", false, false, i(256),
         "256", i(256)},
        {&Named::keyContactInterval(), "Key Contact Interval", numeric, 0, 255, "", false, false, i(12), "12", i(12)},
        {&Named::keyContactIntervalOffset(), "Key Contact Interval Offset", numeric, -128, 128, "", false, false,
         i(5), "+5", i(5)},
        {&Named::maxNumberOfVoicesToStart(), "Max Number of Voices to Start", numeric, 1, 8, "", false, false, i(2),
         "2", i(2)},
        {&Named::synthesisThread(), "Synthesis Thread", numeric, -1, 2, "", false, false, i(1), "+1", i(1)},
        {&Named::totalSynthesisThreshold(), "TotalSynthesisThresholdParameterDescriptor", numeric, 0, 300, "%", false,
         true, i(275), "275", f(275.0f)},
        {&Named::cpuTempStealThreshold(), "CPU Temp Steal Threshold", numeric, 0, 90000, "Celsius", false, false,
         i(90000), "90.00", i(90000)},
        {&Named::temperatureSlopeFactor(), "Temperature Slope Factor", numeric, 0, 50, "", false, true, i(15), "1.5",
         f(1.5f)},
        // System meters.
        {&Named::cpuUsageMeter(), "Cpu Usage Meter", numeric, 0, cycles, "cycles", false, false, i(0), "0", i(0)},
        {&Named::secondCpuUsageMeter(), "Cpu Usage Meter", numeric, 0, cycles, "cycles", false, false, i(0), "0",
         i(0)},
        {&Named::cpuTemperatureMeter(), "Cpu Temperature Meter", numeric, 0, 90000, "Celsius", false, false,
         i(45500), "45.50", i(45500)},
        {&Named::effectSlotMeter(), "Effect Slot Meter", numeric, 0, 136, "effects", false, false, i(12), "12",
         i(12)},
        {&Named::mixerChannelsMeter(), "Mixer Channels Meter", numeric, 0, 36, "mixer channels", false, false, i(36),
         "36", i(36)},
        {&Named::patchSlotMeter(), "Patch Slot Meter", numeric, 0, 320, "patches", false, false, i(3), "3", i(3)},
        {&Named::streamingBufferMeter(), "Streaming Buffer Meter", numeric, 0, 96, "buffers", false, false, i(96),
         "96", i(96)},
        {&Named::voiceCountMeter(), "Voice Count Meter", numeric, 0, 96, "voices", false, false, i(40), "40", i(40)},
        {&Named::orvaneEquivalentVoiceCountMeter(), "Orvane Equivalent Voice Count Meter", numeric, 0, 192, "voices",
         false, false, i(150), "150", i(150)},
        {&Named::voiceVectorCountMeter(), "Voice Vector Count Meter", numeric, 0, 24, "voice vectors", false, false,
         i(24), "24", i(24)},
        {&Named::diskThroughputMeter(), "Disk Throughput Meter", numeric, 0, 150000000, "bytes/sec", false, false,
         i(4000000), "4000000", i(4000000)},
        {&Named::availableStorageMeter(), "Available Storage Meter", numeric, 0, 500000000, "KB", false, false,
         i(1000), "1000", i(1000)},
        {&Named::peakLevelMeter(), "Peak Level Meter", numeric, -9600, 1200, "dB", false, true, i(-600), "-600",
         i(-600)},
        {&Named::systemTempo(), "System Tempo", numeric, 0, 100000, "bpm", false, false, i(12000), "120.00",
         f(120.0f)},
        // Activity monitor.
        {&Named::cpuAssignment(), "CPU Assignment", numeric, -3, 3, "", false, false, i(-2), "-2", i(-2)},
        {&Named::numPatchSlots(), "# Patch Slots", numeric, 0, 320, "", false, false, i(320), "320", i(320)},
        {&Named::numVoiceVectors(), "# Voice Vectors", numeric, 0, 128, "", false, false, i(3), "3", i(3)},
        {&Named::activityMonitorUpdateInterval(), "Activity Monitor Update Interval", numeric, 10, 1000, "", false,
         false, i(1000), "1000", i(1000)},
        // Test-signal generator.
        {&Named::testSignalGeneratorLevel(), "Test Signal Generator Level", numeric, -850, 0, "dB", true, true,
         i(-200), "-20.0", f(-20.0f)},
        {&Named::testSignalGeneratorChannelSelect(), "Test Signal Generator Channel Select", list, 0, 2, "", false,
         false, i(2), "Right", i(2)},
        {&Named::testSignalGeneratorFrequency(), "Test Signal Generator Frequency", numeric, 10, 24000, "Hz", false,
         true, i(1000), "1000", f(1000.0f)},
    };
}

} // namespace

TEST(DescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(catalogue());
}

// Uses the same rows as the test above, so a row added to the table is covered by both.
TEST(DescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(catalogue());
}

TEST(DescriptorInstancesTest, ModulatableInstancesStartWithoutIntensity)
{
    for (ParameterDescriptor* d : std::vector<ParameterDescriptor*>{&Named::wetDryBipolar(), &Named::wetDryUnipolar(),
                                                                    &Named::standardMidiKey(),
                                                                    &Named::threeBandEQMidFreq()})
    {
        SCOPED_TRACE(d->getName());
        // The intensity descriptor is reached through its base type, so the cast also checks its
        // class. The assertion after it stops the test before a null pointer is used.
        auto* intensity = dynamic_cast<ModulationIntensityParameterDescriptor*>(d->getModulationIntensityDescriptor());
        ASSERT_NE(intensity, nullptr);
        EXPECT_EQ(intensity->getDefaultIntensity(), 0);
        // The link runs both ways: the intensity descriptor must point back to the very descriptor
        // that returned it.
        EXPECT_EQ(intensity->getTarget(), d);
    }
}

// The five points lie on an exponential curve through both ends, shifted by one: (min + 1)^(1-p) x
// (max + 1)^p - 1. For 100 to 10000 at p = 0.5 this is the root of 101 x 10001, about 1005, less
// 1, which gives 1004.
TEST(DescriptorInstancesTest, ExponentialFrequencyTapers)
{
    struct
    {
        ParameterDescriptor* descriptor;
        int32_t values[5];
    } cases[] = {
        {&Named::threeBandEQMidFreq(), {100, 318, 1004, 3169, 10000}},
        {&Named::threeBandEQMidFreqNonModulatable(), {100, 318, 1004, 3169, 10000}},
        {&Named::eqMajorFrequency(), {20, 116, 647, 3599, 20000}},
        {&Named::eqMajorFrequencyNonMod(), {20, 116, 647, 3599, 20000}},
        {&Named::testSignalGeneratorFrequency(), {10, 74, 513, 3511, 24000}},
    };
    // The curve is sampled at quarters of the travel, and these positions are used both to compare
    // the points and to read values back.
    const float positions[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->getName());
        auto* taper = dynamic_cast<PiecewiseLinearParameterControlTaper*>(c.descriptor->getControlTaper());
        ASSERT_NE(taper, nullptr);
        // The loop below indexes five points, so a shorter list has to end the test here.
        ASSERT_EQ(taper->getBreakPoints().size(), 5u);
        for (int k = 0; k < 5; ++k)
        {
            const auto& point = taper->getBreakPoints()[k];
            EXPECT_FLOAT_EQ(point.controlPosition, positions[k]);
            EXPECT_EQ(point.value, i(c.values[k]));
            // No detent, so the frequency changes over the whole travel without a dead zone.
            EXPECT_EQ(point.detent, 0.0f);
            // At a break point the interpolation must give exactly the point's own value,
            // whichever of the neighbouring segments is used.
            EXPECT_EQ(c.descriptor->convertControlPositionToValue(positions[k]), i(c.values[k]));
        }
    }
    // Between break points the travel is linear: a quarter of the way from 1004 to 3169.
    EXPECT_EQ(Named::threeBandEQMidFreq().convertControlPositionToValue(0.5625f), i(1545));
}

TEST(DescriptorInstancesTest, ExponentialTaperAcrossAndBelowZero)
{
    // A range through 0 Hz mirrors the curve: 0 in the middle, ten times finer units.
    LinearFrequencyParameterDescriptor<10> offset("Offset", -10.0f, 10.0f, true);
    // The right half is 11^p - 1 in hertz, with p running from 0 to 1 over that half, and then
    // times 10 for the finer unit. Halfway, at position 0.75, the root of 11 less 1 is 2.317,
    // which gives 23. The left half has the same values with a minus sign.
    const std::vector<std::pair<float, int32_t>> across = {{0.0f, -100}, {0.125f, -50}, {0.25f, -23}, {0.375f, -8},
                                                           {0.5f, 0},    {0.625f, 8},   {0.75f, 23},  {0.875f, 50},
                                                           {1.0f, 100}};
    const auto& points = dynamic_cast<PiecewiseLinearParameterControlTaper&>(*offset.getControlTaper()).getBreakPoints();
    // Two halves of five points share the one at zero, which makes nine.
    ASSERT_EQ(points.size(), across.size());
    for (size_t k = 0; k < across.size(); ++k)
    {
        EXPECT_FLOAT_EQ(points[k].controlPosition, across[k].first) << k;
        EXPECT_EQ(points[k].value, i(across[k].second)) << k;
    }
    // Ten units of a tenth make a coarse step of one hertz.
    EXPECT_EQ(offset.getCoarseStepSize(), 10);
    EXPECT_EQ(offset.convertValueToText(i(-55)), "-5.5");
    EXPECT_EQ(offset.convertValueToText(i(55)), "+5.5");

    // Wholly below 0 Hz: 1 - 101^(1-p) x 11^p.
    LinearFrequencyParameterDescriptor<1> below("Below", -100.0f, -10.0f, false);
    // Both ends are negative here, so one curve of five points is enough and there is no point at
    // zero.
    const auto& low = dynamic_cast<PiecewiseLinearParameterControlTaper&>(*below.getControlTaper()).getBreakPoints();
    ASSERT_EQ(low.size(), 5u);
    EXPECT_EQ(low[0].value, i(-100));
    EXPECT_EQ(low[1].value, i(-57));
    // Halfway the product is the root of 101 x 11, about 33.3, and 1 - 33.3 rounds to -32.
    EXPECT_EQ(low[2].value, i(-32));
    EXPECT_EQ(low[3].value, i(-18));
    EXPECT_EQ(low[4].value, i(-10));
}

// These three gains share one taper from -85.0 to 0.0 dB. The middle 70 percent of the travel,
// from 0.15 to 0.85, covers -40.0 to -6.0 dB; the lowest 45 dB are squeezed into the first 15
// percent.
TEST(DescriptorInstancesTest, GainTapersOfTheZeroDecibelGains)
{
    for (ParameterDescriptor* d : std::vector<ParameterDescriptor*>{&Named::panOutputLevel(),
                                                                    &Named::eqTrimMajorRange(),
                                                                    &Named::testSignalGeneratorLevel()})
    {
        SCOPED_TRACE(d->getName());
        EXPECT_EQ(d->convertControlPositionToValue(0.0f), i(-850));
        EXPECT_EQ(d->convertControlPositionToValue(0.15f), i(-400));
        EXPECT_EQ(d->convertControlPositionToValue(0.85f), i(-60));
        EXPECT_EQ(d->convertControlPositionToValue(1.0f), i(0));
    }
}

TEST(DescriptorInstancesTest, WetDryTexts)
{
    WetDryPercentParameterDescriptor& wetDry = Named::wetDryBipolar();
    // The text gives the wet share and the rest up to 100, with the sign in front of the pair: -99
    // becomes -99:1. The ends 0 and 100 have words instead.
    const std::vector<std::pair<int32_t, const char*>> shown = {
        {0, "Dry"}, {100, "Wet"}, {-100, "-Wet"}, {30, "30:70"}, {-30, "-30:70"}, {1, "1:99"}, {-99, "-99:1"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(wetDry.convertValueToText(i(value)), text) << value;

    const WetDryPercentParameterDescriptor::WetDryPercentParameterTextConverter& converter =
        WetDryPercentParameterDescriptor::getSharedTextConverter();
    // Words are matched after trimming and without regard to case. Otherwise the number at the
    // start counts and the rest is ignored, so 30:70 reads as 30. Text without such a number gives
    // 50; "- 5" is one of these, because a blank separates the sign from the digit. Numbers too
    // large for 32 bits stop at the limits of the type.
    const std::vector<std::pair<const char*, int32_t>> read = {
        {" wet ", 100}, {"-wet", -100}, {"Dry", 0},    {"30:70", 30},  {"-30:70", -30}, {"abc", 50},
        {"", 50},       {"-", 50},      {"+7 %", 7},   {"- 5", 50},    {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(converter.convertTextToValue(text), value) << '"' << text << '"';

    // Both instances share the one converter; the descriptor clips what it reads.
    EXPECT_EQ(Named::wetDryUnipolar().getTextConverter(), &converter);
    EXPECT_EQ(wetDry.getTextConverter(), &converter);
    // The shared converter reads -wet as -100 for either instance. The unipolar range starts at 0,
    // so the descriptor raises the result to 0, while the bipolar one keeps it.
    EXPECT_EQ(Named::wetDryUnipolar().convertTextToValue("-wet"), i(0));
    EXPECT_EQ(wetDry.convertTextToValue("-wet"), i(-100));
    EXPECT_EQ(wetDry.getCoarseStepSize(), 10);
}

TEST(DescriptorInstancesTest, KeySignatureNames)
{
    KeySignatureParameterDescriptor& key = Named::nonModulatableKeySignature();
    EXPECT_EQ(key.convertValueToText(i(1)), "C#");
    EXPECT_EQ(key.convertValueToText(i(11)), "B");
    EXPECT_EQ(key.convertValueToText(i(0)), "C");
    // Outside the twelve names the value is clipped first; a value that is no integer counts as 0.
    EXPECT_EQ(key.convertValueToText(i(12)), "B");
    EXPECT_EQ(key.convertValueToText(i(-1)), "C");
    // The value 5 is inside the range, but as a float it is not taken as an index, so the text is
    // that of 0.
    EXPECT_EQ(key.convertValueToText(f(5.0f)), "C");

    // A letter in either case and an optional sharp sign are read, and what follows is ignored:
    // A#m gives 10, and db gives 2, the same as D. Text that does not start with a known note name
    // gives 0, which is also the value of C.
    const std::vector<std::pair<const char*, int32_t>> read = {
        {"db", 2}, {"f#", 6}, {"H", 0}, {" c# ", 1}, {"a", 9}, {"A#m", 10}, {"", 0}, {"#", 0}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(key.convertTextToValue(text), i(value)) << '"' << text << '"';
    EXPECT_EQ(key.getMaxTextLength(), 4);
}

TEST(DescriptorInstancesTest, EqualiserGainAndQ)
{
    GainDecibelParameterDescriptor& gain = Named::eqGainMajorRange();
    EXPECT_EQ(gain.convertValueToText(i(-180)), "-18.0");
    EXPECT_EQ(gain.convertValueToText(i(60)), "+6.0");
    // Storage holds decibels while the value counts tenths of a decibel, so -180 is stored as
    // -18.0.
    EXPECT_EQ(gain.convertValueToStorage(i(-180)), f(-18.0f));
    EXPECT_EQ(gain.convertValueToStorage(i(60)), f(6.0f));
    EXPECT_EQ(gain.convertTextToValue("+6.0"), i(60));
    EXPECT_EQ(gain.getCoarseStepSize(), 10);
    // Unlike the trims, these gains have no taper, and the control runs linearly over the range.
    EXPECT_EQ(gain.getControlTaper(), nullptr);

    EQMajorParameterDescriptors::QParameterDescriptor& q = Named::eqQMajorRange();
    EXPECT_EQ(q.convertValueToText(i(5)), "0.5");
    EXPECT_EQ(q.convertValueToText(i(7)), "0.7");
    EXPECT_EQ(q.convertValueToStorage(i(5)), f(0.5f));
    // Reading multiplies by ten again, so the value 5 survives the trip through storage.
    EXPECT_EQ(q.convertValueFromStorage(f(0.5f)), i(5));
    EXPECT_EQ(q.getCoarseStepSize(), 10);
}

TEST(DescriptorInstancesTest, StoredListsReadBackTheirDefaults)
{
    // Each case pairs a stored number with the value it must read as. A number unknown to a list
    // falls back to an entry fixed for that list, which need not be 0: the velocity curve reads 12
    // as 3, and the USB mode reads 7 as 1. The power-off time reads 15 as entry 1, just like 240,
    // while 0 and -5 give entry 0.
    struct
    {
        ParameterDescriptor* descriptor;
        int32_t stored;
        int32_t value;
    } cases[] = {
        {&Named::autoPowerOffTime(), 15, 1},   {&Named::autoPowerOffTime(), 240, 1},
        {&Named::autoPowerOffTime(), 0, 0},    {&Named::autoPowerOffTime(), -5, 0},
        {&Named::velocityCurve(), 12, 3},      {&Named::velocityCurve(), 8, 8},
        {&Named::usbGadgetMode(), 7, 1},       {&Named::aftertouchCurve(), 9, 2},
        {&Named::aftertouchSource(), -1, 3},   {&Named::midiClockSource(), 4, 0},
        {&Named::convertPosition(), 2, 0},     {&Named::patchProgPerfTranspose(), 5, 0},
        {&Named::audioInputChannelSelect(), 5, 0},
        {&SlopedDiscreteRange::getCurveTypeDescriptor(), 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.descriptor->convertValueFromStorage(i(c.stored)), i(c.value))
            << c.descriptor->getName() << " " << c.stored;

    EXPECT_EQ(Named::usbGadgetMode().convertValueToText(i(1)), "NCM");
    // Entry 0 is stored as 0, so in this list just the other entry differs from its stored number.
    EXPECT_EQ(Named::autoPowerOffTime().convertValueToStorage(i(0)), i(0));
    EXPECT_EQ(Named::autoPowerOffTime().convertValueFromStorage(f(240.0f)), i(0)) << "only an int is read";
}

TEST(DescriptorInstancesTest, MasterTuneShowsCentsAndFrequency)
{
    MasterTuneParameterDescriptor& tune = Named::masterTune();
    // The frequency is 440 x 2^(cents / 1200): 10 cents give 442.55 Hz. A positive offset carries
    // a plus sign, zero has none.
    const std::vector<std::pair<int32_t, const char*>> shown = {{0, "0 cents (440.00 Hz)"},
                                                                {-50, "-50 cents (427.47 Hz)"},
                                                                {10, "+10 cents (442.55 Hz)"},
                                                                {50, "+50 cents (452.89 Hz)"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(tune.convertValueToText(i(value)), text) << value;

    // The number at the start is read with its fraction and rounded, so -12.6 becomes -13, and
    // then clipped, so 200 becomes 50. Text without a number counts as 0, the untuned pitch.
    const std::vector<std::pair<const char*, int32_t>> read = {
        {"+12 cents", 12}, {"abc", 0}, {"-12.6 cents", -13}, {"7", 7}, {"200 cents", 50}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(tune.convertTextToValue(text), i(value)) << '"' << text << '"';
    EXPECT_EQ(tune.getCoarseStepSize(), 10);
}

TEST(DescriptorInstancesTest, QftHoldTimeInHalfSeconds)
{
    LinearTimeParameterDescriptor<2>& hold = Named::qftHoldTime();
    // The value counts half seconds. Below one second the text switches to milliseconds, so 1
    // shows as 500 msec, and 0 keeps that unit too.
    const std::vector<std::pair<int32_t, const char*>> shown = {
        {1, "500 msec"}, {2, "1 sec"}, {3, "1.5 sec"}, {0, "0 msec"}, {120, "60 sec"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(hold.convertValueToText(i(value)), text) << value;

    // The number is scaled by its unit and cut to whole half seconds: 600 msec is 1.2 of them and
    // gives 1. Without a unit it counts as seconds. A leading blank or a second decimal point
    // makes the text read as 0, and an exponent is not understood, so 1e5 stops after the 1 and
    // gives 2. The oversized number comes back as the largest 32-bit integer and not as 120, so a
    // caller has to clip the result.
    const std::vector<std::pair<const char*, int32_t>> read = {
        {"600 msec", 1},  {"1.5", 3},  {" 2", 0},      {"2.5 sec", 5},          {"", 0},
        {"1.2.3 sec", 0}, {"5sec", 10}, {"1000msec", 2}, {"99999999999999", 2147483647},
        {"1e5", 2}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(hold.convertTextToValue(text), i(value)) << '"' << text << '"';
    // Two half seconds, so a coarse step is one second.
    EXPECT_EQ(hold.getCoarseStepSize(), 2);
    EXPECT_EQ(hold.getMaxTextLength(), 0);
    // Storage holds seconds as a float, which doubles on the way in.
    EXPECT_EQ(hold.convertValueFromStorage(f(5.0f)), i(10));
}

TEST(DescriptorInstancesTest, MeterRanges)
{
    EXPECT_EQ(Named::cpuTemperatureMeter().convertValueToText(i(90000)), "90.00");
    EXPECT_EQ(Named::cpuTempStealThreshold().convertValueToText(i(90000)), "90.00");
    EXPECT_EQ(Named::cpuTemperatureMeter().convertValueToText(i(-5000)), "0.00") << "clipped to the range";

    EXPECT_EQ(Named::voiceVectorCountMeter().getMaxIntValue(), 24);
    EXPECT_EQ(Named::orvaneEquivalentVoiceCountMeter().getMaxIntValue(), 192);
    EXPECT_EQ(Named::voiceCountMeter().getMaxIntValue(), 96);
    EXPECT_EQ(Named::streamingBufferMeter().getMaxIntValue(), 96);

    PeakLevelMeterParameterDescriptor& peak = Named::peakLevelMeter();
    EXPECT_EQ(peak.getMinIntValue(), -9600);
    EXPECT_EQ(peak.getMaxIntValue(), 1200);
    ParameterValue loud = i(5000);
    // clipValue changes its argument in place, so the check after it looks at the same variable.
    peak.clipValue(loud);
    EXPECT_EQ(loud, i(1200));
}

TEST(DescriptorInstancesTest, CpuUsageFollowsTheClockTheContextsAreGiven)
{
    ContextManager& contexts = ContextManager::getInstance();
    contexts.initialiseGlobals(0, std::string(), 1000.0, 2, false);
    // At 1000 MHz this makes a block last about 1.333 ms, and the fraction of a cycle is dropped.
    EXPECT_EQ(CpuInfo::getInstance()->getCyclesPerBlock(), 1333333u);
    // The meters have no fixed upper bound: they follow the processor information as soon as it
    // changes, although the descriptors were built earlier.
    EXPECT_EQ(Named::cpuUsageMeter().getMaxIntValue(), 1333333);
    EXPECT_EQ(Named::secondCpuUsageMeter().getMaxIntValue(), 1333333);

    contexts.initialiseGlobals(0, std::string(), 2000.9, 4, false);
    // The clock is cut to 2000 MHz before the multiplication; 2000.9 would give about 2667867.
    EXPECT_EQ(Named::cpuUsageMeter().getMaxIntValue(), 2666666) << "whole MHz";

    // After shut-down the processor information starts empty again.
    contexts.releaseGlobals();
    // The processor information is shared by the process, so tests that run later see an upper
    // bound of 0 unless they set a clock themselves. The catalogue asks for the figure on each
    // call and still agrees.
    EXPECT_EQ(Named::cpuUsageMeter().getMaxIntValue(), 0);
}

TEST(DescriptorInstancesTest, SoundListNotesCutAtAWholeCharacter)
{
    StringParameterDescriptor& notes = Named::soundListNotes();
    EXPECT_EQ(notes.getMaxTextLength(), 1024);

    ParameterValue plain(std::string(1025, 'n'));
    // The limit counts bytes: 1025 single-byte characters lose exactly one.
    notes.clipValue(plain);
    EXPECT_EQ(plain, ParameterValue(std::string(1024, 'n')));

    // A two-byte character across the limit is dropped whole.
    ParameterValue accented(std::string(1023, 'n') + "\xC3\xA9");
    notes.clipValue(accented);
    // The text is 1025 bytes long, and a plain cut at 1024 would keep the first half of the last
    // character and leave invalid UTF-8. The result is therefore 1023 bytes, one less than the
    // limit allows.
    EXPECT_EQ(accented, ParameterValue(std::string(1023, 'n')));
}

TEST(DescriptorInstancesTest, DatabaseSelectorRegistriesStartEmpty)
{
    // Selectors are made on first use and then kept for the process, so the
    // check runs in a fresh process of this binary; earlier tests may have
    // asked for some already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In this style googletest starts the binary again and runs just this test up to the
    // statement, so selectors made by earlier tests in the parent do not exist there. The exit
    // code carries the result back: 0 when both registries are empty.
    EXPECT_EXIT(std::exit(Named::databaseSelectorRegistry().empty() && Named::databaseUuidSelectorRegistry().empty()
                              ? 0
                              : 1),
                ::testing::ExitedWithCode(0), "");

    // The registry's own rules, on a registry of test descriptors.
    ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
    // Declared outside the block because the id must outlive the registry; the descriptor itself
    // is gone by the last check.
    int64_t keptId = 0;
    {
        DatabaseSelectorRegistry<StringParameterDescriptor> registry;
        auto first = std::make_unique<StringParameterDescriptor>("First");
        // Taken before the move, since the unique_ptr is null afterwards. The raw pointer stays
        // valid as long as the registry holds the descriptor.
        StringParameterDescriptor* kept = first.get();
        keptId = kept->getId();
        EXPECT_EQ(registry.add(5, std::move(first)), kept);
        // Adding to an occupied type returns the descriptor already there, so a caller must use
        // the returned pointer and not the one it passed in.
        EXPECT_EQ(registry.add(5, std::make_unique<StringParameterDescriptor>("Second")), kept)
            << "a type keeps its first descriptor";
        // A type outside the accepted range is refused with null and stores nothing, which is why
        // the size below is still 1.
        EXPECT_EQ(registry.add(20, std::make_unique<StringParameterDescriptor>("Beyond")), nullptr);
        EXPECT_EQ(registry.add(-1, std::make_unique<StringParameterDescriptor>("Negative")), nullptr);
        EXPECT_EQ(registry.find(5), kept);
        EXPECT_EQ(registry.find(20), nullptr);
        EXPECT_EQ(registry.size(), 1u);
        EXPECT_EQ(map->find(keptId), kept);
    }
    // Leaving the block destroys the registry and its descriptor, which takes itself out of the
    // map.
    EXPECT_EQ(map->find(keptId), nullptr) << "the registry destroys what it holds";
}
