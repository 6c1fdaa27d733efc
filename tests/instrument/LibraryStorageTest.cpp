// Library records of the running simulator over RPC: a stored object of a
// version the instrument does not read never enters the library by any
// import path, and no reader takes it in part; the record of every kind of
// database-bound object carries the object's "Name".
#include "../support/WaitFor.h"
#include "LibraryFileSupport.h"
#include "PlayTestSupport.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Object/ParameterValue.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;
using Calypter::VKMClient;
using PlaySupport::PlayTest;
using namespace LibraryFiles;

namespace
{

// Written over the version a section declares in the stored header. It has to lie above what the
// instrument reads, or the cases below would offer an ordinary object.
constexpr std::int32_t newerVersion = 999;

/** The exported object with its first section's version raised, and named
    by another UUID when one is given (so that also serves as the one member
    of a collection file). */
std::string asNewerVersion(const std::string& exported, const std::string& uuid = std::string())
{
    Stored stored = takeApart(exported);
    // Only the header's version number changes; the section's record keeps its bytes, so a refusal
    // can come from the declared version and not from damaged data. The header needs at least one
    // payload entry here.
    stored.header.mutable_payload_info(0)->set_version(newerVersion);
    if (!uuid.empty())
    {
        // The ObjectInfo is the last record. Parsing it, setting the UUID and serializing it again
        // keeps its other fields, and putTogether writes the length prefix anew, so a record of
        // another size still frames correctly.
        pb::ObjectInfo info;
        EXPECT_TRUE(info.ParseFromString(stored.records.back()));
        info.set_uuid(uuid);
        stored.records.back() = info.SerializeAsString();
    }
    return putTogether(stored);
}

// The raw byte form that the protobuf uuid fields carry, as opposed to the text form used for file
// names.
std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    Calypter::uuidToBytes(uuid, bytes);
    return bytes;
}

// One blocking call of a service method; the request and response types are deduced from the
// stub's member pointer. A missing reply is a non-fatal failure and yields a response without the
// peer's data, so callers still look at the result field.
template <class Stub, class Request, class Response>
Response ask(VKMClient& client, void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
             const Request& request)
{
    Response response;
    EXPECT_TRUE(client.call(entry, request, response, play::callMs).replied());
    return response;
}

pb::ObjectPath pathOf(const std::string& path)
{
    pb::ObjectPath address;
    address.set_path(path);
    return address;
}

/** The library's record of the row; an empty record when there is none. */
pb::SoundDatabase::Record readRecord(VKMClient& client, std::int64_t rowId)
{
    pb::ReadRecordRequest request;
    request.set_row_id(rowId);
    const pb::ReadRecordResponse response = ask(client, &pb::SoundLibraryService_Stub::ReadRecord, request);
    // A failed read gives the empty record too, so callers compare its fields with known values
    // instead of testing for an error.
    return response.result() == pb::RESULT_OK ? response.record() : pb::SoundDatabase::Record();
}

// Counts the children in the digest of the performance's "Tracks" node. A refused digest counts as
// 0, which the fixture rules out for its baseline by asserting more than 0 tracks.
std::size_t countTracks(VKMClient& client)
{
    pb::GetDigestRequest request;
    *request.mutable_object_path() = pathOf(std::string(play::currentPerformance) + "|Tracks");
    const pb::GetDigestResponse digest = ask(client, &pb::ObjectService_Stub::GetDigest, request);
    return digest.result() == pb::RESULT_OK ? static_cast<std::size_t>(digest.child_id_size()) : 0;
}

// Fixture that keeps one library row and what it looked like when stored. A test calls
// storeThePerformance first; the other checks compare against the fields it fills, and the import
// helpers send one request each and hand back the answer.
class LibraryVersionTest : public PlayTest
{
protected:
    /** The current performance stored as a library row: its file's bytes,
        its export and its track count. */
    void storeThePerformance()
    {
        ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
        rowId = play::storeInLibrary(client(), play::currentPerformance);
        ASSERT_GT(rowId, 0);
        // The selection moves to the new row some time after the store call has answered, so it is
        // polled. Going on earlier would let that late change mix with the selections made by the
        // test.
        ASSERT_TRUE(TestSupport::waitFor([&] { return play::selectedRow(client()) == rowId; }, play::waitMs))
            << "the selection did not follow the performance to its record";
        record = readRecord(client(), rowId);
        Poco::UUID uuid;
        ASSERT_TRUE(Calypter::uuidFromBytes(record.info().uuid(), uuid));
        // The library file's place follows from the UUID alone, given the data and the collections
        // folder, so the test can read and replace the file without asking the simulator for its
        // path.
        libraryFile = Calypter::classifyObjectUuid(Poco::Path(root() + "/Internal/Database/Data"),
                                                   Poco::Path(root() + "/Internal/Collections"), uuid)
                          .toString();
        stored = readFile(libraryFile);
        ASSERT_FALSE(stored.empty()) << libraryFile;

        // The export is kept apart from the library file's bytes: the import cases offer altered
        // exports, while the copy case alters the library file itself.
        pb::ExportToBufferRequest request;
        request.add_row_id(rowId);
        const pb::ExportToBufferResponse exportedRows =
            ask(client(), &pb::SoundLibraryService_Stub::ExportToBuffer, request);
        ASSERT_EQ(pb::RESULT_OK, exportedRows.result());
        ASSERT_EQ(1, exportedRows.buffer_size());
        exported = exportedRows.buffer(0);
        tracks = countTracks(client());
        ASSERT_GT(tracks, 0u);
    }

