/*
 * Compares the descriptors that NamedDescriptors shares across the program with a catalogue of
 * what they should report, and checks that they are in the map from the start. The remaining tests
 * look at what a catalogue row does not show: fallbacks for unknown stored numbers, break points
 * of control tapers, coarse steps and the reading of text. Three number forms have to be kept
 * apart throughout: the integer value or list position, the text, and the stored form, which may
 * be scaled or renumbered.
 */
#include "InstanceCatalogue.h"

#include "Object/ParameterControlTaper.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace InstanceCatalogue;
namespace Named = Calypter::NamedDescriptors;

namespace
{

// A row gives an instance, its expected name, type, range, unit and two flags, then a sample value
// with its text and its stored form. Numbers may be scaled on the way out: 5000 hundredths of a
// percent reads "+50.00" and is stored as 50.0, and 750 ticks of step time read "1.0000" and are
// stored as 1.0. Names are not unique, since a percent descriptor and its non-modulatable twin
// share one, so a row refers to its instance by address.
std::vector<Row> sharedCatalogue()
{
    // Text and stored form can scale differently: the position value 50 reads "50" but is stored
    // as 0.5. Lists may be stored under numbers that are not their positions: track type 2,
    // "Audio", is stored as 12, and VEG output 4, "Off", as 0. Where a list is stored by position,
    // as with send routing, the last column repeats the sample.
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    const Type toggle = ParameterDescriptor::TypeToggle;
    return {
        // General-purpose.
        {&Named::percentHundredthsSigned(), "PercentHundredths Signed", numeric, -10000, 10000, "%", true, true,
         i(5000), "+50.00", f(50.0f)},
        {&Named::percentSigned(), "Percent Signed", numeric, -100, 100, "%", true, true, i(-37), "-37", f(-37.0f)},
        {&Named::percentTenthsSigned(), "PercentTenths Signed", numeric, -1000, 1000, "%", true, true, i(125), "+12.5",
         f(12.5f)},
        {&Named::percentHundredthsSignedNonModulatable(), "PercentHundredths Signed", numeric, -10000, 10000, "%",
         false, true, i(-2550), "-25.50", f(-25.5f)},
        {&Named::percentSignedNonModulatable(), "Percent Signed", numeric, -100, 100, "%", false, true, i(100), "+100",
         f(100.0f)},
        {&Named::percentTenthsSignedNonModulatable(), "PercentTenths Signed", numeric, -1000, 1000, "%", false, true,
         i(-5), "-0.5", f(-0.5f)},
        {&Named::percentHundredthsUnsigned(), "PercentHundredths Unsigned", numeric, 0, 10000, "%", true, true,
         i(10000), "100.00", f(100.0f)},
        {&Named::percentUnsigned(), "Percent Unsigned", numeric, 0, 100, "%", true, true, i(50), "50", f(50.0f)},
        {&Named::percentTenthsUnsigned(), "PercentTenths Unsigned", numeric, 0, 1000, "%", true, true, i(5), "0.5",
         f(0.5f)},
        {&Named::percentHundredthsUnsignedNonModulatable(), "PercentHundredths Unsigned", numeric, 0, 10000, "%",
         false, true, i(0), "0.00", f(0.0f)},
        {&Named::percentUnsignedNonModulatable(), "Percent Unsigned", numeric, 0, 100, "%", false, true, i(99), "99",
         f(99.0f)},
        {&Named::percentTenthsUnsignedNonModulatable(), "PercentTenths Unsigned", numeric, 0, 1000, "%", false, true,
         i(1000), "100.0", f(100.0f)},
        {&Named::nameString(), "Name String", ParameterDescriptor::TypeString, 0, 256, "", false, false,
         ParameterValue("Lead"), "Lead", ParameterValue("Lead")},
        {&Named::objectId(), "Object ID", ParameterDescriptor::TypeObjectAlias, 0, 0, "", false, false,
         ParameterValue(int64_t(0x2A)), "2A", ParameterValue(int64_t(0x2A))},
        {&Named::boolModulatable(), "Bool Modulatable", toggle, 0, 1, "", true, false, i(1), "On", i(1)},
        {&Named::boolNonModulatable(), "Bool Non-Modulatable", toggle, 0, 1, "", false, false, i(0), "Off", i(0)},
        // Performance.
        {&Named::keyboardOctaveShift(), "Keyboard Octave Shift", numeric, -2, 2, "", false, false, i(2), "+2", i(2)},
        {&Named::performanceRandomPitch(), "Performance Random Pitch", numeric, 0, 500, "cents", false, true, i(125),
         "12.5", f(12.5f)},
        {&Named::keyboardTranspose(), "Keyboard Transpose", numeric, -12, 12, "", false, false, i(-5), "-5", i(-5)},
        {&Named::bpm(), "BPM", numeric, 4000, 30000, "bpm", true, false, i(12000), "120.00", f(120.0f)},
        // Tracks and mixer.
        {&Named::sendRouting(), "Send Routing", list, 0, 1, "", false, false, i(1), "Pre-Fader", i(1)},
        {&Named::keyFadeRange(), "Key Fade Range", numeric, 0, 127, "", false, false, i(12), "12", i(12)},
        {&Named::velocityFadeRange(), "Velocity Fade Range", numeric, 0, 126, "", false, false, i(126), "126",
         i(126)},
        {&Named::trackVolume(), "Track Volume", numeric, -850, 60, "dB", true, true, i(-60), "-6.0", f(-6.0f)},
        {&Named::volume(), "Volume", numeric, -850, 60, "dB", true, true, i(0), "0.0", f(0.0f)},
        {&Named::trackType(), "Track Type", list, 0, 3, "", false, false, i(2), "Audio", i(12)},
        {&Named::trackOctaveShift(), "Track Octave Shift", numeric, -3, 3, "", false, false, i(-3), "-3", i(-3)},
        {&Named::trackTune(), "Track Tune", numeric, -100, 100, "cents", false, true, i(25), "+25", f(25.0f)},
        {&Named::vegOutputSelect(), "VEG Output Select", list, 0, 4, "", false, false, i(4), "Off", i(0)},
        {&Named::layerRotateDirection(), "Layer Rotate Direction", list, 0, 3, "", false, false, i(2),
         "Forward/Backward", i(2)},
        {&Named::layerRotateLayersPerNote(), "Layer Rotate Layers Per Note", numeric, 1, 3, "", false, false, i(3),
         "3", i(3)},
        // Modulators, macros and arpeggiator.
        {&Named::commonModulatorType(), "Common Modulator Type", list, 0, 10, "", false, false, i(4), "Analog ADSR",
         i(23)},
        {&Named::arpeggiatorType(), "Arpeggiator Type", list, 0, 1, "", false, false, i(1), "Standard", i(10)},
        {&Named::assignableMacroType(), "Assignable Macro Type", list, 0, 3, "", false, false, i(1), "Continuous (+)",
         i(3)},
        // Common effect LFO.
        {&Named::commonEffectLfoFrequency(), "Common Effect Lfo Frequency", numeric, 20, 20000, "Hz", true, true,
         i(2000), "2.000", f(2.0f)},
        {&Named::bpmMidiSwitch(), "BPM Midi Switch", list, 0, 2, "", false, false, i(2), "BPM", i(2)},
        {&Named::noteLength(), "Note Length", list, 1, 24, "", true, false, i(12), "1/4", i(3)},
        {&Named::times(), "Times", numeric, 1, 32, "", true, true, i(4), "4", f(4.0f)},
        // Physics modulator.
        {&Named::physicsTime(), "Time", numeric, 0, 100, "", true, true, i(50), "0.50", f(0.5f)},
        {&Named::whirlaPhysicsLagTime(), "Whirla Physics Lag Time", numeric, 0, 10000, "", true, false, i(250),
         "250 msec", f(0.25f)},
        {&Named::degrees(), "Degrees", numeric, 0, 360, "", false, false, i(90), "90", f(90.0f)},
        {&Named::position(), "Position", numeric, 0, 100, "", true, true, i(50), "50", f(0.5f)},
        {&Named::nonModPosition(), "Non-mod Position", numeric, 0, 100, "", false, false, i(25), "25", f(0.25f)},
        {&Named::gravityContour(), "Gravity Contour", list, 0, 3, "", false, false, i(3), "Steep", i(3)},
        // Timing lane.
        {&Named::speedRatio(), "Speed Ratio", list, 0, 10, "", true, false, i(8), "2x", i(8)},
        {&Named::speedScaling(), "Speed Scaling", numeric, 1, 10000, "", true, true, i(100), "1.00", f(1.0f)},
        {&Named::swingPercent(), "Swing Percent", numeric, -300, 300, "%", true, true, i(300), "+300", f(300.0f)},
        {&Named::timingLaneMode(), "Modes", list, 0, 1, "", false, false, i(1), "Tempo", i(1)},
        {&Named::swingResolution(), "Swing Resolution", list, 0, 7, "", true, false, i(0), "1/32 triplet", i(6)},
        {&Named::xFadeType(), "Modes", list, 0, 2, "", false, false, i(2), "Tempo", i(2)},
        {&Named::rsgStepTime(), "RSG Step Time", numeric, 0, 7500, "sec", true, false, i(750), "1.0000", f(1.0f)},
        // Vector EG.
        {&Named::vectorEGStepTime(), "RSG Step Time", numeric, 0, 45000, "sec", true, false, i(1500), "2.0000",
         f(2.0f)},
        {&Named::loopRepeat(), "Loop Repeat", numeric, 0, 127, "", true, false, i(0), "Off", i(0)},
        {&Named::vectorEGLoopType(), "Loop Type", list, 0, 4, "", false, false, i(3), "0<->3", i(3)},
        {&Named::vectorEGVolumeMode(), "Volume Mode", list, 0, 1, "", false, false, i(1), "Smooth", i(1)},
        {&Named::vectorEGTimeTempoMode(), "Modes", list, 0, 1, "", false, false, i(0), "Time", i(0)},
    };
}

} // namespace

