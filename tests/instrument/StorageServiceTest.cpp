// Stored forms over the wire: buffers, files under the storage root, default
// settings, object info, and the database, pool and modulation calls, on the
// simulator's test tree.
#include "../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "../soundlibrary/TestSoundList.h"
#include "../support/SlotPerformances.h"
#include "../support/TestProductBase.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/QftManager.h"
#include "Engine/SystemPreferences.h"
#include "Performance/Performance.h"
#include "Database/SoundDatabase.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

// Each segment after a "|" names one child, starting below the server, and a list entry goes by
// its index. The helpers append "|Level" to a track path, so track0 becomes "|Test
// Performance|Tracks|0|Level".
const std::string performancePath = "|Test Performance";
const std::string track0 = "|Test Performance|Tracks|0";
const std::string track1 = "|Test Performance|Tracks|1";

/** An object bound to database records of type 7: it reports the row id it
    is told to and records what it was asked. */
class DatabaseBoundObject : public ObjectWithInfo
{
public:
    DatabaseBoundObject() : ObjectWithInfo("Bound") {}

    // The array is static because only a pointer to it is returned, and that pointer has to stay
    // valid after the call.
    const int32_t* getDatabaseTypes() const override
    {
        static const int32_t types[] = {7, 0};
        return types;
    }
    // Keeps the arguments and answers with whatever row the test stored beforehand. An answered 0
    // reaches the client as RESULT_FILE_IO_ERROR, while 77 arrives as RESULT_OK with row 77.
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override
    {
        askedRowId = rowId;
        askedUuid = uuid;
        ++writes;
        return answeredRowId;
    }
    // The arguments are recorded before the outcome is decided, so a refused copy can be inspected
    // as well. On success the name is built from the row id, row 9 giving "Copied 9", which ties
    // the object info in the response to this very call.
    bool copyFromDatabase(int64_t rowId, int changeType) override
    {
        askedRowId = rowId;
        copyChangeType = changeType;
        if (copySucceeds)
        {
            pb::ObjectInfo info;
            info.set_name("Copied " + std::to_string(rowId));
            setObjectInfo(info);
        }
        return copySucceeds;
    }

    int64_t answeredRowId = 0;
    bool copySucceeds = false;
    // Starts at -1 because 0 is a row id the tests really send. An object that was never asked
    // therefore can't be mistaken for one asked about row 0.
    int64_t askedRowId = -1;
    Poco::UUID askedUuid;
    int copyChangeType = -1;
    int writes = 0;
};

class StorageServiceTest : public ::testing::Test
{
protected:
    // Each step needs the one before it: the port is asked for once the simulator has started, the
    // calls go through the connection, and the manager id comes from a digest fetched with those
    // calls. The bound object joins the tree before the start, while no client can be walking it.
    void SetUp() override
    {
        InstrumentSimulator::Options options;
        // The root is a subfolder of the temporary folder, not the folder itself. A path that
        // climbed one level out would land in storage.path, where a test can look for it and where
        // it is still inside the test's own folder.
        options.storageRoot = storage.path + "/root";
        simulator.reset(new InstrumentSimulator(options));
        simulator->getServer().appendChild(&bound);
        ASSERT_TRUE(simulator->start());
        connection.reset(new StubConnection(simulator->getPort()));
        calls.reset(new TreeCalls(*connection));
        managerId = digest(performancePath).undo_manager_id();
    }

    // Members are destroyed in reverse order, so the bound object goes before the simulator whose
    // tree still lists it. Stopping here comes ahead of all member destruction.
    void TearDown() override { simulator->stop(); }

    std::string root() const { return storage.path + "/root"; }

    pb::GetDigestResponse digest(const std::string& path) { return calls->digest(path); }

    // An ASSERT inside a helper ends only the helper, and the test that called it carries on. A
    // rejected level is reported here, and the checks after it may then fail as a consequence.
    void setLevel(const std::string& trackPath, int value)
    {
        ASSERT_EQ(pb::RESULT_OK, calls->setValue(trackPath + "|Level", value));
    }

    int level(const std::string& trackPath) { return calls->getValue(trackPath + "|Level"); }

    // Hands back the whole response, since callers need the result code and the bytes, and also
    // check that a refused write leaves the buffer empty.
    pb::WriteToBufferResponse writeToBuffer(const std::string& path)
    {
        pb::WriteToBufferRequest request;
        *request.mutable_object_path() = byPath(path);
        pb::WriteToBufferResponse response;
        connection->objects().WriteToBuffer(request, &response, 2000);
        return response;
    }

    pb::QueryResult readFromBuffer(const std::string& path, const std::string& bytes, bool undoable)
    {
        pb::ReadFromBufferRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_buffer(bytes);
        request.set_should_be_undoable(undoable);
        pb::ReadFromBufferResponse response;
        connection->objects().ReadFromBuffer(request, &response, 2000);
        return response.result();
    }

