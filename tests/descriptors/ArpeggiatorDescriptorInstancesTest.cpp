/*
 * Checks the named arpeggiator and chord-trigger descriptors against a table of expected rows,
 * then checks how they convert text and stored numbers. Two tests pass the same table to the
 * shared catalogue checks, one for what an instance reports and one for its presence in the
 * descriptor map. The others call the conversions directly on single instances.
 */
#include "InstanceCatalogue.h"

#include "Bank/ArpeggiatorDescriptorInstances.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace InstanceCatalogue;
namespace Named = Calypter::NamedDescriptors;

namespace
{

std::vector<Row> arpeggiatorCatalogue()
{
    const Type numeric = ParameterDescriptor::TypeNumericInt;
    const Type list = ParameterDescriptor::TypeStringList;
    // The last three columns are a sample value, the text shown for it and its stored form. The
    // first and last need not agree: the resolution 1/8 is value 5 but is stored as 1. A step
    // pitch of 1200 reads as +12.00 semitones yet is stored as 1200. Three rows share the name
    // NoteWithOffDescriptor, so the address is what tells those instances apart.
    return {
        // Chord triggers.
        {&Named::triggerAdvanceGroup(), "NoteWithOffDescriptor", numeric, 0, 4, "", false, false, i(0), "None", i(0)},
        {&Named::triggerNote(), "NoteWithOffDescriptor", numeric, -1, 127, "", false, false, i(-1), "Off", i(-1)},
        {&Named::noteWithOff(), "NoteWithOffDescriptor", numeric, -1, 127, "", false, false, i(60), "C4", i(60)},
        // Arpeggiator.
        {&Named::arpMode(), "Arp Mode", list, 0, 4, "", false, false, i(4), "Random", i(4)},
        {&Named::arpOctave(), "Arp Octave", list, 0, 3, "", false, false, i(1), "2", i(1)},
        {&Named::arpResolution(), "Arp Resolution", list, 0, 7, "", true, false, i(5), "1/8", i(1)},
        {&Named::arpStepMod(), "Arp Step Mod", numeric, -64, 64, "", true, true, i(8), "+8", f(8.0f)},
        {&Named::arpVelocity(), "Arp Velocity", numeric, 0, 127, "", true, true, i(100), "100", f(100.0f)},
        {&Named::arpVelocityNonMod(), "Arp Velocity Non Mod", numeric, 0, 127, "", false, true, i(64), "64",
         f(64.0f)},
        {&Named::arpFixedMotion(), "Arp Fixed Motion", list, 0, 1, "", false, false, i(1), "Trigger All Tones", i(1)},
        {&Named::arpOctaveMotion(), "Arp Octave Motion", list, 0, 3, "", false, false, i(3), "Parallel", i(3)},
        {&Named::arpStepsPerBeat(), "Arp Steps Per Beat", list, 0, 2, "", false, false, i(2), "x4", i(2)},
        {&Named::arpToneMode(), "Arp Tone Mode", list, 0, 1, "", false, false, i(1), "Fixed", i(1)},
        {&Named::arpType(), "Arp Type", list, 0, 3, "", false, false, i(3), "Up & Down", i(3)},
        {&Named::arpFlam(), "Arp Flam", numeric, -99, 99, "", false, true, i(-5), "-5", f(-5.0f)},
        {&Named::arpLength(), "Arp Length", numeric, 1, 64, "", true, true, i(16), "16", f(16.0f)},
        {&Named::arpStepPitch(), "Arp Step Pitch", numeric, -4800, 4800, "semitones", false, true, i(1200), "+12.00",
         f(1200.0f)},
    };
}

} // namespace

TEST(ArpeggiatorDescriptorInstancesTest, EveryInstanceReportsItsCatalogueRow)
{
    expectCatalogue(arpeggiatorCatalogue());
}

TEST(ArpeggiatorDescriptorInstancesTest, TheMapHoldsEveryInstanceFromTheStart)
{
    expectBuiltAtStart(arpeggiatorCatalogue());
}

TEST(ArpeggiatorDescriptorInstancesTest, NotesAndGroupsWithOff)
{
    NoteWithOffDescriptor& note = Named::triggerNote();
    EXPECT_EQ(note.convertValueToText(i(-1)), "Off");
    EXPECT_EQ(note.convertTextToValue("Off"), i(-1));
    // None is accepted as a second spelling of -1, although -1 is written as Off.
    EXPECT_EQ(note.convertTextToValue("None"), i(-1));
    EXPECT_EQ(note.convertTextToValue("C4"), i(60));
    EXPECT_EQ(note.convertValueToText(i(61)), "C#4");

    TriggerAdvanceGroupDescriptor& group = Named::triggerAdvanceGroup();
    // For a group the empty choice is 0 instead of -1, and the table above shows it as None.
    EXPECT_EQ(group.convertTextToValue("Off"), i(0));
    EXPECT_EQ(group.convertTextToValue("None"), i(0));
    EXPECT_EQ(group.convertTextToValue("3"), i(3));
    EXPECT_EQ(group.convertValueToText(i(2)), "2");
}

TEST(ArpeggiatorDescriptorInstancesTest, ListsReadUnknownNumbersAsTheirFirstEntry)
{
    EXPECT_EQ(Named::arpMode().convertValueFromStorage(i(9)), i(0));
    // An unknown stored number gives value 5 here, not value 0. Values and stored numbers run in
    // different orders: 5 is stored as 1, and 7 as 0.
    EXPECT_EQ(Named::arpResolution().convertValueFromStorage(i(9)), i(5)) << "1/8";
    EXPECT_EQ(Named::arpResolution().convertValueToStorage(i(7)), i(0)) << "1/4";
    EXPECT_EQ(Named::arpStepPitch().getModulationIntensityDescriptor(), nullptr);
}