TEST(SharedDescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(sharedCatalogue());
}

TEST(SharedDescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(sharedCatalogue());
}

TEST(SharedDescriptorInstancesTest, NoteLengthOffersNoOff)
{
    NoteLengthParameterDescriptor& length = Named::noteLength();
    // Positions here run from 1 to 24, which leaves no position 0 for an "Off" entry and makes 24
    // values.
    std::vector<ParameterValue> values;
    ASSERT_TRUE(length.getValidValues(values));
    ASSERT_EQ(values.size(), 24u);
    EXPECT_EQ(length.convertValueToText(values.front()), "1/32 triplet");
    EXPECT_EQ(length.convertValueToText(values.back()), "2x Breve");
    for (const ParameterValue& value : values)
        EXPECT_NE(length.convertValueToText(value), "Off");
    // A stored 0 is a real choice for this list and must not be read as "nothing stored".
    EXPECT_EQ(length.convertValueToStorage(i(18)), i(0)) << "Whole";
    // The 12 here is a stored number and the 3 a position. The catalogue row shows the opposite
    // direction, where position 12, "1/4", is stored as 3. The fallback is not the first entry
    // either, which would be position 1.
    EXPECT_EQ(length.convertValueFromStorage(i(12)), i(3)) << "an unused number reads as 1/32";
}

