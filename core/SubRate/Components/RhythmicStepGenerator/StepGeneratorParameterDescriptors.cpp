/*
 * Gives the step generator's parameters their choice texts, the numbers that go with them and the
 * conversions between value and text. The list classes hand their base a names array and a
 * parallel number table: entry i of one belongs to entry i of the other, and the number need not
 * equal i. Names and numbers must therefore be moved together, or existing numbers change meaning.
 * The numeric classes differ: loop count and crossfade shape show words for certain numbers, and
 * the speed scale and its modulation intensity set up tapers.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorParameterDescriptors.h"

#include "Parameter/ParameterTextConverter.h"

#include <array>
#include <memory>

namespace Calypter
{

const char* const SpeedRatioParameterDescriptor::names[11] = {"1/4", "1/3",    "1/2", "2/3", "3/4", "Normal",
                                                              "4/3", "3/2",    "2x",  "3x",  "4x"};

SpeedRatioParameterDescriptor::SpeedRatioParameterDescriptor(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, modulatable)
{
}

const char* const ParameterDescriptorSequenceMode::names[2] = {"Time", "Tempo"};

ParameterDescriptorSequenceMode::ParameterDescriptorSequenceMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

const char* const ParameterDescriptorXFadeType::names[3] = {"Off", "Time", "Tempo"};

ParameterDescriptorXFadeType::ParameterDescriptorXFadeType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2})
{
}

// One array serves two parameters: entries 0 and 1 are the volume modes, entries 2 to 6 the loop
// types. Inserting a name in front shifts both.
const char* const classicVEGModeNames[7] = {"Loud", "Smooth", "0->3", "1->3", "2->3", "0<->3", "1<->3"};

ParameterDescriptorClassicVEGVolumeMode::ParameterDescriptorClassicVEGVolumeMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, classicVEGModeNames, {0, 1})
{
}

// The pointer starts two entries in, so number 0 pairs with "0->3" and number 4 with "1<->3".
ParameterDescriptorClassicVEGLoopType::ParameterDescriptorClassicVEGLoopType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, classicVEGModeNames + 2, {0, 1, 2, 3, 4})
{
}

// Turns the two ends of the range into words. With a maximum of 101, 0 gives "Off", 100 gives
// "100" and 101 gives "Inf".
std::string LoopCountParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    // The type test comes first, so toInt is not called on a value that holds no integer; such a
    // value reads as "Off" too.
    if (!value.isInt() || value.toInt() == 0)
        return "Off";
    // Compares with >= so that a value beyond the maximum also reads as "Inf" rather than as a
    // finite count.
    if (value.toInt() >= getMaxIntValue())
        return "Inf";
    return std::to_string(value.toInt());
}

const char* const ParameterDescriptorLoopType::names[3] = {"Forward", "Backward/Forward", "Backward"};

ParameterDescriptorLoopType::ParameterDescriptorLoopType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2})
{
}

const char* const ParameterDescriptorStepType::names[3] = {"Note", "Rest", "Gate"};

// The numbers skip 2: "Gate" is entry 2 of the list but has number 3, so a list index cannot stand
// in for the number.
ParameterDescriptorStepType::ParameterDescriptorStepType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 3})
{
}

const char* const ParameterDescriptorGeneratorMasterMode::names[3] = {"Master Sequence Control Only",
                                                                      "Master Duration", "Slave To Master"};

// Numbers start at 1, so each is one above its list index and 0 belongs to no mode.
ParameterDescriptorGeneratorMasterMode::ParameterDescriptorGeneratorMasterMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {1, 2, 3})
{
}

const char* const LaneLevelStepTransitionTypeParameterDescriptor::names[5] = {"Step", "Linear", "Exp", "Log",
                                                                              "Use Step's Setting"};

// The first four names and numbers match StepTransitionTypeParameterDescriptor, so a lane's choice
// and a step's choice compare directly; 4 is the extra lane choice.
LaneLevelStepTransitionTypeParameterDescriptor::LaneLevelStepTransitionTypeParameterDescriptor(
    const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3, 4})
{
}

const char* const StepTransitionTypeParameterDescriptor::names[4] = {"Step", "Linear", "Exp", "Log"};

StepTransitionTypeParameterDescriptor::StepTransitionTypeParameterDescriptor(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3})
{
}

const char* const ParameterDescriptorValueMode::names[4] = {"Value + Continuous Mod", "Value * Random +/-",
                                                            "Value * Random +", "Value + S & H Mod"};

// The last two numbers are swapped against the list: "Value * Random +" is 3 and "Value + S & H
// Mod" is 2.
ParameterDescriptorValueMode::ParameterDescriptorValueMode(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 3, 2})
{
}

// The order must match ShapeTableType, because the list index selects the curve in ShapeTables;
// the numbers from shapeTable follow a different order.
const char* const ParameterDescriptorShape::names[56] = {
    "All On",          "Triangle",        "Sine",           "Saw Down",       "Saw Up",          "Exp Down",
    "Exp Up",          "Log Down",        "Log Up",         "25% Pulse Long", "25% Pulse Short", "50% Pulse Long",
    "50% Pulse Mid",   "50% Pulse Short", "75% Pulse Log",  "ADSR Fast",      "ADSR Mid",        "ADSR Slow",
    "A-R Punchy",      "A-R Fast",        "A-R Mid",        "A-R Slow",       "Ducked Long",     "Ducked Short",
    "Sforzando",       "Swell Sine",      "2x 50% Exp",     "2x A-R Chug",    "2x A-R Full",     "2x A-R Tight",
    "2x Exp Even",     "2x Exp Punchy",   "2x Exp-Soft",    "2x Exp Up",      "2x Log",          "2x Log-Exp Full",
    "2x Log-Exp Fast", "2x Soft",         "2x Tri",         "3x Accent A",    "3x Accent B",     "3x Accent C",
    "3x Chug Sharp",   "3x Chug Smooth",  "3x Even Sharp",  "3x Even Smooth", "3x Even Tight",   "3x Tri",
    "4x Chug A",       "4x Chug B",       "4x Pttrn Full",  "4x Pttrn Punchy", "4x Even",        "4x Log-Exp",
    "4x Tri",          "All Off"};

namespace
{

// Builds the number for each list index, so "All On" at index 0 has 4 and "Triangle" at index 1
// has 0.
std::array<int32_t, 56> shapeTable()
{
    // Sets the first 26 entries and zeroes the other 30. Zero is also the number of "Triangle", so
    // each remaining entry must be filled below to keep the numbers distinct.
    std::array<int32_t, 56> table{4, 0, 1, 3, 2, 20, 21, 22, 23, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 14, 15, 17, 18, 19, 24,
                                  25};
    // Index 26, "2x 50% Exp", gets 27, and index 54, "4x Tri", gets 55. The loop stops before the
    // last entry, which breaks the pattern.
    for (int32_t index = 26; index < 55; ++index)
        table[static_cast<size_t>(index)] = index + 1; // past the unused 26
    table[55] = 99;
    return table;
}

} // namespace

ParameterDescriptorShape::ParameterDescriptorShape(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, shapeTable())
{
}

VectorEGPositionParamDesc::VectorEGPositionParamDesc(const char* descriptorName, bool modulatable)
    : IntegerParameterDescriptor(descriptorName, -127, 127, &IntegerNumberParameterTextConverter<1>::getSharedInstance(),
                                 modulatable, true)
{
}

const char* const ParameterDescriptorScaleTypes::names[26] = {
    "Major",      "Minor",     "Hrmnic Maj", "Hrmnic Min", "Melodic Min", "Dorian",    "Phrygian",
    "Lydian",     "Mixolydian", "Locrian",   "Penta Maj",  "Penta Min",   "Diminished", "Half Dim",
    "Augmented",  "Whole Tone", "Tritone",   "Blues",      "Bebop Dom",   "Flamenco",  "Romani",
    "Hungarian",  "Persian",   "Harmonics",  "Acoustic",   "Enigmatic"};

// Supplies one converter for all instances of the class, since the pairing of names and numbers
// does not depend on the instance.
const ParameterDescriptorScaleTypes::StorageConverter& ParameterDescriptorScaleTypes::getSharedStorageConverter()
{
    struct Table : StorageConverter
    {
        Table()
        {
            // Holds each of 0 to 25 exactly once, so no two scales share a number. Entry 2,
            // "Hrmnic Maj", has 20 and entry 13, "Half Dim", has 19.
            static constexpr int32_t numbers[size] = {0,  1,  20, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                      19, 12, 25, 24, 15, 14, 17, 18, 22, 23, 21, 13, 16};
            for (int i = 0; i < size; ++i)
                table[i] = numbers[i];
        }
    };
    // Built on the first call, which C++ makes thread-safe for a local static, and alive until
    // program exit, so the pointer passed to the descriptors' base stays valid while they are in
    // use.
    static const Table converter;
    return converter;
}

ParameterDescriptorScaleTypes::ParameterDescriptorScaleTypes(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 26, &getSharedStorageConverter())
{
}

CrossfadeShapeParameterDescriptor::CrossfadeShapeParameterDescriptor(const char* descriptorName)
    : BasicParameterDescriptor(descriptorName, -100, 100, &IntegerNumberParameterTextConverter<1>::getSharedInstance(),
                               TypeNumericInt, nullptr, false, true)
{
}

// Clips before comparing, so an integer such as 150 becomes 100 and reads as "Exp". Values between
// the three named points, such as 37, take the base class's text.
std::string CrossfadeShapeParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    const int32_t shape = intOf(clipped(value));
    if (shape == -100)
        return "Log";
    if (shape == 0)
        return "Linear";
    if (shape == 100)
        return "Exp";
    return BasicParameterDescriptor::convertValueToText(value);
}

// Reverses convertValueToText: the three words map back to -100, 0 and 100, and other text is
// parsed as a number.
ParameterValue CrossfadeShapeParameterDescriptor::convertTextToValue(const std::string& text) const
{
    // Searches for the word anywhere in the text, with case mattering. When several words occur,
    // the first test that matches wins, so "Exp Log" gives -100.
    if (text.find("Log") != std::string::npos)
        return ParameterValue(int32_t(-100));
    if (text.find("Linear") != std::string::npos)
        return ParameterValue(int32_t(0));
    if (text.find("Exp") != std::string::npos)
        return ParameterValue(int32_t(100));
    // Clipping keeps typed numbers in range: "250" ends up as 100.
    return clipped(ParameterValue(DecimalNumberParameterTextConverter::parseScaled(text, 1.0)));
}

// Integers count hundredths, so 100 stands for a factor of 1.0 and 1000 for 10.
TimingLane::SpeedScaleParameterDescriptor::SpeedScaleParameterDescriptor(const char* descriptorName)
    : ScaledValueParameterDescriptor<100>(descriptorName, 0.01f, 100.0f, false, true)
{
    // Puts the factor 1.0 at the middle of the control and 10 at three quarters, leaving the lower
    // half for slowing down. The range limits can be read here because the base constructor has
    // already run.
    taper.addBreakPoint(0.0f, getMinIntValue());
    taper.addBreakPoint(0.5f, 100);
    taper.addBreakPoint(0.75f, 1000);
    taper.addBreakPoint(1.0f, getMaxIntValue());
    // The unique_ptr hands over ownership of the intensity, which is built with this descriptor as
    // its target.
    setModulationIntensity(std::make_unique<SpeedScaleParameterIntensity>(this));
}

TimingLane::SpeedScaleParameterIntensity::SpeedScaleParameterIntensity(ParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, 100, 0)
{
    // Divides the travel roughly into thirds instead of the target's half and quarters, so 100
    // sits at 0.33 here and at 0.5 there. The end points come from the intensity's own limits.
    taper.addBreakPoint(0.0f, getMinIntValue());
    taper.addBreakPoint(0.33f, 100);
    taper.addBreakPoint(0.67f, 1000);
    taper.addBreakPoint(1.0f, getMaxIntValue());
}

} // namespace Calypter