    // The file path is the peer's view, relative to the storage root. "/t0" and "Performances/p"
    // are both accepted, and the tests find them on disk as root() + "/t0" and root() +
    // "/Performances/p".
    pb::QueryResult writeToFile(const std::string& path, const std::string& file)
    {
        pb::WriteToFileRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_file_path(file);
        pb::WriteToFileResponse response;
        connection->objects().WriteToFile(request, &response, 2000);
        return response.result();
    }

    pb::QueryResult readFromFile(const std::string& path, const std::string& file)
    {
        pb::ReadFromFileRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_file_path(file);
        pb::ReadFromFileResponse response;
        connection->objects().ReadFromFile(request, &response, 2000);
        return response.result();
    }

    // The undo helpers work on the performance's undo manager, which also records edits made to
    // the tracks below it. One id therefore serves both tracks and anything a test adds under the
    // performance.
    pb::QueryResult undo() { return calls->undo(managerId); }
    // Called between two edits so that they fall into separate transactions. Without it one undo
    // could take back the preparing level change together with the edit under test.
    void beginTransaction() { calls->beginTransaction(managerId, std::string()); }
    bool canUndo() { return calls->undoStatus(managerId).status().can_undo(); }

    // The UUID travels as raw bytes in the layout uuidToBytes produces, not as dashed text. The
    // row id is passed on as it is, 0 included.
    pb::WriteToDatabaseResponse writeToDatabase(const std::string& path, std::int64_t rowId, const std::string& uuid)
    {
        pb::WriteToDatabaseRequest request;
        *request.mutable_object_path() = byPath(path);
        request.set_database_row_id(rowId);
        request.set_new_uuid(uuid);
        pb::WriteToDatabaseResponse response;
        connection->objects().WriteToDatabase(request, &response, 2000);
        return response;
    }

    // Declared first and so destroyed last: the folder outlives the simulator that keeps its
    // storage root inside it. In the same way the calls go before the connection they were made
    // from.
    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    DatabaseBoundObject bound;
    std::unique_ptr<StubConnection> connection;
    std::unique_ptr<TreeCalls> calls;
    std::int64_t managerId = 0;
};

} // namespace

// The buffer is taken while the track has its starting level of 64. Each round then moves the
// level to 10, so a level of 64 afterwards can only come from the read or from an undo.
TEST_F(StorageServiceTest, ABufferReadBackRestoresTheTrackWithOrWithoutUndo)
{
    const pb::WriteToBufferResponse written = writeToBuffer(track0);
    ASSERT_EQ(pb::RESULT_OK, written.result());
    const std::string bytes = written.buffer();

    setLevel(track0, 10);
    // The level after the undo tells which edit was recorded. Had the plain read been recorded,
    // undo would take it back and show 10. As it is not, undo takes back the step from 64 to 10
    // and the level stays 64.
    beginTransaction();
    ASSERT_EQ(pb::RESULT_OK, readFromBuffer(track0, bytes, false));
    EXPECT_EQ(64, level(track0));
    EXPECT_EQ(pb::RESULT_OK, undo()) << "the level change is the last transaction";
    EXPECT_EQ(64, level(track0)) << "the plain read left nothing to undo";

    setLevel(track0, 10);
    // Same steps with an undoable read: the read is now the last transaction, so undo returns to
    // the 10 set before it and leaves the level change itself in the history.
    beginTransaction();
    ASSERT_EQ(pb::RESULT_OK, readFromBuffer(track0, bytes, true));
    EXPECT_EQ(64, level(track0));
    ASSERT_EQ(pb::RESULT_OK, undo());
    EXPECT_EQ(10, level(track0));

    // Bytes that do not parse change nothing, the undo history included.
    ASSERT_TRUE(canUndo());
    const std::string garbage("\xff\xff\xff\xff\xff", 5);
    // Both modes are tried because the undoable read has more to get wrong: it must not leave an
    // empty or half-made transaction behind when the bytes are refused.
    for (bool undoable : {false, true})
        EXPECT_EQ(pb::RESULT_MEMORY_ERROR, readFromBuffer(track0, garbage, undoable)) << undoable;
    EXPECT_EQ(10, level(track0));
    EXPECT_TRUE(canUndo());
    // With the level back at 64 the track has to write exactly the bytes it wrote at the start.
    // This covers the whole stored form, not just the level, after the two refused reads and the
    // undos.
    setLevel(track0, 64);
    EXPECT_EQ(bytes, writeToBuffer(track0).buffer());

    // An object without a stored form writes none.
    const pb::WriteToBufferResponse none = writeToBuffer("|Current Performance");
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, none.result());
    EXPECT_TRUE(none.buffer().empty());
}

