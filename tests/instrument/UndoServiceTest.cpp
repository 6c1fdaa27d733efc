// Undoable edits over the wire: the object service's value and child
// handlers on the simulator's test tree, the undo service and the undo
// status notifications.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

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

pb::ObjectPath byPath(const std::string& path)
{
    pb::ObjectPath address;
    address.set_path(path);
    return address;
}

bool isUndoStatus(const pb::ServerPublishMessage& message)
{
    return message.has_undo_status_changed();
}

class UndoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        simulator.reset(new InstrumentSimulator(options));
        ASSERT_TRUE(simulator->start());
        connection.reset(new StubConnection(simulator->getPort()));
        subscriber.reset(new Subscriber(simulator->getPort()));
        ASSERT_TRUE(subscriber->waitForPing(3000));
        managerId = digest(volumePath).undo_manager_id();
    }

    pb::GetDigestResponse digest(const std::string& path)
    {
        pb::GetDigestRequest request;
        *request.mutable_object_path() = byPath(path);
        pb::GetDigestResponse response;
        connection->objects().GetDigest(request, &response, 2000);
        return response;
    }

    pb::QueryResult setValue(const std::string& path, int value)
    {
        pb::SetValueRequest request;
        *request.mutable_object_path() = byPath(path);
        request.mutable_value()->set_int_value(value);
        pb::SetValueResponse response;
        connection->objects().SetValue(request, &response, 2000);
        return response.result();
    }

    int getValue(const std::string& path)
    {
        pb::GetValueRequest request;
        *request.mutable_object_path() = byPath(path);
        pb::GetValueResponse response;
        connection->objects().GetValue(request, &response, 2000);
        EXPECT_EQ(pb::RESULT_OK, response.result()) << path;
        return response.value().int_value();
    }

    pb::QueryResult undo(std::int64_t id, bool currentTransactionOnly = false)
    {
        pb::UndoRequest request;
        request.set_undo_manager_id(id);
        request.set_current_transaction_only(currentTransactionOnly);
        pb::UndoResponse response;
        connection->undo().Undo(request, &response, 2000);
        return response.result();
    }

    pb::QueryResult redo(std::int64_t id)
    {
        pb::RedoRequest request;
        request.set_undo_manager_id(id);
        pb::RedoResponse response;
        connection->undo().Redo(request, &response, 2000);
        return response.result();
    }

    pb::QueryResult beginTransaction(std::int64_t id, const std::string& name)
    {
        pb::BeginNewTransactionRequest request;
        request.set_undo_manager_id(id);
        request.set_action_name(name);
        pb::BeginNewTransactionResponse response;
        connection->undo().BeginNewTransaction(request, &response, 2000);
        return response.result();
    }

    pb::GetStatusResponse status(std::int64_t id)
    {
        pb::GetStatusRequest request;
        request.set_undo_manager_id(id);
        pb::GetStatusResponse response;
        connection->undo().GetStatus(request, &response, 2000);
        return response;
    }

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

    std::vector<std::int64_t> trackIds()
    {
        const pb::GetDigestResponse tracks = digest(tracksPath);
        return std::vector<std::int64_t>(tracks.child_id().begin(), tracks.child_id().end());
    }

    /** The next undo status notification. */
    pb::ServerPublishMessage nextUndoStatus()
    {
        pb::ServerPublishMessage message;
        EXPECT_TRUE(subscriber->receiveMatching(message, 3000, isUndoStatus));
        return message;
    }

    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<StubConnection> connection;
    std::unique_ptr<Subscriber> subscriber;
    std::int64_t managerId = 0;
};

} // namespace

TEST_F(UndoServiceTest, ASetValueIsReadBackAndAnnouncedWithTheUndoStatus)
{
    ASSERT_NE(0, managerId);
    EXPECT_NE(digest("|Test Performance").object_id(), managerId) << "a manager id is never an object's";
    EXPECT_EQ(managerId, digest(tracksPath + "|0|Level").undo_manager_id()) << "one manager for the performance";

    ASSERT_EQ(pb::RESULT_OK, setValue(volumePath, 90));
    EXPECT_EQ(90, getValue(volumePath));

    pb::ServerPublishMessage message;
    ASSERT_TRUE(subscriber->receiveMatching(message, 3000, [](const pb::ServerPublishMessage& m) {
        return m.has_object_value_changed() || m.has_undo_status_changed();
    }));
    ASSERT_TRUE(message.has_object_value_changed()) << "the value first, then the undo status";
    EXPECT_EQ(90, message.object_value_changed().value().int_value());
    message = nextUndoStatus();
    EXPECT_EQ(managerId, message.object_id());
    EXPECT_TRUE(message.undo_status_changed().status().can_undo());
    EXPECT_TRUE(message.undo_status_changed().status().is_dirty());
}

