// The sound library service of the framework's server, over raw RPC against
// the in-process simulator, whose context set up a real library in a
// temporary storage root; notifications are read by a subscriber on P + 1.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/TrackList.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

namespace
{

// callMs bounds one service call and is also handed to the connection; waitMs is the longer limit
// for a subscriber's ping or notification, which arrives apart from the call that caused it.
constexpr int callMs = 4000;
constexpr int waitMs = 10000;
// Serves as the end of a half-open row range that is meant to reach far past the table, so that a
// test can see the range clipped to the rows that exist.
constexpr std::int64_t largestRowId = std::numeric_limits<std::int64_t>::max();

// The service's requests and records carry a UUID as 16 raw bytes. Where a test compares with text
// it uses toString() instead; the two forms do not match each other.
std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

pb::ObjectInfo infoOf(const std::string& name, const Poco::UUID& uuid)
{
    pb::ObjectInfo info;
    info.set_name(name);
    info.set_uuid(bytesOf(uuid));
    return info;
}

// Writes a length-prefixed record: four size bytes, lowest first, then the content. A record of
// 300 bytes (0x12C) therefore starts with 2C 01 00 00.
void appendRecord(std::string& out, const std::string& bytes)
{
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out += bytes;
}

/** An object collection of programs: their objects, then their ObjectInfo records. */
std::string programCollection(const std::vector<pb::ObjectInfo>& members)
{
    // The header announces both payloads with the same count, and the records below have to keep
    // to that number and order. With three members the file holds the four magic bytes, which have
    // no length prefix, then the header record, three object records and three ObjectInfo records.
    pb::FileInfo header = FileInfo::create();
    const auto count = static_cast<std::int32_t>(members.size());
    FileInfo::addPayloadInfo(header, "Program", readableStorageVersion("Program"), count);
    FileInfo::addPayloadInfo(header, objectInfoPayloadType, 0, count);
    std::string bytes(FileInfo::magic, 4);
    appendRecord(bytes, header.SerializeAsString());
    // The object bodies are plain placeholder text. The import test built on this file expects
    // success, so the names and UUIDs it relies on come from the ObjectInfo records that follow.
    for (std::size_t i = 0; i < members.size(); ++i)
        appendRecord(bytes, "object " + std::to_string(i));
    for (const pb::ObjectInfo& member : members)
        appendRecord(bytes, member.SerializeAsString());
    return bytes;
}

// Gives tests UUIDs that relate to each other by their parts: a collection and its members, for
// example, are built here with the same first three arguments and different indexes.
Poco::UUID builtIn(std::uint8_t vendor, std::uint8_t storageType, std::uint16_t collection, std::uint32_t index)
{
    return uuidFromByteArray(builtInUuidBytes(vendor, storageType, collection, index));
}

// Copies the repeated field into a vector, so that a test can compare the whole list with one
// EXPECT_EQ and see all values when it fails.
std::vector<std::int64_t> listOf(const google::protobuf::RepeatedField<std::int64_t>& field)
{
    return std::vector<std::int64_t>(field.begin(), field.end());
}

std::vector<std::int32_t> listOf(const google::protobuf::RepeatedField<std::int32_t>& field)
{
    return std::vector<std::int32_t>(field.begin(), field.end());
}

// Gives each test its own simulator, storage folder and connection, so rows and files of one test
// do not reach the next. The order of the members matters: they are destroyed in reverse, so the
// connection goes first, then the simulator, and the folder last, when the simulator no longer
// uses it. The library pointer is borrowed and is not deleted here.
class SoundLibraryServiceTest : public ::testing::Test
{
protected:
    // The storage root is a subfolder of the temporary folder, not the folder itself. A path that
    // climbed out of the root would so land in storage.path, where a test can look for it.
    // Starting the simulator is left to SetUp, since googletest's ASSERT macros cannot be used in
    // a constructor.
    SoundLibraryServiceTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path + "/root";
        simulator.reset(new InstrumentSimulator(options));
    }

    void SetUp() override
    {
        // The start has to come first: the library is looked up as an existing instance, not
        // created here, and the connection needs the port of the running simulator. A failed
        // ASSERT in SetUp keeps the test body from running with null pointers.
        ASSERT_TRUE(simulator->start());
        library = SoundLibrary::getExistingInstance();
        ASSERT_NE(library, nullptr);
        ASSERT_NE(library->getDatabase(), nullptr) << "the context set the library up on its storage root";
        connection.reset(new StubConnection(simulator->getPort(), callMs, callMs));
    }

    std::string root() const { return storage.path + "/root"; }
    /** The files below the library's Data folder. */
    std::size_t countLibraryFiles() const
    {
        // Counts one level down, the entries of each folder directly below Data. Two folders with
        // three entries and one entry give 4. The names vector is new in each round, so a plain
        // file lying directly in Data adds 0.
        std::size_t count = 0;
        std::vector<Poco::File> folders;
        Poco::File(root() + "/Internal/Database/Data").list(folders);
        for (const Poco::File& folder : folders)
        {
            std::vector<std::string> names;
            if (folder.isDirectory())
                folder.list(names);
            count += names.size();
        }
        return count;
    }
    pb::SoundLibraryService_Stub& sounds() { return connection->sounds(); }
    SoundDatabase& table() { return *library->getDatabase(); }

    /** A row of the table with that id, name and data type (no library file). */
    void addRow(long long id, const std::string& name, Sound::DataType type = Sound::DATA_TYPE_PROGRAM)
    {
        // The record goes straight into the table, past the service and the import, so the test
        // chooses the rowid itself. The random UUID keeps rows with equal names apart. As no
        // stored file belongs to the row, tests also use it as a row whose content cannot be read.
        Sound::Record record;
        record.set_id(id);
        record.set_data_type(type);
        *record.mutable_info() = infoOf(name, Poco::UUIDGenerator::defaultGenerator().createRandom());
        table().insertOrReplaceRecord(record);
    }

    // The path is the peer's form, taken from the storage root: "/External/pad" lies in the root's
    // External folder. The result is returned unchecked, so each caller decides which answer it
    // expects.
    pb::QueryResult writeFile(const std::string& peerPath, const std::string& bytes)
    {
        pb::WriteFileRequest request;
        request.set_file_path(peerPath);
        request.set_buffer(bytes);
        pb::WriteFileResponse response;
        // A call that fails as a call throws rpcz::rpc_error, so the result read below is the
        // service's own answer.
        connection->files().WriteFile(request, &response, callMs);
        return response.result();
    }

