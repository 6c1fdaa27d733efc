// A program's macro modifiers with their assignable list, the least
// modulator owner, and the chord classes of programs and performances.
#include "../performance/SynthTestHelpers.h"
#include "Bank/ChordWithTrigger.h"
#include "Bank/ProgramChordProcessor.h"
#include "Bank/ProgramMacroModifiers.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"

#include "../support/TestProductBase.h"

#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include <memory>

using namespace Calypter;

namespace
{

// Drives macro modifiers, a modulator list and chords through edits, ticks and their stored
// messages. The product object is not handed to the owner; each macro test just builds one first,
// and its answers decide which macros become children and modulation sources. The owner puts those
// macros in one tree with a modulatable target, so a routing made on the target can be followed
// while the macro list changes. Chord tests need neither: they read a message into a chord and
// compare the resulting notes.
class TestProduct : public TestSupport::TestProductBase
{
public:
    // One flag switches the filter, envelope and pitch LFO groups together; the number says how
    // many assignable macros at the front of the list are held back from use as sources.
    TestProduct(bool macros, int32_t reserved) : offersMacros(macros), reservedMacros(reserved) {}
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    bool hasFilterMacroModifiers() const override { return offersMacros; }
    bool hasEnvelopeMacroModifiers() const override { return offersMacros; }
    bool hasPitchLfoMacroModifiers() const override { return offersMacros; }
    int32_t getFirstAssignableMacroModifier() const override { return reservedMacros; }

    const bool offersMacros;
    const int32_t reservedMacros;
};

/** The product base as it is: no fixed macro groups, none reserved. */
class BaseProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

/** A program-like owner: a modulator owner whose tree holds the macro
    modifiers, its "Modulators", its matrix and a parameter that modulations
    can be put on. It resolves the macro ids through the macro modifiers. */
class MacroOwner : public ServerObject, public DynamicModulatorOwner<CommonModulatorList>
{
public:
    // Bases are built before members, so the macros get a pointer to an owner whose tree and
    // modulator parts exist but whose target has not been built yet.
    MacroOwner()
        : ServerObject("Program"),
          DynamicModulatorOwner(nullptr, nullptr, "Macro Test Sources", "Macro Test Targets", 458, 585, "Program"),
          macros(this)
    {
        appendChild(&macros);
        appendChild(&getModulatorList());
        appendChild(&getModulationMatrix());
        target.initialise("Target", &NamedDescriptors::percentSigned(), ParameterValue(int32_t(0)), 1);
        appendChild(&target);
    }
    // The children are members or belong to the base class, so they are taken out of the tree
    // here, while they still exist; members are destroyed only after this body has run.
    ~MacroOwner() override { removeChildren(0, getNumChildren(), false); }

    ServerObject* getOwnerObject() const override { return const_cast<MacroOwner*>(this); }
    ModulationContext* getModulationScope() override { return this; }
    /** False stands for a tree the engine processes. */
    bool canModifyDirectly() const override { return direct; }
    ModulationSource* findLocalSource(int32_t sourceId) const override
    {
        // Macro ids are tried first. They start at 271 and, with 32 assignable macros from 280 up,
        // end at 311, below the owner's range of 458 to 585, so the order hides no modulator.
        if (ModulationSource* macro = macros.findMacroSource(sourceId))
            return macro;
        return DynamicModulatorOwner::findLocalSource(sourceId);
    }

    /** A modulation of the target from the source id. */
    Modulation& route(int32_t sourceId)
    {
        // The child count before the append is the index the new modulation gets, so several
        // routings can be made on the same target.
        const int index = target.getNumChildren();
        target.createChildren(-1, 1, ChangedInternallyDirect);
        auto& modulation = dynamic_cast<Modulation&>(*target.getChild(index));
        modulation.getSourceSelector().setValue(ParameterValue(sourceId), ChangedInternallyDirect);
        return modulation;
    }