    /** The row loads again as it was stored: selected anew, the current
        performance has its tracks. */
    void expectTheRowLoadsWithItsTracks()
    {
        // Selecting row 0 first makes the second selection a real change; the stored row would
        // otherwise already be the current one and need no loading.
        ASSERT_TRUE(play::selectPerformance(client(), 0));
        ASSERT_TRUE(play::selectPerformance(client(), rowId)) << "the row no longer loads";
        EXPECT_EQ(tracks, countTracks(client()));
    }

    // The storage root on the host. A peer path such as "/External/Newer/File/Pad.performance"
    // names the file written at root() plus that same path.
    std::string root() const { return session.process.storage.path; }

    pb::QueryResult importFile(const std::string& peerPath)
    {
        pb::ImportFileRequest request;
        request.set_path(peerPath);
        return ask(client(), &pb::SoundLibraryService_Stub::ImportFile, request).result();
    }

    // Returns the whole response, because a folder import answers RESULT_OK even when it skips a
    // file; the counts tell what happened.
    pb::ImportFolderResponse importFolder(const std::string& peerPath)
    {
        pb::ImportFolderRequest request;
        request.set_path(peerPath);
        return ask(client(), &pb::SoundLibraryService_Stub::ImportFolder, request);
    }

    pb::QueryResult importBuffer(const std::string& bytes)
    {
        pb::ImportFromBufferRequest request;
        request.add_buffer(bytes);
        return ask(client(), &pb::SoundLibraryService_Stub::ImportFromBuffer, request).result();
    }

    // The baseline, filled by storeThePerformance and not changed afterwards. The cases put the
    // library file back from the stored bytes, and the checks after a case compare the record, the
    // file and the track count with these values.
    std::int64_t rowId = 0;
    pb::SoundDatabase::Record record;
    std::string libraryFile;
    std::string stored;
    std::string exported;
    std::size_t tracks = 0;
};

/** One way in for a stored object of a newer version. */
struct NewerVersionCase
{
    // Shown as the trace of a failure, so that the shared checks in the loop can be told apart by
    // case.
    const char* name;
    /** Offers the object; the answer. */
    std::function<pb::QueryResult()> offer;
    // Differs by route: a buffer or a single file reports the version error, a folder reports
    // success with a skipped file, and a copy from the library reports a file error.
    pb::QueryResult expected;
};

} // namespace

