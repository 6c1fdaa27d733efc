// Undoable edits over the wire: the object service's value and child
// handlers on the simulator's test tree, the undo service and the undo
// status notifications.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

const std::string volumePath = "|Test Performance|Volume";
const std::string tracksPath = "|Test Performance|Tracks";

bool isUndoStatus(const pb::ServerPublishMessage& message)
{
    return message.has_undo_status_changed();
}

// Fixture for the undo tests: SetUp starts a simulator in the test process and connects two
// clients to its port, one for calls and one for published messages. The helpers wrap single
// requests so that the tests can compare plain ids and results. managerId is the undo manager of
// the test performance, the one that receives the edits made on the volume and the tracks.
class UndoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        // The simulator has to be started first, because the connection and the subscriber are
        // both built from its port.
        simulator.reset(new InstrumentSimulator(options));
        ASSERT_TRUE(simulator->start());
        connection.reset(new StubConnection(simulator->getPort()));
        calls.reset(new TreeCalls(*connection));
        subscriber.reset(new Subscriber(simulator->getPort()));
        // The ping shows that published messages already reach the subscriber. Without this wait a
        // test's first edit could be announced before the subscriber listens, and the test would
        // then wait in vain. A failed assertion here also keeps the test body from running.
        ASSERT_TRUE(subscriber->waitForPing(10000));
        // The manager's id is read from the digest of an object under the performance, so no test
        // depends on a fixed number.
        managerId = calls->digest(volumePath).undo_manager_id();
    }

    // Returns the whole response and not just the result, since the callers also check the start
    // index and the new ids the service chose. The start index is sent unchecked: -1 and values
    // beyond the count are valid test input.
    pb::CreateChildResponse createChildren(const std::string& path, int startIndex, int count)
    {
        pb::CreateChildRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_start_index(startIndex);
        request.set_num_objects(count);
        pb::CreateChildResponse response;
        connection->objects().CreateChildObject(request, &response, 2000);
        return response;
    }

    // Only the result comes back. What was really removed is checked through trackIds().
    pb::QueryResult deleteChildren(const std::string& path, int startIndex, int count)
    {
        pb::DeleteChildRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_start_index(startIndex);
        request.set_num_objects(count);
        pb::DeleteChildResponse response;
        connection->objects().DeleteChildObject(request, &response, 2000);
        return response.result();
    }

    // order[i] is the new position of the child now at i, not the child to place at i. With
    // children a, b, c the order {2, 0, 1} sends a to 2, b to 0 and c to 1, which gives b, c, a.
    pb::QueryResult rearrange(const std::string& path, const std::vector<int>& order)
    {
        pb::RearrangeChildRequest request;
        *request.mutable_object_path() = byPath(path);
        for (int index : order)
            request.add_index(index);
        pb::RearrangeChildResponse response;
        connection->objects().RearrangeChildObject(request, &response, 2000);
        return response.result();
    }

    // Asks the service for a new digest each time, so the result shows the tree's present children
    // in child order. Comparing two results therefore checks both identity and position.
    std::vector<std::int64_t> trackIds()
    {
        const pb::GetDigestResponse tracks = calls->digest(tracksPath);
        return std::vector<std::int64_t>(tracks.child_id().begin(), tracks.child_id().end());
    }

    /** The next undo status notification. */
    pb::ServerPublishMessage nextUndoStatus()
    {
        // Messages of other kinds are passed over until a status change arrives. EXPECT is used
        // because ASSERT needs a function returning void; if nothing matches, the test is marked
        // as failed but goes on with the message as it is.
        pb::ServerPublishMessage message;
        EXPECT_TRUE(subscriber->receiveMatching(message, 10000, isUndoStatus));
        return message;
    }

    // Members are destroyed in reverse order: the clients go before the simulator, and the folder
    // it was given as storage root goes last. calls is built on *connection and so has to stay
    // below it.
    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<StubConnection> connection;
    std::unique_ptr<TreeCalls> calls;
    std::unique_ptr<Subscriber> subscriber;
    // 0 would address the default manager, so a test that ran without SetUp's assignment would
    // talk to the wrong history.
    std::int64_t managerId = 0;
};

} // namespace