    pb::ImportFileResponse importFile(const std::string& peerPath)
    {
        pb::ImportFileRequest request;
        request.set_path(peerPath);
        pb::ImportFileResponse response;
        sounds().ImportFile(request, &response, callMs);
        return response;
    }

    /** A stored program written to the peer path and imported; its rowid. */
    std::int64_t importProgram(const std::string& peerPath, const std::string& name)
    {
        // The stored object gets an empty body; its name and UUID come from the ObjectInfo. Two
        // programs whose names have the same length thus take the same storage, which the size
        // test uses.
        std::string bytes;
        const pb::ObjectInfo info = infoOf(name, Poco::UUIDGenerator::defaultGenerator().createRandom());
        EXPECT_TRUE(
            writeStoredBytesToString(bytes, std::string(), "Program", readableStorageVersion("Program"), &info));
        EXPECT_EQ(pb::RESULT_OK, writeFile(peerPath, bytes));
        const pb::ImportFileResponse imported = importFile(peerPath);
        EXPECT_EQ(pb::RESULT_OK, imported.result());
        // This helper returns a value, so it can use EXPECT but not ASSERT. An import that did not
        // give exactly one record returns 0, and callers check for that before they use the rowid.
        return imported.imported_record_size() == 1 ? imported.imported_record(0).row_id() : 0;
    }

    // Without arguments the request names no columns and no sort condition.
    pb::CreateViewResponse createView(const std::vector<Sound::Column>& columns = {},
                                      const pb::SoundDatabase::SortCondition* sort = nullptr)
    {
        pb::CreateViewRequest request;
        for (const Sound::Column column : columns)
            request.add_read_column(column);
        // Calling mutable_sort_condition() marks the field as present, even when nothing is set in
        // it. The test for null keeps a view without sorting apart from one with an empty sort
        // condition.
        if (sort != nullptr)
            *request.mutable_sort_condition() = *sort;
        pb::CreateViewResponse response;
        sounds().CreateView(request, &response, callMs);
        return response;
    }

    pb::QueryResult deleteView(std::int64_t id)
    {
        pb::DeleteViewRequest request;
        request.set_view_id(id);
        pb::DeleteViewResponse response;
        sounds().DeleteView(request, &response, callMs);
        return response.result();
    }

    // Expects the call to succeed. A test that wants to see CountResults fail has to send the
    // request itself, as the failing-query test does.
    std::int64_t countResults(std::int64_t id)
    {
        pb::CountResultsRequest request;
        request.set_view_id(id);
        pb::CountResultsResponse response;
        sounds().CountResults(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        return response.count();
    }

    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<StubConnection> connection;
    SoundLibrary* library = nullptr;
};

// A filter for receiveMatching, which waits for the first message that it accepts.
bool isSoundAdded(const pb::ServerPublishMessage& message)
{
    return message.server_message_type_case() == pb::ServerPublishMessage::kSoundLibrarySoundAdded;
}

} // namespace

TEST_F(SoundLibraryServiceTest, ViewsLiveFromCreateToDeleteAndAreBounded)
{
    for (long long id = 1; id <= 3; ++id)
        addRow(id, "Row " + std::to_string(id));

    const pb::CreateViewResponse created = createView();
    ASSERT_EQ(pb::RESULT_OK, created.result());
    ASSERT_NE(0, created.view_id());
    EXPECT_EQ(static_cast<std::int64_t>(table().countRows()), countResults(created.view_id()));
    EXPECT_EQ(pb::RESULT_OK, deleteView(created.view_id()));
    // A second delete of the same id is answered as an unknown view, so deletion has really taken
    // the id out of the view table.
    EXPECT_EQ(pb::RESULT_NO_OBJECT, deleteView(created.view_id()));

    // Every view call naming view 0 (or a deleted view) finds nothing.
    const std::vector<std::pair<const char*, std::function<pb::QueryResult(std::int64_t)>>> calls = {
        {"DeleteView", [&](std::int64_t id) { return deleteView(id); }},
        {"SetReadColumns", [&](std::int64_t id) { pb::SetReadColumnsRequest q; q.set_view_id(id);
             pb::SetReadColumnsResponse r; sounds().SetReadColumns(q, &r, callMs); return r.result(); }},
        {"SetSortCondition", [&](std::int64_t id) { pb::SetSortConditionRequest q; q.set_view_id(id);
             pb::SetSortConditionResponse r; sounds().SetSortCondition(q, &r, callMs); return r.result(); }},
        {"SetSearchCondition", [&](std::int64_t id) { pb::SetSearchConditionRequest q; q.set_view_id(id);
             pb::SetSearchConditionResponse r; sounds().SetSearchCondition(q, &r, callMs); return r.result(); }},
        {"CountResults", [&](std::int64_t id) { pb::CountResultsRequest q; q.set_view_id(id);
             pb::CountResultsResponse r; sounds().CountResults(q, &r, callMs); return r.result(); }},
        {"ReadRecords", [&](std::int64_t id) { pb::ReadRecordsRequest q; q.set_view_id(id); q.set_limit(5);
             pb::ReadRecordsResponse r; sounds().ReadRecords(q, &r, callMs); return r.result(); }},
        {"GetIndexOfRowID", [&](std::int64_t id) { pb::GetIndexOfRowIDRequest q; q.set_view_id(id);
             pb::GetIndexOfRowIDResponse r; sounds().GetIndexOfRowID(q, &r, callMs); return r.result(); }},
        {"GetRowIDOfIndex", [&](std::int64_t id) { pb::GetRowIDOfIndexRequest q; q.set_view_id(id);
             pb::GetRowIDOfIndexResponse r; sounds().GetRowIDOfIndex(q, &r, callMs); return r.result(); }},
        {"GetRowIDVectorOfIndex", [&](std::int64_t id) { pb::GetRowIDVectorOfIndexRequest q; q.set_view_id(id);
             pb::GetRowIDVectorOfIndexResponse r; sounds().GetRowIDVectorOfIndex(q, &r, callMs); return r.result(); }},
    };
    // Both ids must miss for different reasons: 0 is what a refused creation returns, so it may
    // not name a view, and the other id did name one until it was deleted above.
    for (const auto& call : calls)
    {
        EXPECT_EQ(pb::RESULT_NO_OBJECT, call.second(0)) << call.first << " of view 0";
        EXPECT_EQ(pb::RESULT_NO_OBJECT, call.second(created.view_id())) << call.first << " of a deleted view";
    }

    // 256 live views at most; the next answers RESULT_MEMORY_ERROR and makes none.
    std::vector<std::int64_t> ids;
    // The view created at the top is deleted by now, so the loop can fill the table exactly. Were
    // it still live, the last round would be refused and the ASSERT would stop the test.
    for (int i = 0; i < ServerLimits::defaultMaxSoundDatabaseViews; ++i)
    {
        const pb::CreateViewResponse view = createView();
        ASSERT_EQ(pb::RESULT_OK, view.result()) << "view " << i;
        ids.push_back(view.view_id());
    }
    const pb::CreateViewResponse refused = createView();
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, refused.result());
    // The refused answer carries 0 as its id, the same value for which the calls above find no
    // view.
    EXPECT_EQ(0, refused.view_id());
    EXPECT_EQ(pb::RESULT_OK, deleteView(ids.back()));
    const pb::CreateViewResponse again = createView();
    EXPECT_EQ(pb::RESULT_OK, again.result()) << "a deleted view makes room";
    // The list still holds the id deleted two steps before, so the loop also proves that the freed
    // place came back under a new id.
    for (const std::int64_t id : ids)
        EXPECT_NE(id, again.view_id()) << "view ids are never reused";
}