TEST_F(UndoServiceTest, ValuesOfOneTransactionUndoTogether)
{
    ASSERT_EQ(pb::RESULT_OK, setValue(volumePath, 90));
    ASSERT_EQ(pb::RESULT_OK, setValue(volumePath, 80));
    EXPECT_EQ(pb::RESULT_OK, undo(managerId));
    EXPECT_EQ(100, getValue(volumePath));
    EXPECT_EQ(pb::RESULT_OK, redo(managerId));
    EXPECT_EQ(80, getValue(volumePath));

    // A named transaction.
    ASSERT_EQ(pb::RESULT_OK, beginTransaction(managerId, "Fade"));
    ASSERT_EQ(pb::RESULT_OK, setValue(volumePath, 40));
    const pb::GetStatusResponse named = status(managerId);
    EXPECT_EQ(pb::RESULT_OK, named.result());
    EXPECT_EQ("Fade", named.status().undo_description());
    EXPECT_TRUE(named.status().can_undo());
    EXPECT_FALSE(named.status().can_redo());

    // Straight after beginning a transaction there is no current one to undo.
    ASSERT_EQ(pb::RESULT_OK, beginTransaction(managerId, "Next"));
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, undo(managerId, true));
    EXPECT_EQ(40, getValue(volumePath));
    EXPECT_EQ("Fade", status(managerId).status().undo_description());
}

TEST_F(UndoServiceTest, NothingToDoAndUnknownManagers)
{
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, undo(managerId));
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, redo(managerId));

    const pb::GetStatusResponse unknown = status(987654321);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, unknown.result());
    EXPECT_FALSE(unknown.has_status());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, undo(987654321));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, beginTransaction(987654321, "x"));

    const pb::GetStatusResponse defaultManager = status(0);
    EXPECT_EQ(pb::RESULT_OK, defaultManager.result());
    ASSERT_TRUE(defaultManager.has_status());
    EXPECT_FALSE(defaultManager.status().can_undo());

    // The id of a manager that is gone.
    std::int64_t staleId = 0;
    {
        Context::WriteLock exclusive(simulator->getContext());
        TestPerformance temporary(nullptr);
        staleId = temporary.getOwnUndoManager().getId();
    }
    EXPECT_EQ(pb::RESULT_NO_OBJECT, status(staleId).result());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, redo(staleId));
}

TEST_F(UndoServiceTest, CreatedTracksAreAnsweredAndUndone)
{
    const std::vector<std::int64_t> before = trackIds();
    ASSERT_EQ(2u, before.size());

    const pb::CreateChildResponse created = createChildren(tracksPath, 1, 2);
    ASSERT_EQ(pb::RESULT_OK, created.result());
    EXPECT_EQ(1, created.start_index());
    ASSERT_EQ(2, created.child_object_id_size());
    const std::vector<std::int64_t> after = trackIds();
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(created.child_object_id(0), after[1]);
    EXPECT_EQ(created.child_object_id(1), after[2]);
    EXPECT_EQ(before[1], after[3]);

    EXPECT_EQ(pb::RESULT_OK, undo(managerId));
    EXPECT_EQ(before, trackIds());

    const pb::CreateChildResponse appended = createChildren(tracksPath, -1, 1);
    EXPECT_EQ(2, appended.start_index()) << "the former count";
    const pb::CreateChildResponse beyond = createChildren(tracksPath, 99, 1);
    EXPECT_EQ(3, beyond.start_index());

    const pb::CreateChildResponse many = createChildren(tracksPath, 0, 1000);
    EXPECT_EQ(pb::RESULT_OK, many.result());
    EXPECT_EQ(12, many.child_object_id_size());
    EXPECT_EQ(16, digest(tracksPath).child_id_size());
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, createChildren(tracksPath, 0, 1).result()) << "full";

    const pb::CreateChildResponse onValue = createChildren(volumePath, 0, 1);
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, onValue.result());
    EXPECT_EQ(0, onValue.child_object_id_size());
    EXPECT_TRUE(status(managerId).status().can_undo()) << "a refused creation keeps the history";
}