TEST_F(UndoServiceTest, ASetValueIsReadBackAndAnnouncedWithTheUndoStatus)
{
    ASSERT_NE(0, managerId);
    EXPECT_NE(calls->digest("|Test Performance").object_id(), managerId) << "a manager id is never an object's";
    // An object deep inside a track reports the same manager as the volume, so edits in different
    // branches share one history.
    EXPECT_EQ(managerId, calls->digest(tracksPath + "|0|Level").undo_manager_id()) << "one manager for the performance";

    ASSERT_EQ(pb::RESULT_OK, calls->setValue(volumePath, 90));
    EXPECT_EQ(90, calls->getValue(volumePath));

    pb::ServerPublishMessage message;
    // The filter accepts both kinds of message on purpose. Waiting for the value change alone
    // would pass over a status that came too early, and the order could not be checked.
    ASSERT_TRUE(subscriber->receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
        return m.has_object_value_changed() || m.has_undo_status_changed();
    }));
    ASSERT_TRUE(message.has_object_value_changed()) << "the value first, then the undo status";
    EXPECT_EQ(90, message.object_value_changed().value().int_value());
    // The status notification carries the id of the manager, not that of the edited object.
    message = nextUndoStatus();
    EXPECT_EQ(managerId, message.object_id());
    EXPECT_TRUE(message.undo_status_changed().status().can_undo());
    EXPECT_TRUE(message.undo_status_changed().status().is_dirty());
}

TEST_F(UndoServiceTest, ValuesOfOneTransactionUndoTogether)
{
    // No transaction is begun between the two edits, so both fall into the same one.
    ASSERT_EQ(pb::RESULT_OK, calls->setValue(volumePath, 90));
    ASSERT_EQ(pb::RESULT_OK, calls->setValue(volumePath, 80));
    // One undo goes from 80 straight back to the initial 100 without stopping at 90, and one redo
    // returns to 80, the last value of the transaction.
    EXPECT_EQ(pb::RESULT_OK, calls->undo(managerId));
    EXPECT_EQ(100, calls->getValue(volumePath));
    EXPECT_EQ(pb::RESULT_OK, calls->redo(managerId));
    EXPECT_EQ(80, calls->getValue(volumePath));

    // A named transaction.
    ASSERT_EQ(pb::RESULT_OK, calls->beginTransaction(managerId, "Fade"));
    // This edit belongs to \"Fade\", apart from the 90 and 80 above, so the description below
    // names this step.
    ASSERT_EQ(pb::RESULT_OK, calls->setValue(volumePath, 40));
    const pb::GetStatusResponse named = calls->undoStatus(managerId);
    EXPECT_EQ(pb::RESULT_OK, named.result());
    EXPECT_EQ("Fade", named.status().undo_description());
    EXPECT_TRUE(named.status().can_undo());
    EXPECT_FALSE(named.status().can_redo());

    // Straight after beginning a transaction there is no current one to undo.
    ASSERT_EQ(pb::RESULT_OK, calls->beginTransaction(managerId, "Next"));
    // With true the undo is limited to the current transaction. \"Next\" has no edit yet, so the
    // request is refused instead of falling back to \"Fade\", and the volume stays at 40.
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, calls->undo(managerId, true));
    EXPECT_EQ(40, calls->getValue(volumePath));
    // A transaction that is still empty does not show up as the next undo step.
    EXPECT_EQ("Fade", calls->undoStatus(managerId).status().undo_description());
}