TEST_F(SoundLibraryServiceTest, AnImportedFilePublishesItsRowsAndTheChangedView)
{
    // Four rows stand in the table before the import, so the three imported ones are expected at
    // rowids 5, 6 and 7.
    for (long long id = 1; id <= 4; ++id)
        addRow(id, "Row " + std::to_string(id));
    Subscriber subscriber(simulator->getPort());
    // The ping shows that the subscription works. Without this wait, the import's notifications
    // could be published before the subscriber listens, and the waits further down would run out.
    ASSERT_TRUE(subscriber.waitForPing(waitMs));
    const pb::CreateViewResponse view = createView();
    ASSERT_EQ(pb::RESULT_OK, view.result());

    // The collection and its members share vendor, storage type and collection number; the
    // collection itself has the highest index, 0xFFFFFFFF, and the members have 0 to 2. The
    // collection's UUID as text also names the file.
    const Poco::UUID collection = builtIn(2, 6, 7, 0xFFFFFFFFu);
    std::vector<pb::ObjectInfo> members;
    for (std::uint32_t i = 0; i < 3; ++i)
        members.push_back(infoOf("Member " + std::to_string(i), builtIn(2, 6, 7, i)));
    const std::string peerPath = "/External/" + collection.toString();
    ASSERT_EQ(pb::RESULT_OK, writeFile(peerPath, programCollection(members)));

    const pb::ImportFileResponse imported = importFile(peerPath);
    ASSERT_EQ(pb::RESULT_OK, imported.result());
    EXPECT_EQ(3, imported.num_records_imported());
    ASSERT_EQ(3, imported.imported_record_size());
    ASSERT_EQ(1, imported.imported_record(0).file_size());
    EXPECT_EQ(peerPath, imported.imported_record(0).file(0)) << "file texts come back in the peer's form";

    pb::ServerPublishMessage added;
    ASSERT_TRUE(subscriber.receiveMatching(added, waitMs, isSoundAdded));
    EXPECT_EQ(1, added.object_id());
    // The range is half-open: {5, 8} stands for rows 5, 6 and 7, one notification for the whole
    // import.
    EXPECT_EQ((std::vector<std::int64_t>{5, 8}), listOf(added.sound_library_sound_added().id_range()));

    pb::ServerPublishMessage updated;
    ASSERT_TRUE(subscriber.receiveMatching(updated, waitMs, [](const pb::ServerPublishMessage& m) {
        return m.server_message_type_case() == pb::ServerPublishMessage::kSoundDatabaseViewUpdated;
    }));
    // For a view notification, object_id is the view's id, so a client with several views can tell
    // which one to read again.
    EXPECT_EQ(view.view_id(), updated.object_id());
    // The view was created before the import and counts 4 + 3 rows, so it follows the table and is
    // not a snapshot.
    EXPECT_EQ(7, countResults(view.view_id()));
}

