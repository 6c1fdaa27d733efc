// Instrument tracks of a performance: their children and stored form, the
// loading progress and its load-status reports, and the program container
// that keeps the track's program at one place.
#include "../PerformanceTree.h"
#include "Parameter/ProgressResources.h"

#include "../../support/TempFolder.h"
#include "../../support/WaitFor.h"
#include "FileSystem/FileSystem.h"
#include "Parameter/ProgressItem.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/ProgramContainer.h"
#include "Performance/Tracks/TrackList.h"
#include "SoundLibrary/SoundLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// Checks instrument tracks in a real performance: their children, their stored form, how loading
// shows in the progress list, and how the container swaps programs without changing its own id or
// path. The fixture makes two instrument tracks, so a test can write one and read the bytes into
// the other. LoadingObject stands for a sample load, whose callbacks the tests call directly. Some
// program changes are only requests, installed later under the context's write lock, so the tests
// of these hold a lock while they look at the current program. The last fixture adds a storage
// folder and the sound library beneath the same setup.
struct LoadingObject : PoolObject
{
    LoadState load(const std::atomic<bool>*) override { return Loaded; }
    // The total weight is 100, so in the progress test 40 units of work show as 40.
    int32_t getLoadWeight() const override { return 100; }
};

class InstrumentTrackTest : public ::testing::Test
{
protected:
    InstrumentTrackTest()
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(2, tree.tracks().createChildren(-1, 2, Object::ChangedInternallyDirect));
        tree.setType(0, TrackTypeInstrument);
        tree.setType(1, TrackTypeInstrument);
    }

    // The cast to a reference throws if the track is of another type. The result is good only
    // until the type changes, since that deletes the typed track.
    InstrumentTrack& track(int index = 0) { return dynamic_cast<InstrumentTrack&>(*tree.track(index).getTrack()); }
    static void set(Object& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }
    // Takes the result of a path lookup, where a mistyped path gives null. The assertion leaves
    // only this helper, so the test goes on and is reported as failed.
    static void set(Object* parameter, int32_t value)
    {
        ASSERT_NE(nullptr, parameter);
        set(*parameter, value);
    }
    // Keeps the order of the children, which the comparison below checks along with the names.
    static std::vector<std::string> childNames(const Object& object)
    {
        std::vector<std::string> names;
        for (int i = 0; i < object.getNumChildren(); ++i)
            names.push_back(object.getChild(i)->getName());
        return names;
    }
    std::string bytesOf(const InstrumentTrack& instrument)
    {
        std::string bytes;
        // A failed write is reported here, and the caller still gets whatever bytes there are.
        EXPECT_TRUE(instrument.writeToBuffer(bytes));
        return bytes;
    }

    PerformanceTree tree;
};

} // namespace

TEST_F(InstrumentTrackTest, ANewTrackHasItsDefaultsAndChildrenInOrder)
{
    InstrumentTrack& instrument = track();
    // The list is compared as a whole, so adding, renaming or moving a child of the track has to
    // be matched here.
    EXPECT_EQ((std::vector<std::string>{"Loading Track Data", "Program", "Arpeggiator", "Octave Shift", "Tune",
                                        "Vector EG Volume Control Output", "Output", "Sends", "Enable", "Mute", "Solo",
                                        "Enable Damper", "Enable Other Controllers", "Key Zone", "Velocity Zone",
                                        "Use Global MIDI Channel", "MIDI Input Channel", "Gate Led"}),
              childNames(instrument));
    EXPECT_EQ(0, instrument.getOctaveShift().getStoredValue());
    EXPECT_EQ(0, instrument.getTune().getStoredValue());
    EXPECT_EQ(InstrumentTrack::VectorEGOff, instrument.getVectorEGVolumeControlSelect());
    EXPECT_EQ("Off", instrument.getVectorEGVolumeControlOutput().getValueAsText(
                         instrument.getVectorEGVolumeControlOutput().getValue()));
    EXPECT_EQ(0, instrument.getGateLed().getStoredValue());
    EXPECT_FALSE(instrument.getGateLed().isEnabled());
    EXPECT_EQ(DynamicArpeggiatorTypeOff, instrument.getArpeggiator().getObjectType());
    // The reference carries the id of the loading item. It is the reference, not the item, that
    // joins the progress list.
    EXPECT_EQ(instrument.getLoadingProgress().getId(), instrument.getProgressReference().getObjectId());
    EXPECT_EQ(nullptr, instrument.getProgressReference().getParent()) << "listed only while loading runs";
    // The track and its container hand out the same program object, and the program leads back to
    // the track.
    EXPECT_EQ(instrument.getProgram(), instrument.getProgramContainer().getProgram());
    EXPECT_EQ(&instrument, instrument.getProgram()->getTrack());

    InstrumentTrack::Message message;
    instrument.writeToMessage(message);
    // Off is written as an explicit 0. That matters because a message without the field leaves a
    // reader's setting as it was.
    ASSERT_TRUE(message.has_vector_eg_volume_control_output_select());
    EXPECT_EQ(0, message.vector_eg_volume_control_output_select().value());
    EXPECT_EQ(ZarvProtocolMessage::DynamicArpeggiator::ARPEGGIATOR_TYPE_NOT_SET,
              message.arpeggiator().arpeggiator_type_case());
    EXPECT_EQ("ZarvProtocolMessage.InstrumentTrack", instrument.getStorageTypeName());
}

