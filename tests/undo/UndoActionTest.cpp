// The undoable actions on a real object tree: a context whose root is a
// (not started) server, holding the simulator's test performance and a few
// test objects. Actions find their objects again by path.
#include "Server.h"
#include "SimulatorTree.h"

#include "../support/TempFolder.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Object/ChildCreateAction.h"
#include "Object/ChildDeleteAction.h"
#include "Object/DefaultsManager.h"
#include "Object/ReadFromBufferAction.h"
#include "Object/RecallDefaultSettingsAction.h"
#include "Object/TypeChangeAction.h"
#include "Object/ValueChangeAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;

namespace
{

/** A dynamically typed object: setting "Type" replaces the child "Object" (a
    test track for type 1, a plain object otherwise). Not storable. */
class TypedContainer : public ServerObject
{
public:
    // The type parameter and the replaceable object are both children, so a change of the type
    // reaches the parent through onChildValueChanged.
    TypedContainer() : ServerObject("Container"), object(std::make_unique<ServerObject>("Object"))
    {
        addParameter(&type, "Type", &descriptor, ParameterValue(int32_t(0)), 1);
        appendChild(object.get());
    }

    void onChildValueChanged(Object* child, int changeType) override
    {
        ServerObject::onChildValueChanged(child, changeType);
        // Changes of other children are reported here too, and only a change of the type may
        // rebuild the object.
        if (child != &type)
            return;
        std::unique_ptr<ServerObject> next;
        if (type.getStoredValue() == 1)
            next = std::make_unique<TestTrack>("Object");
        else
            next = std::make_unique<ServerObject>("Object");
        // The tree is switched to the new object while the old one is still owned. Assigning first
        // would delete a child that the tree still lists. Looking up the index keeps the
        // replacement in the same position.
        replaceChild(indexOfChild(object.get()), next.get(), false);
        object = std::move(next);
    }

    MidiRangeDescriptor descriptor{"Type"};
    IntParameter type;
    std::unique_ptr<ServerObject> object;
};

/** A group of plain (not storable) children named by index. */
class PlainGroup : public DynamicSizeObjectGroupBase
{
public:
    PlainGroup() : DynamicSizeObjectGroupBase("Group") {}
    ServerObject* createChild(int index) override { return new ServerObject(getIndexName(index)); }
};

/** A storable object whose stored form covers a typed container (the type)
    and a group of plain children (their number). */
class Holder : public TypedStorableObjectBase<ZarvSimulator::TestPerformance, ServerObject>
{
public:
    Holder() : TypedStorableObjectBase("Holder")
    {
        appendChild(&container);
        appendChild(&group);
    }

    void writeToMessage(ZarvSimulator::TestPerformance& message) const override
    {
        // Borrows the fields of the performance message: the volume carries the type, and the
        // number of empty track entries carries the group's size. Type 2 with three children is
        // written as volume 2 and three tracks.
        message.set_volume(container.type.getStoredValue());
        for (int i = 0; i < group.getNumChildren(); ++i)
            message.add_track();
    }
    void readFromMessage(const ZarvSimulator::TestPerformance& message) override
    {
        // Setting the type also rebuilds the container's object, through its change callback.
        container.type.setValue(ParameterValue(message.volume()), ChangedInternallyDirect);
        // Only the number of children is stored, so they come back under their index names and
        // without any content of their own.
        group.resize(message.track_size());
    }

    TypedContainer container;
    PlainGroup group;
};

// Puts a performance and a holder under one server, so that actions can reach both by path, and
// uses the performance's own undo manager for both. In the tests a last argument of 0 to a setter,
// creation or deletion goes into the undo history, while 2 changes the tree without recording it.
class UndoActionTest : public ::testing::Test
{
protected:
    UndoActionTest()
    {
        server.appendChild(performance.get());
        server.appendChild(&holder);
    }

    ~UndoActionTest() override
    {
        // The performance leaves the tree under the context's write lock. Left to the member
        // destructors it would go without that lock.
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    // The cast result is dereferenced unchecked, so the index must name an existing track.
    TestTrack& track(int index) { return *dynamic_cast<TestTrack*>(tracks().getChild(index)); }
    TestTrackList& tracks() { return performance->getTracks(); }
    UndoManager& undo() { return performance->getOwnUndoManager(); }

    std::vector<int> levels()
    {
        std::vector<int> result;
        for (int i = 0; i < tracks().getNumChildren(); ++i)
            result.push_back(track(i).getLevel().getValue().toInt());
        return result;
    }

    // Ids tell objects apart: an equal list means that the same tracks are still there, not new
    // ones with equal levels.
    std::vector<std::int64_t> trackIds()
    {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < tracks().getNumChildren(); ++i)
            ids.push_back(tracks().getChild(i)->getId());
        return ids;
    }