TEST_F(SoundLibraryServiceTest, PositionsAndRowIdsConvertWithinTheView)
{
    // Rows 6 to 15: in rowid order row 10 stands at position 4; by name
    // descending the order is reversed.
    for (long long id = 6; id <= 15; ++id)
        addRow(id, "Row " + std::to_string(id + 100));
    const pb::CreateViewResponse plain = createView();
    // The names run from "Row 106" to "Row 115". Adding 100 gives each number three digits, so
    // that sorting by text matches sorting by number; "Row 10" would otherwise stand before "Row
    // 6".
    pb::SoundDatabase::SortCondition byNameDown;
    auto* keyOrder = byNameDown.add_sort_key_order();
    keyOrder->set_key(pb::SoundDatabase::SortCondition::KEY_NAME);
    keyOrder->set_order(pb::SoundDatabase::SortCondition::ORDER_DESCENDING);
    const pb::CreateViewResponse reversed = createView({}, &byNameDown);
    ASSERT_EQ(pb::RESULT_OK, plain.result());
    ASSERT_EQ(pb::RESULT_OK, reversed.result());

    // Takes row ranges as a flat list of begin and end pairs, the end excluded, and returns
    // position ranges in the same form.
    const auto indexOf = [&](std::int64_t view, std::vector<std::int64_t> rowRanges) {
        pb::GetIndexOfRowIDRequest request;
        request.set_view_id(view);
        for (const std::int64_t value : rowRanges)
            request.add_row_id(value);
        pb::GetIndexOfRowIDResponse response;
        sounds().GetIndexOfRowID(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        return listOf(response.index());
    };
    // Rows 10, 11 and 12 stand at positions 4, 5 and 6, so the answer is {4, 7}.
    EXPECT_EQ((std::vector<std::int32_t>{4, 7}), indexOf(plain.view_id(), {10, 13}));
    // A range far wider than the view is clipped to its ten rows, positions 0 to 9.
    EXPECT_EQ((std::vector<std::int32_t>{0, 10}), indexOf(plain.view_id(), {1, largestRowId}));
    // Of the three pairs, 10 to 11 gives {4, 5}, 20 to 30 lies past row 15, and 12 to 9 ends
    // before it begins.
    EXPECT_EQ((std::vector<std::int32_t>{4, 5}), indexOf(plain.view_id(), {10, 11, 20, 30, 12, 9}))
        << "rows outside the view and empty pairs add nothing";

    // Asks for the rowids one by one, in the order in which the view shows them.
    const auto vectorOf = [&](std::int64_t view, std::vector<std::int32_t> positions) {
        pb::GetRowIDVectorOfIndexRequest request;
        request.set_view_id(view);
        for (const std::int32_t value : positions)
            request.add_index(value);
        pb::GetRowIDVectorOfIndexResponse response;
        sounds().GetRowIDVectorOfIndex(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        return listOf(response.row_id());
    };
    // Asks for the same positions as a set of rows, answered as half-open rowid ranges. The view's
    // order is lost in this form.
    const auto setOf = [&](std::int64_t view, std::vector<std::int32_t> positions) {
        pb::GetRowIDOfIndexRequest request;
        request.set_view_id(view);
        for (const std::int32_t value : positions)
            request.add_index(value);
        pb::GetRowIDOfIndexResponse response;
        sounds().GetRowIDOfIndex(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        return listOf(response.row_id());
    };
    // In the reversed view, row 15 stands at position 0, so positions 0 to 2 are rows 15, 14 and
    // 13.
    EXPECT_EQ((std::vector<std::int64_t>{15, 14, 13}), vectorOf(reversed.view_id(), {0, 3}));
    // The same three rows as a set are 13 to 15, which is the single ascending range {13, 16}.
    EXPECT_EQ((std::vector<std::int64_t>{13, 16}), setOf(reversed.view_id(), {0, 3}));

    // The largest 32-bit position as an end has to be clipped to the view's ten rows. Position 10
    // is the first one past the end, so a range starting there gives an empty list and still
    // RESULT_OK.
    const std::int32_t largestPosition = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ((std::vector<std::int64_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              vectorOf(plain.view_id(), {0, largestPosition}));
    EXPECT_EQ((std::vector<std::int64_t>{6, 16}), setOf(reversed.view_id(), {0, largestPosition}));
    EXPECT_TRUE(vectorOf(plain.view_id(), {10, largestPosition}).empty()) << "positions past the end";
}

TEST_F(SoundLibraryServiceTest, RecordsAreReadByRowIdOrSixteenByteUuid)
{
    const std::int64_t rowId = importProgram("/External/pad", "Pad");
    ASSERT_NE(0, rowId);
    pb::ReadRecordResponse known;
    {
        pb::ReadRecordRequest request;
        request.set_row_id(rowId);
        sounds().ReadRecord(request, &known, callMs);
    }
    ASSERT_EQ(pb::RESULT_OK, known.result());
    EXPECT_EQ("Pad", known.record().info().name());
    const std::string uuid = known.record().info().uuid();
    // The length is asserted because the cases below cut one byte off and count on 15 being left.
    ASSERT_EQ(16u, uuid.size());

    // Each case fills a fresh request, so a key set by one case cannot linger in the next. The
    // expected results tell four situations apart: a key that is found, one of the wrong length,
    // one that names nothing, and no key at all.
    struct Case
    {
        const char* what;
        std::function<void(pb::ReadRecordRequest&)> fill;
        pb::QueryResult expected;
    };
    const Case cases[] = {
        {"the known UUID", [&](pb::ReadRecordRequest& r) { r.set_uuid(uuid); }, pb::RESULT_OK},
        {"a 15-byte UUID", [&](pb::ReadRecordRequest& r) { r.set_uuid(uuid.substr(1)); }, pb::RESULT_WRONG_PARAMETER},
        {"row 0", [](pb::ReadRecordRequest& r) { r.set_row_id(0); }, pb::RESULT_NO_OBJECT},
        {"neither", [](pb::ReadRecordRequest&) {}, pb::RESULT_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases)
    {
        pb::ReadRecordRequest request;
        c.fill(request);
        pb::ReadRecordResponse response;
        sounds().ReadRecord(request, &response, callMs);
        EXPECT_EQ(c.expected, response.result()) << c.what;
        // The record is checked just for the case that succeeds: the UUID has to lead back to the
        // row that was first read by its rowid.
        if (c.expected == pb::RESULT_OK)
            EXPECT_EQ(rowId, response.record().id()) << c.what;
    }

    // The batch query answers once per UUID, in the order of the request. An unknown UUID and one
    // of 15 bytes both give 0 without failing the call, whereas ReadRecord refuses the 15-byte
    // one. The known UUID comes first, so its rowid has to stand in the first place.
    pb::GetRowIdsForUuidsRequest request;
    request.add_uuid(uuid);
    request.add_uuid(bytesOf(Poco::UUIDGenerator::defaultGenerator().createRandom()));
    request.add_uuid(uuid.substr(0, 15));
    pb::GetRowIdsForUuidsResponse response;
    sounds().GetRowIdsForUuids(request, &response, callMs);
    EXPECT_EQ(pb::RESULT_OK, response.result());
    EXPECT_EQ((std::vector<std::int64_t>{rowId, 0, 0}), listOf(response.row_id()));
}

TEST_F(SoundLibraryServiceTest, CollectionsAreFoundByTheirExactNameAndTheirPreloadIsPublished)
{
    const Poco::UUID collection = builtIn(2, 1, 9, 0);
    {
        // The collection takes its name from a multisample's collection_name; the test sets "Grand
        // Piano" nowhere else. The multisample shares the collection number 9 with the collection
        // and differs from it in the storage type. The row has to be in the table before the
        // collection is added, since the notification of the addition already carries the name.
        Sound::Record multiSample;
        multiSample.set_data_type(Sound::DATA_TYPE_MULTISAMPLE);
        *multiSample.mutable_info() = infoOf("Grand 0", builtIn(2, 2, 9, 0));
        multiSample.mutable_info()->set_collection_name("Grand Piano");
        table().insertOrReplaceRecord(multiSample);
    }
    Subscriber subscriber(simulator->getPort());
    // The subscriber has to be listening before the collection is added, or the first notification
    // could be missed.
    ASSERT_TRUE(subscriber.waitForPing(waitMs));
    library->addSampleCollection(collection, false);
    pb::ServerPublishMessage added;
    ASSERT_TRUE(subscriber.receiveMatching(added, waitMs, [](const pb::ServerPublishMessage& m) {
        return m.server_message_type_case() == pb::ServerPublishMessage::kSoundLibrarySampleCollectionAdded;
    }));
    EXPECT_EQ(1, added.object_id());
    ASSERT_EQ(1, added.sound_library_sample_collection_added().uuid_size());
    // This notification carries the UUID as text, while the one for the preload change below
    // carries it as 16 bytes.
    EXPECT_EQ(collection.toString(), added.sound_library_sample_collection_added().uuid(0));
    EXPECT_EQ("Grand Piano", added.sound_library_sample_collection_added().name(0));

    const auto uuidOfName = [&](const std::string& name) {
        pb::GetSampleCollectionUuidRequest request;
        request.set_name(name);
        pb::GetSampleCollectionUuidResponse response;
        sounds().GetSampleCollectionUuid(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result()) << name;
        return response.uuid();
    };
    EXPECT_EQ(bytesOf(collection), uuidOfName("Grand Piano"));
    // The search is case-sensitive. A name that is not found still answers RESULT_OK, with 16 zero
    // bytes in place of a UUID, so a client has to look at the UUID and not at the result.
    EXPECT_EQ(std::string(16, '\0'), uuidOfName("grand piano"));

    pb::GetTotalWaveMotionDataSizeResponse waveMotion;
    sounds().GetTotalWaveMotionDataSize(pb::GetTotalWaveMotionDataSizeRequest(), &waveMotion, callMs);
    EXPECT_EQ(pb::RESULT_OK, waveMotion.result());
    EXPECT_EQ(0u, waveMotion.size_bytes());

    const auto setPreload = [&](const std::string& uuid, bool preload) {
        pb::SetSampleCollectionPreloadRequest request;
        request.set_collection_uuid(uuid);
        request.set_preload(preload);
        pb::SetSampleCollectionPreloadResponse response;
        sounds().SetSampleCollectionPreload(request, &response, callMs);
        return response.result();
    };
    // The two refused calls come before the accepted one on purpose: had either published a
    // notification, it would be received first and its UUID would not match. The first UUID has 15
    // bytes, the second is well formed but names collection 10, which was not added.
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, setPreload(bytesOf(collection).substr(1), true));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, setPreload(bytesOf(builtIn(2, 1, 10, 0)), true));
    EXPECT_EQ(pb::RESULT_OK, setPreload(bytesOf(collection), true));

    // The first preload notice is the change's: the refused calls published nothing.
    pb::ServerPublishMessage message;
    ASSERT_TRUE(subscriber.receiveMatching(message, waitMs, [](const pb::ServerPublishMessage& m) {
        return m.server_message_type_case() == pb::ServerPublishMessage::kSoundLibrarySampleCollectionPreloadChanged;
    }));
    EXPECT_EQ(1, message.object_id());
    EXPECT_EQ(bytesOf(collection), message.sound_library_sample_collection_preload_changed().uuid());
    EXPECT_TRUE(message.sound_library_sample_collection_preload_changed().preload());

    // Reads the setting back from the library, which shows that the change was stored as well as
    // published.
    pb::GetAllSampleCollectionInfoResponse all;
    sounds().GetAllSampleCollectionInfo(pb::GetAllSampleCollectionInfoRequest(), &all, callMs);
    ASSERT_EQ(1, all.collection_info_size());
    EXPECT_EQ("Grand Piano", all.collection_info(0).name());
    EXPECT_TRUE(all.collection_info(0).preload());
}

TEST_F(SoundLibraryServiceTest, ExportAndImportPathsStayInsideTheStorageRoot)
{
    pb::ExportSoundListResponse notImplemented;
    // The stub reports a method that the server does not implement by throwing, so there is no
    // result to compare. ADD_FAILURE is reached when the call returns normally; without it, the
    // test would pass without having checked the error.
    try
    {
        sounds().ExportSoundList(pb::ExportSoundListRequest(), &notImplemented, callMs);
        ADD_FAILURE() << "ExportSoundList answered";
    }
    catch (const rpcz::rpc_error& error)
    {
        EXPECT_EQ(-5, error.get_application_error_code());
        EXPECT_EQ("Method ExportSoundList() not implemented.", error.get_error_message());
    }

    // Two paths climb above the root, one with a leading slash and one without, and the third is
    // empty. They get the same answer as a file that cannot be read.
    for (const std::string& path : {std::string("/../x"), std::string("../outside"), std::string("")})
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, importFile(path).result()) << "\"" << path << "\"";

    // Gives the library one stored program, so that the export below has exactly one file to
    // write.
    const std::int64_t rowId = importProgram("/External/lead", "Lead");
    ASSERT_NE(0, rowId);

    pb::ExportAllRequest exportAll;
    // The two spaces at the end are part of the test: the export is expected in "Export", and no
    // folder may appear under the name with the spaces.
    exportAll.set_folder_path("/Export  ");
    pb::ExportAllResponse exported;
    sounds().ExportAll(exportAll, &exported, callMs);
    EXPECT_EQ(pb::RESULT_OK, exported.result());
    EXPECT_EQ(1, exported.num_files_exported());
    EXPECT_TRUE(Poco::File(root() + "/Export/Library").isDirectory());
    EXPECT_FALSE(Poco::File(root() + "/Export  ").exists());

    // Resolved without a check, this path would lead to a folder next to the root, which is why
    // the test looks for it in storage.path.
    exportAll.set_folder_path("/../escape");
    sounds().ExportAll(exportAll, &exported, callMs);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, exported.result());
    EXPECT_FALSE(Poco::File(storage.path + "/escape").exists());

    pb::ExportToBufferRequest toBuffer;
    // The unknown row stands between two requests for the same good one. Two buffers come back,
    // the first filled and the second empty, so the export stops at the first failure and the
    // third id gets no buffer.
    for (const std::int64_t id : {rowId, std::int64_t{999999}, rowId})
        toBuffer.add_row_id(id);
    pb::ExportToBufferResponse buffers;
    sounds().ExportToBuffer(toBuffer, &buffers, callMs);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, buffers.result());
    // The size is asserted before the buffers are read by index.
    ASSERT_EQ(2, buffers.buffer_size());
    EXPECT_FALSE(buffers.buffer(0).empty());
    EXPECT_TRUE(buffers.buffer(1).empty());
}

