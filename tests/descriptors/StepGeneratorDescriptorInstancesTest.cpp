/*
 * Checks the parameter descriptors of the step generator against a table written by hand. Each row
 * pairs the address of one descriptor with its expected name, type, range, unit, flags and a
 * sample value as engine integer, as text and in stored form. Two tests hand the table to the
 * helpers from InstanceCatalogue.h. The other tests call the descriptors directly for what a
 * single sample cannot show: text read back, stored numbers that differ from the engine's, step
 * sizes and control travel.
 */
#include "InstanceCatalogue.h"

#include "Object/ParameterControlTaper.h"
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

// Builds the rows anew on each call. A row keeps the address of what its accessor returns, so the
// accessors must return references to objects that outlive the call. The last three fields belong
// together: the integer, the text it gives and the value it is stored as. For lists the integer is
// an index and the stored number may differ, as with "Gate", index 2, stored as 3. For durations
// 750 units make one second, so 1500 is shown as "2.0000" and stored as 2.0; volume counts in
// tenths, so -60 is -6.0 dB.
std::vector<Row> stepGeneratorCatalogue()
{
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    return {
        // Sequence control and timing steps.
        {&Named::sequenceLoopRepeat(), "Loop Repeat", numeric, 0, 101, "", true, false, i(101), "Inf", i(101)},
        {&Named::loopTypes(), "Loop Types", list, 0, 2, "", false, false, i(1), "Backward/Forward", i(1)},
        {&Named::soloStepIndex(), "Solo Step Index", numeric, -1, 64, "", false, false, i(5), "+5", i(5)},
        {&Named::stepTypes(), "Step Types", list, 0, 2, "", false, false, i(2), "Gate", i(3)},
        {&Named::baseNoteMultiplier(), "Base Note Multiplier", numeric, 1, 32, "", true, false, i(3), "3", i(3)},
        {&Named::xFadeNoteLength(), "Note Length", list, 0, 24, "", true, false, i(0), "Off", i(20)},
        {&Named::durationNoteLength(), "Note Length", list, 1, 24, "", true, false, i(9), "1/8", i(5)},
        {&Named::durationSeconds(), "Duration seconds", numeric, 0, 7500, "sec", true, false, i(750), "1.0000",
         f(1.0f)},
        {&Named::crossfadeShape(), "Crossfade Shape", numeric, -100, 100, "", false, true, i(37), "+37", i(37)},
        // Master control.
        {&Named::masterModes(), "Master Modes", list, 0, 2, "", false, false, i(1), "Master Duration", i(2)},
        {&Named::masterDurationMs(), "Master Duration ms", numeric, 1, 90000, "sec", true, false, i(1500), "2.0000",
         f(2.0f)},
        {&Named::masterBaseNoteMultiplier(), "Base Note Multiplier", numeric, 1, 32, "", true, false, i(32), "32",
         i(32)},
        // Lanes.
        {&Named::quoxPitchLaneTypes(), "Types", list, 0, 4, "", false, false, i(4), "Use Step's Setting", i(4)},
        {&Named::quoxSequenceLaneTypes(), "Types", list, 0, 4, "", false, false, i(0), "Step", i(0)},
        {&Named::fixedModPitchLaneTypes(), "Types", list, 0, 4, "", false, false, i(2), "Exp", i(2)},
        {&Named::fixedModStepSeqLaneTypes(), "Types", list, 0, 4, "", false, false, i(3), "Log", i(3)},
        {&Named::quoxPitchLaneScaleType(), "Scale Type", list, 0, 25, "", false, false, i(2), "Hrmnic Maj", i(20)},
        {&Named::fixedModPitchLaneScaleType(), "Scale Type", list, 0, 25, "", false, false, i(13), "Half Dim",
         i(19)},
        {&Named::pitchLaneScaleType(), "Scale Type", list, 0, 25, "", false, false, i(25), "Enigmatic", i(16)},
        // Steps.
        {&Named::pitchSequencerStepTranspose(), "Pitch Transpose", numeric, -24, 24, "semitones", true, false, i(-3),
         "-3", i(-3)},
        {&Named::pitchStepTranspose(), "Pitch Transpose", numeric, -24, 24, "semitones", true, false, i(24), "+24",
         i(24)},
        {&Named::pitchSequencerStepTypes(), "Types", list, 0, 3, "", false, false, i(1), "Linear", i(1)},
        {&Named::stepSequencerStepTypes(), "Types", list, 0, 3, "", false, false, i(3), "Log", i(3)},
        {&Named::pitchStepTypes(), "Types", list, 0, 3, "", false, false, i(0), "Step", i(0)},
        {&Named::stepValueMode(), "Value Mode", list, 0, 3, "", false, false, i(2), "Value * Random +", i(3)},
        {&Named::shapeStepPhase(), "Phase", numeric, -180, 180, "deg", true, true, i(90), "+90", f(90.0f)},
        {&Named::shapeStepShape(), "Shape", list, 0, 55, "", false, false, i(3), "Saw Down", i(3)},
        {&Named::shapeLevel(), "Shape Level", numeric, -200, 200, "", true, true, i(150), "+1.50", f(1.5f)},
        {&Named::shapeOffset(), "Shape Offset", numeric, -100, 100, "", true, true, i(-25), "-0.25", f(-0.25f)},
        {&Named::vectorEGStepPosition(), "Position", numeric, -127, 127, "", true, true, i(64), "+64", i(64)},
        {&Named::volumeStepVolume(), "Volume", numeric, -850, 60, "dB", true, true, i(-60), "-6.0", f(-6.0f)},
    };
}

} // namespace