TEST_F(StorageServiceTest, FilesStayUnderTheStorageRoot)
{
    setLevel(track0, 33);
    // Written right after the change: the queued edits land first.
    ASSERT_EQ(pb::RESULT_OK, writeToFile(track0, "/t0"));
    ASSERT_TRUE(Poco::File(root() + "/t0").exists());
    // The file is loaded into a separate track without going through the service. This proves that
    // 33 is really in the file, where a write and read through the same service could agree on a
    // wrong format.
    TestTrack copy("copy");
    ASSERT_TRUE(copy.readStoredObjectFromFile(root() + "/t0", nullptr));
    EXPECT_EQ(33, copy.getLevel().getValue().toInt());

    setLevel(track0, 5);
    ASSERT_EQ(pb::RESULT_OK, readFromFile(track0, "/t0"));
    EXPECT_EQ(33, level(track0));

    ASSERT_EQ(pb::RESULT_OK, writeToFile(performancePath, "Performances/p"));
    EXPECT_TRUE(Poco::File(root() + "/Performances/p").exists());
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, readFromFile(track0, "/Performances/p")) << "another storage type";
    EXPECT_EQ(33, level(track0));

    // The last path goes down one folder and up two, so it ends beside the root even though it
    // begins with a folder inside it. The empty path names no file at all. Reading and writing are
    // refused alike.
    for (const char* outside : {"/../t0", "../t0", "", "/Performances/../../t0"})
    {
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, writeToFile(track0, outside)) << outside;
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, readFromFile(track0, outside)) << outside;
    }
    // This is where "../t0" would have ended up: root() is storage.path + "/root", and one step up
    // from there is storage.path.
    EXPECT_FALSE(Poco::File(storage.path + "/t0").exists());
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, readFromFile(track0, "/missing"));
}

// Defaults belong to the storage type and not to the single object. That is why they are written
// from track 0 but looked up and recalled on track 1, which shares the type.
TEST_F(StorageServiceTest, DefaultsAreWrittenFoundAndRecalled)
{
    pb::HasDefaultSettingsRequest has;
    *has.mutable_object_path() = byPath(track1);
    pb::HasDefaultSettingsResponse hasAnswer;
    connection->objects().HasDefaultSettings(has, &hasAnswer, 2000);
    EXPECT_EQ(pb::RESULT_OK, hasAnswer.result());
    EXPECT_FALSE(hasAnswer.has_default_settings());

    setLevel(track0, 30);
    pb::WriteAsDefaultsRequest write;
    *write.mutable_object_path() = byPath(track0);
    pb::WriteAsDefaultsResponse written;
    connection->objects().WriteAsDefaults(write, &written, 2000);
    ASSERT_EQ(pb::RESULT_OK, written.result());
    const std::string typeName = digest(track0).storage_type_name();
    EXPECT_EQ("ZarvSimulator.TestTrack", typeName);
    // The type name becomes the file name, here "ZarvSimulator.TestTrack.defaults" in the user's
    // defaults folder. Renaming a storage type would therefore lose sight of defaults already
    // saved under the old name.
    EXPECT_TRUE(Poco::File(root() + "/Internal/Defaults/User/" + typeName + ".defaults").exists());

    connection->objects().HasDefaultSettings(has, &hasAnswer, 2000);
    EXPECT_TRUE(hasAnswer.has_default_settings());

    pb::RecallDefaultSettingsRequest recall;
    *recall.mutable_object_path() = byPath(track1);
    pb::RecallDefaultSettingsResponse recalled;
    connection->objects().RecallDefaultSettings(recall, &recalled, 2000);
    EXPECT_EQ(pb::RESULT_OK, recalled.result());
    EXPECT_TRUE(recalled.had_default_settings());
    EXPECT_EQ(30, level(track1));

    // Undoable, on a track changed since.
    setLevel(track1, 3);
    // Separates setting the level to 3 from the recall. Undo then takes back only the recall, from
    // 30 to 3.
    beginTransaction();
    recall.set_should_be_undoable(true);
    connection->objects().RecallDefaultSettings(recall, &recalled, 2000);
    EXPECT_TRUE(recalled.had_default_settings());
    EXPECT_EQ(30, level(track1));
    ASSERT_EQ(pb::RESULT_OK, undo());
    EXPECT_EQ(3, level(track1));

    *recall.mutable_object_path() = byPath(performancePath);
    for (bool undoable : {false, true})
    {
        // Having no defaults is a normal answer and not an error: the result is RESULT_OK and only
        // had_default_settings tells the client that nothing was applied. Writing defaults for an
        // object without a stored form, below, does fail.
        recall.set_should_be_undoable(undoable);
        connection->objects().RecallDefaultSettings(recall, &recalled, 2000);
        EXPECT_EQ(pb::RESULT_OK, recalled.result());
        EXPECT_FALSE(recalled.had_default_settings());
    }
    EXPECT_TRUE(canUndo()) << "a recall without defaults records nothing";

    *write.mutable_object_path() = byPath("|Current Performance");
    connection->objects().WriteAsDefaults(write, &written, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, written.result()) << "no stored form";
}