    void setLevels(const std::vector<int>& values)
    {
        // Neither the resize nor the values are recorded, so a test starts from these levels with
        // nothing to undo.
        tracks().resize(static_cast<int>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            track(static_cast<int>(i)).getLevel().setValue(ParameterValue(int32_t(values[i])), 2);
    }

    std::string bufferWithLevel(int level)
    {
        // A track outside the tree supplies the bytes, so making a buffer touches neither the
        // performance nor its history.
        TestTrack scratch("scratch");
        scratch.getLevel().setValue(ParameterValue(int32_t(level)), 2);
        std::string bytes;
        EXPECT_TRUE(scratch.writeToBuffer(bytes));
        return bytes;
    }

    // The order matters: the server is given the context's address, so the context is built before
    // it and destroyed after it.
    EngineContext context;
    Server server{&context, std::string()};
    std::unique_ptr<TestPerformance> performance = std::make_unique<TestPerformance>(nullptr);
    Holder holder;
};

} // namespace

TEST_F(UndoActionTest, ValueChangesFindTheirObjectByPathAgain)
{
    IntParameter& volume = performance->getVolume();
    volume.setValue(ParameterValue(int32_t(90)), 0);
    volume.setValue(ParameterValue(int32_t(80)), 0);
    track(0).getLevel().setValue(ParameterValue(int32_t(10)), 0);
    EXPECT_EQ(1, undo().getNumTransactions());
    // The volume went from 100 to 90 to 80. The merged action spans 100 to 80, so one undo skips
    // the 90.
    EXPECT_EQ(2, undo().getNumActionsInCurrentTransaction()) << "Volume's two changes merged, Level stays apart";

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(100, volume.getValue().toInt()) << "back to the value before the run";
    EXPECT_EQ(64, track(0).getLevel().getValue().toInt());
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(80, volume.getValue().toInt());
    EXPECT_EQ(10, track(0).getLevel().getValue().toInt());

    // The action reaches whatever object has the path when it runs.
    ValueChangeAction change(track(1).getLevel(), ParameterValue(int32_t(5)));
    // Performed directly, not through the manager, so the test can run the same action again after
    // changing the tree.
    ASSERT_TRUE(change.perform());
    tracks().deleteChildren(1, 1, 2);
    EXPECT_FALSE(change.undo()) << "nothing at the path";
    // The recreated track is a different object, but it gets the same path. The action therefore
    // applies to it and puts back the 64 it remembered from the first one.
    tracks().createChildren(1, 1, 2);
    EXPECT_TRUE(change.perform());
    EXPECT_EQ(5, track(1).getLevel().getValue().toInt());
    EXPECT_TRUE(change.undo());
    EXPECT_EQ(64, track(1).getLevel().getValue().toInt());
}

TEST_F(UndoActionTest, ATypeChangeSavesTheStorableAncestorAndReadsItBack)
{
    TypedContainer& container = holder.container;
    // The path checked below shows where the state is saved: the nearest ancestor with a stored
    // form is the holder, so its whole message is kept, here type 0 and an empty group.
    ASSERT_TRUE(undo().perform(new TypeChangeAction(container.type, container, ParameterValue(int32_t(1))), ""));
    EXPECT_NE(nullptr, dynamic_cast<TestTrack*>(container.object.get())) << "type 1 made a track";

    // A second type change of the same parameter merges and keeps the first saved state.
    ASSERT_TRUE(undo().perform(new TypeChangeAction(container.type, container, ParameterValue(int32_t(2))), ""));
    std::vector<UndoableAction*> actions;
    undo().getActionsInCurrentTransaction(actions);
    ASSERT_EQ(1u, actions.size());
    auto* merged = dynamic_cast<TypeChangeAction*>(actions[0]);
    ASSERT_NE(nullptr, merged);
    EXPECT_EQ("|Holder", merged->getDataPath()) << "the container has no stored form";
    EXPECT_EQ(2, container.type.getValue().toInt());

    // Undo reads the first saved state back into the holder. That sets the type to 0, and the
    // container replaces the track with a plain object again.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(0, container.type.getValue().toInt());
    EXPECT_EQ(nullptr, dynamic_cast<TestTrack*>(container.object.get()));
    // The merged action goes straight to type 2; type 1 was only passed on the way.
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(2, container.type.getValue().toInt());

    // A plain value change followed by a type change of the same path: one plain value change.
    undo().clearUndoHistory();
    ASSERT_TRUE(undo().perform(new ValueChangeAction(container.type, ParameterValue(int32_t(3))), ""));
    ASSERT_TRUE(undo().perform(new TypeChangeAction(container.type, container, ParameterValue(int32_t(1))), ""));
    actions.clear();
    undo().getActionsInCurrentTransaction(actions);
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(nullptr, dynamic_cast<TypeChangeAction*>(actions[0]));
    auto* plain = dynamic_cast<ValueChangeAction*>(actions[0]);
    ASSERT_NE(nullptr, plain);
    // The type was 2 after the redo, then became 3 and then 1. The merged action keeps the outer
    // values, 2 and 1.
    EXPECT_EQ(2, plain->getOldValue().toInt());
    EXPECT_EQ(1, plain->getNewValue().toInt());
}

TEST_F(UndoActionTest, CreatedChildrenGoAgainAndTheirNeighboursStay)
{
    setLevels({1, 2, 3, 4});
    const std::vector<std::int64_t> before = trackIds();
    // The new tracks go in at index 2, between those with levels 2 and 3, and start at the default
    // level of 64.
    EXPECT_EQ(3, tracks().createChildren(2, 3, 0));
    EXPECT_EQ((std::vector<int>{1, 2, 64, 64, 64, 3, 4}), levels());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(before, trackIds());
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(7, tracks().getNumChildren());

    // Fewer than asked: the action counts those created and undo removes those.
    undo().clearUndoHistory();
    tracks().resize(15);
    // The list takes no more than 16 tracks here, so with 15 present a request for three creates
    // one.
    EXPECT_EQ(1, tracks().createChildren(-1, 3, 0));
    EXPECT_EQ(16, tracks().getNumChildren());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(15, tracks().getNumChildren());

    // A created child whose name changed cannot be found by the undo.
    undo().clearUndoHistory();
    tracks().resize(2);
    ASSERT_EQ(1, tracks().createChildren(2, 1, 0));
    // The undo looks for the child by its path, and the new name changes that path.
    tracks().getChild(2)->rename("Renamed");
    EXPECT_TRUE(undo().undo()) << "a transaction was there";
    EXPECT_EQ(3, tracks().getNumChildren()) << "the child stays";
    // The failed action makes the manager drop its history. It stays dirty, because the tree no
    // longer matches any state it could return to.
    EXPECT_FALSE(undo().canUndo());
    EXPECT_TRUE(undo().isDirty());
}

TEST_F(UndoActionTest, ACreationMergesAFollowingRecallOfItsChild)
{
    undo().beginNewTransaction("Add");
    ASSERT_EQ(1, tracks().createChildren(1, 1, 0));
    // The recall is folded into the creation before it, so the one action also carries the buffer.
    // Its redo therefore brings back a track with level 7, not one with the default of 64.
    ASSERT_TRUE(track(1).readFromBufferWithUndo(bufferWithLevel(7)));
    std::vector<UndoableAction*> actions;
    undo().getActionsInCurrentTransaction(actions);
    ASSERT_EQ(1u, actions.size());
    EXPECT_NE(nullptr, dynamic_cast<ChildCreateAction*>(actions[0]));

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ((std::vector<int>{64, 64}), levels());
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ((std::vector<int>{64, 7, 64}), levels()) << "created with the buffer's content";
}

TEST_F(UndoActionTest, NewChildrenRecallTheDefaultsOfTheirType)
{
    TestTrack model("model");
    model.getLevel().setValue(ParameterValue(int32_t(30)), 2);
    TestSupport::TempFolder folder("zarv-undo", true);
    const std::string path = folder.path + "/track.defaults";
    ASSERT_TRUE(model.writeStoredObjectFile(path, nullptr));
    // Defaults are registered under the storage type name, so a file written by a track outside
    // the tree applies to the tracks created in it.
    ASSERT_TRUE(DefaultsManager::instance()->loadFile(model.getStorageTypeName(), path));

    ASSERT_EQ(2, tracks().createChildren(0, 2, 0));
    // Defaults are applied on creation only: the two older tracks, now moved to indices 2 and 3,
    // keep their 64.
    EXPECT_EQ((std::vector<int>{30, 30, 64, 64}), levels());

    // A recall of defaults, undone.
    undo().beginNewTransaction("Recall");
    // 12 differs from both the built-in 64 and the stored default of 30, so the undo below can be
    // seen to restore this very state.
    track(3).getLevel().setValue(ParameterValue(int32_t(12)), 2);
    ASSERT_TRUE(track(3).recallDefaultSettingsWithUndo());
    EXPECT_EQ(30, track(3).getLevel().getValue().toInt());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(12, track(3).getLevel().getValue().toInt());
    // The creation belongs to an earlier transaction, so undoing the recall leaves all four
    // tracks.
    EXPECT_EQ(4, tracks().getNumChildren());
}

TEST_F(UndoActionTest, DeletedChildrenComeBackWhereTheyWereOrAtTheEnd)
{
    setLevels({1, 2, 3, 4});
    ASSERT_TRUE(tracks().deleteChildren(2, 2, 0));
    EXPECT_EQ((std::vector<int>{1, 2}), levels());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), levels());

    // The list shrank meanwhile: they are appended.
    ASSERT_TRUE(undo().redo());
    // The redo left {1, 2} and this makes it {2}. The saved tracks belong at index 2, which is now
    // past the end, so they follow the 2 and give {2, 3, 4}.
    tracks().deleteChildren(0, 1, 2);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ((std::vector<int>{2, 3, 4}), levels());

    // A redo saves the children afresh before deleting them again.
    undo().clearUndoHistory();
    ASSERT_TRUE(tracks().deleteChildren(0, 1, 0));
    ASSERT_TRUE(undo().undo());
    // Changed between undo and redo. If the redo reused the state saved by the first deletion, the
    // last undo would bring back 2 and not 9.
    track(0).getLevel().setValue(ParameterValue(int32_t(9)), 2);
    ASSERT_TRUE(undo().redo());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ((std::vector<int>{9, 3, 4}), levels());

    // A count beyond the end deletes and records what is there.
    ASSERT_TRUE(tracks().deleteChildren(1, 50, 0));
    EXPECT_EQ((std::vector<int>{9}), levels());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ((std::vector<int>{9, 3, 4}), levels());

    // Children of an object without dynamic children are not deleted by a user's edit.
    EXPECT_FALSE(performance->deleteChildren(0, 1, 0));
    EXPECT_EQ(2, performance->getNumChildren());

    // An action over zero children succeeds in both directions and leaves the tree as it is.
    ChildDeleteAction nothing(tracks(), 0, 0);
    EXPECT_TRUE(nothing.perform());
    EXPECT_TRUE(nothing.undo());
    EXPECT_EQ(3, tracks().getNumChildren());
}