// Stores one performance, then offers a newer object by one route after another and runs the same
// checks after each. The cases share one simulator and one row, so a case has to leave the library
// as it found it for the next one to mean anything.
TEST_F(LibraryVersionTest, AStoredObjectOfANewerVersionIsRefusedByEveryImportAndEveryReader)
{
    storeThePerformance();
    // A failed ASSERT inside the helper returns from the helper alone. Without this check the
    // cases would run on an empty baseline.
    if (HasFatalFailure())
        return;
    // A random UUID has no row beforehand, so a row found for it later can only come from an
    // import.
    const std::string newUuid = bytesOf(Poco::UUIDGenerator::defaultGenerator().createRandom());
    // The member and the collection file's name share the first three arguments and differ in the
    // last: 0 for the member, 0xFFFFFFFF for the collection. This is what ties the object to the
    // file it is offered in.
    const std::string memberUuid = bytesOf(Calypter::uuidFromByteArray(Calypter::builtInUuidBytes(2, 5, 7, 0)));
    const std::string collectionName =
        Calypter::uuidFromByteArray(Calypter::builtInUuidBytes(2, 5, 7, 0xFFFFFFFFu)).toString();
    const std::string userDefaults = root() + "/Internal/Defaults/User/ZarvProtocolMessage.Performance.defaults";

    const std::vector<NewerVersionCase> cases = {
        {"buffer of the same object", [this] { return importBuffer(asNewerVersion(exported)); },
         pb::RESULT_FILE_VERSION_ERROR},
        {"buffer of a new object", [&] { return importBuffer(asNewerVersion(exported, newUuid)); },
         pb::RESULT_FILE_VERSION_ERROR},
        {"file",
         [this]
         {
             // The file, folder, collection and defaults cases use sibling folders, so the folder
             // imports meet just the one file written for them and the expected skip count is
             // exactly 1.
             writeFile(root() + "/External/Newer/File/Pad.performance", asNewerVersion(exported));
             return importFile("/External/Newer/File/Pad.performance");
         },
         pb::RESULT_FILE_VERSION_ERROR},
        {"folder",
         [this]
         {
             writeFile(root() + "/External/Newer/Folder/Pad.performance", asNewerVersion(exported));
             const pb::ImportFolderResponse response = importFolder("/External/Newer/Folder");
             // The answer is RESULT_OK here, so these two counts carry the proof that the object
             // was not taken.
             EXPECT_EQ(0, response.num_files_imported());
             EXPECT_EQ(1, response.skipped_file_size()) << "the file counts as skipped";
             return response.result();
         },
         pb::RESULT_OK},
        {"collection file",
         [&]
         {
             writeFile(root() + "/External/Newer/Collection/" + collectionName, asNewerVersion(exported, memberUuid));
             return importFile("/External/Newer/Collection/" + collectionName);
         },
         pb::RESULT_FILE_VERSION_ERROR},
        {"default settings in a folder",
         [&]
         {
             // Writing the defaults first gives the user's file known contents to compare with.
             // The newer object is then offered under that same file name, so an import that
             // accepted it would show up as changed bytes.
             pb::WriteAsDefaultsRequest request;
             *request.mutable_object_path() = pathOf(play::currentPerformance);
             EXPECT_EQ(pb::RESULT_OK, ask(client(), &pb::ObjectService_Stub::WriteAsDefaults, request).result());
             const std::string defaults = readFile(userDefaults);
             EXPECT_FALSE(defaults.empty()) << userDefaults;
             writeFile(root() + "/External/Newer/Defaults/ZarvProtocolMessage.Performance.defaults",
                       asNewerVersion(exported));
             const pb::ImportFolderResponse response = importFolder("/External/Newer/Defaults");
             EXPECT_EQ(1, response.skipped_file_size()) << "the file counts as skipped";
             EXPECT_TRUE(defaults == readFile(userDefaults)) << "the user's defaults stay as they were";
             // The unchanged file says nothing about the defaults the simulator uses, so they are
             // applied as well; the performance must still have its baseline track count.
             pb::RecallDefaultSettingsRequest recall;
             *recall.mutable_object_path() = pathOf(play::currentPerformance);
             EXPECT_EQ(pb::RESULT_OK, ask(client(), &pb::ObjectService_Stub::RecallDefaultSettings, recall).result())
                 << "the defaults held are still the readable ones";
             EXPECT_EQ(tracks, countTracks(client()));
             return response.result();
         },
         pb::RESULT_OK},
        {"copy from the library",
         [this]
         {
             // This route takes a row id and no bytes, so the newer version is put straight into
             // the row's library file.
             writeFile(libraryFile, asNewerVersion(stored));
             pb::CopyFromDatabaseRequest request;
             *request.mutable_object_path() = pathOf(play::currentPerformance);
             request.set_database_row_id(rowId);
             const pb::QueryResult answer = ask(client(), &pb::ObjectService_Stub::CopyFromDatabase, request).result();
             EXPECT_EQ(tracks, countTracks(client())) << "nothing of the newer object was read";
             // Restored before the answer is returned, since the loop then compares this file with
             // the stored bytes and loads the row. The EXPECT above does not leave the lambda, so
             // this line runs even when the track count is off.
             writeFile(libraryFile, stored);
             return answer;
         },
         pb::RESULT_FILE_IO_ERROR},
    };

    // The lambdas run here, in list order, and not while the list is built. Their captured
    // references stay valid because the list and the locals live in the same test body.
    for (const NewerVersionCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.expected, entry.offer());
        EXPECT_TRUE(stored == readFile(libraryFile)) << "the library file stays byte for byte";
        const pb::SoundDatabase::Record after = readRecord(client(), rowId);
        EXPECT_EQ(record.info().uuid(), after.info().uuid());
        // Several cases offer an object with this row's own UUID, so a record that was rewritten
        // by the import would still match by UUID; the modification time is what gives it away.
        EXPECT_EQ(record.info().last_modified_unix_time(), after.info().last_modified_unix_time());
        // Both UUIDs are looked up after every case, including those that did not offer them, so a
        // row that turns up late is still caught.
        EXPECT_EQ(0, rowOfUuid(client(), newUuid)) << "no row for the new object";
        EXPECT_EQ(0, rowOfUuid(client(), memberUuid)) << "no row for the collection's member";
        expectTheRowLoadsWithItsTracks();
    }
}