TEST_F(StorageServiceTest, ObjectInfoIsSetAndEmptied)
{
    pb::SetObjectInfoRequest request;
    *request.mutable_object_path() = byPath(track0);
    request.mutable_object_info()->set_name("Lead");
    pb::SetObjectInfoResponse response;
    connection->objects().SetObjectInfo(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_OK, response.result());
    pb::GetDigestResponse track = digest(track0);
    ASSERT_TRUE(track.has_object_info());
    EXPECT_EQ("Lead", track.object_info().name());

    // A request that carries no object info empties the info of the object. The digest is then
    // checked for a size of 0 bytes, which would also reveal a field other than the name that had
    // been left behind.
    request.clear_object_info();
    connection->objects().SetObjectInfo(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_OK, response.result());
    track = digest(track0);
    EXPECT_EQ("", track.object_info().name());
    EXPECT_EQ(0u, track.object_info().ByteSizeLong());

    *request.mutable_object_path() = byPath("|Nowhere");
    connection->objects().SetObjectInfo(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, response.result());
}

TEST_F(StorageServiceTest, PoolsModulatedValuesAndObjectsWithoutDatabaseTypes)
{
    // Zero, positive and negative ids get the same answer here: RESULT_NO_OBJECT with object id 0,
    // so a client can go by either of them.
    for (std::int64_t poolId : {0, 1, 42, -5})
    {
        pb::GetProgramFromPoolRequest request;
        request.set_pool_id(poolId);
        pb::GetProgramFromPoolResponse response;
        connection->objects().GetProgramFromPool(request, &response, 2000);
        EXPECT_EQ(pb::RESULT_NO_OBJECT, response.result()) << poolId;
        EXPECT_EQ(0, response.object_id());
    }
    // The performance pool serves every row id, also one whose load fails;
    // the same row gives the same performance.
    pb::GetPerformanceFromPoolRequest performance;
    performance.set_pool_id(3);
    pb::GetPerformanceFromPoolResponse pooled, again;
    connection->objects().GetPerformanceFromPool(performance, &pooled, 2000);
    EXPECT_EQ(pb::RESULT_OK, pooled.result());
    EXPECT_NE(0, pooled.object_id());
    connection->objects().GetPerformanceFromPool(performance, &again, 2000);
    EXPECT_EQ(pooled.object_id(), again.object_id());

    pb::GetModulatedValuesAndSourcesRequest modulated;
    *modulated.add_object_path() = byPath(track0 + "|Level");
    pb::GetModulatedValuesAndSourcesResponse values;
    connection->objects().GetModulatedValuesAndSources(modulated, &values, 2000);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, values.result()) << "no engine has processed a block";
    EXPECT_EQ(0, values.object_value_size());

    // The two directions refuse a track differently: writing answers RESULT_NO_OBJECT, copying
    // answers RESULT_FILE_IO_ERROR. Clients that tell these codes apart depend on the difference.
    EXPECT_EQ(pb::RESULT_NO_OBJECT, writeToDatabase(track0, 0, std::string()).result());
    pb::CopyFromDatabaseRequest copy;
    *copy.mutable_object_path() = byPath(track0);
    copy.set_database_row_id(5);
    pb::CopyFromDatabaseResponse copied;
    connection->objects().CopyFromDatabase(copy, &copied, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, copied.result());
}

TEST_F(StorageServiceTest, DatabaseWritesAnswerTheRowAndTakeOnlyWholeUuids)
{
    const std::string path = "|Bound";
    // An answered row of 0 stands for a failed write. The requested row 12 must still have reached
    // the object, which shows that the failure came from its answer and not from an earlier
    // refusal by the service.
    bound.answeredRowId = 0;
    const pb::WriteToDatabaseResponse failed = writeToDatabase(path, 12, std::string());
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, failed.result());
    EXPECT_EQ(0, failed.database_row_id());
    EXPECT_EQ(12, bound.askedRowId);

    Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    std::string sixteen;
    uuidToBytes(uuid, sixteen);
    bound.answeredRowId = 77;
    const pb::WriteToDatabaseResponse written = writeToDatabase(path, 0, sixteen);
    EXPECT_EQ(pb::RESULT_OK, written.result());
    EXPECT_EQ(77, written.database_row_id());
    EXPECT_EQ(uuid, bound.askedUuid);

    // One byte too few and one too many. Neither makes the write fail: row 77 is still answered,
    // and the object simply receives a null UUID in place of the malformed one.
    for (const std::string& wrong : {sixteen.substr(0, 15), sixteen + "x"})
    {
        // Filled with a real UUID before each call, so that the null found afterwards must have
        // been passed in by that call and can't be left over from the previous round.
        bound.askedUuid = uuid;
        EXPECT_EQ(77, writeToDatabase(path, 0, wrong).database_row_id());
        EXPECT_TRUE(bound.askedUuid.isNull()) << wrong.size() << " bytes are no UUID";
    }

    pb::CopyFromDatabaseRequest copy;
    *copy.mutable_object_path() = byPath(path);
    copy.set_database_row_id(9);
    // Deliberately differs from the change type the object is expected to see. If both were the
    // same, a service that forwarded the field could not be told from one that uses a fixed type.
    copy.set_change_type(pb::OBJECT_CHANGED_INTERNALLY);
    pb::CopyFromDatabaseResponse copied;
    connection->objects().CopyFromDatabase(copy, &copied, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, copied.result());
    bound.copySucceeds = true;
    connection->objects().CopyFromDatabase(copy, &copied, 2000);
    EXPECT_EQ(pb::RESULT_OK, copied.result());
    EXPECT_EQ("Copied 9", copied.object_info().name());
    EXPECT_EQ(Object::ChangedByUserAction, bound.copyChangeType) << "change_type is not read";
}