TEST_F(UndoActionTest, ChildrenWithoutAStoredFormAreRestoredThroughTheirStorableAncestor)
{
    holder.group.resize(3);
    ASSERT_TRUE(undo().perform(new ChildDeleteAction(holder.group, 0, 2), ""));
    EXPECT_EQ(1, holder.group.getNumChildren());
    // The holder's message was saved with three track entries, and reading it back resizes the
    // group to three. The children are new objects; only their number is restored.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(3, holder.group.getNumChildren());
}

TEST_F(UndoActionTest, ARecallRestoresTheSameStateOnEveryUndo)
{
    track(0).getLevel().setValue(ParameterValue(int32_t(10)), 2);
    ASSERT_TRUE(track(0).readFromBufferWithUndo(bufferWithLevel(7)));
    EXPECT_EQ(7, track(0).getLevel().getValue().toInt());
    // The second round shows that an undo neither uses up the saved state nor replaces it with the
    // recalled one.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(undo().undo());
        EXPECT_EQ(10, track(0).getLevel().getValue().toInt()) << round;
        ASSERT_TRUE(undo().redo());
        EXPECT_EQ(7, track(0).getLevel().getValue().toInt()) << round;
    }

    // Without defaults a recall fails, and nothing is recorded for it.
    EXPECT_FALSE(track(0).hasDefaultSettings());
    // A failing action handed to the manager would wipe its history, so a recall without defaults
    // has to be refused before that. The check of canUndo below relies on this.
    EXPECT_FALSE(track(0).recallDefaultSettingsWithUndo());
    EXPECT_TRUE(undo().canUndo()) << "the history survived";
    RecallDefaultSettingsAction recall(track(0));
    EXPECT_FALSE(recall.perform());

    // A buffer that does not parse changes nothing.
    EXPECT_FALSE(track(0).readFromBuffer(std::string("\xff\xff\xff\xff\xff", 5)));
    EXPECT_EQ(7, track(0).getLevel().getValue().toInt());
}
