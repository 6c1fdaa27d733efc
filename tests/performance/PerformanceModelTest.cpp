// The performance as a whole: its children and parameters, note shift,
// modulation sources, tracks by type, default settings, loading progress,
// its macros, common effect LFOs and the mapping of its stored message.

#include "Parameter/ProgressResources.h"
#include "PerformanceTree.h"
#include "SynthTestHelpers.h"

#include "../support/TestProductBase.h"

#include "Bank/PerformanceAssignableMacroParameterModulation.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/Track.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// GoogleTest builds this fixture anew for each test, so the tracks, macros and parameter values
// one test sets in the tree do not carry over into the next.
class PerformanceModelTest : public ::testing::Test
{
protected:
    Performance& performance() { return *tree.performance; }

    // Takes the raw integer the parameter stores, not a display or message unit: a tempo of 120.0
    // in a message is 12000 here.
    static void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    static int32_t valueOf(const ServerObject& parameter) { return parameter.getValue().toInt(); }

    // Names come out in child index order, so comparing the result checks the order of the
    // children as well as their presence.
    std::vector<std::string> childNames(const ServerObject& object)
    {
        std::vector<std::string> names;
        for (int i = 0; i < object.getNumChildren(); ++i)
            names.push_back(object.getChild(i)->getName());
        return names;
    }

    // ASSERT_TRUE leaves only this helper when the read fails. The failure is recorded, but the
    // calling test goes on with its next line.
    void read(const ZarvProtocolMessage::Performance& message)
    {
        ASSERT_TRUE(performance().readFromBuffer(message.SerializeAsString()));
    }

    // Takes the children's integers in index order, so two LFOs can be compared whole with a
    // single EXPECT_EQ.
    std::vector<int32_t> lfoValues(CommonFxLfo& lfo)
    {
        std::vector<int32_t> values;
        for (int i = 0; i < lfo.getNumChildren(); ++i)
            values.push_back(lfo.getChild(i)->getValue().toInt());
        return values;
    }

    PerformanceTree tree;
};

/** The product's own object of a performance: it stores one text. */
class ExtensionObject : public ServerObject
{
public:
    ExtensionObject() : ServerObject("Product Extension") {}
    bool writeToBuffer(std::string& bytes) const override
    {
        // The text goes out as it is, without framing, which lets the test compare the message's
        // data field directly with the string.
        bytes = text;
        return true;
    }
    bool readFromBuffer(const std::string& bytes) override
    {
        text = bytes;
        return true;
    }
    // A known starting text makes a write that comes before any read recognisable in the message.
    std::string text = "initial";
};

class ExtendingProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    // This code ends up as the product id next to the stored extension data. Data stored under a
    // different id does not reach the extension on reading.
    std::string getProductNameCode() const override { return "ZX-1"; }
    std::unique_ptr<ServerObject> createPerformanceExtension(Performance&, Context&) override
    {
        return std::make_unique<ExtensionObject>();
    }
    // Counts the calls after a read; the count also rises when the message holds another product's
    // data.
    void performanceRead(Performance&) override { ++reads; }
    int reads = 0;
};

// Counts notifications only. Tests keep it on the stack, so it has to be removed from the
// descriptor before it goes out of scope.
struct CountingListener : ParameterDescriptorListener
{
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

} // namespace