TEST_F(StorageServiceTest, ALibraryObjectIsWrittenAndCopiedBackWithUndo)
{
    SoundLibrary& library = *SoundLibrary::getInstance();
    library.initialize();
    auto source = std::make_unique<TestSupport::TestSoundList>("Source List");
    auto target = std::make_unique<TestSupport::TestSoundList>("Target List");
    source->setNameText("Stored");
    source->appendItem(0);
    // Source and target differ in both name and rows, so the copy shows in each of them, and the
    // undo has two things to restore: the name "Mine" and the empty row list.
    target->setNameText("Mine");
    {
        // The simulator is already serving, so the tree is changed under the context's write lock.
        // The block ends before the first remote call, because that call has to work on the same
        // tree.
        Context::WriteLock exclusive(&simulator->getContext());
        // Under the performance, whose undo manager clients reach.
        auto* performance = static_cast<ServerObject*>(simulator->getServer().findChildByName("Test Performance"));
        performance->appendChild(source.get());
        performance->appendChild(target.get());
    }

    // Row 0 names no existing record, so the answer carries the id of the row that was made. The
    // record is then read straight from the library's database, to check its type and name without
    // relying on the service.
    const pb::WriteToDatabaseResponse written = writeToDatabase(performancePath + "|Source List", 0, std::string());
    ASSERT_EQ(pb::RESULT_OK, written.result());
    const std::int64_t rowId = written.database_row_id();
    ASSERT_NE(0, rowId);
    pb::SoundDatabase::Record record;
    ASSERT_TRUE(library.getDatabase()->selectRecordByRowId(pb::SoundDatabase::COLUMN_ID, rowId, record));
    EXPECT_EQ(pb::SoundDatabase::DATA_TYPE_SOUND_LIST, record.data_type());
    EXPECT_EQ("Stored", record.info().name());
    EXPECT_EQ(rowId, source->getCopiedFromDatabaseRowId()) << "a copy is unbound, naming the row";

    pb::CopyFromDatabaseRequest copy;
    *copy.mutable_object_path() = byPath(performancePath + "|Target List");
    copy.set_database_row_id(rowId);
    pb::CopyFromDatabaseResponse copied;
    connection->objects().CopyFromDatabase(copy, &copied, 2000);
    ASSERT_EQ(pb::RESULT_OK, copied.result());
    EXPECT_EQ("Stored", copied.object_info().name());
    EXPECT_EQ("Stored", target->nameText());
    EXPECT_EQ(std::vector<long long>{0}, target->rowIds());

    // The copy was a user's edit: undo brings the list back.
    EXPECT_EQ(managerId, digest(performancePath + "|Target List").undo_manager_id());
    ASSERT_EQ(pb::RESULT_OK, undo());
    EXPECT_EQ("Mine", target->nameText());
    EXPECT_TRUE(target->rowIds().empty());

    // A row well past the one just written, expected not to exist. The failed copy has to leave
    // the list as the undo left it.
    copy.set_database_row_id(rowId + 100);
    connection->objects().CopyFromDatabase(copy, &copied, 2000);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, copied.result());
    EXPECT_EQ("Mine", target->nameText());

    // The lists belong to the test's pointers while still being children of the performance, and
    // the simulator serves until TearDown. They are therefore destroyed under the write lock.
    Context::WriteLock exclusive(&simulator->getContext());
    target.reset();
    source.reset();
}

namespace
{

/** A server whose sounding performance is the test performance. */
class SoundingServer : public Server
{
public:
    SoundingServer(Context* context, ServerObject* performance) : Server(context, std::string()), sounding(performance)
    {
    }

protected:
    // Takes the place of the built-in choice of performance, so values can be requested without an
    // engine playing anything. The pointer isn't owned, and the performance has to outlive the
    // server.
    ServerObject* getSoundingPerformance() override { return sounding; }

private:
    ServerObject* sounding;
};

} // namespace