    ProgramMacroModifiers macros;
    IntParameter target;
    bool direct = true;
};

/** Records the list's pause depth whenever its children change. */
struct PauseWatcher : Object::Listener
{
    explicit PauseWatcher(const ProgramMacroModifiers::AssignableList& watched) : list(watched) {}
    // The callback runs inside the list change, so it sees a pause that is already over when
    // createChildren() returns.
    void objectChildAdded(Object*, int, int) override { depths.push_back(list.getPauseDepth()); }
    void objectChildRemoved(Object*, int, int) override { depths.push_back(list.getPauseDepth()); }
    const ProgramMacroModifiers::AssignableList& list;
    std::vector<int32_t> depths;
};

/** Counts the announcements of a descriptor's change. */
class ChangeCounter : public ParameterDescriptor::Listener
{
public:
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

// The older relative notes are deprecated in the schema; tests write them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ZarvProtocolMessage::ProgramChordProcessor oldChord(std::initializer_list<int> offsets, float scale)
{
    // Stores offsets from a root and a velocity scale in percent, which the processor turns into
    // absolute notes when it reads them.
    ZarvProtocolMessage::ProgramChordProcessor message;
    message.mutable_enable()->set_value(true);
    for (int offset : offsets)
    {
        auto* note = message.add_note();
        note->mutable_note_offset()->set_value(offset);
        note->mutable_velocity_scale()->set_value(scale);
    }
    return message;
}
#pragma GCC diagnostic pop

/** A bare owner of a modulator list. */
class BareOwner : public ServerObject, public DynamicModulatorOwner<CommonModulatorList>
{
public:
    BareOwner()
        : ServerObject("Owner"), DynamicModulatorOwner(nullptr, nullptr, "Modulator Test Sources",
                                                       "Modulator Test Targets", 458, 585, "Program")
    {
    }
    ServerObject* getOwnerObject() const override { return const_cast<BareOwner*>(this); }
};

// Lists the notes in order as note and velocity pairs, switched-off ones included, so a comparison
// also catches a note that changed place.
std::vector<std::pair<int, int>> notesOf(const ProgramChordProcessor& chord)
{
    std::vector<std::pair<int, int>> notes;
    const auto& list = chord.getNotes();
    for (int i = 0; i < list.getNumChildren(); ++i)
    {
        const auto& note = dynamic_cast<const NoteAndVelocity&>(*list.getChild(i));
        notes.emplace_back(note.getNote(), note.getVelocity());
    }
    return notes;
}

} // namespace

TEST(ProgramMacroModifiers, TheBaseProductGivesOnlyTheAssignableList)
{
    BaseProduct product;
    MacroOwner owner;
    ProgramMacroModifiers& macros = owner.macros;
    ASSERT_EQ(1, macros.getNumChildren());
    EXPECT_EQ("Assignable", macros.getChild(0)->getName());
    // The nine fixed macros own the ids 271 to 279, one each; with no group offered, neither
    // lookup finds them.
    for (int32_t id = 271; id <= 279; ++id)
    {
        EXPECT_EQ(nullptr, macros.findMacroSource(id)) << id;
        EXPECT_EQ(nullptr, owner.findModulationSource(id)) << id;
    }

    // The fixed fields are neither written nor read.
    ProgramMacroModifiers::Message stored;
    stored.mutable_eg_attack_time_signed_percent()->set_value(50.0f);
    macros.readFromMessage(stored);
    // The macro object exists even when its group is not offered, so it can be asked for its
    // value, which the stored 50 percent has not touched.
    EXPECT_EQ(0, intOf(macros.getMacro(ProgramMacroModifiers::Attack)));
    ProgramMacroModifiers::Message written;
    macros.writeToMessage(written);
    EXPECT_FALSE(written.has_eg_attack_time_signed_percent());
}

TEST(ProgramMacroModifiers, OfferedGroupsAreChildrenAndSources)
{
    TestProduct product(true, 0);
    MacroOwner owner;
    ProgramMacroModifiers& macros = owner.macros;
    const char* const names[] = {"Attack",           "Decay",         "Sustain",
                                 "Release",          "Filter Cutoff", "Filter Resonance",
                                 "Filter EG Intensity", "Pitch LFO Intensity", "Pitch LFO Frequency",
                                 "Assignable"};
    ASSERT_EQ(10, macros.getNumChildren());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(names[i], macros.getChild(i)->getName());
    ModulationSource* attack = owner.findModulationSource(271);
    ASSERT_EQ(&macros.getMacro(ProgramMacroModifiers::Attack), attack);
    EXPECT_EQ("Macro Attack", attack->getName(271));
    EXPECT_EQ(&macros.getMacro(ProgramMacroModifiers::PitchLfoFrequency), owner.findModulationSource(279));

    // Stored as percent; a macro follows its value one tick at a time.
    setInt(macros.getMacro(ProgramMacroModifiers::FilterCutoff), 500);
    ProgramMacroModifiers::Message stored;
    macros.writeToMessage(stored);
    // The parameter counts tenths of a percent: 500 is stored as 50 percent and, divided by 1000,
    // gives a source value of 0.5.
    EXPECT_FLOAT_EQ(50.0f, stored.filter_frequency_signed_percent().value());
    ProgramMacroModifiers read(nullptr);
    read.readFromMessage(stored);
    EXPECT_EQ(500, intOf(read.getMacro(ProgramMacroModifiers::FilterCutoff)));

    macros.updateMacroValues(nullptr);
    auto& cutoff = macros.getMacro(ProgramMacroModifiers::FilterCutoff);
    EXPECT_FLOAT_EQ(0.5f, cutoff.getCurrentValue());
    setInt(cutoff, -1000);
    // The second tick makes -1.0 the current value and keeps 0.5 as the previous one.
    macros.updateMacroValues(nullptr);
    const ModulationSource& source = cutoff;
    EXPECT_FLOAT_EQ(-1.0f, source.getValue(nullptr, 0)[0]);
    SecondSet second;
    EXPECT_FLOAT_EQ(0.5f, source.getValue(&second, 0)[3]) << "the second set reads the previous value";
}

TEST(ProgramMacroModifiers, AssignableMacrosAreNamedStoredAndOfferedPastTheReservedOnes)
{
    TestProduct product(false, 1);
    MacroOwner owner;
    auto& list = owner.macros.getAssignable();
    ASSERT_EQ(3, list.createChildren(0, 3, Object::ChangedInternallyDirect));
    auto* first = list.getEntry(0);
    EXPECT_EQ("0", first->getName());
    // The object name is the index counted from 0, while the default text of the name parameter
    // counts from 1; the source name puts "Macro" in front of that text.
    EXPECT_EQ("Program Assignable 1", first->getNameParameter().getStoredValue());
    EXPECT_EQ("Macro Program Assignable 1", first->getName(280));
    // Id 280 belongs to index 0 whether or not it is reserved, so holding a macro back does not
    // shift the others: index 1 is 281.
    EXPECT_EQ(nullptr, owner.findModulationSource(280)) << "reserved by the product";
    EXPECT_EQ(list.getEntry(1), owner.findModulationSource(281));
    EXPECT_EQ(nullptr, owner.findModulationSource(283)) << "past the last macro";
    // Three macros exist and 40 more are asked for; only 29 fit below the limit of 32, and the
    // return value counts those created.
    EXPECT_EQ(0, list.createChildren(3, 40, Object::ChangedInternallyDirect) - 29) << "at most 32";
    EXPECT_EQ(32, list.getNumChildren());

    // Reserved macros keep their values; a paused list updates none.
    setInt(list.getEntry(0)->getValueParameter(), 1000);
    setInt(list.getEntry(1)->getValueParameter(), 1000);
    owner.macros.updateMacroValues(nullptr);
    // The product holds macro 0 back, so ticks skip it and its source value stays 0.0 although its
    // parameter says 1000.
    EXPECT_FLOAT_EQ(0.0f, list.getEntry(0)->getCurrentValue());
    EXPECT_FLOAT_EQ(1.0f, list.getEntry(1)->getCurrentValue());
    // While the edit depth is above 0, a tick leaves the current values alone; the new 500 arrives
    // as 0.5 with the first tick after the depth is back at 0.
    list.adjustEditDepth(1);
    setInt(list.getEntry(1)->getValueParameter(), 500);
    owner.macros.updateMacroValues(nullptr);
    EXPECT_FLOAT_EQ(1.0f, list.getEntry(1)->getCurrentValue());
    list.adjustEditDepth(-1);
    owner.macros.updateMacroValues(nullptr);
    EXPECT_FLOAT_EQ(0.5f, list.getEntry(1)->getCurrentValue());

    // The stored list takes as many macros as the message has.
    setInt(list.getEntry(2)->getValueParameter(), 700);
    // Choosing type 3 also turns the 700 into 1000, which is the value found after reading back.
    setInt(list.getEntry(2)->getTypeParameter(), 3);
    ProgramMacroModifiers::Message stored;
    owner.macros.writeToMessage(stored);
    ASSERT_EQ(32, stored.assignable_size());
    EXPECT_EQ(ZarvProtocolMessage::AssignableMacroModifier::SWITCH_ZERO_PLUS, stored.assignable(2).type().value());
    // Cuts the message from 32 to 3 macros, so the read below shows that the list takes its length
    // from the message.
    stored.mutable_assignable()->DeleteSubrange(3, 29);
    ProgramMacroModifiers read(nullptr);
    read.readFromMessage(stored);
    ASSERT_EQ(3, read.getAssignable().getNumChildren());
    EXPECT_EQ(3, intOf(read.getAssignable().getEntry(2)->getTypeParameter()));
    EXPECT_EQ(1000, intOf(read.getAssignable().getEntry(2)->getValueParameter()));
    ProgramMacroModifiers::Message again;
    read.writeToMessage(again);
    EXPECT_EQ(stored.SerializeAsString(), again.SerializeAsString());
}

TEST(ProgramMacroModifiers, TypesHoldTheirValues)
{
    TestProduct product(false, 0);
    MacroOwner owner;
    auto& list = owner.macros.getAssignable();
    list.createChildren(0, 1, Object::ChangedInternallyDirect);
    auto& macro = *list.getEntry(0);
    // Type 0 keeps the value and type 1 cuts negative values off at 0. Types 2 and 3 are switches:
    // 499 falls to -1000 in type 2 and to 0 in type 3, while 500 in type 2 and 700 in type 3 rise
    // to 1000.
    const struct
    {
        int32_t before, type, after;
    } cases[] = {{499, 2, -1000}, {500, 2, 1000}, {-300, 1, 0}, {499, 3, 0}, {700, 3, 1000}, {-300, 0, -300}};
    for (const auto& c : cases)
    {
        // Back to type 0 first; otherwise the type left by the previous case would change the
        // starting value before the new type is tried.
        setInt(macro.getTypeParameter(), 0);
        setInt(macro.getValueParameter(), c.before);
        setInt(macro.getTypeParameter(), c.type);
        EXPECT_EQ(c.after, intOf(macro.getValueParameter())) << c.before << " to type " << c.type;
    }
    setInt(macro.getTypeParameter(), 2);
    setInt(macro.getValueParameter(), 100);
    EXPECT_EQ(-1000, intOf(macro.getValueParameter())) << "a switch holds only its two values";

    ZarvProtocolMessage::AssignableMacroModifier stored;
    // Stored type numbers differ from the parameter's: stored 3 reads as parameter type 1. The
    // type limits the value too, so -40 percent becomes 0.
    stored.mutable_type()->set_value(3);
    stored.mutable_value_signed_percent()->set_value(-40.0f);
    macro.readFromMessage(stored);
    EXPECT_EQ(1, intOf(macro.getTypeParameter())) << "stored 3 is Continuous (+)";
    EXPECT_EQ(0, intOf(macro.getValueParameter())) << "read into the unsigned range";
    // A stored number without a matching type reads as type 0.
    stored.mutable_type()->set_value(17);
    macro.readFromMessage(stored);
    EXPECT_EQ(0, intOf(macro.getTypeParameter()));
}

TEST(ProgramMacroModifiers, RoutingsFollowTheirMacroThroughListChanges)
{
    TestProduct product(false, 0);
    MacroOwner owner;
    auto& list = owner.macros.getAssignable();
    list.createChildren(0, 4, Object::ChangedInternallyDirect);
    Modulation& onFirst = owner.route(280);
    Modulation& onThird = owner.route(282);
    Modulation& onLast = owner.route(283);
    // Source 1 is not a macro, so no change to the list may touch this routing.
    Modulation& elsewhere = owner.route(1);

    // An insert at index 0 moves each macro up one, and the routed ids grow with it: 280 becomes
    // 281, 282 becomes 283 and 283 becomes 284.
    list.createChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(281, onFirst.getSourceId());
    EXPECT_EQ(283, onThird.getSourceId());
    EXPECT_EQ(284, onLast.getSourceId());
    EXPECT_EQ("4", list.getChild(4)->getName());

    // Index 1 now holds the macro that began as 280. Its routing drops to source 0, and the macros
    // behind it move down again.
    list.deleteChildren(1, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(0, onFirst.getSourceId()) << "its macro is gone";
    EXPECT_EQ(282, onThird.getSourceId());
    EXPECT_EQ(283, onLast.getSourceId());
    EXPECT_EQ(owner.findModulationSource(282), list.getEntry(2));

    // Reverses the four macros: the one at index 2 goes to 1 (282 to 281) and the one at index 3
    // goes to 0 (283 to 280).
    list.rearrangeChildren({3, 2, 1, 0}, Object::ChangedInternallyDirect);
    EXPECT_EQ(281, onThird.getSourceId());
    EXPECT_EQ(280, onLast.getSourceId());
    EXPECT_EQ(1, elsewhere.getSourceId());
    EXPECT_EQ(0, list.getPauseDepth());
}

TEST(ProgramMacroModifiers, ListChangesInAProcessedTreeRunPaused)
{
    TestProduct product(false, 0);
    MacroOwner owner;
    // Makes the list treat its tree as in use, so it raises its pause depth to 1 around each
    // change and then puts it back to 0.
    owner.direct = false;
    auto& list = owner.macros.getAssignable();
    PauseWatcher watcher(list);
    list.addListener(&watcher);
    list.createChildren(0, 2, Object::ChangedInternallyDirect);
    list.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    // The watcher is destroyed before the owner, so it must be unregistered while both exist.
    list.removeListener(&watcher);
    EXPECT_EQ((std::vector<int32_t>{1, 1}), watcher.depths);
    EXPECT_EQ(0, list.getPauseDepth());
    EXPECT_EQ(1, list.getNumChildren());
    // Reset before the owner is torn down, so its destructor works on a tree that may be changed
    // directly.
    owner.direct = true;
}

TEST(ProgramMacroModifiers, SourceListsFollowTheMacros)
{
    TestProduct product(false, 0);
    MacroOwner owner;
    ChangeCounter counter;
    owner.getSourceDescriptor().addListener(&counter);
    auto& list = owner.macros.getAssignable();
    list.createChildren(0, 2, Object::ChangedInternallyDirect);
    // The checks ask for more announcements than before, not for an exact number, so one edit may
    // announce several times.
    const int afterInsert = counter.changes;
    EXPECT_GT(afterInsert, 0);
    list.getEntry(1)->getNameParameter().setValue(ParameterValue(std::string("Brightness")),
                                                  Object::ChangedInternallyDirect);
    EXPECT_GT(counter.changes, afterInsert);
    EXPECT_EQ("Macro Brightness", owner.findModulationSource(281)->getName(281));
    const int afterRename = counter.changes;
    // The macro at index 1 moves to index 0 and takes its name along, so the lookup under 280 now
    // returns Brightness.
    list.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_GT(counter.changes, afterRename);
    EXPECT_EQ("Macro Brightness", owner.findModulationSource(280)->getName(280));
    owner.getSourceDescriptor().removeListener(&counter);
}

TEST(CommonModulatorList, ReadsStoredModulatorsIntoItsSlots)
{
    BareOwner owner;
    CommonModulatorList& list = owner.getModulatorList();
    EXPECT_EQ("Modulators", list.getName());
    EXPECT_EQ("Modulation Matrix", owner.getModulationMatrix().getName());
    EXPECT_EQ(0, owner.getModulationMatrix().getNumChildren());
    EXPECT_EQ(585, owner.getMaxSourceId());
    // The id lies in the owner's range, but the list has no modulator yet, so there is nothing to
    // return.
    EXPECT_EQ(nullptr, owner.findLocalSource(458));
    EXPECT_EQ(nullptr, owner.findLocalSource(586)) << "beyond the owner's ids";

    google::protobuf::RepeatedPtrField<ZarvProtocolMessage::Modulator> stored;
    for (int i = 0; i < 40; ++i)
    {
        auto* modulator = stored.Add();
        modulator->set_name("LFO " + std::to_string(i));
        // With the switch alternating, a slot that took its neighbour's message would also show a
        // wrong enable state.
        modulator->mutable_enable()->set_value(i % 2 == 0);
        modulator->mutable_lfo();
    }
    list.readFromMessages(stored);
    EXPECT_EQ(32, list.getNumSlots()) << "no slot beyond the 32nd";
    google::protobuf::RepeatedPtrField<ZarvProtocolMessage::Modulator> written;
    list.writeToMessages(written);
    ASSERT_EQ(32, written.size());
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(stored.Get(i).name(), written.Get(i).name()) << i;
        EXPECT_EQ(stored.Get(i).enable().value(), written.Get(i).enable().value()) << i;
        EXPECT_TRUE(written.Get(i).has_lfo()) << i;
    }

    SecondSet channel;
    EXPECT_TRUE(list.activateAll(&channel));
    EXPECT_EQ(&channel, list.getListData());
    list.deactivateAll();
    EXPECT_FALSE(list.isActive());
}

TEST(ProgramChordProcessor, OlderChordsAreUpgraded)
{
    ProgramChordProcessor chord("Chord Processor");
    chord.readFromMessage(oldChord({4, 7}, 100.0f));
    // Offset 0 is missing, so the root note 60 is added in front; 60 + 4 and 60 + 7 follow.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{60, 127}, {64, 127}, {67, 127}}), notesOf(chord));
    // The stored message says enabled, but the upgrade leaves the chord switched off.
    EXPECT_FALSE(chord.getEnable().isOn());

    chord.readFromMessage(oldChord({0, 3, 7}, 100.0f));
    // An offset of 0 is already there, so no second root is added.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{60, 127}, {63, 127}, {67, 127}}), notesOf(chord));

    chord.readFromMessage(oldChord({0, 3}, 50.0f));
    // 127 x 50 / 100 is 63.5 and is cut to 63.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{60, 63}, {63, 63}}), notesOf(chord));

    chord.readFromMessage(oldChord({0}, 0.0f));
    EXPECT_EQ(1, notesOf(chord).front().second) << "velocity 0 is clipped to 1";
}

TEST(ProgramChordProcessor, CurrentFormQueriesAndItsLimit)
{
    ProgramChordProcessor chord("Chord Processor");
    ZarvProtocolMessage::ProgramChordProcessor stored;
    stored.mutable_enable()->set_value(true);
    for (int note : {64, -1, 59, 71})
    {
        auto* entry = stored.add_note_and_velocity();
        entry->mutable_note()->set_value(note);
        entry->mutable_velocity()->set_value(100);
    }
    stored.add_note_and_velocity(); // absent fields: note 0, velocity clipped to 1
    chord.readFromMessage(stored);
    EXPECT_TRUE(chord.getEnable().isOn());
    // Active notes are counted in list order without the one set to -1: 64, 59, 71, 0. Index 1 is
    // therefore 59, and index 3 is the entry with absent fields.
    EXPECT_EQ(4, chord.getActiveNoteCount());
    EXPECT_EQ(0, chord.getLowestActiveNote());
    ASSERT_NE(nullptr, chord.getActiveNote(1));
    EXPECT_EQ(59, chord.getActiveNote(1)->getNote());
    EXPECT_EQ(1, chord.getActiveNote(3)->getVelocity());
    EXPECT_EQ(nullptr, chord.getActiveNote(4));
    EXPECT_EQ(nullptr, chord.getActiveNote(-1));
    ZarvProtocolMessage::ProgramChordProcessor again;
    chord.writeToMessage(again);
    ProgramChordProcessor copy;
    copy.readFromMessage(again);
    EXPECT_EQ(notesOf(chord), notesOf(copy));

    // All notes off.
    ZarvProtocolMessage::ProgramChordProcessor off;
    off.add_note_and_velocity()->mutable_note()->set_value(-1);
    chord.readFromMessage(off);
    // 128 lies one above the highest MIDI note and stands for no active note.
    EXPECT_EQ(128, chord.getLowestActiveNote());
    EXPECT_EQ(nullptr, chord.getActiveNote(0));

    // A message with more notes than index names keeps the first 3,000.
    ZarvProtocolMessage::ProgramChordProcessor many;
    for (int i = 0; i < 3005; ++i)
        many.add_note_and_velocity()->mutable_note()->set_value(i % 128);
    chord.readFromMessage(many);
    EXPECT_EQ(3000, chord.getNotes().getNumChildren());
    EXPECT_EQ("2999", chord.getNotes().getChild(2999)->getName());
}

TEST(ChordWithTrigger, TriggerAndAdvanceGroupInTheStoredForm)
{
    ChordWithTrigger chord;
    EXPECT_EQ(-1, intOf(chord.getTriggerNote()));
    EXPECT_FALSE(chord.hasActiveNote());
    setInt(chord.getTriggerAdvanceGroup(), 3);
    chord.getNotes().createChildren(0, 2, Object::ChangedInternallyDirect);
    setInt(dynamic_cast<NoteAndVelocity&>(*chord.getNotes().getChild(1)).getNoteParameter(), 62);
    EXPECT_TRUE(chord.hasActiveNote());

    ChordWithTrigger::Message stored;
    chord.writeToMessage(stored);
    EXPECT_EQ(ChordWithTrigger::Message::TRIGGER_TYPE_OFF, stored.trigger_type());
    // Trigger -1 is stored as a type of off with no value, so the -1 itself does not appear in the
    // message.
    EXPECT_FALSE(stored.has_trigger_value());
    ChordWithTrigger read;
    read.readFromMessage(stored);
    EXPECT_EQ(-1, intOf(read.getTriggerNote()));
    EXPECT_EQ(3, intOf(read.getTriggerAdvanceGroup()));
    EXPECT_EQ(2, read.getNotes().getNumChildren());

    stored.set_trigger_type(ChordWithTrigger::Message::TRIGGER_TYPE_NOTE);
    stored.mutable_trigger_value()->set_value(48);
    read.readFromMessage(stored);
    EXPECT_EQ(48, intOf(read.getTriggerNote()));
    stored.set_trigger_type(ChordWithTrigger::Message::TRIGGER_TYPE_CC);
    // The value 48 is still in the message; the type alone decides that it is not used.
    read.readFromMessage(stored);
    EXPECT_EQ(-1, intOf(read.getTriggerNote())) << "a controller trigger reads as none";
    stored.set_trigger_type(ChordWithTrigger::Message::TRIGGER_TYPE_NOTE);
    stored.clear_trigger_value();
    read.readFromMessage(stored);
    EXPECT_EQ(0, intOf(read.getTriggerNote())) << "a note trigger without its value reads note 0";

    // Two notes are already stored, so the message grows to 12, of which the read keeps 8.
    for (int i = 0; i < 10; ++i)
        stored.add_notes()->mutable_note()->set_value(40 + i);
    read.readFromMessage(stored);
    EXPECT_EQ(8, read.getNotes().getNumChildren());
}

TEST(ProgramMacroModifiers, InsertingAMacroAtTheFrontMovesItsSelectors)
{
    BaseProduct product;
    MacroOwner owner;
    auto& list = owner.macros.getAssignable();
    ASSERT_EQ(2, list.createChildren(0, 2, Object::ChangedInternallyDirect));
    Modulation& onFirst = owner.route(280);
    Modulation& onSecond = owner.route(281);
    // The selector caches a pointer to its source next to the id, and both must stay with the same
    // macro when the list changes.
    ASSERT_EQ(list.getEntry(0), onFirst.getSourceSelector().getCachedSource());

    ASSERT_EQ(1, list.createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(281, onFirst.getSourceSelector().getSourceId());
    EXPECT_EQ(282, onSecond.getSourceSelector().getSourceId());
    // The first macro now sits at index 1; the cached pointer still leads to it, while its id and
    // child name follow the new index.
    EXPECT_EQ(list.getEntry(1), onFirst.getSourceSelector().getCachedSource());
    EXPECT_EQ("1", list.getEntry(1)->getName());
}