TEST_F(SoundLibraryServiceTest, TheInstrumentImportsItsOwnExportAndRefusesWhatItCannotStore)
{
    // A performance with a track of its own, written by the instrument's library.
    long long writtenRow = 0;
    {
        // The performance is created, changed and written under the context's write lock. It is
        // declared after the lock, so it is destroyed while the lock is still held. The block ends
        // before the first service call, so a handler that needs the context does not have to wait
        // for this thread.
        Context::WriteLock exclusive(simulator->getContext());
        auto performance = std::make_unique<Performance>("Pool Object", simulator->getContext());
        performance->getNameParameter().setValue(ParameterValue(std::string("Own")), Object::ChangedInternallyDirect);
        // One track is added so that the exported performance has content below its top level.
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        writtenRow = performance->writeToDatabase(0, nullptr);
    }
    ASSERT_NE(0, writtenRow);

    pb::ExportToBufferRequest toBuffer;
    toBuffer.add_row_id(writtenRow);
    pb::ExportToBufferResponse exported;
    sounds().ExportToBuffer(toBuffer, &exported, callMs);
    ASSERT_EQ(pb::RESULT_OK, exported.result());
    ASSERT_EQ(1, exported.buffer_size());
    // The type name is read from the exported bytes themselves. It is the full message name,
    // package included, unlike the short "Program" that the import helper writes.
    std::string type;
    ASSERT_TRUE(readStoredTypeNameFromString(exported.buffer(0), type));
    EXPECT_EQ("ZarvProtocolMessage.Performance", type);

    // Exactly as exported, under a new UUID.
    pb::ImportFromBufferRequest import;
    import.add_buffer(exported.buffer(0));
    import.set_make_unique(true);
    pb::ImportFromBufferResponse imported;
    sounds().ImportFromBuffer(import, &imported, callMs);
    ASSERT_EQ(pb::RESULT_OK, imported.result());
    EXPECT_EQ(1, imported.num_records_imported());
    ASSERT_EQ(1, imported.imported_record_size());
    // With make_unique set, the import has to add a second row and may not replace the one that
    // was exported.
    EXPECT_NE(writtenRow, imported.imported_record(0).row_id());
    Sound::Record record;
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, imported.imported_record(0).row_id(), record));
    EXPECT_EQ(Sound::DATA_TYPE_PERFORMANCE, record.data_type());

    // A stored object of a type the library does not keep imports nothing and says so.
    const std::uint64_t rows = table().countRows();
    std::string unknown;
    const pb::ObjectInfo info = infoOf("Widget", Poco::UUIDGenerator::defaultGenerator().createRandom());
    // This buffer is a well-formed stored object whose type is unknown, while the text in the loop
    // below is no stored object at all. They fail at different points, yet both have to give the
    // same answer and no record.
    ASSERT_TRUE(writeStoredBytesToString(unknown, std::string(), "ZarvProtocolMessage.Widget", 0, &info));
    for (const std::string& bytes : {unknown, std::string("not a stored object")})
    {
        pb::ImportFromBufferRequest refused;
        refused.add_buffer(bytes);
        pb::ImportFromBufferResponse answer;
        sounds().ImportFromBuffer(refused, &answer, callMs);
        EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, answer.result());
        EXPECT_EQ(0, answer.num_records_imported());
        EXPECT_EQ(0, answer.imported_record_size());
    }
    // The count was taken after the successful import, so a row left behind by either refused
    // buffer would show here.
    EXPECT_EQ(rows, table().countRows());
}