TEST(StepGeneratorDescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(stepGeneratorCatalogue());
}

TEST(StepGeneratorDescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(stepGeneratorCatalogue());
}

// Words stand for special values: loop counts 0 and 101 are shown as words while 100 is still a
// number, and the shape has words at -100, 0 and 100.
TEST(StepGeneratorDescriptorInstancesTest, LoopRepeatAndCrossfadeShapeTexts)
{
    LoopCountParameterDescriptor& loops = Named::sequenceLoopRepeat();
    EXPECT_EQ(loops.convertValueToText(i(0)), "Off");
    EXPECT_EQ(loops.convertValueToText(i(101)), "Inf");
    EXPECT_EQ(loops.convertValueToText(i(100)), "100");
    EXPECT_EQ(loops.convertTextToValue("Inf"), i(0)) << "read by the plain integer converter";

    CrossfadeShapeParameterDescriptor& shape = Named::crossfadeShape();
    const std::vector<std::pair<int32_t, const char*>> shown = {
        {-100, "Log"}, {0, "Linear"}, {100, "Exp"}, {37, "+37"}, {-37, "-37"}};
    for (const auto& [value, text] : shown)
        EXPECT_EQ(shape.convertValueToText(i(value)), text) << value;
    // Words match in exact case: "Exp" gives 100 but "exp" gives 0. Other text is read as a
    // number, rounded and clipped, so "12.6" gives 13 and "500" stops at the upper limit of 100.
    // Text without a number gives 0, the same value as "Linear".
    const std::vector<std::pair<const char*, int32_t>> read = {
        {"Log", -100}, {"Very Linear", 0}, {"exp", 0}, {"Exp", 100}, {"+37", 37}, {"12.6", 13}, {"abc", 0},
        {"500", 100}};
    for (const auto& [text, value] : read)
        EXPECT_EQ(shape.convertTextToValue(text), i(value)) << '"' << text << '"';
}