TEST_F(UndoServiceTest, NothingToDoAndUnknownManagers)
{
    // A known manager with an empty history answers with a generic failure, while an id that
    // belongs to no manager answers NO_OBJECT. A client can tell the two cases apart.
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, calls->undo(managerId));
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, calls->redo(managerId));

    // An id no manager has. The answer leaves the status unset, so a client must look at the
    // result before it reads the status.
    const pb::GetStatusResponse unknown = calls->undoStatus(987654321);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, unknown.result());
    EXPECT_FALSE(unknown.has_status());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, calls->undo(987654321));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, calls->beginTransaction(987654321, "x"));

    // 0 is not an unknown id: it selects the default manager, which answers with a real status.
    const pb::GetStatusResponse defaultManager = calls->undoStatus(0);
    EXPECT_EQ(pb::RESULT_OK, defaultManager.result());
    ASSERT_TRUE(defaultManager.has_status());
    EXPECT_FALSE(defaultManager.status().can_undo());

    // The id of a manager that is gone.
    std::int64_t staleId = 0;
    {
        // The temporary performance is declared after the lock and so is destroyed before it is
        // released. Both its creation and its destruction thus happen under the write lock of the
        // running simulator's context.
        Context::WriteLock exclusive(simulator->getContext());
        TestPerformance temporary(nullptr);
        // Only the number outlives the block. The manager has gone with its performance, so the
        // calls below must find nothing under this id.
        staleId = temporary.getOwnUndoManager().getId();
    }
    EXPECT_EQ(pb::RESULT_NO_OBJECT, calls->undoStatus(staleId).result());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, calls->redo(staleId));
}

// The root and the objects beside the performance have no manager of their
// own: their digests name the default one by an id of its own, which the undo
// service answers like 0.
TEST_F(UndoServiceTest, ObjectsUnderTheDefaultManagerNameIt)
{
    // The root lies above the performance and so cannot be covered by the performance's manager.
    const pb::GetDigestResponse root = calls->digest("|");
    ASSERT_EQ(pb::RESULT_OK, root.result());
    const std::int64_t defaultId = root.undo_manager_id();
    EXPECT_NE(0, defaultId) << "set, so never 0";
    EXPECT_NE(managerId, defaultId);
    // Each child of the root must name one of two managers: that of the performance or the default
    // one. The path is printed on failure, since the loop variable is only an id.
    for (const std::int64_t child : root.child_id())
    {
        const pb::GetDigestResponse digest = calls->digest(byId(child));
        if (digest.undo_manager_id() != managerId)
            EXPECT_EQ(defaultId, digest.undo_manager_id()) << digest.full_path();
    }
    // The id from the digest has to work as a request argument too, not just the 0 that stands for
    // the default manager.
    const pb::GetStatusResponse status = calls->undoStatus(defaultId);
    EXPECT_EQ(pb::RESULT_OK, status.result());
    ASSERT_TRUE(status.has_status());
    EXPECT_FALSE(status.status().can_undo());
    EXPECT_NE(calls->digest("|Test Performance").object_id(), defaultId) << "a manager id is never an object's";
}