TEST_F(SoundLibraryServiceTest, BadInputAnswersWrongParameterAndChangesNothing)
{
    addRow(1, "Only");
    // The view reads names and nothing else, which gives the next step a state that can be seen to
    // stay unchanged.
    const pb::CreateViewResponse view = createView({Sound::COLUMN_NAME});
    ASSERT_EQ(pb::RESULT_OK, view.result());

    pb::SetReadColumnsRequest columns;
    columns.set_view_id(view.view_id());
    // A valid column comes before the unknown one. If the service applied columns as it met them,
    // the view would already read UUIDs when it refused 99, and the empty UUID checked below would
    // be filled.
    columns.add_read_column(Sound::COLUMN_UUID);
    columns.add_read_column(static_cast<Sound::Column>(99));
    pb::SetReadColumnsResponse columnsSet;
    sounds().SetReadColumns(columns, &columnsSet, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, columnsSet.result());

    pb::ReadRecordsRequest read;
    read.set_view_id(view.view_id());
    read.set_limit(10);
    pb::ReadRecordsResponse records;
    sounds().ReadRecords(read, &records, callMs);
    ASSERT_EQ(pb::RESULT_OK, records.result());
    ASSERT_EQ(1, records.record_size());
    EXPECT_EQ("Only", records.record(0).info().name()) << "the view still reads its names";
    EXPECT_TRUE(records.record(0).info().uuid().empty()) << "and only its names";

    read.set_offset(-1);
    sounds().ReadRecords(read, &records, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, records.result());
    // The offset is put back to a valid value first, so the limit is the one remaining reason for
    // a refusal.
    read.set_offset(0);
    read.set_limit(std::int64_t{1} << 31); // negative in its low 32 bits
    sounds().ReadRecords(read, &records, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, records.result());

    pb::SoundDatabase::SortCondition unknownKey;
    unknownKey.add_sort_key_order()->set_key(static_cast<pb::SoundDatabase::SortCondition::Key>(1000));
    const pb::CreateViewResponse refused = createView({}, &unknownKey);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, refused.result());
    // As with a full view table, a refused creation returns 0 for the id.
    EXPECT_EQ(0, refused.view_id());

    pb::UpdateMetadataRequest metadata;
    // The range covers row 1, which exists, so the refusal has to come from the column number and
    // not from a missing row.
    metadata.add_id_range(1);
    metadata.add_id_range(2);
    metadata.add_column_to_update(static_cast<Sound::Column>(-3));
    pb::UpdateMetadataResponse metadataSet;
    sounds().UpdateMetadata(metadata, &metadataSet, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, metadataSet.result());

    pb::RemapMultiSampleReferencesRequest remap;
    auto* source = remap.add_source_uuid_name();
    // The source UUID is one byte short of 16.
    source->set_uuid(std::string(15, 'u'));
    source->set_name("Grand");
    pb::RemapMultiSampleReferencesResponse remapped;
    sounds().RemapMultiSampleReferences(remap, &remapped, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, remapped.result());

    pb::PerformSoundConversionTasksRequest tasks;
    // An unknown conversion type differs from the other bad values in this test: the call
    // succeeds, does no work and returns no row range.
    tasks.set_type(static_cast<pb::PerformSoundConversionTasksRequest::Type>(7));
    pb::PerformSoundConversionTasksResponse done;
    sounds().PerformSoundConversionTasks(tasks, &done, callMs);
    EXPECT_EQ(pb::RESULT_OK, done.result());
    EXPECT_EQ(0, done.id_range_size());

    pb::RebuildDatabaseResponse rebuilt;
    sounds().RebuildDatabase(pb::RebuildDatabaseRequest(), &rebuilt, callMs);
    EXPECT_EQ(pb::RESULT_OK, rebuilt.result());
    // No sound list was stored in this test, so the rebuild succeeds with a count of 0.
    EXPECT_EQ(0, rebuilt.num_sound_lists_imported());
}