// Clients match answers to requests by position alone. A path that finds nothing must therefore
// keep its slot with a 0, or the values after it would move up to the wrong path.
TEST(ServerModulatedValues, OneValuePerPathAndPerSpecifierInRequestOrder)
{
    EngineContext context;
    TestPerformance performance(nullptr);
    pb::GetModulatedValuesAndSourcesRequest request;
    *request.add_object_path() = byPath("|Test Performance|Volume");
    *request.add_object_path() = byPath("|Test Performance|Missing");
    // The same volume parameter as in the first path, this time addressed by id. Both slots have
    // to show the same value.
    request.add_object_path()->set_id(performance.getVolume().getId());
    auto* specifier = request.add_mod_source_specifier();
    *specifier->mutable_reference_path() = byPath("|Test Performance");
    specifier->set_mod_source(5);

    {
        Server silent(&context, std::string());
        silent.appendChild(&performance);
        pb::GetModulatedValuesAndSourcesResponse none;
        silent.getModulatedValuesAndSources(request, none);
        EXPECT_EQ(0, none.object_value_size()) << "no performance sounds";
        EXPECT_EQ(0, none.mod_source_value_size());
        // The performance lives on the stack and is used with a second server below, so it is
        // detached without being deleted.
        silent.removeChildren(0, 1, false);
    }

    SoundingServer server(&context, &performance);
    server.appendChild(&performance);
    pb::GetModulatedValuesAndSourcesResponse response;
    server.getModulatedValuesAndSources(request, response);
    // The answers are control positions and not parameter values, so the expected volume of 100
    // goes through the parameter's own descriptor first. Checking that it exceeds 0.5 keeps it
    // distinct from the 0 given for a missing path.
    const float volume =
        performance.getVolume().getParameterDescriptor()->convertValueToControlPosition(ParameterValue(int32_t(100)));
    EXPECT_GT(volume, 0.5f);
    ASSERT_EQ(3, response.object_value_size());
    EXPECT_FLOAT_EQ(volume, response.object_value(0));
    EXPECT_FLOAT_EQ(0.0f, response.object_value(1));
    EXPECT_FLOAT_EQ(volume, response.object_value(2));
    ASSERT_EQ(1, response.mod_source_value_size());
    EXPECT_EQ(pb::RESULT_OK, response.result());
    server.removeChildren(0, 1, false);
}

namespace
{

/** A modulation scope that offers the performance vector envelope, with one
    modulatable parameter. */
class VectorScope : public ServerObject, public ModulationContext
{
public:
    VectorScope() : ServerObject("Scope"), ModulationContext(nullptr, nullptr, "Test Sources", "Test Targets")
    {
        // Static, so the descriptor outlives every scope whose parameter was set up with it.
        static BasicParameterDescriptor descriptor("Test Modulatable Level", 0, 127, nullptr,
                                                   ParameterDescriptor::TypeNumericInt, nullptr, true);
        addParameter(&level, "Level", &descriptor, ParameterValue(int32_t(64)), 1);
    }
    // The parameter is a member, and members are destroyed before the base class that holds the
    // child list. Detaching it here, without deleting, keeps the base from being left with a
    // pointer to a dead child.
    ~VectorScope() override { removeChildren(0, getNumChildren(), false); }
    ServerObject* getOwnerObject() const override { return const_cast<VectorScope*>(this); }
    ModulationContext* getModulationScope() override { return this; }
    // Four source ids share one source object, which picks its output from the id: 446 is output
    // 0, 447 is output 1, up to 449 for output 3. Any other id finds no source here.
    ModulationSource* findLocalSource(int32_t sourceId) const override
    {
        return sourceId >= 446 && sourceId <= 449 ? ModulationSourcePerformanceVectorEG::getInstance() : nullptr;
    }

    IntParameter level;
};

/** A sounding server whose state block is a given voice vector and lane. */
class StateServer : public SoundingServer
{
public:
    StateServer(Context* context, ServerObject* performance, const SoundingVoiceVector* vector, int32_t lane)
        : SoundingServer(context, performance), block(vector), layer(lane)
    {
    }

protected:
    // Gives the same block and lane whichever object is asked about, so the values in a test
    // depend only on what it put into the vector.
    SoundingState findSoundingState(Object&, ServerObject&) override { return {block, layer}; }

private:
    const SoundingVoiceVector* block;
    int32_t layer;
};

} // namespace