TEST_F(UndoServiceTest, CreatedTracksAreAnsweredAndUndone)
{
    // The test tree starts with two tracks; the indices and counts below build on that.
    const std::vector<std::int64_t> before = trackIds();
    ASSERT_EQ(2u, before.size());

    // Two tracks inserted at index 1 push the old second track to index 3: old 0, new 0, new 1,
    // old 1.
    const pb::CreateChildResponse created = createChildren(tracksPath, 1, 2);
    ASSERT_EQ(pb::RESULT_OK, created.result());
    EXPECT_EQ(1, created.start_index());
    ASSERT_EQ(2, created.child_object_id_size());
    const std::vector<std::int64_t> after = trackIds();
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ(before[0], after[0]);
    // The ids are answered in child order, so a client can match them to positions from
    // start_index on.
    EXPECT_EQ(created.child_object_id(0), after[1]);
    EXPECT_EQ(created.child_object_id(1), after[2]);
    EXPECT_EQ(before[1], after[3]);

    // Both tracks came from one request, so a single undo removes them together and leaves the
    // original ids in place.
    EXPECT_EQ(pb::RESULT_OK, calls->undo(managerId));
    EXPECT_EQ(before, trackIds());

    // -1 appends. The undo above left two tracks, so the new one lands at index 2.
    const pb::CreateChildResponse appended = createChildren(tracksPath, -1, 1);
    EXPECT_EQ(2, appended.start_index()) << "the former count";
    // A start beyond the end is moved to the end, not refused: with three tracks now present, 99
    // becomes 3.
    const pb::CreateChildResponse beyond = createChildren(tracksPath, 99, 1);
    EXPECT_EQ(3, beyond.start_index());

    // Four tracks exist by now and the list holds 16, so only 12 of the 1000 are made. A partly
    // met request still answers OK, which means callers have to count the returned ids.
    const pb::CreateChildResponse many = createChildren(tracksPath, 0, 1000);
    EXPECT_EQ(pb::RESULT_OK, many.result());
    EXPECT_EQ(12, many.child_object_id_size());
    EXPECT_EQ(16, calls->digest(tracksPath).child_id_size());
    // An error is reported only when not even one child could be created.
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, createChildren(tracksPath, 0, 1).result()) << "full";

    const pb::CreateChildResponse onValue = createChildren(volumePath, 0, 1);
    // An object that takes no children gives the same result as a full list.
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, onValue.result());
    EXPECT_EQ(0, onValue.child_object_id_size());
    EXPECT_TRUE(calls->undoStatus(managerId).status().can_undo()) << "a refused creation keeps the history";
}

// The level starts at 64. Its edit is recorded against the first track, which is then deleted and
// recreated with another id, so the older undo step can only succeed if it finds its target by
// something other than that id.
TEST_F(UndoServiceTest, UndoReachesATrackThatWasDeletedAndCreatedAgain)
{
    const std::string level = tracksPath + "|0|Level";
    ASSERT_EQ(pb::RESULT_OK, calls->setValue(level, 10));
    // Without this new transaction the level edit and the deletion would be undone in one step,
    // and the state between them could not be checked.
    ASSERT_EQ(pb::RESULT_OK, calls->beginTransaction(managerId, "Delete"));
    const std::int64_t oldId = trackIds()[0];
    ASSERT_EQ(pb::RESULT_OK, deleteChildren(tracksPath, 0, 1));
    EXPECT_EQ(1u, trackIds().size());

    ASSERT_EQ(pb::RESULT_OK, calls->undo(managerId));
    // The recreated track comes back with the level it had when deleted, 10, not with the initial
    // 64.
    EXPECT_EQ(10, calls->getValue(level));
    EXPECT_NE(oldId, trackIds()[0]) << "a new object under the old path";
    // The second undo reverts the level edit on the recreated track, from 10 to 64.
    ASSERT_EQ(pb::RESULT_OK, calls->undo(managerId));
    EXPECT_EQ(64, calls->getValue(level));
}