TEST_F(SoundLibraryServiceTest, PeerRowRangesReachOnlyExistingRows)
{
    // Rows 1 and 2 are left out, so that the ranges below begin before the first row as well as
    // end long after the last.
    for (long long id = 3; id <= 5; ++id)
        addRow(id, "Row " + std::to_string(id));
    Subscriber subscriber(simulator->getPort());
    ASSERT_TRUE(subscriber.waitForPing(waitMs));

    pb::AddTagRequest tag;
    // The range spans almost all possible rowids. The service has to limit it to the three
    // existing rows: it may not create rows for the gaps, and it has to answer within the call's
    // time limit.
    tag.add_id_range(1);
    tag.add_id_range(largestRowId);
    tag.add_tag("Favourite");
    pb::AddTagResponse tagged;
    sounds().AddTag(tag, &tagged, callMs);
    EXPECT_EQ(pb::RESULT_OK, tagged.result());
    EXPECT_EQ(3u, table().countRows());
    for (long long id = 3; id <= 5; ++id)
    {
        Sound::Record record;
        ASSERT_TRUE(library->readRecord(id, record));
        // Exactly one tag per row shows that each row was reached once.
        ASSERT_EQ(1, record.info().tag_size()) << id;
        EXPECT_EQ("Favourite", record.info().tag(0));
    }
    pb::ServerPublishMessage changed;
    ASSERT_TRUE(subscriber.receiveMatching(changed, waitMs, [](const pb::ServerPublishMessage& m) {
        return m.server_message_type_case() == pb::ServerPublishMessage::kSoundLibrarySoundChanged;
    }));
    // The notification names the rows that changed, 3 to 5 as {3, 6}, and not the range that the
    // peer sent.
    EXPECT_EQ((std::vector<std::int64_t>{3, 6}), listOf(changed.sound_library_sound_changed().id_range()));

    // The rows are programs, not performances, so there is nothing to update. The unchanged count
    // shows that make_backup added no copies either.
    pb::UpdateProgramInPerformanceRequest update;
    update.add_id_range(1);
    update.add_id_range(largestRowId);
    update.set_make_backup(true);
    pb::UpdateProgramInPerformanceResponse updated;
    sounds().UpdateProgramInPerformance(update, &updated, callMs);
    EXPECT_EQ(pb::RESULT_OK, updated.result());
    EXPECT_EQ(3u, table().countRows());

    pb::ReadMultipleRecordsRequest readMany;
    readMany.add_row_id(1);
    readMany.add_row_id(largestRowId);
    pb::ReadMultipleRecordsResponse many;
    sounds().ReadMultipleRecords(readMany, &many, callMs);
    EXPECT_EQ(pb::RESULT_OK, many.result());
    // Rows that do not exist are left out of the answer, without empty records in their place.
    EXPECT_EQ(3, many.record_size());

    pb::DeleteAllSoundsForTypeResponse deleted;
    // The request leaves the type unset. That has to be refused and may not be taken as "all
    // types", so the row count is checked again.
    sounds().DeleteAllSoundsForType(pb::DeleteAllSoundsForTypeRequest(), &deleted, callMs);
    EXPECT_EQ(pb::RESULT_WRONG_PARAMETER, deleted.result());
    EXPECT_EQ(3u, table().countRows());
}

TEST_F(SoundLibraryServiceTest, RowsThatDoNotExistAreReportedBySizeAndExampleQueries)
{
    // The three names have three letters each, so the stored files have the same size and the
    // totals below can be given as multiples of one.
    const std::int64_t first = importProgram("/External/first", "One");
    const std::int64_t second = importProgram("/External/second", "Two");
    const std::int64_t third = importProgram("/External/third", "Six");
    ASSERT_GT(first, 0);
    // The ranges below are worked out from first and third, so the rowids have to follow each
    // other without a gap.
    ASSERT_EQ(second, first + 1);
    ASSERT_EQ(third, second + 1);
    // Leaves two unused rowids after the third program, then a row that has no stored file.
    addRow(third + 3, "Later");

    // Returns the whole response, since the tests compare the result as well as the size.
    const auto sizeOf = [this](std::int64_t begin, std::int64_t end)
    {
        pb::GetStorageSizeRequest request;
        request.add_row_id(begin);
        request.add_row_id(end);
        pb::GetStorageSizeResponse response;
        sounds().GetStorageSize(request, &response, callMs);
        return response;
    };
    const std::uint64_t one = sizeOf(first, first + 1).total_size_bytes();
    ASSERT_GT(one, 0u);
    ASSERT_EQ(3 * one, sizeOf(first, third + 1).total_size_bytes()) << "stored programs of one size";

    // Deletes the middle program, which leaves a gap inside the range that was measured before.
    pb::DeleteSoundRequest remove;
    remove.add_id_range(second);
    remove.add_id_range(second + 1);
    pb::DeleteSoundResponse removed;
    sounds().DeleteSound(remove, &removed, callMs);
    ASSERT_EQ(pb::RESULT_OK, removed.result());

    // Rows without a row add nothing; an existing row without its file fails.
    const struct
    {
        std::int64_t begin;
        std::int64_t end;
        pb::QueryResult result;
        std::uint64_t total;
    } sizes[] = {{first, third + 1, pb::RESULT_OK, 2 * one},
                 {second, second + 1, pb::RESULT_OK, 0},
                 {first, third + 3, pb::RESULT_OK, 2 * one},
                 {first, third + 4, pb::RESULT_FILE_IO_ERROR, 0}};
    // With first = 1, the programs are rows 1 and 3, row 2 is deleted and "Later" is row 6. The
    // range 1 to 4 gives two files, 2 to 3 gives none, and 1 to 6 stops just before "Later" and
    // again gives two. The range 1 to 7 includes it, so the call fails and reports 0, not the part
    // already added up.
    for (const auto& c : sizes)
    {
        const pb::GetStorageSizeResponse response = sizeOf(c.begin, c.end);
        EXPECT_EQ(c.result, response.result()) << c.begin << ".." << c.end;
        EXPECT_EQ(c.total, response.total_size_bytes()) << c.begin << ".." << c.end;
    }

    // The example record is the first requested row's; a missing first row keeps no columns.
    const struct
    {
        std::int64_t begin;
        std::int64_t end;
        int columns;
        const char* name;
    } examples[] = {{third + 3, third + 4, 1, "Later"}, {third + 2, third + 4, 0, ""}};
    // The second range starts one row before "Later". The query does not move on to the next
    // existing row: it answers RESULT_OK with no columns and an empty name.
    for (const auto& c : examples)
    {
        pb::GetExampleRecordRequest request;
        request.add_id_range(c.begin);
        request.add_id_range(c.end);
        request.add_column(Sound::COLUMN_NAME);
        pb::GetExampleRecordResponse response;
        sounds().GetExampleRecord(request, &response, callMs);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        EXPECT_EQ(c.columns, response.column_size()) << c.begin;
        EXPECT_EQ(c.name, response.record().info().name()) << c.begin;
    }
}

