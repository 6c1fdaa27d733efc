// The running simulator's library across starts and stops, over RPC: files
// dropped in the internal drop folder come in at start; a database rebuild
// on a fresh root keeps every row, and so does one killed halfway; clients
// that duplicate the same row at once all get their copies.
#include "../support/TempFolder.h"
#include "LibraryFileSupport.h"
#include "PlayTestSupport.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;
using Calypter::VKMClient;
using namespace LibraryFiles;

namespace
{

bool fileExists(const std::string& path)
{
    return Poco::File(path).exists();
}

std::string newUuidBytes()
{
    std::string bytes;
    Calypter::uuidToBytes(Poco::UUIDGenerator::defaultGenerator().createRandom(), bytes);
    return bytes;
}

/** The library file of the UUID under the storage root. */
std::string libraryFileOf(const std::string& root, const std::string& uuidBytes)
{
    Poco::UUID uuid;
    EXPECT_TRUE(Calypter::uuidFromBytes(uuidBytes, uuid));
    return Calypter::classifyObjectUuid(Poco::Path(root + "/Internal/Database/Data"),
                                        Poco::Path(root + "/Internal/Collections"), uuid)
        .toString();
}

/** The current performance stored as a new row under a new UUID; its UUID,
    empty when it was not stored. */
std::string storePerformance(VKMClient& client)
{
    pb::WriteToDatabaseRequest request;
    request.mutable_object_path()->set_path(play::currentPerformance);
    request.set_database_row_id(0);
    request.set_new_uuid(newUuidBytes());
    pb::WriteToDatabaseResponse response;
    if (!client.call(&pb::ObjectService_Stub::WriteToDatabase, request, response, play::callMs).isOk()
        || response.result() != pb::RESULT_OK)
        return std::string();
    return request.new_uuid();
}

/** A session on the storage root (the simulator's own folder stays unused). */
std::vector<std::string> onRoot(const std::string& root)
{
    return {"--storage", root};
}

/** The stored object (its ObjectInfo last) under another UUID and name. */
std::string renamedCopy(const std::string& stored, const std::string& uuid, const std::string& name)
{
    Stored parts = takeApart(stored);
    pb::ObjectInfo info;
    EXPECT_TRUE(parts.records.size() >= 2 && info.ParseFromString(parts.records.back()));
    info.set_uuid(uuid);
    info.set_name(name);
    parts.records.back() = info.SerializeAsString();
    return putTogether(parts);
}

/** Rows of the sound table in the file and the answer of its integrity
    check, read with SQLite itself while no simulator runs. */
struct TableCheck
{
    long long rows = -1;
    std::string integrity;
};

TableCheck checkTable(const std::string& root)
{
    TableCheck check;
    sqlite3* db = nullptr;
    if (sqlite3_open((root + "/Internal/Database/calypter.db").c_str(), &db) != SQLITE_OK)
    {
        sqlite3_close(db);
        return check;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        check.integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM SoundDatabase", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        check.rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return check;
}

pb::RebuildDatabaseResponse rebuild(VKMClient& client, int timeoutMs, bool* replied = nullptr)
{
    pb::RebuildDatabaseResponse response;
    const bool ok =
        client.call(&pb::SoundLibraryService_Stub::RebuildDatabase, pb::RebuildDatabaseRequest(), response, timeoutMs)
            .isOk();
    if (replied != nullptr)
        *replied = ok;
    return response;
}

/** Performances the instrument wrote: their UUIDs and the bytes of their library files. */
struct Written
{
    std::vector<std::string> uuids;
    std::vector<std::string> files;
};

/** Stores the default performance count times in a simulator on its own root. */
void writePerformances(int count, Written& written)
{
    TestSupport::TempFolder root{"zarv-library-writer", true};
    play::Session session(onRoot(root.path));
    std::string why;
    ASSERT_TRUE(session.ready(why)) << why;
    ASSERT_TRUE(play::selectPerformance(session.client, 0));
    for (int i = 0; i < count; ++i)
    {
        const std::string uuid = storePerformance(session.client);
        ASSERT_FALSE(uuid.empty());
        written.uuids.push_back(uuid);
        written.files.push_back(readFile(libraryFileOf(root.path, uuid)));
        ASSERT_FALSE(written.files.back().empty());
    }
}

} // namespace

// Files dropped in <Internal>/AutoImport before the start are in the library
// once the simulator serves, moved there byte for byte; a file that is no
// stored object is skipped and stays where it was.
TEST(LibraryRestartTest, TheDropFolderIsImportedAtStart)
{
    Written written;
    writePerformances(2, written);
    if (HasFatalFailure())
        return;
    TestSupport::TempFolder root{"zarv-library-drop", true};
    const std::string drop = root.path + "/Internal/AutoImport";
    writeFile(drop + "/first.performance", written.files[0]);
    writeFile(drop + "/Deeper/second.performance", written.files[1]);
    writeFile(drop + "/broken.performance", "not a stored object");

    play::Session session(onRoot(root.path));
    std::string why;
    ASSERT_TRUE(session.ready(why)) << why;
    for (std::size_t i = 0; i < written.uuids.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_GT(rowOfUuid(session.client, written.uuids[i]), 0) << "listed after the start";
        EXPECT_TRUE(written.files[i] == readFile(libraryFileOf(root.path, written.uuids[i])));
    }
    EXPECT_FALSE(fileExists(drop + "/first.performance")) << "moved into the library";
    EXPECT_FALSE(fileExists(drop + "/Deeper/second.performance"));
    EXPECT_EQ("not a stored object", readFile(drop + "/broken.performance")) << "the bad file is kept";
}

// On a fresh root (no collections folder) a rebuild registers the stored
// performances again and answers what it did; the rows stay after a restart.
TEST(LibraryRestartTest, ARebuildOnAFreshRootKeepsEveryRow)
{
    TestSupport::TempFolder root{"zarv-library-fresh", true};
    std::vector<std::string> uuids;
    {
        play::Session session(onRoot(root.path));
        std::string why;
        ASSERT_TRUE(session.ready(why)) << why;
        ASSERT_TRUE(play::selectPerformance(session.client, 0));
        for (int i = 0; i < 3; ++i)
            uuids.push_back(storePerformance(session.client));
        ASSERT_FALSE(fileExists(root.path + "/Internal/Collections"));
        const pb::RebuildDatabaseResponse rebuilt = rebuild(session.client, play::waitMs);
        EXPECT_EQ(pb::RESULT_OK, rebuilt.result());
        EXPECT_EQ(3, rebuilt.num_files_imported());
        EXPECT_EQ(3, rebuilt.num_records_imported());
        for (const std::string& uuid : uuids)
            EXPECT_GT(rowOfUuid(session.client, uuid), 0);
    }
    play::Session restarted(onRoot(root.path));
    std::string why;
    ASSERT_TRUE(restarted.ready(why)) << why;
    for (const std::string& uuid : uuids)
        EXPECT_GT(rowOfUuid(restarted.client, uuid), 0) << "after a restart";
}

namespace
{

/** A bare ObjectInfo file: the stored file's ObjectInfo section alone. */
std::string objectInfoFileOf(const std::string& stored)
{
    const Stored parts = takeApart(stored);
    Stored info;
    EXPECT_GE(parts.header.payload_info_size(), 2);
    info.header = parts.header;
    info.header.clear_payload_info();
    *info.header.add_payload_info() = parts.header.payload_info(parts.header.payload_info_size() - 1);
    info.records.push_back(parts.records.back());
    return putTogether(info);
}

} // namespace

// A simulator killed while it rebuilds a table of some thousands of rows
// leaves the old table whole. The rebuild is held half-way: a bare ObjectInfo
// file below one library file's folder makes it rewrite that file once the
// folder's files are in the new table, and the simulator holds that write.
TEST(LibraryRestartTest, ARebuildKilledHalfwayKeepsEveryRow)
{
    constexpr int count = 3000;
    constexpr int held = count / 2;
    Written written;
    writePerformances(1, written);
    if (HasFatalFailure())
        return;
    TestSupport::TempFolder root{"zarv-library-killed", true};
    Poco::File(root.path + "/Internal/Collections").createDirectories();
    std::vector<std::string> uuids;
    for (int i = 0; i < count; ++i)
    {
        uuids.push_back(newUuidBytes());
        writeFile(libraryFileOf(root.path, uuids.back()),
                  renamedCopy(written.files[0], uuids.back(), "Song " + std::to_string(i)));
    }
    const std::string heldFile = libraryFileOf(root.path, uuids[held]);
    // Folders are walked after the files beside them.
    writeFile(Poco::Path(heldFile).parent().toString() + "Later/Song.ObjectInfo", objectInfoFileOf(readFile(heldFile)));
    {
        play::Session session(onRoot(root.path));
        std::string why;
        ASSERT_TRUE(session.ready(why)) << why;
        const pb::RebuildDatabaseResponse filled = rebuild(session.client, 10 * play::waitMs);
        ASSERT_EQ(pb::RESULT_OK, filled.result());
        ASSERT_EQ(count, filled.num_records_imported());
        session.stop();
    }
    ASSERT_EQ(count, checkTable(root.path).rows);

    std::vector<std::string> arguments = onRoot(root.path);
    arguments.insert(arguments.end(), {"--hold-writes-to", Poco::Path(heldFile).getFileName()});
    play::Session session(arguments);
    std::string why;
    ASSERT_TRUE(session.ready(why)) << why;
    std::atomic<bool> replied{false};
    std::thread call(
        [&]
        {
            bool answered = false;
            rebuild(session.client, 10 * play::waitMs, &answered);
            replied.store(answered);
        });
    const bool halfway = session.process.waitForEvents("write-held", 1, 10 * play::waitMs);
    session.process.kill();
    call.join();
    session.client.disconnect();
    ASSERT_TRUE(halfway) << "the rebuild never reached the held file";
    ASSERT_FALSE(replied.load()) << "the rebuild answered before the kill";

    const TableCheck check = checkTable(root.path);
    EXPECT_EQ("ok", check.integrity);
    EXPECT_EQ(count, check.rows) << "the old table stays";
    play::Session restarted(onRoot(root.path));
    ASSERT_TRUE(restarted.ready(why)) << why;
    EXPECT_GT(rowOfUuid(restarted.client, uuids.front()), 0);
    EXPECT_GT(rowOfUuid(restarted.client, uuids[held]), 0);
    EXPECT_GT(rowOfUuid(restarted.client, uuids.back()), 0);
}

// Two clients duplicating the same row 50 times each at once: every copy is
// made, none is reported failed.
TEST(LibraryRestartTest, ConcurrentDuplicatesAllSucceed)
{
    constexpr int perClient = 50;
    TestSupport::TempFolder root{"zarv-library-duplicates", true};
    play::Session session(onRoot(root.path));
    std::string why;
    ASSERT_TRUE(session.ready(why)) << why;
    ASSERT_TRUE(play::selectPerformance(session.client, 0));
    const std::string uuid = storePerformance(session.client);
    const std::int64_t source = rowOfUuid(session.client, uuid);
    ASSERT_GT(source, 0);
    VKMClient second;
    second.requestTimeoutMs = play::callMs;
    second.dataTimeoutMs = play::callMs;
    second.connect("Zarv System Updater", "1.0.3", "127.0.0.1", session.process.port, "");
    ASSERT_TRUE(second.isConnected());

    struct Outcome
    {
        int answered = 0;
        int failures = 0;
        std::vector<std::int64_t> rows;
    };
    const auto duplicate = [source](VKMClient& client, Outcome& outcome)
    {
        for (int i = 0; i < perClient; ++i)
        {
            pb::DuplicateSoundRequest request;
            request.add_source_id(source);
            pb::DuplicateSoundResponse response;
            if (!client.call(&pb::SoundLibraryService_Stub::DuplicateSound, request, response, play::waitMs).isOk())
                continue;
            ++outcome.answered;
            if (response.result() != pb::RESULT_OK || response.failed_id_size() != 0 || response.result_id_size() != 1)
                ++outcome.failures;
            else
                outcome.rows.push_back(response.result_id(0));
        }
    };
    Outcome first, other;
    std::thread a([&] { duplicate(session.client, first); });
    std::thread b([&] { duplicate(second, other); });
    a.join();
    b.join();
    second.disconnect();
    EXPECT_EQ(perClient, first.answered);
    EXPECT_EQ(perClient, other.answered);
    EXPECT_EQ(0, first.failures + other.failures);
    std::set<std::int64_t> rows(first.rows.begin(), first.rows.end());
    rows.insert(other.rows.begin(), other.rows.end());
    rows.erase(0);
    EXPECT_EQ(static_cast<std::size_t>(2 * perClient), rows.size()) << "a row of its own for every copy";
}