TEST(ServerModulatedValues, ModulatableValuesAndSourcesAreReadFromTheSoundingState)
{
    EngineContext context;
    VectorScope scope;
    // The modulation is created as a child of the parameter and comes back as a plain object.
    // Casting to a reference throws if the child has another type, so the test stops there instead
    // of going on with a null pointer.
    Modulation& byVelocity = dynamic_cast<Modulation&>(*[&] {
        scope.level.createChildren(-1, 1, Object::ChangedInternallyDirect);
        return scope.level.getChild(0);
    }());
    byVelocity.getSourceSelector().setValue(ParameterValue(int32_t(256)), Object::ChangedInternallyDirect);
    byVelocity.getIntensityParameter().setValue(ParameterValue(int32_t(127)), Object::ChangedInternallyDirect);

    SoundingVoiceVector vector(context, 0);
    vector.setLaneNote(2, 60, 127);
    // Indexed by output first and lane second, so output 1 in lane 2 is 0.3. Each lane holds a
    // different number and output 0 holds 0.9 throughout, so a mixed-up lane or output gives a
    // visibly wrong value.
    vector.getModulationBlock().vectorEgOutputs[1] = {0.1f, 0.2f, 0.3f, 0.4f};
    vector.getModulationBlock().vectorEgOutputs[0] = {0.9f, 0.9f, 0.9f, 0.9f};

    pb::GetModulatedValuesAndSourcesRequest request;
    *request.add_object_path() = byPath("|Scope|Level");
    *request.add_object_path() = byPath("|Scope|Missing");
    auto* specifier = request.add_mod_source_specifier();
    *specifier->mutable_reference_path() = byPath("|Scope");
    specifier->set_mod_source(447);

    {
        // No state block: a modulatable value and every source read 0.
        SoundingServer stateless(&context, &scope);
        stateless.appendChild(&scope);
        pb::GetModulatedValuesAndSourcesResponse response;
        stateless.getModulatedValuesAndSources(request, response);
        ASSERT_EQ(2, response.object_value_size());
        EXPECT_FLOAT_EQ(0.0f, response.object_value(0));
        ASSERT_EQ(1, response.mod_source_value_size());
        EXPECT_FLOAT_EQ(0.0f, response.mod_source_value(0));
        stateless.removeChildren(0, 1, false);
    }

    StateServer server(&context, &scope, &vector, 2);
    server.appendChild(&scope);
    pb::GetModulatedValuesAndSourcesResponse response;
    server.getModulatedValuesAndSources(request, response);
    const ParameterDescriptor* descriptor = scope.level.getParameterDescriptor();
    // The expected value comes from the same descriptor the server is expected to use. The fixed
    // check against 1.0 is needed too, since otherwise both sides could be wrong in the same way.
    const float modulated = descriptor->getModulatedControlPosition(&scope.level, &vector, 2);
    EXPECT_FLOAT_EQ(1.0f, modulated) << "velocity 127 at full intensity drives 64 to the top";
    ASSERT_EQ(2, response.object_value_size());
    EXPECT_FLOAT_EQ(modulated, response.object_value(0));
    EXPECT_FLOAT_EQ(0.0f, response.object_value(1));
    ASSERT_EQ(1, response.mod_source_value_size());
    EXPECT_FLOAT_EQ(0.3f, response.mod_source_value(0)) << "output 1 of lane 2";
    EXPECT_EQ(pb::RESULT_OK, response.result());
    server.removeChildren(0, 1, false);
    // Unlike the scope, the modulation was created by the parameter itself, so it is removed with
    // deletion.
    scope.level.removeChildren(0, scope.level.getNumChildren(), true);
}

namespace
{

/** A product with no globals, settings or per-block work, so that a context
    with an engine can be made without a product's own objects. */
class PlainProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    void processBlock(Context&, ProductEngineData*) override {}
};

} // namespace

