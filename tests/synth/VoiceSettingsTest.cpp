// A program's voice assignment and a patch's voice variation: defaults,
// enablement, the stored form with its upgrades, and what the voice
// allocator takes from them.
#include "../performance/SynthTestHelpers.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Bank/VoiceVariationSettings.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/NamedDescriptors.h"
#include "Performance/Programs/Program.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{

/** Stands in for a performance: the enclosing performance of what hangs
    below it, with a "Chord Processor" holding a "Chord Mode" switch. */
class ChordModePerformance : public ServerObject
{
public:
    ChordModePerformance() : ServerObject("Performance"), chord("Chord Processor")
    {
        // The tree is given pointers to members of this object, so the destructor has to detach
        // them again.
        chord.addParameter(&chordMode, "Chord Mode", &NamedDescriptors::boolNonModulatable(),
                           ParameterValue(int32_t(0)), 1);
        appendChild(&chord);
    }
    ~ChordModePerformance() override
    {
        // Members are destroyed before the base class, and chordMode before chord. Detaching
        // first, from the inside out, keeps either list from pointing at a destroyed child.
        // Passing false removes the children without deleting them, which matters because they
        // were not allocated on the heap.
        chord.removeChildren(0, chord.getNumChildren(), false);
        removeChildren(0, getNumChildren(), false);
    }
    ServerObject* getEnclosingPerformance() override { return this; }

    ServerObject chord;
    BoolParameter chordMode;
};

Modulation& addModulation(ServerObject& parameter, int32_t sourceId, int32_t intensity)
{
    // Read before the child is created: -1 appends, so the old count is the index of the new
    // child. With no children yet, that is 0.
    const int index = parameter.getNumChildren();
    parameter.createChildren(-1, 1, Object::ChangedInternallyDirect);
    // The cast is to a reference, so a parameter that creates another kind of child throws
    // std::bad_cast here and fails the test at once.
    auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(index));
    modulation.getSourceSelector().setValue(ParameterValue(sourceId), Object::ChangedInternallyDirect);
    modulation.getIntensityParameter().setValue(ParameterValue(intensity), Object::ChangedInternallyDirect);
    return modulation;
}

} // namespace

TEST(VoiceAssignmentSettings, ChildrenInOrderWithTheirDefaults)
{
    VoiceAssignmentSettings settings;
    const std::vector<std::string> expected = {"Stealing Priority",    "Voice Assign Mode", "Single Trigger",
                                               "Max # of Notes",       "Mono Legato",       "Mono Priority",
                                               "# of Unison Voices",   "Unison Detune",     "Unison Thickness",
                                               "Unison Stereo Spread", "Chord Processor",   "Hold",
                                               "Hold Range"};
    // Must stop the test on a mismatch, because the loop uses the child index on the expected
    // names and would read past their end if there were more children.
    ASSERT_EQ(static_cast<int>(expected.size()), settings.getNumChildren());
    for (int i = 0; i < settings.getNumChildren(); ++i)
        EXPECT_EQ(expected[static_cast<size_t>(i)], settings.getChild(i)->getName()) << i;
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLast, settings.getMonoPriority());
    EXPECT_EQ(1, intOf(settings.getNumUnisonVoices()));
    EXPECT_EQ(0, intOf(settings.getHoldRange().getBottom()));
    EXPECT_EQ(127, intOf(settings.getHoldRange().getTop()));
    EXPECT_EQ("Dynamic", settings.getMaxNumNotesParameter().getValueAsText(ParameterValue(int32_t(0))));
    // Poly: the note limit is offered, the mono settings are not.
    EXPECT_TRUE(settings.getMaxNumNotesParameter().isEnabled());
    EXPECT_FALSE(settings.getMonoLegatoParameter().isEnabled());
    EXPECT_FALSE(settings.getMonoPriorityParameter().isEnabled());
}

TEST(VoiceAssignmentSettings, MissingMonoPriorityReadsAsLast)
{
    VoiceAssignmentSettings settings;
    setInt(settings.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityLow);

    VoiceAssignmentSettings::Message stored;
    settings.writeToMessage(stored);
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLow, stored.mono_priority().value());

    VoiceAssignmentSettings read;
    // Set to High so that the Low found after reading can only have come from the message, not
    // from the default or an old value.
    setInt(read.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityHigh);
    read.readFromMessage(stored);
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLow, read.getMonoPriority()) << "a stored Low is kept";

    // With the field gone, reading must give Last and not keep the Low from the previous read. No
    // modulation may appear on the parameter either.
    stored.clear_mono_priority();
    read.readFromMessage(stored);
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLast, read.getMonoPriority());
    EXPECT_EQ(0, read.getMonoPriorityParameter().getNumChildren());

    // Moved away from Last again; otherwise the read of the empty message could do nothing and
    // still pass.
    setInt(read.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityLow);
    read.readFromMessage(VoiceAssignmentSettings::Message::default_instance());
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLast, read.getMonoPriority()) << "no message at all";
}