TEST_F(InstrumentTrackTest, OctaveShiftAndTuneInSemitonesAndTheirStoredForm)
{
    InstrumentTrack& instrument = track();
    set(instrument.getOctaveShift(), 2);
    // Two octaves of 12 semitones give 24.
    EXPECT_EQ(24, instrument.getOctaveShiftSemitones());
    set(instrument.getTune(), -35);
    // Tune counts in hundredths of a semitone, so -35 becomes -0.35.
    EXPECT_FLOAT_EQ(-0.35f, instrument.getTuneSemitones());
    set(instrument.getTune(), 7);
    InstrumentTrack::Message written;
    instrument.writeToMessage(written);
    // The stored form keeps the same unit but as a float, which is why reading has to round and
    // clamp.
    EXPECT_EQ(7.0f, written.tune_cents().value());
    EXPECT_EQ(2, written.octave_shift().value());

    // 12.5 gives 13, where rounding half to even would give 12. -250.4 is limited to -100, and
    // 1.0e9 to 100.
    struct Case
    {
        float stored;
        int32_t tune;
    };
    // Rounded half away from zero; clamped before rounding; NaN reads as 0.
    for (const Case& c : {Case{12.5f, 13}, Case{-12.5f, -13}, Case{-35.0f, -35}, Case{1.0e9f, 100}, Case{-250.4f, -100},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}})
    {
        InstrumentTrack::Message message;
        message.mutable_tune_cents()->set_value(c.stored);
        instrument.readFromMessage(message);
        EXPECT_EQ(c.tune, instrument.getTune().getStoredValue()) << c.stored;
    }
    // The shift was 2 before the loop, and none of the messages held the field, so the 0 comes
    // from reading.
    EXPECT_EQ(0, instrument.getOctaveShift().getStoredValue()) << "an absent octave_shift reads its default";
}

TEST_F(InstrumentTrackTest, TheVectorEGOutputReadsThroughItsTableAndOnlyFromAMessageThatHoldsIt)
{
    InstrumentTrack& instrument = track();
    // Pairs the stored number with the expected setting. The number 2 is checked from the writing
    // side at the end of the test.
    struct Case
    {
        int32_t stored;
        InstrumentTrack::VectorEGVolumeControlSelect value;
    };
    // 7 lies outside the table and reads as Off. It follows a case that selects another output, so
    // Off must come from this read and cannot be left over.
    for (const Case& c : {Case{1, InstrumentTrack::VectorEGXPlus}, Case{4, InstrumentTrack::VectorEGYMinus},
                          Case{0, InstrumentTrack::VectorEGOff}, Case{3, InstrumentTrack::VectorEGYPlus},
                          Case{7, InstrumentTrack::VectorEGOff}})
    {
        InstrumentTrack::Message message;
        message.mutable_vector_eg_volume_control_output_select()->set_value(c.stored);
        instrument.readFromMessage(message);
        EXPECT_EQ(c.value, instrument.getVectorEGVolumeControlSelect()) << c.stored;
    }

    set(instrument.getVectorEGVolumeControlOutput(), InstrumentTrack::VectorEGXMinus);
    // Nothing is set in the default instance, so the selection stays. The next message shows the
    // same with another field present. The octave shift behaves differently: when absent, it
    // returns to its default.
    instrument.readFromMessage(InstrumentTrack::Message::default_instance());
    EXPECT_EQ(InstrumentTrack::VectorEGXMinus, instrument.getVectorEGVolumeControlSelect());
    InstrumentTrack::Message withoutField;
    withoutField.mutable_octave_shift()->set_value(1);
    instrument.readFromMessage(withoutField);
    EXPECT_EQ(InstrumentTrack::VectorEGXMinus, instrument.getVectorEGVolumeControlSelect());
    InstrumentTrack::Message written;
    instrument.writeToMessage(written);
    EXPECT_EQ(2, written.vector_eg_volume_control_output_select().value());
}