// The built-in server answers from the sound-transition manager's current
// performance and reads its values from that performance's own record.
TEST(ServerModulatedValues, TheCurrentPerformanceAnswersFromItsOwnRecord)
{
    PlainProduct product;
    EngineContext context(TestSupport::clockedOptions(2));
    // With the manager's timer stopped, the test decides when things move on: it plays, kills and
    // advances the performance by hand.
    context.get<EngineResources>().qftManager->stopTimer();
    TestSupport::SlotPerformances performances(context);
    Performance& performance = performances.make({});
    Performance::MacroList& macros = performance.getMacroModifiers();
    ASSERT_EQ(1, macros.createChildren(0, 1, Object::ChangedInternallyDirect));
    IntParameter& value = macros.getEntry(0)->getValueParameter();
    value.setValue(ParameterValue(int32_t(200)), Object::ChangedInternallyDirect);
    // "Constant Max" at half intensity raises the macro's value by half its range.
    value.createChildren(-1, 1, Object::ChangedInternallyDirect);
    auto& modulation = dynamic_cast<Modulation&>(*value.getChild(0));
    modulation.getSourceSelector().setValue(ParameterValue(int32_t(4)), Object::ChangedInternallyDirect);
    // 500 is half of full intensity, and half of the value's range of 1000 is 500. Added to the
    // 200 set above, this gives 700, the value the expected position is computed from.
    modulation.getIntensityParameter().setValue(ParameterValue(int32_t(500)), Object::ChangedInternallyDirect);
    // Only output 1 differs from 0. Source id 447 must read 0.375 from here, and any other output
    // would show up as 0.
    performance.getModulationOutputs().vectorEg = {0.0f, 0.375f, 0.0f, 0.0f};

    Server server(&context, std::string());
    server.appendChild(&performance);
    const std::string root = "|" + performance.getName();
    pb::GetModulatedValuesAndSourcesRequest request;
    *request.add_object_path() = byPath(root + "|Macro Modifiers|0|Value");
    *request.add_object_path() = byPath(root + "|Missing");
    auto* specifier = request.add_mod_source_specifier();
    *specifier->mutable_reference_path() = byPath(root);
    specifier->set_mod_source(447);

    {
        // The performance is already in the tree, so its paths could be found, yet nothing is
        // answered until it becomes the current one. Both lists stay empty, with no zeros filled
        // in, and the result is still RESULT_OK.
        pb::GetModulatedValuesAndSourcesResponse none;
        server.getModulatedValuesAndSources(request, none);
        EXPECT_EQ(0, none.object_value_size()) << "no current performance";
        EXPECT_EQ(0, none.mod_source_value_size());
        EXPECT_EQ(pb::RESULT_OK, none.result());
    }

    performances.play(performance);
    ASSERT_EQ(&performance, context.get<EngineResources>().qftManager->getCurrentPerformance());
    pb::GetModulatedValuesAndSourcesResponse response;
    server.getModulatedValuesAndSources(request, response);
    const ParameterDescriptor* descriptor = value.getParameterDescriptor();
    const float plain = descriptor->convertValueToControlPosition(ParameterValue(int32_t(200)));
    const float modulated = descriptor->convertValueToControlPosition(ParameterValue(int32_t(700)));
    ASSERT_EQ(2, response.object_value_size());
    // Makes sure the two positions differ. If they were equal, an answer that ignored the
    // modulation would pass the next check.
    EXPECT_NE(plain, modulated);
    EXPECT_FLOAT_EQ(modulated, response.object_value(0)) << "200 + half of 1000";
    EXPECT_FLOAT_EQ(0.0f, response.object_value(1));
    ASSERT_EQ(1, response.mod_source_value_size());
    EXPECT_FLOAT_EQ(0.375f, response.mod_source_value(0)) << "output 1 of the vector envelope";
    EXPECT_EQ(pb::RESULT_OK, response.result());

    // Still current, but no longer sounding: nothing is answered.
    performance.kill();
    // Killing only starts the way to Finished, and each processed block takes it further. The
    // limit of 100 blocks turns a performance that never finishes into a failed assertion below
    // and not an endless loop.
    for (int block = 0; block < 100 && performance.getState() != QftStateMachine::Finished; ++block)
    {
        context.incrementBlockCounter();
        performance.advanceBlock();
    }
    ASSERT_EQ(QftStateMachine::Finished, performance.getState());
    // Confirms that the manager still names this performance, so the empty answer that follows
    // must come from its finished state.
    ASSERT_EQ(&performance, context.get<EngineResources>().qftManager->getCurrentPerformance());
    pb::GetModulatedValuesAndSourcesResponse finished;
    server.getModulatedValuesAndSources(request, finished);
    EXPECT_EQ(0, finished.object_value_size());
    EXPECT_EQ(0, finished.mod_source_value_size());
    EXPECT_EQ(pb::RESULT_OK, finished.result());
    server.removeChildren(0, server.getNumChildren(), false);
}

// Channel records read "Aftertouch Source" from the system preferences.
TEST(ServerModulatedValues, ChannelRecordsFollowTheAftertouchSourcePreference)
{
    PlainProduct product;
    EngineContext context(TestSupport::clockedOptions(2));
    context.get<EngineResources>().qftManager->stopTimer();
    TestSupport::SlotPerformances performances(context);
    Performance& performance = performances.make({});
    // Held by reference and asked again after every change below, which shows that an existing
    // record follows the preference without being made anew.
    const ChannelValues& record = performance.getChannelValues(0);
    EXPECT_EQ(3, record.getAftertouchSource()) << "Channel+Poly by default";
    Object* preference =
        context.get<EngineResources>().engine->getSystemPreferences()->findChildByName("Aftertouch Source");
    ASSERT_NE(nullptr, preference);
    // Runs through all four modes from 0 up. As the default is 3, the first round is already a
    // real change, and the last one returns to the default.
    for (int32_t mode = 0; mode < 4; ++mode)
    {
        preference->setValue(ParameterValue(mode), Object::ChangedInternallyDirect);
        EXPECT_EQ(mode, record.getAftertouchSource());
    }
    EngineContext bare;
    EXPECT_EQ(3, bare.getAftertouchSource()) << "without an engine";
}