TEST_F(UndoServiceTest, DeletionsAndRearrangementsOfTracks)
{
    // Deleting zero children counts as an error and not as a successful no-op.
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren(tracksPath, 0, 0));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren(tracksPath, 2, 1)) << "start_index equal to the count";
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren("|Test Performance", 0, 1)) << "fixed children stay";
    // None of the three refused requests removed anything.
    EXPECT_EQ(2u, trackIds().size());

    // A third track is needed, since with only two an order and its inverse are the same and the
    // direction of the mapping would not show.
    createChildren(tracksPath, -1, 1);
    const std::vector<std::int64_t> abc = trackIds();
    ASSERT_EQ(3u, abc.size());

    pb::ServerPublishMessage message;
    ASSERT_EQ(pb::RESULT_OK, rearrange(tracksPath, {2, 0, 1}));
    // Old 0 went to place 2, old 1 to place 0 and old 2 to place 1. Reading the list the other way
    // round would give c, a, b.
    EXPECT_EQ((std::vector<std::int64_t>{abc[1], abc[2], abc[0]}), trackIds());
    ASSERT_TRUE(subscriber->receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
        return m.has_object_child_rearranged();
    }));
    // The notification names the parent list and repeats the order as requested, so a client can
    // apply the same move to its own copy.
    EXPECT_EQ(calls->digest(tracksPath).object_id(), message.object_id());
    EXPECT_EQ((std::vector<int>{2, 0, 1}), std::vector<int>(message.object_child_rearranged().index().begin(),
                                                            message.object_child_rearranged().index().end()));
    // Track names follow the position while the ids stay with the objects: \"|0\" now leads to the
    // former second track.
    EXPECT_EQ("0", calls->digest(tracksPath + "|0").name());
    EXPECT_EQ(abc[1], calls->digest(tracksPath + "|0").object_id()) << "named by their new index";

    // A repeated index, too few indices and none at all: each is answered with OK, so the result
    // alone does not tell a client that the order changed.
    for (const std::vector<int>& invalid : {std::vector<int>{0, 0, 1}, std::vector<int>{1, 0}, std::vector<int>{}})
        EXPECT_EQ(pb::RESULT_OK, rearrange(tracksPath, invalid));
    // Still the order of the valid request, so the invalid ones moved nothing.
    EXPECT_EQ((std::vector<std::int64_t>{abc[1], abc[2], abc[0]}), trackIds());
}

TEST_F(UndoServiceTest, TheDirtyFlagIsSetQuietlyAndClearedWithTheHistory)
{
    pb::SetDirtyRequest dirtyRequest;
    dirtyRequest.set_undo_manager_id(managerId);
    pb::SetDirtyResponse dirty;
    // Marks the manager dirty without any edit, which is why the status then reads dirty but
    // offers nothing to undo.
    connection->undo().SetDirty(dirtyRequest, &dirty, 2000);
    EXPECT_EQ(pb::RESULT_OK, dirty.result());
    EXPECT_TRUE(calls->undoStatus(managerId).status().is_dirty());
    EXPECT_FALSE(calls->undoStatus(managerId).status().can_undo());

    pb::ClearUndoHistoryRequest clearRequest;
    clearRequest.set_undo_manager_id(managerId);
    pb::ClearUndoHistoryResponse cleared;
    // Clearing resets the dirty flag along with the history.
    connection->undo().ClearUndoHistory(clearRequest, &cleared, 2000);
    EXPECT_EQ(pb::RESULT_OK, cleared.result());

    // The first status notification is the clear's: SetDirty sent none.
    const pb::ServerPublishMessage message = nextUndoStatus();
    EXPECT_EQ(managerId, message.object_id());
    EXPECT_FALSE(message.undo_status_changed().status().can_undo());
    // This is what shows that SetDirty was silent: a notification sent by it would have arrived
    // first and would have carried is_dirty as true.
    EXPECT_FALSE(message.undo_status_changed().status().is_dirty());
    EXPECT_FALSE(calls->undoStatus(managerId).status().is_dirty());
}