TEST_F(PerformanceModelTest, ANewPerformanceHasItsChildrenInOrderAndItsDefaults)
{
    // These are 23 names, indices 0 to 22. An extension made by a product comes after them at
    // index 23, as the product test below checks.
    const std::vector<std::string> expected{
        "Name",          "Loading Performance Data", "Tracks",          "Buses",        "Audio Inputs",
        "Audio Outputs", "Common Effect LFO",        "Vector EG",       "Whirla Physics", "Chord Processor",
        "Arpeggiator",   "Layer Rotate",             "Modulators",      "Modulation Matrix", "Tempo",
        "Octave Shift",  "Transpose",                "Random Pitch Range", "Macro Modifiers", "Use Performance Scale",
        "Scale List",    "Scale",                    "Hold"};
    EXPECT_EQ(childNames(performance()), expected);
    // The tempo is held in hundredths, so 12000 is 120.00 beats per minute.
    EXPECT_EQ(valueOf(performance().getTempo()), 12000);
    EXPECT_EQ(valueOf(performance().getOctaveShift()), 0);
    EXPECT_EQ(valueOf(performance().getRandomPitchRangeParameter()), 0);
    EXPECT_FALSE(performance().getHold().isOn());
    EXPECT_EQ(childNames(performance().getCommonFxLfos()), (std::vector<std::string>{"0", "1"}));
    // The two LFOs are a fixed set: the list refuses further children, unlike the macro list.
    EXPECT_FALSE(performance().getCommonFxLfos().canCreateChild());

    // "Use Performance Scale" enables the scale list and the scale.
    EXPECT_FALSE(performance().getScaleList().isEnabled());
    EXPECT_FALSE(performance().getScale().isEnabled());
    set(performance().getUsePerformanceScale(), 1);
    EXPECT_TRUE(performance().getScaleList().isEnabled());
    EXPECT_TRUE(performance().getScale().isEnabled());
    set(performance().getUsePerformanceScale(), 0);
    EXPECT_FALSE(performance().getScaleList().isEnabled());
    EXPECT_FALSE(performance().getScale().isEnabled());
}

TEST_F(PerformanceModelTest, NoteShiftSourcesAndTracksByType)
{
    set(performance().getOctaveShift(), 1);
    set(performance().getTranspose(), -3);
    // One octave up gives 12 semitones and the transpose takes 3 away: 12 - 3 = 9.
    EXPECT_EQ(performance().getNoteShift(), 9) << "global settings 0";
    EXPECT_EQ(performance().getNoteShift(false), 0) << "a message that is not transposed";

    // A macro must exist before its source id can resolve. Macro ids begin at 259, so the entry at
    // index 0 is source 259.
    ASSERT_EQ(performance().getMacroModifiers().createChildren(0, 1, Object::ChangedInternallyDirect), 1);
    // One shared source object stands for several ids, so the id alone does not say which value is
    // meant. getSourceOutput supplies the second half: 447 is output 1 of the vector envelope, and
    // 455 is output 1 of the unipolar physics outputs.
    EXPECT_EQ(performance().findLocalSource(447), ModulationSourcePerformanceVectorEG::getInstance());
    EXPECT_EQ(Performance::getSourceOutput(447), 1);
    EXPECT_EQ(performance().findLocalSource(455), ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs::getInstance());
    EXPECT_EQ(Performance::getSourceOutput(455), 1);
    EXPECT_EQ(performance().findLocalSource(259), performance().getMacroModifiers().getEntry(0));
    // The physics ids end at 457, so 458 belongs to no source of the performance and the lookup
    // gives null.
    EXPECT_EQ(performance().findLocalSource(458), nullptr);

    tree.tracks().resize(3);
    tree.setType(0, TrackTypeInstrument);
    tree.setType(1, TrackTypeAudio);
    tree.setType(2, TrackTypeInstrument);
    // The index counts instrument tracks only. Track 1 is audio and is passed over, so instrument
    // track 1 is the track at index 2.
    EXPECT_EQ(performance().getInstrumentTrack(1), tree.track(2).getTrack());
    // With two instrument tracks the valid indices are 0 and 1; an index past them gives null.
    EXPECT_EQ(performance().getInstrumentTrack(2), nullptr);
    EXPECT_EQ(performance().countTracksOfType(TrackTypeInstrument), 2);
    EXPECT_EQ(Performance::findOwningPerformance(&tree.track(1)), &performance());
}