TEST(VoiceAssignmentSettings, UnknownNumbersFallBackAndCentsRound)
{
    VoiceAssignmentSettings::Message stored;
    // 5 and 7 name no known mode or priority. The mode is set to Mono before reading, so Poly
    // proves a real fallback and not a value left alone. 12.6 cents becomes 13, where truncation
    // would give 12.
    stored.mutable_mode()->set_value(5);
    stored.mutable_mono_priority()->set_value(7);
    stored.mutable_unison_detune_cents()->set_value(12.6f);
    VoiceAssignmentSettings read;
    setInt(read.getModeParameter(), VoiceAssignmentSettings::ModeMono);
    read.readFromMessage(stored);
    EXPECT_EQ(VoiceAssignmentSettings::ModePoly, read.getMode());
    EXPECT_EQ("Poly", read.getModeParameter().getValueAsText(read.getModeParameter().getValue()));
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLast, read.getMonoPriority());
    EXPECT_EQ(13, intOf(read.getUnisonDetune()));
}

TEST(VoiceAssignmentSettings, ThePerformancesChordModeKeepsMonoOut)
{
    ChordModePerformance performance;
    VoiceAssignmentSettings settings;
    performance.appendChild(&settings);

    // Chord mode goes on before Mono is chosen, so the enablement checked below is worked out with
    // the override already in place.
    setInt(performance.chordMode, 1);
    setInt(settings.getModeParameter(), VoiceAssignmentSettings::ModeMono);
    EXPECT_FALSE(settings.isMono());
    EXPECT_TRUE(settings.getMaxNumNotesParameter().isEnabled());
    EXPECT_FALSE(settings.getMonoLegatoParameter().isEnabled());
    EXPECT_FALSE(settings.getMonoPriorityParameter().isEnabled());

    Program program;
    program.takeVoiceAssignment(settings);
    // The program keeps the chosen mode and the override apart: the mode still says Mono while
    // isMono() answers false. Code that decides how to allocate has to ask isMono(), not read the
    // mode.
    EXPECT_EQ(Program::MODE_MONO, program.getVoiceAssignment().mode);
    EXPECT_FALSE(program.isMono()) << "the allocator sees the override";

    setInt(performance.chordMode, 0);
    // The mode is moved to Poly and back so that it really changes after chord mode went off. The
    // enablement below is thus checked after a mode change, not after the chord switch alone.
    setInt(settings.getModeParameter(), VoiceAssignmentSettings::ModePoly);
    setInt(settings.getModeParameter(), VoiceAssignmentSettings::ModeMono);
    EXPECT_TRUE(settings.isMono());
    EXPECT_FALSE(settings.getMaxNumNotesParameter().isEnabled());
    EXPECT_TRUE(settings.getMonoLegatoParameter().isEnabled());
    EXPECT_TRUE(settings.getMonoPriorityParameter().isEnabled());
    // Handed over again before the program is asked, so the test doesn't rely on the program
    // following later changes by itself.
    program.takeVoiceAssignment(settings);
    EXPECT_TRUE(program.isMono());

    // Detached without deletion, since the settings are a local object that is still used on the
    // next line. They are also destroyed before the performance, which must not keep a pointer to
    // them.
    performance.removeChildren(performance.indexOfChild(&settings), 1, false);
    EXPECT_TRUE(settings.isMono()) << "without a performance the chord mode counts as off";
}