TEST(SharedDescriptorInstancesTest, ListsStoreTheirWireNumbers)
{
    // Ties the swing range to the percent range: 3 * 100 gives the 300 in the catalogue.
    EXPECT_EQ(Named::swingPercent().getMaxIntValue(), 3 * Named::percentSigned().getMaxIntValue());
    // "Off" is last in the list but stored as 0, while position 0 is stored as 1. An unknown
    // number such as 9 falls back to position 4, so it selects "Off" and not the first entry.
    EXPECT_EQ(Named::vegOutputSelect().convertValueToStorage(i(4)), i(0));
    EXPECT_EQ(Named::vegOutputSelect().convertValueFromStorage(i(9)), i(4));
    EXPECT_EQ(Named::vegOutputSelect().convertValueToStorage(i(0)), i(1));
    // Positions 1 and 3 are stored as 3 and 1. Mixing up position and stored number therefore
    // raises no error; it quietly selects the other type.
    EXPECT_EQ(Named::assignableMacroType().convertValueToStorage(i(1)), i(3));
    EXPECT_EQ(Named::assignableMacroType().convertValueToStorage(i(3)), i(1));
    EXPECT_EQ(Named::trackType().convertValueFromStorage(i(11)), i(0)) << "no external instrument track here";
    // The fallback for an unknown number is set per list: position 5 here, 1 for the cross-fade
    // type, and 0 for the track and common modulator types. Code that adds a list has to pick its
    // own.
    EXPECT_EQ(Named::speedRatio().convertValueFromStorage(i(11)), i(5)) << "Normal";
    EXPECT_EQ(Named::xFadeType().convertValueFromStorage(i(7)), i(1));
    EXPECT_EQ(Named::commonModulatorType().convertValueFromStorage(i(70)), i(0));
    // The two lists share a name, a type and a range, yet they are separate instances with
    // separate converters, so changing one leaves the other as it was.
    EXPECT_NE(&Named::timingLaneMode(), &Named::vectorEGTimeTempoMode());
    EXPECT_NE(&Named::timingLaneMode().getTableConverter(), &Named::vectorEGTimeTempoMode().getTableConverter());
}

