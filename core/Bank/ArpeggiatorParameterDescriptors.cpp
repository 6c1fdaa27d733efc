/*
 * Translates arpeggiator and chord trigger values to and from text. The two number descriptors
 * handle one special value themselves and pass the rest to their base class, while the list
 * descriptors only supply their entry texts here.
 */
#include "Bank/ArpeggiatorParameterDescriptors.h"

namespace Calypter
{

TriggerAdvanceGroupDescriptor::TriggerAdvanceGroupDescriptor(const char* descriptorName)
    : IntegerParameterDescriptor(descriptorName, 0, 4)
{
}

std::string TriggerAdvanceGroupDescriptor::convertValueToText(const ParameterValue& value) const
{
    // The test uses the clipped value, so a number below the range, such as -3, also shows "None".
    if (intOf(clipped(value)) == 0)
        return "None";
    return IntegerParameterDescriptor::convertValueToText(value);
}

ParameterValue TriggerAdvanceGroupDescriptor::convertTextToValue(const std::string& text) const
{
    // The match is exact and case-sensitive: "none" goes on to the integer conversion.
    if (text == "None" || text == "Off")
        return ParameterValue(int32_t(0));
    return IntegerParameterDescriptor::convertTextToValue(text);
}

// The range starts one below the lowest MIDI key, so -1 can mean no key while key 0 stays usable.
NoteWithOffDescriptor::NoteWithOffDescriptor(const char* descriptorName)
    : MidiKeyParameterDescriptor(descriptorName, -1, 127, false)
{
}

std::string NoteWithOffDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (intOf(clipped(value)) == -1)
        return "Off";
    return MidiKeyParameterDescriptor::convertValueToText(value);
}

ParameterValue NoteWithOffDescriptor::convertTextToValue(const std::string& text) const
{
    if (text == "None" || text == "Off")
        return ParameterValue(int32_t(-1));
    return MidiKeyParameterDescriptor::convertTextToValue(text);
}

namespace ArpeggiatorSlotDescriptors
{
// An entry's position is its stored number, so reordering a list changes what saved settings mean:
// "Alt1" is 2 here, and "x4" below is stored as 2, not 4.
const char* const ArpModeParameterDescriptor::names[5] = {"Up", "Down", "Alt1", "Alt2", "Random"};
const char* const ArpOctaveParameterDescriptor::names[4] = {"1", "2", "3", "4"};
const char* const ArpFixedMotionParameterDescriptor::names[2] = {"Trigger As Played", "Trigger All Tones"};
const char* const ArpOctaveMotionParameterDescriptor::names[4] = {"Up", "Down", "Both", "Parallel"};
const char* const ArpStepsPerBeatParameterDescriptor::names[3] = {"x1", "x2", "x4"};
const char* const ArpToneModeParameterDescriptor::names[2] = {"Normal", "Fixed"};
const char* const ArpTypeParameterDescriptor::names[4] = {"As Played", "As Played(fill)", "Running up", "Up & Down"};
} // namespace ArpeggiatorSlotDescriptors

} // namespace Calypter