TEST_F(PerformanceModelTest, DefaultSettingsAndLoadingProgress)
{
    // Starting from three tracks shows that recalling the defaults replaces the track list rather
    // than adding to it.
    tree.tracks().resize(3);
    EXPECT_TRUE(performance().recallDefaultSettings());
    ASSERT_EQ(tree.tracks().getNumChildren(), 1);
    // The default performance is one instrument track whose program already has one patch.
    EXPECT_EQ(tree.track(0).getObjectType(), TrackTypeInstrument);
    Program* program = tree.track(0).getTrack()->getProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->getNumPatches(), 1);

    ProgressManager& list = *tree.context.get<ProgressResources>().progressManager;
    // The manager may already hold other entries, so the checks compare with this count rather
    // than with fixed numbers.
    const int before = list.getNumChildren();
    // Any progress short of 100 puts the performance's reference at the end of the manager's list.
    // Reaching 100 takes it out again.
    performance().getLoadingProgress().setDone(40);
    EXPECT_EQ(list.getNumChildren(), before + 1);
    EXPECT_EQ(list.getChild(before), &performance().getProgressReference());
    // The reference names its progress by id, held as a 64-bit value, and not by position.
    EXPECT_EQ(performance().getProgressReference().getValue().toInt64(), performance().getLoadingProgress().getId());
    performance().getLoadingProgress().setDone(100);
    EXPECT_EQ(list.getNumChildren(), before);
    // The reference is still reachable through the performance after leaving the list; only its
    // parent is cleared, so it can be listed again.
    EXPECT_EQ(performance().getProgressReference().getParent(), nullptr);
}