// Storage uses its own numbers, not list indexes, and the fallback for a number that a list does
// not know differs from list to list.
TEST(StepGeneratorDescriptorInstancesTest, StoredListsReadBack)
{
    // Stored 20 is "Off", index 0. This list starts at 1, so the result is 1, while the crossfade
    // list below starts at 0 and keeps it.
    EXPECT_EQ(Named::durationNoteLength().convertValueFromStorage(i(20)), i(1)) << "Off is read, then clipped";
    EXPECT_EQ(Named::durationNoteLength().convertValueFromStorage(i(12)), i(3));
    EXPECT_EQ(Named::xFadeNoteLength().convertValueFromStorage(i(20)), i(0));
    // 9 is no known lane type and reads as 4, "Use Step's Setting", rather than as 0.
    EXPECT_EQ(Named::quoxPitchLaneTypes().convertValueFromStorage(i(9)), i(4));
    EXPECT_EQ(Named::masterModes().convertValueFromStorage(i(0)), i(0));
    // Index 2 is stored as 3, so the stored number 2 does not lead back to index 2 but to 0.
    EXPECT_EQ(Named::stepTypes().convertValueFromStorage(i(2)), i(0));
    EXPECT_EQ(Named::pitchLaneScaleType().convertValueFromStorage(i(26)), i(0));
    // Comparing the pointers shows that both scale lists use one converter object, so a change to
    // its mapping affects both.
    EXPECT_EQ(Named::pitchLaneScaleType().getStorageConverter(),
              Named::quoxPitchLaneScaleType().getStorageConverter());

    // Steps: an unknown transition reads as "Step"; the shapes skip the
    // unused 26 and keep "All Off" at 99; unknown shapes read as "Triangle".
    EXPECT_EQ(Named::pitchStepTypes().convertValueFromStorage(i(9)), i(0));
    // The numbers 2 and 3 are crossed: index 2 is stored as 3, and stored 2 reads as index 3.
    // Storing the index unchanged would swap the two modes in saved data.
    EXPECT_EQ(Named::stepValueMode().convertValueFromStorage(i(2)), i(3));
    ParameterDescriptorShape& shape = Named::shapeStepShape();
    // The pairs sit where the mapping changes. Low indexes are reordered, as with 0 stored as 4.
    // At 26 and 54 the stored number is one higher than the index because 26 is skipped, and the
    // last index, 55, jumps to 99.
    const std::vector<std::pair<int32_t, int32_t>> shapes = {
        {0, 4}, {4, 2}, {18, 16}, {19, 14}, {25, 25}, {26, 27}, {54, 55}, {55, 99}};
    for (const auto& [index, stored] : shapes)
    {
        EXPECT_EQ(shape.convertValueToStorage(i(index)), i(stored)) << index;
        EXPECT_EQ(shape.convertValueFromStorage(i(stored)), i(index)) << stored;
    }
    EXPECT_EQ(shape.convertValueFromStorage(i(26)), i(1));
    EXPECT_EQ(shape.convertValueToText(i(55)), "All Off");
    EXPECT_EQ(shape.convertTextToValue("All Off"), i(55));
}

// The coarse step is not a fixed share of the range: transpose moves by 2 within -24 to 24, phase
// by 10 within -180 to 180.
TEST(StepGeneratorDescriptorInstancesTest, StepCoarseSteps)
{
    EXPECT_EQ(Named::vectorEGStepPosition().getCoarseStepSize(), 10);
    EXPECT_EQ(Named::pitchStepTranspose().getCoarseStepSize(), 2);
    EXPECT_EQ(Named::shapeStepPhase().getCoarseStepSize(), 10);
}

TEST(StepGeneratorDescriptorInstancesTest, StepDurations)
{
    RhythmicStepGeneratorDurationParameterDescriptor& duration = Named::durationSeconds();
    EXPECT_EQ(duration.convertValueToText(i(750)), "1.0000");
    // Half travel gives 247, about 0.33 seconds, and not the arithmetic middle 3750, so short
    // durations get the finer part of the control.
    EXPECT_EQ(duration.convertControlPositionToValue(0.5f), i(247));
    // The modulation limits are figures of their own, apart from the value range of 0 to 7500: the
    // lower one is negative and the upper one lies far below the maximum.
    EXPECT_EQ(duration.getMinModulationValue(), -997);
    EXPECT_EQ(duration.getMaxModulationValue(), 333);

    RhythmicStepGeneratorDurationParameterDescriptor& master = Named::masterDurationMs();
    EXPECT_EQ(master.getMinIntValue(), 1);
    EXPECT_EQ(master.getMaxIntValue(), 90000);
    // Each quarter of the travel covers more than the one before: at 750 units per second the
    // points are 0.72, 3.96, 20.4 and 120 seconds. The positions are exact binary fractions, so
    // the floats can be compared for equality.
    const std::vector<std::pair<float, int32_t>> taper = {
        {0.0f, 1}, {0.25f, 540}, {0.5f, 2970}, {0.75f, 15300}, {1.0f, 90000}};
    EXPECT_EQ(breakPointsOf(master.getControlTaper()), taper);
    EXPECT_EQ(master.getMinModulationValue(), -956);
    EXPECT_EQ(master.getMaxModulationValue(), 691);
    EXPECT_EQ(master.getUnitText(), "sec") << "its name does not change its unit";
}