TEST(SharedDescriptorInstancesTest, SpeedScalingCentresOnNormalSpeed)
{
    TimingLane::SpeedScaleParameterDescriptor& speed = Named::speedScaling();
    // The value counts hundredths, so 100 is a speed of 1.00, and the middle of the control lands
    // on it exactly.
    EXPECT_EQ(speed.convertControlPositionToValue(0.5f), i(100));
    // The lower half of the control covers 1 to 100, and each quarter above it multiplies the
    // value by ten. A taper that was one straight line over the range would put 1.00 very close to
    // the left end.
    const std::vector<std::pair<float, int32_t>> taper = {{0.0f, 1}, {0.5f, 100}, {0.75f, 1000}, {1.0f, 10000}};
    EXPECT_EQ(breakPointsOf(speed.getControlTaper()), taper);
    EXPECT_EQ(speed.getCoarseStepSize(), 100);

    // The getter returns a more general type, so the cast also checks which intensity class is in
    // use; a null result must stop the test before the pointer is used.
    auto* intensity = dynamic_cast<TimingLane::SpeedScaleParameterIntensity*>(speed.getModulationIntensityDescriptor());
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(intensity->getDefaultIntensity(), 100);
    EXPECT_EQ(intensity->getLimit(), 0);
    // The inner points sit near the thirds of the travel here, not at a half and three quarters.
    // The end values come from the descriptor itself, so this check does not fix the intensity
    // range.
    const std::vector<std::pair<float, int32_t>> intensityTaper = {
        {0.0f, intensity->getMinIntValue()}, {0.33f, 100}, {0.67f, 1000}, {1.0f, intensity->getMaxIntValue()}};
    EXPECT_EQ(breakPointsOf(intensity->getControlTaper()), intensityTaper);
}

TEST(SharedDescriptorInstancesTest, StepTimesAndTheirTapers)
{
    // Values are ticks at 750 per second, so 7500 is 10 seconds and the midpoint, 247, is about a
    // third of a second. Short times get most of the travel.
    const std::vector<std::pair<float, int32_t>> tenSeconds = {
        {0.0f, 0}, {0.25f, 45}, {0.5f, 247}, {0.75f, 1275}, {1.0f, 7500}};
    EXPECT_EQ(breakPointsOf(Named::rsgStepTime().getControlTaper()), tenSeconds);
    // Same curve for 45000 ticks, or 60 seconds. The midpoint is 3.3 % of the maximum in both:
    // 45000 gives exactly 1485, while 7500 gives 247.5, which appears above as 247.
    const std::vector<std::pair<float, int32_t>> sixtySeconds = {
        {0.0f, 0}, {0.25f, 270}, {0.5f, 1485}, {0.75f, 7650}, {1.0f, 45000}};
    EXPECT_EQ(breakPointsOf(Named::vectorEGStepTime().getControlTaper()), sixtySeconds);
    for (auto* step : {&Named::rsgStepTime(), &Named::vectorEGStepTime()})
    {
        EXPECT_EQ(step->getTicksPerSecond(), 750.0f);
        EXPECT_EQ(step->getMinModulationValue(), -997);
    }
    // Both step times share the lower modulation limit checked in the loop; the upper one differs
    // with the longest time, 333 for 10 seconds and 591 for 60.
    EXPECT_EQ(Named::rsgStepTime().getMaxModulationValue(), 333);
    EXPECT_EQ(Named::vectorEGStepTime().getMaxModulationValue(), 591);
}