TEST_F(UndoServiceTest, ClearingTheDefaultManagerOrTheRedoPartIsPublished)
{
    // Manager 0 is the default one: its clear is announced under its own id.
    pb::ClearUndoHistoryRequest clearRequest;
    clearRequest.set_undo_manager_id(0);
    pb::ClearUndoHistoryResponse cleared;
    connection->undo().ClearUndoHistory(clearRequest, &cleared, 2000);
    ASSERT_EQ(pb::RESULT_OK, cleared.result());
    pb::ServerPublishMessage message = nextUndoStatus();
    // The default manager can be read directly here because the simulator runs in the same process
    // as the test.
    EXPECT_EQ(UndoManager::getDefault().getId(), message.object_id());
    EXPECT_FALSE(message.undo_status_changed().status().can_undo());

    // Undo, then drop the redo part: the last notice has nothing to redo.
    ASSERT_EQ(pb::RESULT_OK, calls->beginTransaction(managerId, "Fade"));
    ASSERT_EQ(pb::RESULT_OK, calls->setValue(volumePath, 90));
    ASSERT_EQ(pb::RESULT_OK, calls->undo(managerId));
    // Makes sure there is something to redo. Otherwise the checks after the clear would pass
    // without it having done anything.
    ASSERT_TRUE(calls->undoStatus(managerId).status().can_redo());
    pb::ClearFutureTransactionsRequest futureRequest;
    futureRequest.set_undo_manager_id(managerId);
    pb::ClearFutureTransactionsResponse future;
    connection->undo().ClearFutureTransactions(futureRequest, &future, 2000);
    ASSERT_EQ(pb::RESULT_OK, future.result());
    const pb::GetStatusResponse status = calls->undoStatus(managerId);
    EXPECT_FALSE(status.status().can_redo());
    EXPECT_EQ("", status.status().redo_description());
    // Dropping the redo part touches the history only: the volume stays at the undone value of
    // 100.
    EXPECT_EQ(100, calls->getValue(volumePath));

    // Notices of one manager arrive in order: after the undo's comes the clear's.
    const auto ofManager = [this](const pb::ServerPublishMessage& m)
    { return m.has_undo_status_changed() && m.object_id() == managerId; };
    // First moves forward to the undo's notice, recognised by can_redo. The edit before it also
    // published a status without redo, and that one could be mistaken for the clear's.
    ASSERT_TRUE(subscriber->receiveMatching(message, 10000,
                                            [&](const pb::ServerPublishMessage& m)
                                            { return ofManager(m) && m.undo_status_changed().status().can_redo(); }));
    ASSERT_TRUE(subscriber->receiveMatching(message, 10000, ofManager));
    EXPECT_FALSE(message.undo_status_changed().status().can_redo());
    EXPECT_EQ("", message.undo_status_changed().status().redo_description());

    // For the default manager too.
    pb::ClearFutureTransactionsRequest defaultFuture;
    // The request leaves its manager id unset, which reads as 0 and so selects the default
    // manager.
    connection->undo().ClearFutureTransactions(defaultFuture, &future, 2000);
    ASSERT_EQ(pb::RESULT_OK, future.result());
    // The clear's notice for the performance was taken above, so the next status belongs to the
    // default manager.
    message = nextUndoStatus();
    EXPECT_EQ(UndoManager::getDefault().getId(), message.object_id());
}

TEST_F(UndoServiceTest, RelativeStepsSaturateAndValuelessObjectsAnswerNull)
{
    pb::SetValueByRelativeStepsRequest steps;
    *steps.mutable_object_path() = byPath(volumePath);
    pb::SetValueByRelativeStepsResponse stepped;
    // The two extremes of a 32-bit int would overflow if simply added to the current value. The
    // smallest is written as a subtraction because 2147483648 does not fit an int literal.
    for (int step : {2147483647, -2147483647 - 1, 5})
    {
        steps.set_step(step);
        connection->objects().SetValueByRelativeSteps(steps, &stepped, 2000);
        EXPECT_EQ(pb::RESULT_OK, stepped.result());
    }
    // From 100 the first step stops at 127, the second at 0, and the last adds a plain 5. A
    // wrapped sum in between would give another result.
    EXPECT_EQ(5, calls->getValue(volumePath)) << "127, then 0, then 5";

    pb::GetValueRequest valueless;
    *valueless.mutable_object_path() = byPath(tracksPath);
    pb::GetValueResponse none;
    // An object without a value is not an error: the result is OK and the value is explicitly
    // null, unlike the missing path below.
    connection->objects().GetValue(valueless, &none, 2000);
    EXPECT_EQ(pb::RESULT_OK, none.result());
    EXPECT_TRUE(none.value().has_null_value());

    EXPECT_EQ(pb::RESULT_NO_OBJECT, calls->setValue("|Test Performance|Nowhere", 1));
}