TEST(VoiceAssignmentSettings, TheAllocatorTakesEveryAssignmentValue)
{
    VoiceAssignmentSettings settings;
    setInt(settings.getStealingPriorityParameter(), 1);
    setInt(settings.getSingleTriggerParameter(), 1);
    setInt(settings.getMaxNumNotesParameter(), 12);
    // Legato and priority are set while the mode is still Poly, where their parameters are
    // disabled. The program must take them all the same.
    setInt(settings.getMonoLegatoParameter(), 1);
    setInt(settings.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityHigh);
    Program program;
    program.takeVoiceAssignment(settings);
    const Program::VoiceAssignment& taken = program.getVoiceAssignment();
    EXPECT_EQ(Program::MODE_POLY, taken.mode);
    // These settings hang below no performance, so there is no chord mode to override anything.
    EXPECT_FALSE(taken.monoOverride);
    EXPECT_TRUE(taken.stealingPriority);
    EXPECT_TRUE(taken.singleTrigger);
    EXPECT_EQ(12, taken.maxNotes);
    EXPECT_TRUE(taken.monoLegato);
    EXPECT_EQ(Program::MONO_PRIORITY_HIGH, taken.monoPriority);
}

TEST(VoiceAssignmentSettings, StoredFormRoundTripsAndOffersDuoOnRequest)
{
    VoiceAssignmentSettings settings;
    setInt(settings.getModeParameter(), VoiceAssignmentSettings::ModeMono);
    setInt(settings.getNumUnisonVoices(), 3);
    setInt(settings.getUnisonDetune(), 25);
    setInt(settings.getUnisonThickness(), 40);
    setInt(settings.getUnisonStereoSpread(), 70);
    setInt(settings.getHoldParameter(), 1);
    // Both ends of the hold range count as inside: with 36 to 60, note 60 is held, while 61 and 35
    // are not.
    setInt(settings.getHoldRange().getBottom(), 36);
    setInt(settings.getHoldRange().getTop(), 60);
    setInt(settings.getChordProcessor().getEnable(), 1);

    VoiceAssignmentSettings::Message stored;
    settings.writeToMessage(stored);
    EXPECT_EQ(VoiceAssignmentSettings::Message::MODE_MONO, stored.mode().value());
    EXPECT_FLOAT_EQ(25.0f, stored.unison_detune_cents().value());
    EXPECT_FLOAT_EQ(40.0f, stored.unison_thickness_percent().value());
    EXPECT_EQ(36, stored.hold_range().min().value());

    VoiceAssignmentSettings read;
    read.readFromMessage(stored);
    VoiceAssignmentSettings::Message again;
    read.writeToMessage(again);
    // Comparing the serialized bytes covers every field of the message, including those this test
    // doesn't set, so a field that is written but not read back shows up here if its value differs
    // from the default.
    EXPECT_EQ(stored.SerializeAsString(), again.SerializeAsString());
    EXPECT_TRUE(read.holdsNote(60));
    EXPECT_FALSE(read.holdsNote(61));
    EXPECT_FALSE(read.holdsNote(35));

    // "Duo" is a fourth choice only while a patch offers it.
    setInt(settings.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityDuo);
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityLast, settings.getMonoPriority());
    // Duo has to be offered before it is chosen. The earlier attempt read back as Last, so the
    // value is set once more after this call.
    settings.setDuoAvailable(true);
    setInt(settings.getMonoPriorityParameter(), VoiceAssignmentSettings::MonoPriorityDuo);
    EXPECT_EQ(VoiceAssignmentSettings::MonoPriorityDuo, settings.getMonoPriority());
    settings.setDuoAvailable(false);
    // Withdrawing the offer must end Duo, but the check leaves open which of the other priorities
    // takes its place.
    EXPECT_LE(settings.getMonoPriority(), VoiceAssignmentSettings::MonoPriorityLast);
}

// The older switch and relative notes are deprecated in the schema; the test writes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(VoiceAssignmentSettings, AnOlderChordTakesItsEnableFromTheOlderSwitch)
{
    VoiceAssignmentSettings::Message stored;
    // Only the older switch is stored, with no chord notes. That alone doesn't mark the chord as
    // an older one, so its enable stays off.
    stored.mutable_chord_mode_on()->set_value(true);
    VoiceAssignmentSettings settings;
    settings.readFromMessage(stored);
    EXPECT_FALSE(settings.getChordProcessor().getEnable().isOn()) << "a current chord ignores the older switch";

    auto* old = stored.mutable_chord_processor()->add_note();
    // A note stored with this older field makes the same message count as an older chord, and now
    // the switch turns the chord on. The one stored note results in two active notes.
    old->mutable_note_offset()->set_value(7);
    old->mutable_velocity_scale()->set_value(100.0f);
    settings.readFromMessage(stored);
    EXPECT_TRUE(settings.getChordProcessor().getEnable().isOn());
    EXPECT_EQ(2, settings.getChordProcessor().getActiveNoteCount());
}