TEST(SharedDescriptorInstancesTest, CommonEffectLfoAndPhysics)
{
    // Values are thousandths of a hertz, so the range is 0.02 to 20 Hz and the middle of the
    // control gives 3.628 Hz. That leaves more travel for slow rates than a straight line would.
    const std::vector<std::pair<float, int32_t>> frequency = {
        {0.0f, 20}, {0.25f, 1173}, {0.5f, 3628}, {0.75f, 8859}, {1.0f, 20000}};
    EXPECT_EQ(breakPointsOf(Named::commonEffectLfoFrequency().getControlTaper()), frequency);
    // In the same thousandths, a coarse step of 1000 is 1 Hz.
    EXPECT_EQ(Named::commonEffectLfoFrequency().getCoarseStepSize(), 1000);

    EXPECT_EQ(Named::physicsTime().getValueScale(), 10.0f);
    EXPECT_EQ(Named::physicsTime().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::degrees().getValueScale(), 1.0f);

    LagTimeParameterDescriptor& lag = Named::whirlaPhysicsLagTime();
    EXPECT_EQ(lag.getCoarseStepSize(), 1000);
    // The unit changes at 1000: smaller values show in milliseconds, and from there on in seconds
    // without trailing zeros, so 1500 becomes "1.5 sec" and 10000 "10 sec".
    const std::vector<std::pair<int32_t, const char*>> shown = {
        {0, "0 msec"}, {999, "999 msec"}, {1000, "1 sec"}, {1500, "1.5 sec"}, {10000, "10 sec"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(lag.convertValueToText(i(value)), text) << value;
    // A bare number is read as seconds, so "2" gives 2000, and only a text with "msec", spaced or
    // not, is taken as milliseconds. Fractions of a millisecond are cut off, not rounded: "1.9999"
    // gives 1999. Text without a number gives 0. A huge number saturates at the int32_t limit and
    // is not clipped to the descriptor's maximum of 10000.
    const std::vector<std::pair<const char*, int32_t>> read = {
        {"1.25", 1250}, {"250 msec", 250}, {"2", 2000}, {"0.5 sec", 500}, {"abc", 0},
        {"1.9999", 1999}, {"999msec", 999}, {"5 msecs", 5}, {"12msec", 12}, {"9999999999", 2147483647}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(lag.convertTextToValue(text), i(value)) << '"' << text << '"';
    const auto points = breakPointsOf(lag.getControlTaper());
    // Has to stop the test on a mismatch, because the checks below index into the list.
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points.front(), (std::pair<float, int32_t>(0.0f, 0)));
    // The square root of 11 less 1 is 2.3166 seconds, or 2316.6 milliseconds, which is rounded to
    // 2317, unlike the reading of text above, which cuts off.
    EXPECT_EQ(points[2], (std::pair<float, int32_t>(0.5f, 2317))) << "sqrt(11) - 1 seconds";
    EXPECT_EQ(points.back(), (std::pair<float, int32_t>(1.0f, 10000)));
}

TEST(SharedDescriptorInstancesTest, LoopRepeatTexts)
{
    LoopCountParameterDescriptor& loops = Named::loopRepeat();
    // Both ends of the range have words in place of numbers: 0 is "Off" and 127 is "Inf". Values
    // above the range also show "Inf". A float is not taken as a count, so 3.0 shows "Off" and not
    // "3".
    const std::vector<std::pair<ParameterValue, const char*>> shown = {
        {i(0), "Off"}, {i(1), "1"}, {i(126), "126"}, {i(127), "Inf"}, {i(500), "Inf"}, {f(3.0f), "Off"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(loops.convertValueToText(value), text) << text;
    EXPECT_FALSE(loops.isContinuous());
}

TEST(SharedDescriptorInstancesTest, SharedInstancesServeTheCoreObjects)
{
    EXPECT_EQ(Named::nameString().getMaxTextLength(), 256);
    // A coarse step counts in the descriptor's own unit. For whole percent 10 means 10 %, but in
    // tenths it means 1.0 %, and 100 in hundredths means 1.00 %.
    EXPECT_EQ(Named::percentUnsigned().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::percentTenthsSigned().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::percentHundredthsSigned().getCoarseStepSize(), 100);
    EXPECT_EQ(Named::trackTune().getCoarseStepSize(), 10);
    // The value counts tenths of a cent, as the catalogue shows with 125 reading "12.5", so this
    // step is 10 cents, the same as for track tune.
    EXPECT_EQ(Named::performanceRandomPitch().getCoarseStepSize(), 100);
    // Object ids are read as hexadecimal and may carry the 0x prefix, although they are shown
    // without it: the catalogue expects "2A" for 0x2A.
    EXPECT_EQ(Named::objectId().convertTextToValue("0x1F"), ParameterValue(int64_t(0x1F)));
}