TEST_F(InstrumentTrackTest, AWrittenTrackReadIntoAFreshTrackWritesTheSameBytes)
{
    InstrumentTrack& source = track(0);
    Program& program = *source.getProgram();
    // The stored form has to carry nested objects too, so the program gets a patch and the track
    // two sends.
    ASSERT_EQ(1, program.getPatchList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    tree.setName(program.getNameParameter(), "Strings");
    set(program.getVolumeParameter(), -60);
    set(source.findObjectByPath("Key Zone|Bottom Key"), 36);
    set(source.findObjectByPath("Key Zone|Top Fade Range"), 12);
    set(source.findObjectByPath("Velocity Zone|Bottom Velocity"), 20);
    ASSERT_EQ(2, source.getSends().createChildren(-1, 2, Object::ChangedInternallyDirect));
    set(source.getTune(), -35);
    set(source.getOctaveShift(), -1);
    set(source.getVectorEGVolumeControlOutput(), InstrumentTrack::VectorEGYPlus);
    set(source.getMute(), 1);
    // The arpeggiator takes its type from the message it reads, so a serialized standard
    // arpeggiator both selects that type and sets its gate.
    ZarvProtocolMessage::DynamicArpeggiator standard;
    standard.mutable_arpeggiator_standard()->mutable_gate_percent()->set_value(55.0f);
    ASSERT_TRUE(source.getArpeggiator().readFromBuffer(standard.SerializeAsString()));

    const std::string bytes = bytesOf(source);
    InstrumentTrack& fresh = track(1);
    // If the two tracks already wrote the same bytes, the comparison after reading would prove
    // nothing.
    ASSERT_NE(bytes, bytesOf(fresh));
    ASSERT_TRUE(fresh.readFromBuffer(bytes));
    EXPECT_EQ(bytes, bytesOf(fresh));
    // A field that is never written would be missing from both byte strings alike, so some values
    // are also checked directly.
    EXPECT_EQ(1, fresh.getNumPatches());
    EXPECT_EQ(2, fresh.getSends().getNumChildren());
    EXPECT_EQ(-35, fresh.getTune().getStoredValue());
    EXPECT_EQ("Strings", fresh.getProgram()->getNameParameter().getStoredValue());

    // Through the dynamic track as well.
    std::string trackBytes;
    // The dynamic track wraps the instrument's message in its type case and adds the name, so
    // these bytes differ from those above.
    ASSERT_TRUE(tree.track(0).writeToBuffer(trackBytes));
    ASSERT_TRUE(tree.track(1).readFromBuffer(trackBytes));
    std::string again;
    ASSERT_TRUE(tree.track(1).writeToBuffer(again));
    EXPECT_EQ(trackBytes, again);
}

TEST_F(InstrumentTrackTest, LoadingProgressListsItsReferenceOnceAndTakesItOutAt100)
{
    InstrumentTrack& instrument = track();
    // This list belongs to the context and is not the track's own, so the test compares against
    // the count it started with.
    ProgressManager& list = *tree.context.get<ProgressResources>().progressManager;
    const int before = list.getNumChildren();
    ProgressItem& progress = instrument.getLoadingProgress();
    // Counts entries by the address of this track's reference, so a second listing would show as 2
    // and other entries are ignored.
    const auto listed = [&]
    {
        int count = 0;
        for (int i = 0; i < list.getNumChildren(); ++i)
            count += list.getChild(i) == &instrument.getProgressReference() ? 1 : 0;
        return count;
    };

    // A sample load reports to the track, which counts its work in the item.
    LoadingObject object;
    // The state is set by hand because no loader runs here. The report alone leaves the progress
    // at 0.
    object.setLoadState(PoolObject::Loading);
    instrument.onLoadStatus(object);
    EXPECT_EQ(0, progress.getStoredValue());
    instrument.addProgress(40);
    EXPECT_EQ(40, progress.getStoredValue());
    EXPECT_EQ(1, listed());
    instrument.addProgress(30);
    EXPECT_EQ(1, listed()) << "listed once";
    EXPECT_EQ(before + 1, list.getNumChildren());
    // 40 + 30 + 30 reaches 100, which ends the loading and takes the reference out of the list.
    instrument.addProgress(30);
    EXPECT_EQ(100, progress.getStoredValue());
    EXPECT_EQ(0, listed());
    EXPECT_EQ(before, list.getNumChildren());
    instrument.removeAllObjects();

    // A track deleted while loading leaves the list.
    progress.setDone(10);
    ASSERT_EQ(1, listed());
    // Changing the type deletes the instrument track together with its progress item and
    // reference. From here on, instrument, progress and listed must not be used, so only the
    // length of the list is checked.
    tree.setType(0, TrackTypeOff);
    EXPECT_EQ(before, list.getNumChildren());
}

TEST_F(InstrumentTrackTest, ALoadOutOfSampleMemorySwitchesTheTrackOff)
{
    InstrumentTrack& instrument = track();
    LoadingObject object;
    // The harmless failure comes first, while the track is still enabled; after the memory failure
    // it could no longer be told apart.
    instrument.objectLoadFailed(object, PoolObject::LoadFailed);
    EXPECT_TRUE(instrument.getEnable().isOn()) << "other failures do nothing";
    instrument.objectLoadFailed(object, PoolObject::OutOfMemory);
    EXPECT_FALSE(instrument.getEnable().isOn());
}

TEST_F(InstrumentTrackTest, TheContainerKeepsItsIdAndPathWhileItsProgramIsSwapped)
{
    InstrumentTrack& instrument = track();
    ProgramContainer& container = instrument.getProgramContainer();
    // Id and path are copied before the swap, to be compared with what the container reports
    // afterwards.
    const int64_t id = container.getId();
    const std::string path = container.getFullPath();
    Program* first = container.getProgram();
    EXPECT_EQ(id, first->getId()) << "the program reports the container's id";
    // The program's parent is the track, not the container, although its path runs through the
    // container.
    EXPECT_EQ(&instrument, first->getParent());
    // The container answers child lookups with the children of its current program, so paths
    // through it keep working after a swap.
    EXPECT_EQ(&first->getNameParameter(), container.findChildByName("Name"));
    EXPECT_EQ(path + "|Patches", first->getPatchList().getFullPath());

    auto next = std::make_shared<Program>("Library Program", &tree.context, nullptr);
    // The new program is prepared before it is edited and swapped in.
    container.prepareProgram(*next);
    tree.setName(next->getNameParameter(), "Next");
    // The swap puts the old program into next, so the address of the new one is kept separately.
    Program* second = next.get();
    // The pointers are exchanged. Because next now owns the previous program, first stays valid
    // for the checks that follow.
    container.swapProgram(next);
    EXPECT_EQ(first, next.get()) << "the caller gets the previous program back";
    EXPECT_EQ(nullptr, first->getParent());
    EXPECT_EQ(second, container.getProgram());
    EXPECT_EQ(id, container.getId());
    EXPECT_EQ(path, container.getFullPath());
    EXPECT_EQ(&second->getNameParameter(), container.findChildByName("Name"));
    // The same path, looked up from the root, now leads to the new program's name.
    EXPECT_EQ(&second->getNameParameter(), tree.root.findObjectByPath(path + "|Name"));
    EXPECT_EQ("Next", container.findChildByName("Name")->getValue().toString());
    EXPECT_EQ(id, second->getId());
    // It was created as "Library Program" and now bears the name "Program", so the track's paths
    // do not depend on where a program came from.
    EXPECT_EQ("Program", second->getName());
}

TEST_F(InstrumentTrackTest, BytesThatAreNoProgramAnswerFalseAndChangeNothing)
{
    InstrumentTrack& instrument = track();
    ProgramContainer& container = instrument.getProgramContainer();
    Program* program = container.getProgram();
    tree.setName(program->getNameParameter(), "Kept");
    // The bytes of the whole track serve as a snapshot, so a change anywhere in its stored form
    // would show.
    const std::string before = bytesOf(instrument);

    EXPECT_FALSE(container.readFromBuffer(std::string("\xff\xff\xff\x01garbage", 11)));
    EXPECT_EQ(program, container.getProgram());
    EXPECT_EQ(before, bytesOf(instrument));

    // A program is a request to the track, which builds the new program on
    // the engine's threads and installs it under the context's write lock.
    // While the test holds that lock, the current one stays as it is.
    ZarvProtocolMessage::Program other;
    other.set_name("Other");
    {
        // The block limits the lock to these checks. Waiting below while still holding it would
        // never succeed, since the installation needs the same lock.
        Context::WriteLock exclusive(tree.context);
        // True means that the request was accepted, not that the program has changed.
        EXPECT_TRUE(container.readFromBuffer(other.SerializeAsString()));
        EXPECT_EQ(program, container.getProgram());
        EXPECT_EQ(before, bytesOf(instrument));
    }
    // Each poll takes the read lock for itself, so the program cannot be swapped while its name is
    // read, and the name is returned as a copy. Between polls the lock is free for the
    // installation.
    const auto installedName = [&]
    {
        Context::ReadLock shared(tree.context);
        return container.getProgram()->getNameParameter().getStoredValue();
    };
    EXPECT_TRUE(TestSupport::waitFor([&] { return installedName() == "Other"; })) << "then the request is installed";

    Context::WriteLock exclusive(tree.context);
    // The program is fetched again because the earlier pointer belongs to the one that was
    // replaced.
    Program* installed = container.getProgram();
    const std::string now = bytesOf(instrument);
    // This also answers true, and while the lock is held the program and the stored bytes stay the
    // same.
    EXPECT_TRUE(container.recallDefaultSettings());
    EXPECT_EQ(installed, container.getProgram());
    EXPECT_EQ(now, bytesOf(instrument));
}

namespace
{

/** The storage root, a base of its own so that it outlives the fixture's
    context, which saves its preferences there as it goes. */
struct ContainerRoot
{
    TestSupport::TempFolder root{"zarv-container"};
};

// Bases are built in the order listed and destroyed in reverse, so ContainerRoot has to come first
// for the folder to outlive the tree.
class ProgramContainerLibraryTest : private ContainerRoot, public InstrumentTrackTest
{
protected:
    // SetUp runs after the constructors, so the folder and both tracks already exist. The file
    // system gets its root before the library is initialised.
    void SetUp() override
    {
        FileSystem::getInstance().initialise(root.path, false);
        SoundLibrary::getInstance()->initialize();
    }
};

} // namespace

TEST_F(ProgramContainerLibraryTest, ACopyFromTheLibraryLeavesTheTracksProgramInPlace)
{
    Program stored("Program", &tree.context, nullptr);
    tree.setName(stored.getNameParameter(), "Stored");
    // The result is the row of the stored program, and 0 would mean that none was written.
    const int64_t row = stored.writeToDatabase(0, nullptr);
    ASSERT_NE(0, row);

    ProgramContainer& container = track().getProgramContainer();
    Program* program = container.getProgram();
    // A direct copy leaves the container with the same program object, so pointers to it stay
    // good.
    EXPECT_TRUE(container.copyFromDatabase(row, Object::ChangedInternallyDirect));
    EXPECT_EQ(program, container.getProgram());
    // The change is installed under the context's write lock, which the test holds.
    Context::WriteLock exclusive(tree.context);
    EXPECT_TRUE(container.copyFromDatabase(row, Object::ChangedByUserAction));
    EXPECT_EQ(program, container.getProgram()) << "a user's copy is a program change of the track";
}