#pragma GCC diagnostic pop

TEST(VoiceVariationSettings, DefaultsAndAFullRoundTrip)
{
    VoiceVariationSettings settings;
    const struct
    {
        const char* name;
        int32_t value;
    } expected[] = {{"Master", 100},   {"Pitch", 100},    {"Oscillator", 100}, {"Filter", 100},
                    {"Amp", 100},      {"Envelope", 100}, {"LFO", 10},         {"Portamento", 100}};
    // The loop indexes a table of eight entries, so a different count has to stop the test here.
    ASSERT_EQ(8, settings.getNumChildren());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(expected[i].name, settings.getChild(i)->getName());
        EXPECT_EQ(expected[i].value, intOf(*settings.getChild(i))) << expected[i].name;
    }
    setInt(settings.getMaster(), 150);
    setInt(settings.getFilter(), 30);
    VoiceVariationSettings::Message stored;
    settings.writeToMessage(stored);
    EXPECT_FLOAT_EQ(150.0f, stored.master_percent().value());
    // Writing uses only the current master field. If the older one were filled too, a reader could
    // take the value for older data and double it.
    EXPECT_FALSE(stored.has_original_master_percent());

    VoiceVariationSettings read;
    read.readFromMessage(stored);
    VoiceVariationSettings::Message again;
    read.writeToMessage(again);
    EXPECT_EQ(stored.SerializeAsString(), again.SerializeAsString());
}

TEST(VoiceVariationSettings, TheOlderMasterIsDoubledWithItsModulations)
{
    // Build the older form from a written one: its master in the older field.
    VoiceVariationSettings source;
    setInt(source.getMaster(), 40);
    // Gives the master a modulation, because the upgrade has to scale the intensity together with
    // the value.
    addModulation(source.getMaster(), 1, 25);
    VoiceVariationSettings::Message stored;
    source.writeToMessage(stored);
    *stored.mutable_original_master_percent() = stored.master_percent();
    // Leaves the older field as the only master, which is what makes the reader double it: 40
    // becomes 80 and the intensity 25 becomes 50. The modulation source is an id, not an amount,
    // and stays 1.
    stored.clear_master_percent();

    VoiceVariationSettings read;
    read.readFromMessage(stored);
    EXPECT_EQ(80, intOf(read.getMaster()));
    // Stops the test if the modulation was lost, as the next line takes child 0 without a check.
    ASSERT_EQ(1, read.getMaster().getNumChildren());
    auto& modulation = dynamic_cast<Modulation&>(*read.getMaster().getChild(0));
    EXPECT_EQ(50, intOf(modulation.getIntensityParameter()));
    EXPECT_EQ(1, modulation.getSourceId());
}

TEST(VoiceVariationSettings, SectionsTheOlderDataLackedReadAsFull)
{
    VoiceVariationSettings::Message stored;
    // Only three sections are stored. Missing pitch, amp and LFO read as 100, while missing
    // oscillator and portamento read as 0, so absence doesn't mean the same for every section. The
    // stored envelope of 20 must survive although amp is missing.
    stored.mutable_master_percent()->set_value(120.0f);
    stored.mutable_envelope_percent()->set_value(20.0f);
    stored.mutable_filter_percent()->set_value(30.0f);
    VoiceVariationSettings read;
    read.readFromMessage(stored);
    EXPECT_EQ(120, intOf(read.getMaster()));
    EXPECT_EQ(100, intOf(read.getPitch()));
    EXPECT_EQ(100, intOf(read.getAmp()));
    EXPECT_EQ(20, intOf(read.getEnvelope())) << "read beside a missing amp";
    EXPECT_EQ(100, intOf(read.getLfo())) << "a fresh one has 10";
    EXPECT_EQ(30, intOf(read.getFilter()));
    EXPECT_EQ(0, intOf(read.getOscillator())) << "absent: 0";
    EXPECT_EQ(0, intOf(read.getPortamento()));

    // Once LFO and amp are stored, their own values count. Reading into the same object also shows
    // that the 100s filled in by the first read are replaced.
    stored.mutable_lfo_percent()->set_value(5.0f);
    stored.mutable_amp_percent()->set_value(60.0f);
    read.readFromMessage(stored);
    EXPECT_EQ(5, intOf(read.getLfo()));
    EXPECT_EQ(60, intOf(read.getAmp()));
}
