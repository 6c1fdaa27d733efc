// A performance's track and bus lists on a real object tree: a context whose
// root holds the performance, so that undo actions find their objects by path.
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/MidiChannelParameterDescriptor.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/MixerSignalSelector.h"
#include "Performance/Tracks/TrackList.h"
#include "Undo/UndoManager.h"
#include "Undo/UndoableAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// One listener call as a plain value. The equality operator lets a whole list of calls be compared
// at once, order included.
struct Call
{
    std::string what;
    int first;
    int count;
    bool operator==(const Call& other) const
    {
        return what == other.what && first == other.first && count == other.count;
    }
};

class RecordingListener : public PerformanceSignalListListener
{
public:
    void signalListChildrenInserted(int first, int count) override { calls.push_back({"inserted", first, count}); }
    void signalListChildrenAboutToBeDeleted(int first, int count) override
    {
        calls.push_back({"about to be deleted", first, count});
    }
    void signalListChildrenDeleted(int first, int count) override { calls.push_back({"deleted", first, count}); }
    void signalListChildrenRearranged(const std::vector<int>& order) override
    {
        // A rearrangement has no range, so the two numbers get another meaning here: the first
        // entry of the order, or -1 if it is empty, and the length of the order.
        calls.push_back({"rearranged", order.empty() ? -1 : order.front(), static_cast<int>(order.size())});
    }

    std::vector<Call> calls;
};

/** Selectors somewhere in the tree, pointing at a track or bus by value. */
class SelectorHolder : public ServerObject
{
public:
    SelectorHolder() : ServerObject("Selectors")
    {
        // Any small range will do: the values stand for entries.
        addParameter(&first, "First", &NamedDescriptors::nullableMidiChannel(), ParameterValue(int32_t(0)), 1);
        addParameter(&second, "Second", &NamedDescriptors::nullableMidiChannel(), ParameterValue(int32_t(0)), 1);
    }
    // The selectors are members and are destroyed before the base class that holds the child list,
    // so they are taken out of that list while they still exist.
    ~SelectorHolder() override { removeChildren(0, getNumChildren(), false); }

    MixerSignalSelector first;
    MixerSignalSelector second;
};

// The fixture owns the performance and the selectors, and the root only refers to them. The
// context knows the root as its server, so a path from there leads to a list or a selector.
class PerformanceSignalListTest : public ::testing::Test
{
protected:
    PerformanceSignalListTest()
    {
        context.setServer(&root);
        root.appendChild(performance.get());
        root.appendChild(&holder);
    }
    ~PerformanceSignalListTest() override
    {
        // The order matters. The selectors let go of the performance first, then the root gives up
        // its children without deleting them, and only then is the performance destroyed. The
        // context keeps its server until that is done.
        holder.first.setSignalList(nullptr);
        holder.second.setSignalList(nullptr);
        root.removeChildren(0, root.getNumChildren(), false);
        // Held until the end of this body, so it covers the destruction of the performance and is
        // released before the context itself goes.
        Context::WriteLock exclusive(context);
        performance.reset();
        context.setServer(nullptr);
    }

    BusList& buses() { return performance->getBusList(); }
    TrackList& tracks() { return performance->getTrackList(); }
    UndoManager& undo() { return performance->getOwnUndoManager(); }

    std::vector<std::string> names(const ServerObject& list)
    {
        // These are the object names, which follow the position in the list. busNames() reads the
        // name a user gives, which travels with the bus.
        std::vector<std::string> result;
        for (int i = 0; i < list.getNumChildren(); ++i)
            result.push_back(list.getChild(i)->getName());
        return result;
    }
    std::vector<std::string> busNames()
    {
        std::vector<std::string> result;
        for (int i = 0; i < buses().getNumChildren(); ++i)
            result.push_back(buses().getSignal(i)->getNameParameter().getStoredValue());
        return result;
    }
    std::vector<int> busNumbers()
    {
        std::vector<int> result;
        for (int i = 0; i < buses().getNumChildren(); ++i)
            result.push_back(buses().getSignal(i)->getBusNumber());
        return result;
    }

    /** Points the selector at the track or bus (registers it there) with value. */
    void select(MixerSignalSelector& selector, DynamicTrack* track, Bus* bus, int value)
    {
        // The value is only a number to recognise after an undo; the target is given by the
        // pointers. The performance has to be set before resolveSelection(), because a selector
        // that follows none does not register anywhere.
        selector.setValue(ParameterValue(int32_t(value)), Object::ChangedInternallyDirect);
        selector.setSignalList(performance.get());
        selector.resolveSelection(track, bus);
    }