TEST_F(UndoServiceTest, UndoReachesATrackThatWasDeletedAndCreatedAgain)
{
    const std::string level = tracksPath + "|0|Level";
    ASSERT_EQ(pb::RESULT_OK, setValue(level, 10));
    ASSERT_EQ(pb::RESULT_OK, beginTransaction(managerId, "Delete"));
    const std::int64_t oldId = trackIds()[0];
    ASSERT_EQ(pb::RESULT_OK, deleteChildren(tracksPath, 0, 1));
    EXPECT_EQ(1u, trackIds().size());

    ASSERT_EQ(pb::RESULT_OK, undo(managerId));
    EXPECT_EQ(10, getValue(level));
    EXPECT_NE(oldId, trackIds()[0]) << "a new object under the old path";
    ASSERT_EQ(pb::RESULT_OK, undo(managerId));
    EXPECT_EQ(64, getValue(level));
}

TEST_F(UndoServiceTest, DeletionsAndRearrangementsOfTracks)
{
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren(tracksPath, 0, 0));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren(tracksPath, 2, 1)) << "start_index equal to the count";
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteChildren("|Test Performance", 0, 1)) << "fixed children stay";
    EXPECT_EQ(2u, trackIds().size());

    createChildren(tracksPath, -1, 1);
    const std::vector<std::int64_t> abc = trackIds();
    ASSERT_EQ(3u, abc.size());

    pb::ServerPublishMessage message;
    ASSERT_EQ(pb::RESULT_OK, rearrange(tracksPath, {2, 0, 1}));
    EXPECT_EQ((std::vector<std::int64_t>{abc[1], abc[2], abc[0]}), trackIds());
    ASSERT_TRUE(subscriber->receiveMatching(message, 3000, [](const pb::ServerPublishMessage& m) {
        return m.has_object_child_rearranged();
    }));
    EXPECT_EQ(digest(tracksPath).object_id(), message.object_id());
    EXPECT_EQ((std::vector<int>{2, 0, 1}), std::vector<int>(message.object_child_rearranged().index().begin(),
                                                            message.object_child_rearranged().index().end()));
    EXPECT_EQ("0", digest(tracksPath + "|0").name());
    EXPECT_EQ(abc[1], digest(tracksPath + "|0").object_id()) << "named by their new index";

    for (const std::vector<int>& invalid : {std::vector<int>{0, 0, 1}, std::vector<int>{1, 0}, std::vector<int>{}})
        EXPECT_EQ(pb::RESULT_OK, rearrange(tracksPath, invalid));
    EXPECT_EQ((std::vector<std::int64_t>{abc[1], abc[2], abc[0]}), trackIds());
}

TEST_F(UndoServiceTest, TheDirtyFlagIsSetQuietlyAndClearedWithTheHistory)
{
    pb::SetDirtyRequest dirtyRequest;
    dirtyRequest.set_undo_manager_id(managerId);
    pb::SetDirtyResponse dirty;
    connection->undo().SetDirty(dirtyRequest, &dirty, 2000);
    EXPECT_EQ(pb::RESULT_OK, dirty.result());
    EXPECT_TRUE(status(managerId).status().is_dirty());
    EXPECT_FALSE(status(managerId).status().can_undo());

    pb::ClearUndoHistoryRequest clearRequest;
    clearRequest.set_undo_manager_id(managerId);
    pb::ClearUndoHistoryResponse cleared;
    connection->undo().ClearUndoHistory(clearRequest, &cleared, 2000);
    EXPECT_EQ(pb::RESULT_OK, cleared.result());

    // The first status notification is the clear's: SetDirty sent none.
    const pb::ServerPublishMessage message = nextUndoStatus();
    EXPECT_EQ(managerId, message.object_id());
    EXPECT_FALSE(message.undo_status_changed().status().can_undo());
    EXPECT_FALSE(message.undo_status_changed().status().is_dirty());
    EXPECT_FALSE(status(managerId).status().is_dirty());
}

TEST_F(UndoServiceTest, RelativeStepsSaturateAndValuelessObjectsAnswerNull)
{
    pb::SetValueByRelativeStepsRequest steps;
    *steps.mutable_object_path() = byPath(volumePath);
    pb::SetValueByRelativeStepsResponse stepped;
    for (int step : {2147483647, -2147483647 - 1, 5})
    {
        steps.set_step(step);
        connection->objects().SetValueByRelativeSteps(steps, &stepped, 2000);
        EXPECT_EQ(pb::RESULT_OK, stepped.result());
    }
    EXPECT_EQ(5, getValue(volumePath)) << "127, then 0, then 5";

    pb::GetValueRequest valueless;
    *valueless.mutable_object_path() = byPath(tracksPath);
    pb::GetValueResponse none;
    connection->objects().GetValue(valueless, &none, 2000);
    EXPECT_EQ(pb::RESULT_OK, none.result());
    EXPECT_TRUE(none.value().has_null_value());

    EXPECT_EQ(pb::RESULT_NO_OBJECT, setValue("|Test Performance|Nowhere", 1));
}