TEST_F(SoundLibraryServiceTest, AFailingQueryAnswersGenericFailureAndFreesTheViewTable)
{
    addRow(1, "Only");
    // With the table renamed, SQL that names SoundDatabase fails, while the session and the
    // service keep running.
    ASSERT_TRUE(table().getSession()->execute("ALTER TABLE SoundDatabase RENAME TO Elsewhere"));

    // Creating a view still succeeds here, so the missing table shows up when the view is first
    // queried.
    const pb::CreateViewResponse view = createView();
    ASSERT_EQ(pb::RESULT_OK, view.result());
    // Sent by hand because the countResults helper expects RESULT_OK.
    pb::CountResultsRequest count;
    count.set_view_id(view.view_id());
    pb::CountResultsResponse counted;
    sounds().CountResults(count, &counted, callMs);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, counted.result());
    EXPECT_EQ(pb::RESULT_OK, deleteView(view.view_id())) << "the view table is free again";

    pb::ReadRecordRequest read;
    read.set_row_id(1);
    pb::ReadRecordResponse record;
    sounds().ReadRecord(read, &record, callMs);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, record.result());

    // Covers a write as well: the reads above and this change have to report the database error in
    // the same way.
    pb::AddTagRequest tag;
    tag.add_id_range(1);
    tag.add_id_range(2);
    tag.add_tag("Lost");
    pb::AddTagResponse tagged;
    sounds().AddTag(tag, &tagged, callMs);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, tagged.result());
    // The table gets its name back, so the simulator shuts down with the database it knows.
    ASSERT_TRUE(table().getSession()->execute("ALTER TABLE Elsewhere RENAME TO SoundDatabase"));
}

// A rebuild whose walk fails answers RESULT_FILE_IO_ERROR and keeps the old
// rows: the collections folder is a file that cannot be listed.
TEST_F(SoundLibraryServiceTest, AFailedRebuildAnswersFileIoErrorAndKeepsTheRows)
{
    const std::int64_t row = importProgram("/External/kept.program", "Kept");
    ASSERT_NE(0, row);
    const std::string collections = root() + "/Internal/Collections";
    // Makes sure that there is a folder to move aside, whether or not the library has created it
    // already. Moving it keeps its content for the end of the test.
    Poco::File(collections).createDirectories();
    Poco::File(collections).renameTo(collections + ".aside");
    // Puts a plain file where the rebuild expects the collections folder.
    ASSERT_EQ(pb::RESULT_OK, writeFile("/Internal/Collections", "not a folder"));

    pb::RebuildDatabaseResponse rebuilt;
    sounds().RebuildDatabase(pb::RebuildDatabaseRequest(), &rebuilt, callMs);
    // The folder is put back before the result is checked, so the storage is whole again for the
    // read below. The file has to go first, since it holds the name that the folder needs.
    Poco::File(collections).remove();
    Poco::File(collections + ".aside").renameTo(collections);
    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, rebuilt.result());

    // The rowid from before the rebuild still has to find the program, so the old rows were
    // neither dropped nor renumbered.
    pb::ReadRecordRequest read;
    read.set_row_id(row);
    pb::ReadRecordResponse record;
    sounds().ReadRecord(read, &record, callMs);
    ASSERT_EQ(pb::RESULT_OK, record.result()) << "the old table stays";
    EXPECT_EQ("Kept", record.record().info().name());
}

// A duplicate that fails part-way (the table refuses the second copy) keeps
// none of its copies and names every source as failed, the one copied before
// the refusal too.
TEST_F(SoundLibraryServiceTest, AFailedDuplicateNamesEverySourceAndKeepsNoCopy)
{
    const std::int64_t first = importProgram("/External/first.program", "Copied");
    const std::int64_t second = importProgram("/External/second.program", "Refused");
    ASSERT_NE(0, first);
    ASSERT_NE(0, second);
    // Both counts are taken after the imports and before the duplicate, so that they already
    // contain the two sources.
    const auto rowsBefore = table().countRows();
    const std::size_t filesBefore = countLibraryFiles();
    // The trigger makes SQLite abort an insert whose name is "Refused". A copy keeps its source's
    // name here, so the copy of the first program goes in and the copy of the second is stopped,
    // which gives the failure part-way.
    ASSERT_TRUE(table().getSession()->execute("CREATE TRIGGER RefuseCopies BEFORE INSERT ON SoundDatabase "
                                              "WHEN NEW.Name = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    pb::DuplicateSoundRequest request;
    request.add_source_id(first);
    request.add_source_id(second);
    pb::DuplicateSoundResponse response;
    sounds().DuplicateSound(request, &response, callMs);
    // Dropped before the expectations, so the trigger is gone whatever they find.
    ASSERT_TRUE(table().getSession()->execute("DROP TRIGGER RefuseCopies"));

    EXPECT_EQ(pb::RESULT_FILE_IO_ERROR, response.result());
    EXPECT_EQ((std::vector<std::int64_t>{first, second}), listOf(response.failed_id()));
    // There is one entry per source, in the order of the request. The first copy had been made,
    // but it was taken back, so its entry is 0 like the second.
    EXPECT_EQ((std::vector<std::int64_t>{0, 0}), listOf(response.result_id()));
    EXPECT_EQ(rowsBefore, table().countRows()) << "no row of the call stays";
    // The database can undo its rows by itself, but not files already written. The file count
    // shows that the first copy's file was removed too.
    EXPECT_EQ(filesBefore, countLibraryFiles()) << "no file of the call stays";
    for (const std::string& uuid : response.result_uuid())
        EXPECT_EQ(std::string(16, '\0'), uuid) << "no copy is named";
}