TEST_F(PerformanceModelTest, MacrosKeepTheirSelectorsAndNames)
{
    Performance::MacroList& macros = performance().getMacroModifiers();
    ASSERT_EQ(macros.createChildren(0, 3, Object::ChangedInternallyDirect), 3);
    // The default name counts from 1, while the object name and the index count from 0.
    EXPECT_EQ(macros.getEntry(0)->getNameParameter().getValue().toString(), "Performance Assignable 1");
    // This selector stores a source id, and ids depend on macro positions. Each change of the list
    // below therefore has to rewrite the id so that the selector stays with the same macro.
    ModulationSourceSelector& selector = performance().getCommonFxLfos()[0].getResetTriggerSource();
    set(selector, 259);
    // Keeps hold of the macro itself, so the checks can tell whether the selector follows the
    // object or merely the index.
    PerformanceAssignableMacroParameterModulation* followed = macros.getEntry(0);

    // Inserting at the front moves the followed macro from index 0 to 1, so its id becomes 259 + 1
    // = 260. The list now holds four macros.
    ASSERT_EQ(macros.createChildren(0, 1, Object::ChangedInternallyDirect), 1);
    EXPECT_EQ(selector.getSourceId(), 260);
    EXPECT_EQ(performance().findLocalSource(260), followed);

    // (2, 0, 1): old entry 0 goes to 2, 1 to 0, 2 to 1.
    macros.rearrangeChildren({2, 0, 1, 3}, Object::ChangedInternallyDirect);
    // The value at position 1 of the order is 0, the new index of the followed macro, so its id is
    // 259 + 0. The last value, 3, leaves the fourth macro where it is.
    EXPECT_EQ(selector.getSourceId(), 259) << "its macro moved from index 1 to 0";
    EXPECT_EQ(macros.getEntry(0), followed);
    // Object names are positions, not identities: they read 0 to 3 again although three of the
    // objects have moved.
    EXPECT_EQ(childNames(macros), (std::vector<std::string>{"0", "1", "2", "3"}));

    // Index 0 is the followed macro, so its pointer must not be used after this call. The selector
    // falls back to id 0 instead of taking over the macro that moves up into 259.
    ASSERT_TRUE(macros.deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(selector.getSourceId(), 0) << "its macro is gone";

    // Three macros are left and the list holds at most 12, so a request for 12 creates only 9. The
    // return value is the number created, not the number asked for.
    ASSERT_EQ(macros.createChildren(macros.getNumChildren(), 12, Object::ChangedInternallyDirect), 9);
    EXPECT_EQ(macros.getNumChildren(), 12);
    // The last index, 11, gives the highest macro id: 259 + 11 = 270.
    EXPECT_EQ(performance().findLocalSource(270), macros.getEntry(11));
    EXPECT_EQ(macros.createChildren(12, 1, Object::ChangedInternallyDirect), 0) << "a thirteenth is refused";

    CountingListener listener;
    // The listener is registered only around the renaming, so the macros created above do not add
    // to its count.
    performance().getSourceDescriptor().addListener(&listener);
    macros.getEntry(1)->getNameParameter().setValue(ParameterValue(std::string("Brightness")),
                                                     Object::ChangedInternallyDirect);
    performance().getSourceDescriptor().removeListener(&listener);
    // Source names are part of what the descriptor presents, so renaming a macro has to notify its
    // listeners. The check asks for at least one call and leaves the exact number open.
    EXPECT_GT(listener.changes, 0);
    // The macro at index 1 is source 260, and its name as a source is the word "Macro" followed by
    // the name parameter.
    EXPECT_EQ(macros.getEntry(1)->getName(260), "Macro Brightness");
}

TEST_F(PerformanceModelTest, MacroTypesHoldTheirValuesAndUpdatesKeepThePreviousOne)
{
    Performance::MacroList& macros = performance().getMacroModifiers();
    ASSERT_EQ(macros.createChildren(0, 1, Object::ChangedInternallyDirect), 1);
    PerformanceAssignableMacroParameterModulation& macro = *macros.getEntry(0);
    // Each case stores a value under type 0, changes the type, and gives the value expected
    // afterwards.
    struct Case
    {
        int32_t type;
        int32_t value;
        int32_t expected;
    };
    // Types: 0 "Continuous (-/+)", 1 "Continuous (+)", 2 "Switch (-/+)", 3 "Switch (0/+)".
    const Case cases[] = {{2, 499, -1000}, {2, 500, 1000}, {1, -300, 0}, {3, 499, 0}, {3, 500, 1000}, {0, -300, -300}};
    // Type 0 is set first because the type left by the previous case would change the new value.
    // For {2, 499, -1000}, 499 is stored as it is and the switch type then turns it into -1000;
    // from 500 on it becomes 1000. Type 1 raises -300 to 0, and type 0 leaves it alone.
    for (const Case& c : cases)
    {
        set(macro.getTypeParameter(), 0);
        set(macro.getValueParameter(), c.value);
        set(macro.getTypeParameter(), c.type);
        EXPECT_EQ(valueOf(macro.getValueParameter()), c.expected) << "type " << c.type << " from " << c.value;
    }

    set(macro.getTypeParameter(), 0);
    set(macro.getValueParameter(), 250);
    // Each update takes over the current parameter value and keeps the one before it. After 250
    // and then 500, the current value is 500 and the previous one 250.
    macro.updateValue(nullptr);
    set(macro.getValueParameter(), 500);
    macro.updateValue(nullptr);
    SecondSet second;
    // Reads through the modulation source interface, where getValue takes a value set and an
    // output, unlike the parameter's getValue without arguments.
    const ModulationSource& source = macro;
    EXPECT_FLOAT_EQ(source.getValue(nullptr, 0)[0], 0.5f);
    // Values are scaled by 1000: without data the source gives the current 500 / 1000 = 0.5, and
    // with the second value set the previous 250 / 1000 = 0.25.
    EXPECT_FLOAT_EQ(source.getValue(&second, 0)[0], 0.25f);
}

TEST_F(PerformanceModelTest, RemovingAMacroResetsItsSelectorsAndMovesTheLaterOnes)
{
    Performance::MacroList& macros = performance().getMacroModifiers();
    ASSERT_EQ(macros.createChildren(0, 12, Object::ChangedInternallyDirect), 12);
    std::vector<std::unique_ptr<ModulationSourceSelector>> selectors;
    // One selector for each macro, so every position before, at and after the removed one is
    // covered.
    for (int32_t id = 259; id <= 270; ++id)
    {
        selectors.push_back(std::make_unique<ModulationSourceSelector>("S" + std::to_string(id), &performance(), -1));
        set(*selectors.back(), id);
        // A selector holds both an id and a pointer to the resolved source. The two must stay in
        // step, so both are checked before and after the removal.
        ASSERT_EQ(selectors.back()->getCachedSource(), macros.getEntry(id - 259));
    }
    // The macro at index 2 is source 261.
    ASSERT_TRUE(macros.deleteChildren(2, 1, Object::ChangedInternallyDirect));
    // selectors[2] was set to 261, the id of the removed macro. It goes to 0, no source, although
    // another macro now has the id 261.
    EXPECT_EQ(selectors[2]->getSourceId(), 0);
    for (int32_t id = 262; id <= 270; ++id)
    {
        // Selectors are indexed by their original id. The one set to 262 is selectors[3]; it now
        // reads 261 and points to the macro at index 2.
        ModulationSourceSelector& moved = *selectors[static_cast<size_t>(id - 259)];
        EXPECT_EQ(moved.getSourceId(), id - 1);
        EXPECT_EQ(moved.getCachedSource(), macros.getEntry(id - 1 - 259));
    }
    // Macros in front of the removed one keep their index, so their selectors must not change.
    EXPECT_EQ(selectors[0]->getSourceId(), 259);
    EXPECT_EQ(selectors[1]->getSourceId(), 260);
    EXPECT_EQ(macros.getEntry(2)->getName(), "2");
    // The selectors go before the macros: nothing dangles either way.
    selectors.clear();
}

TEST_F(PerformanceModelTest, AnLfoWrittenToABufferReadsBackIntoTheOther)
{
    CommonFxLfo& first = performance().getCommonFxLfos()[0];
    CommonFxLfo& second = performance().getCommonFxLfos()[1];
    EXPECT_EQ(childNames(first), (std::vector<std::string>{"Frequency", "Tempo Sync", "BPM", "Base Note", "Times",
                                                           "Reset Trigger Source", "Reset Trigger Threshold"}));
    set(first.getFrequency(), 2500);
    set(first.getTempoSync(), 1);
    set(first.getBpm(), 9000);
    set(first.getBaseNote(), 7);
    set(first.getTimes(), 3);
    set(first.getResetTriggerSource(), 1);
    set(first.getResetTriggerThreshold(), 80);
    std::string bytes;
    ASSERT_TRUE(first.writeToBuffer(bytes));
    // The two LFOs have to differ beforehand, or the equality after the read would prove nothing.
    ASSERT_NE(lfoValues(first), lfoValues(second));
    ASSERT_TRUE(second.readFromBuffer(bytes));
    EXPECT_EQ(lfoValues(first), lfoValues(second));
    EXPECT_FALSE(second.readFromBuffer("\xff\xff")) << "an unparsable buffer";
    // A failed read leaves the values from the last good read in place, with no partial change.
    EXPECT_EQ(lfoValues(first), lfoValues(second));
}

TEST_F(PerformanceModelTest, AnEmptyMessageGivesAnEmptyPerformanceButKeepsTheEnvelopeAndPhysics)
{
    // Fills one entry in several parts of the performance, so that the empty message afterwards
    // has something to clear or to keep.
    ZarvProtocolMessage::Performance full;
    full.add_track()->mutable_aux_track();
    full.add_bus()->mutable_name()->set_value("Drums");
    full.add_assignable_macro_modifier()->set_name("Wide");
    full.add_modulator();
    full.mutable_vector_eg()->set_name("Kept Envelope");
    full.mutable_tempo()->set_value(90.0f);
    full.mutable_hold_notes()->set_value(true);
    read(full);
    set(performance().getCommonFxLfos()[1].getBpm(), 5000);
    ASSERT_EQ(tree.tracks().getNumChildren(), 1);
    // The message held no LFO entries and nothing else touches LFO 0, so its values serve as the
    // defaults for LFO 1, whose tempo was just changed.
    const std::vector<int32_t> defaults = lfoValues(performance().getCommonFxLfos()[0]);

    read(ZarvProtocolMessage::Performance());
    EXPECT_EQ(tree.tracks().getNumChildren(), 0);
    EXPECT_EQ(tree.buses().getNumChildren(), 0);
    EXPECT_EQ(performance().getMacroModifiers().getNumChildren(), 0);
    EXPECT_EQ(performance().getModulatorList().getNumSlots(), 0);
    // A missing tempo reads as 0, which lies below the range, so the parameter takes its minimum
    // of 4000, or 40.00, and not the 12000 of a new performance.
    EXPECT_EQ(valueOf(performance().getTempo()), 4000) << "0 limited to the range";
    EXPECT_FALSE(performance().getHold().isOn());
    EXPECT_EQ(lfoValues(performance().getCommonFxLfos()[1]), defaults);
    // Lists missing from the message are emptied, but a missing envelope leaves the present one
    // untouched.
    EXPECT_EQ(performance().getVectorEG().getNameParameter().getStoredValue(), "Kept Envelope");

    ZarvProtocolMessage::Performance written;
    performance().writeToMessage(written);
    // Writing adds no key velocity maps of its own, while both LFOs are written even when they
    // hold their defaults.
    EXPECT_EQ(written.key_velocity_map_size(), 0);
    EXPECT_FALSE(written.has_default_key_velocity_map_index());
    EXPECT_EQ(written.common_fx_lfo_size(), 2);
}

TEST_F(PerformanceModelTest, StoredValuesMapToTheParameters)
{
    ZarvProtocolMessage::Performance message;
    message.mutable_tempo()->set_value(120.0f);
    const std::string name(56, 'n');
    message.set_name(name);
    for (int bpm : {6000, 7000, 8000})
        message.add_common_fx_lfo()->mutable_lfo_bpm()->set_value(static_cast<float>(bpm) / 100.0f);
    read(message);
    EXPECT_EQ(valueOf(performance().getTempo()), 12000);
    EXPECT_EQ(performance().getNameParameter().getValue().toString(), name) << "a name of 56 bytes arrives whole";
    // LFO entries are matched by position, and the floats go back to hundredths: 60.0 becomes
    // 6000.
    EXPECT_EQ(valueOf(performance().getCommonFxLfos()[0].getBpm()), 6000);
    EXPECT_EQ(valueOf(performance().getCommonFxLfos()[1].getBpm()), 7000) << "the third entry is ignored";

    ZarvProtocolMessage::Performance written;
    performance().writeToMessage(written);
    EXPECT_FLOAT_EQ(written.tempo().value(), 120.0f);

    // With only one entry left, LFO 1 has to drop the 7000 of the earlier read instead of keeping
    // it.
    message.clear_common_fx_lfo();
    message.add_common_fx_lfo()->mutable_lfo_bpm()->set_value(90.0f);
    read(message);
    EXPECT_EQ(valueOf(performance().getCommonFxLfos()[0].getBpm()), 9000);
    EXPECT_EQ(valueOf(performance().getCommonFxLfos()[1].getBpm()), 4000) << "reset to its default";

    // Text that is not UTF-8 is refused: a written name must parse back.
    for (const std::string& bad : {std::string("Bad \xC3", 5), std::string("\xED\xA0\x80"), std::string("\xC0\xAF")})
    {
        // The three texts break UTF-8 in different ways: a lead byte with no continuation, an
        // encoded surrogate, and an overlong form of the slash. Each is refused and the earlier
        // name stays.
        performance().getNameParameter().setValue(ParameterValue(bad), Object::ChangedInternallyDirect);
        EXPECT_EQ(performance().getNameParameter().getValue().toString(), name);
    }
    // A complete two-byte character is accepted, so the check refuses malformed text and not
    // everything outside ASCII.
    performance().getNameParameter().setValue(ParameterValue(std::string("Caf\xC3\xA9")), Object::ChangedInternallyDirect);
    std::string bytes;
    ASSERT_TRUE(performance().writeToBuffer(bytes));
    EXPECT_TRUE(ZarvProtocolMessage::Performance().ParseFromString(bytes));
}

TEST_F(PerformanceModelTest, OutputChannelsAreMatchedByBusName)
{
    Performance::AudioOutputChannelList& outputs = performance().getAudioOutputChannels();
    ASSERT_GE(outputs.getNumChildren(), 1);
    ASSERT_EQ(outputs.getChild(0)->getName(), "Main");
    ZarvProtocolMessage::Performance message;
    auto* unknown = message.add_audio_output_channel();
    // This entry comes first but names no output. Its MIDI channel 3 must not land on channel 0,
    // which shows that entries are not matched by position.
    unknown->set_target_port_name("Nowhere");
    unknown->set_midi_channel(3);
    auto* main = message.add_audio_output_channel();
    // The lower-case name still finds the output called "Main", so the comparison ignores case.
    main->set_target_port_name("main");
    main->set_midi_channel(7);
    read(message);
    EXPECT_EQ(valueOf(outputs.getChannel(0)->getMidiChannelParameter()), 7);

    read(ZarvProtocolMessage::Performance());
    EXPECT_EQ(valueOf(outputs.getChannel(0)->getMidiChannelParameter()), 0) << "channels no entry names are reset";
}

TEST_F(PerformanceModelTest, ProgramsOfInstrumentTracksAreReportedFromTheLibrary)
{
    tree.tracks().resize(2);
    tree.setType(0, TrackTypeInstrument);
    tree.setType(1, TrackTypeAudio);
    std::vector<std::string> oldNames;
    std::vector<std::string> newNames;
    performance().updateProgramsFromLibrary(&oldNames, &newNames);
    ASSERT_NE(tree.track(0).getTrack()->getProgram(), nullptr);
    // One entry for two tracks: the audio track has no program to report.
    ASSERT_EQ(oldNames.size(), 1u);
    ASSERT_EQ(newNames.size(), 1u);
    // rfind with position 0 tests for a prefix. The UUID that follows differs from run to run or
    // is unknown here, so only the text around it is checked.
    EXPECT_EQ(newNames[0].rfind("(!!! missing in database !!! UUID: ", 0), 0u);
    EXPECT_EQ(newNames[0].back(), ')');
}

// This test does without the fixture because a fixture builds its tree before the test body runs,
// and the product has to exist before the performance asks it for an extension.
TEST(PerformanceProductTest, TheProductsObjectIsTheLastChildAndReadsOnlyItsOwnData)
{
    ExtendingProduct product;
    PerformanceTree tree;
    Performance& performance = *tree.performance;
    // The 23 built-in children and the product's extension.
    ASSERT_EQ(performance.getNumChildren(), 24);
    auto* extension = dynamic_cast<ExtensionObject*>(performance.getChild(23));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension, performance.getExtension());

    ZarvProtocolMessage::Performance message;
    performance.writeToMessage(message);
    EXPECT_EQ(message.product_specific_params().product_id(), "ZX-1");
    EXPECT_EQ(message.product_specific_params().data(), "initial");
    EXPECT_FALSE(message.has_panel_state()) << "no panel-state provider";

    message.mutable_product_specific_params()->set_data("own");
    ASSERT_TRUE(performance.readFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(extension->text, "own");
    // Only the id decides whether the data is handed on. With a foreign id the read as a whole
    // still succeeds, and the extension keeps its text.
    message.mutable_product_specific_params()->set_product_id("ZQ-7");
    message.mutable_product_specific_params()->set_data("foreign");
    ASSERT_TRUE(performance.readFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(extension->text, "own") << "another product's data";
    EXPECT_EQ(product.reads, 2);
}

// The built-in count, tempo and performance sources read the performance's
// own channel records: each of the same value set as the data they are given.
TEST_F(PerformanceModelTest, CountTempoAndVectorSourcesReadThePerformancesRecords)
{
    // Value set 0 receives the MIDI input, and set 1 is the one used in processing. A source reads
    // whichever set it is given.
    Performance::PerformanceChannelValues& input = performance().getChannelValues(0);
    const Performance::PerformanceChannelValues& processing = performance().getChannelValues(1);
    ModulationSource* noteCount = ModulationContext::findSourceById(&performance(), 2);
    ASSERT_NE(noteCount, nullptr);
    // A source's value has several lanes; this returns the first one.
    const auto lane0 = [](const ModulationSource& source, const ModulationSourceData& data, int32_t output = 0) {
        return source.getValue(&data, output)[0];
    };

    input.processMidiMessage(MidiMessage::noteOn(0, 0, 100));
    EXPECT_FLOAT_EQ(lane0(*noteCount, input), 0.0f) << "one held note";
    // Notes 1 to 100 join the held note 0, which makes 101 different notes and brings the source
    // to the top of its range.
    for (int32_t note = 1; note <= 100; ++note)
        input.processMidiMessage(MidiMessage::noteOn(0, note, 100));
    EXPECT_FLOAT_EQ(lane0(*noteCount, input), 1.0f) << "101 held notes";
    EXPECT_FLOAT_EQ(lane0(*noteCount, processing), 0.0f) << "the other value set holds none";

    // No engine slot yet: the tempo reads 0; no voices sound.
    EXPECT_FLOAT_EQ(lane0(*ModulationContext::findSourceById(&performance(), 1), input), 0.0f);
    EXPECT_FLOAT_EQ(lane0(*ModulationContext::findSourceById(&performance(), 3), input), 0.0f);

    // With no engine, 447 resolves through the performance and reads its
    // vector envelope's output 1; the physics' unipolar outputs limit X and Y.
    ModulationSource* vector = ModulationContext::findSourceById(&performance(), 447);
    ASSERT_NE(vector, nullptr);
    // Nothing processes blocks in this test, so the outputs are written by hand and the sources
    // read them directly.
    PerformanceModulationOutputs& outputs = performance().getModulationOutputs();
    outputs.vectorEg = {0.1f, 0.375f, 0.5f, 0.75f};
    outputs.physics = {-0.25f, 1.5f, 0.5f, 0.0f};
    EXPECT_FLOAT_EQ(lane0(*vector, input, 1), 0.375f);
    ModulationSource* physics = ModulationContext::findSourceById(&performance(), 451);
    ASSERT_NE(physics, nullptr);
    // The plain physics source passes 1.5 on without limiting it; only the unipolar form below
    // limits it.
    EXPECT_FLOAT_EQ(lane0(*physics, input, 1), 1.5f);
    ModulationSource* unipolar = ModulationContext::findSourceById(&performance(), 455);
    ASSERT_NE(unipolar, nullptr);
    // Each axis is split into its two directions and limited to 0..1. X = -0.25 gives X+ 0 and X-
    // 0.25; Y = 1.5 gives Y+ 1 and Y- 0.
    const float expected[] = {0.0f, 0.25f, 1.0f, 0.0f};  // X+, X-, Y+, Y-
    for (int32_t output = 0; output < 4; ++output)
        EXPECT_FLOAT_EQ(lane0(*unipolar, input, output), expected[output]) << output;
    // The unipolar source has outputs 0 to 3; one past them reads 0.
    EXPECT_FLOAT_EQ(lane0(*unipolar, input, 4), 0.0f);
    outputs = PerformanceModulationOutputs();
}