namespace
{

/** The text value of the object at path; empty when it has none. */
std::string textOf(VKMClient& client, const std::string& path)
{
    pb::GetDigestRequest request;
    *request.mutable_object_path() = pathOf(path);
    const pb::GetDigestResponse digest = ask(client, &pb::ObjectService_Stub::GetDigest, request);
    // A node without a value and a refused digest both give the empty string.
    return digest.has_value() ? Calypter::ParameterValue::fromProtobuf(digest.value()).toString() : std::string();
}

pb::QueryResult setText(VKMClient& client, const std::string& path, const std::string& text)
{
    pb::SetValueRequest request;
    *request.mutable_object_path() = pathOf(path);
    Calypter::ParameterValue::toProtobuf(Calypter::ParameterValue(text), *request.mutable_value());
    return ask(client, &pb::ObjectService_Stub::SetValue, request).result();
}

// Row 0 asks for a new row, another id writes over that row. The id in the answer is returned so
// that the caller can check which of the two happened.
std::int64_t writeToDatabase(VKMClient& client, const std::string& path, std::int64_t rowId)
{
    pb::WriteToDatabaseRequest request;
    *request.mutable_object_path() = pathOf(path);
    request.set_database_row_id(rowId);
    const pb::WriteToDatabaseResponse response = ask(client, &pb::ObjectService_Stub::WriteToDatabase, request);
    EXPECT_EQ(pb::RESULT_OK, response.result());
    return response.database_row_id();
}

} // namespace

// Every kind of database-bound object in a performance's tree: the record it writes
// carries its "Name", after a rename too, and a copy back from the row gives
// the object that name again.
TEST_F(PlayTest, EveryDatabaseBoundObjectStoresItsNameInItsRecord)
{
    ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
    const std::string performance = play::currentPerformance;
    // Path steps are parted by "|", and a number picks a child by position: this is the program
    // held by the first track.
    const std::string program = performance + "|Tracks|0|Object|Program";
    // A step sequencer in the program's first modulator slot, and an insert effect.
    constexpr int stepSequencerType = 7;
    // The order matters: the slot has to exist before its type can be set, and the type is set
    // before "Modulators|0|Object" is addressed in the list below.
    ASSERT_TRUE(play::appendChild(client(), program + "|Modulators"));
    ASSERT_TRUE(play::setValue(client(), program + "|Modulators|0|Type", stepSequencerType));
    ASSERT_TRUE(play::appendChild(client(), program + "|Effect Rack|Insert Effects"));
    const std::vector<std::string> objects = {
        performance,
        program + "|Modulators|0|Object",
        program + "|Effect Rack|Insert Effects|0",
        program,
        performance + "|Vector EG",
        performance + "|Vector EG|Master Control",
        performance + "|Vector EG|Timing Lane",
        performance + "|Vector EG|Value Lanes|0",
        performance + "|Whirla Physics",
    };
    // An ASSERT in this loop ends the whole test, so the objects after a failing one are not
    // checked.
    for (const std::string& object : objects)
    {
        SCOPED_TRACE(object);
        const std::string name = object + "|Name";
        ASSERT_NE(0, play::idOf(client(), name)) << "the object has a \"Name\"";
        const std::string first = textOf(client(), name);

        const std::int64_t rowId = writeToDatabase(client(), object, 0);
        ASSERT_GT(rowId, 0);
        EXPECT_EQ(first, readRecord(client(), rowId).info().name());

        // Built from the row id, so row 12 gives "Renamed 12" and objects stored in different rows
        // get different names.
        const std::string renamed = "Renamed " + std::to_string(rowId);
        ASSERT_EQ(pb::RESULT_OK, setText(client(), name, renamed));
        // Getting the same id back shows that the row was written over and no second one was
        // added.
        ASSERT_EQ(rowId, writeToDatabase(client(), object, rowId));
        EXPECT_EQ(renamed, readRecord(client(), rowId).info().name());

        // Moves the live name away from the stored one. Without this step the object would already
        // be called what the row says, and the check after the copy would pass even if the copy
        // did nothing.
        ASSERT_EQ(pb::RESULT_OK, setText(client(), name, "Changed"));
        pb::CopyFromDatabaseRequest copy;
        *copy.mutable_object_path() = pathOf(object);
        copy.set_database_row_id(rowId);
        EXPECT_EQ(pb::RESULT_OK, ask(client(), &pb::ObjectService_Stub::CopyFromDatabase, copy).result());
        // Polled, as the copied name may become readable only after the call has answered.
        EXPECT_TRUE(TestSupport::waitFor([&] { return textOf(client(), name) == renamed; }, play::waitMs))
            << "the copy back named the object \"" << textOf(client(), name) << "\"";
    }
}