    EngineContext context;
    ServerObject root{""};
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
    SelectorHolder holder;
};

} // namespace

TEST_F(PerformanceSignalListTest, ListsAreNamedChildrenWithTheirStorageTypes)
{
    EXPECT_EQ(&tracks(), performance->findChildByName("Tracks"));
    EXPECT_EQ(&buses(), performance->findChildByName("Buses"));
    EXPECT_EQ("ZarvProtocolMessage.Track", tracks().getChildStorageTypeName());
    EXPECT_EQ("ZarvProtocolMessage.Performance.Bus", buses().getChildStorageTypeName());
    EXPECT_EQ(performance.get(), tracks().getPerformanceServices());
}

TEST_F(PerformanceSignalListTest, InsertionsRenameAndTellListenersOnce)
{
    RecordingListener listener;
    buses().addSignalListListener(listener);
    // Added a second time on purpose: each change below must still be recorded once, and a single
    // removal at the end must stop the calls.
    buses().addSignalListListener(listener);
    ASSERT_EQ(2, buses().createChildren(0, 2, Object::ChangedInternallyDirect));
    buses().getSignal(0)->getNameParameter().setValue(ParameterValue(std::string("A")), 2);
    buses().getSignal(1)->getNameParameter().setValue(ParameterValue(std::string("B")), 2);
    // Drops the calls of the set-up, so that the lists compared below hold one operation each.
    listener.calls.clear();

    // Inserting at the front moves A and B from 0 and 1 to 2 and 3. The object names are given out
    // again by position, while A and B keep their own names.
    ASSERT_EQ(2, buses().createChildren(0, 2, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), names(buses()));
    EXPECT_EQ((std::vector<std::string>{"", "", "A", "B"}), busNames());
    EXPECT_EQ((std::vector<Call>{{"inserted", 0, 2}}), listener.calls);

    listener.calls.clear();
    buses().rearrangeChildren({3, 2, 1, 0}, Object::ChangedInternallyDirect);
    EXPECT_EQ((std::vector<std::string>{"B", "A", "", ""}), busNames());
    // Recorded as 3 and 4: the order starts with 3 and has four entries.
    EXPECT_EQ((std::vector<Call>{{"rearranged", 3, 4}}), listener.calls);

    listener.calls.clear();
    // Removes A and the unnamed bus after it, and the remaining two are renamed 0 and 1. Listeners
    // hear of the same range twice, before the buses go and after.
    ASSERT_TRUE(buses().deleteChildren(1, 2, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), names(buses()));
    EXPECT_EQ((std::vector<Call>{{"about to be deleted", 1, 2}, {"deleted", 1, 2}}), listener.calls);

    buses().removeSignalListListener(listener);
    listener.calls.clear();
    buses().createChildren(-1, 1, Object::ChangedInternallyDirect);
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(PerformanceSignalListTest, ListsStopAtTheirLimitsAndBusesReuseTheLowestNumber)
{
    // Asking for more than fits is no error: the list creates as many as it has room for and
    // returns that number, 4 of 6 here.
    EXPECT_EQ(4, buses().createChildren(-1, 6, Object::ChangedInternallyDirect));
    EXPECT_FALSE(buses().canCreateChild());
    EXPECT_EQ(0, buses().createChildren(-1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), busNumbers());

    // The bus at position 2 has number 2, which becomes free. The new bus goes to the front and
    // takes it, giving 2, 0, 1, 3: a number belongs to its bus and does not change with the
    // position.
    ASSERT_TRUE(buses().deleteChildren(2, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(3, buses().getNumBusNumbersInUse());
    ASSERT_EQ(1, buses().createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ((std::vector<int>{2, 0, 1, 3}), busNumbers());

    // Outside a list, and with every number taken, a bus has -1.
    EXPECT_EQ(-1, Bus("Loose").getBusNumber());
    // This bus is given the list while numbers 0 to 3 are all taken. It gets none, and its
    // destruction must not free one either, so the count stays at 4.
    EXPECT_EQ(-1, Bus("Extra", &buses()).getBusNumber());
    EXPECT_EQ(4, buses().getNumBusNumbersInUse());

    EXPECT_EQ(5, tracks().createChildren(-1, 6, Object::ChangedInternallyDirect));
    EXPECT_EQ(0, tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(performance.get(), tracks().getSignal(4)->getPerformanceServices());
}

TEST_F(PerformanceSignalListTest, BusesStoreTheirName)
{
    Bus bus("0");
    bus.getNameParameter().setValue(ParameterValue(std::string("Drums")), 2);
    Bus::Message message;
    bus.writeToMessage(message);
    EXPECT_EQ("Drums", message.name().value());

    Bus other("1");
    other.readFromMessage(message);
    EXPECT_EQ("Drums", other.getNameParameter().getStoredValue());
    // A message without a name clears the name, so nothing of the previous content is left behind.
    other.readFromMessage(Bus::Message());
    EXPECT_EQ("", other.getNameParameter().getStoredValue());
}

TEST_F(PerformanceSignalListTest, UndoingATrackDeletionPutsTheSelectorsBack)
{
    ASSERT_EQ(3, tracks().createChildren(-1, 3, Object::ChangedInternallyDirect));
    // One selector points at the track to be deleted and the other at its neighbour, so the test
    // also sees that the neighbour's selector keeps its value.
    select(holder.first, tracks().getSignal(1), nullptr, 7);
    select(holder.second, tracks().getSignal(2), nullptr, 8);

    // The change type makes this a user's edit, which the undo manager can take back. The set-up
    // calls use the internal type.
    ASSERT_TRUE(tracks().deleteChildren(1, 1, Object::ChangedByUserAction));
    // The selectors of a deleted track lose their target; here someone also resets the value.
    EXPECT_EQ(nullptr, holder.first.getRegistration());
    // Overwrites the 7, so that finding 7 after the undo proves that the undo wrote it.
    holder.first.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_EQ(2, tracks().getNumChildren());
    EXPECT_EQ(0, performance->getPendingCount()) << "the edit gate resumed";

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(3, tracks().getNumChildren());
    EXPECT_EQ(7, holder.first.getValue().toInt());
    EXPECT_EQ(8, holder.second.getValue().toInt());

    // Redo records the references afresh, undo restores them again.
    ASSERT_TRUE(undo().redo());
    // The undo gave the selector its value back, but nothing registered it with the restored track
    // again. The redo thus found no selector to record, and the 1 written here survives the next
    // undo.
    holder.first.setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(1, holder.first.getValue().toInt()) << "no selector pointed at the track when it was deleted again";

    // Registered again, with the value 5. This time the redo records the selector, and the undo
    // brings back 5 in place of the 0 written in between.
    select(holder.first, tracks().getSignal(1), nullptr, 5);
    ASSERT_TRUE(undo().redo());
    holder.first.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(5, holder.first.getValue().toInt());
}

TEST_F(PerformanceSignalListTest, UndoFailsWhenTheListOrASelectorIsGone)
{
    // The actions themselves: the undo manager reports a step done either way.
    ASSERT_EQ(2, buses().createChildren(-1, 2, Object::ChangedInternallyDirect));
    select(holder.first, nullptr, buses().getSignal(0), 3);
    select(holder.second, nullptr, buses().getSignal(0), 4);
    // The action is made and run directly, so that the results of perform() and undo() can be
    // seen. The test owns it.
    std::unique_ptr<UndoableAction> action(buses().createChildDeleteAction(0, 1));
    ASSERT_TRUE(action->perform());
    EXPECT_EQ(1, buses().getNumChildren());

    // A selector that is gone at undo makes the undo fail; the others are restored.
    holder.first.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    holder.second.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    // Undo looks for the selector by its path, so a new name is enough to make it look gone
    // although the object still exists.
    holder.second.setName("Renamed");
    EXPECT_FALSE(action->undo());
    EXPECT_EQ(2, buses().getNumChildren()) << "the bus came back";
    // The false result does not mean that nothing happened: the bus is back and the selector that
    // could be found has its 3 again.
    EXPECT_EQ(3, holder.first.getValue().toInt());
    // The old name is put back so that the path leads to the selector again for the second half.
    holder.second.setName("Second");

    // With the list gone, undo answers false and changes nothing.
    std::unique_ptr<UndoableAction> second(buses().createChildDeleteAction(1, 1));
    ASSERT_TRUE(second->perform());
    // The list is now the object that cannot be found. The deletion left one bus, and the count of
    // 1 at the end shows that the failed undo inserted nothing.
    buses().setName("Elsewhere");
    EXPECT_FALSE(second->undo());
    buses().setName("Buses");
    EXPECT_EQ(1, buses().getNumChildren());
}
