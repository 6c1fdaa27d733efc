/*
 * Exercises the client's sound library and its database views over a TCP connection to an
 * instrument that the test process runs itself. A test scripts replies by method name in
 * TestSoundLibraryService, connects the client, calls the library, and then checks both what came
 * back and the requests the service recorded. Notifications travel the other way: the instrument
 * publishes a message, the client handles it, and a recording listener is read afterwards. Replies
 * that decide the collection table must be scripted before connect(). Completions of asynchronous
 * calls arrive on other threads once a call has started, so the helpers that record them lock
 * their state.
 */
#include "TestInstrument.h"
#include "TestSoundLibraryService.h"

#include "RemoteObject.h"
#include "RemoteSoundDatabaseView.h"
#include "RemoteSoundLibrary.h"
#include "VKMClient.h"

#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace client_test;
using namespace Calypter;
namespace pb = ZarvProtocolMessage;

namespace
{

using RowIds = SoundLibraryBase::RowIds;
using Mode = TestSoundLibraryService::Mode;

// Builds a 16-byte identifier that is zero except for byte 4 (vendor) and byte 15 (last).
// Different values of last keep identifiers apart and give tests a predictable order, uuidOf(1)
// before uuidOf(2), while vendor steers the vendor name the library reports.
Poco::UUID uuidOf(unsigned char last, unsigned char vendor = 0)
{
    std::string bytes(16, '\0');
    bytes[4] = static_cast<char>(vendor);
    bytes[15] = static_cast<char>(last);
    Poco::UUID uuid;
    uuidFromBytes(bytes, uuid);
    return uuid;
}

std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

/** Records the library's notifications. */
struct RecordingLibraryListener : SoundLibraryBase::Listener
{
    // Guards the vectors while callbacks append to them. Tests read added and rows directly, which
    // works because publish() has waited for the handling to finish by then.
    std::mutex lock;
    // One entry for each callback in arrival order, so a test can check that a notification
    // produced exactly the expected calls and no more.
    std::vector<std::string> events;
    std::vector<SoundLibraryBase::UuidNameMap> added;
    std::vector<SoundLibraryBase::UuidNameMap> removed;
    std::vector<RowIds> rows;

    void sampleCollectionsAdded(SoundLibraryBase&, const SoundLibraryBase::UuidNameMap& map) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("added");
        added.push_back(map);
    }
    void sampleCollectionsRemoved(SoundLibraryBase&, const SoundLibraryBase::UuidNameMap& map) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("removed");
        removed.push_back(map);
    }
    void sampleCollectionPreloadChanged(SoundLibraryBase&, const Poco::UUID&, bool preload) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(preload ? "preload on" : "preload off");
    }
    void soundsAdded(SoundLibraryBase&, const RowIds& set) override { record("sounds added", set); }
    void soundsRemoved(SoundLibraryBase&, const RowIds& set) override { record("sounds removed", set); }
    void soundsChanged(SoundLibraryBase&, const RowIds& set) override { record("sounds changed", set); }

    void record(const char* what, const RowIds& set)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(what);
        rows.push_back(set);
    }
    // Swapping empties the event list under the lock, so the next expectation sees only later
    // events. The maps in added and removed and the sets in rows stay, which is why tests look at
    // back() for the latest one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};

struct CountingViewListener : SoundDatabaseViewBase::Listener
{
    // Atomic because viewUpdated() may run on a different thread from the test that loads the
    // value.
    std::atomic<int> updates { 0 };
    void viewUpdated(SoundDatabaseViewBase&) override { ++updates; }
};

std::string threadName()
{
    // Zero-filled, so the result is an empty string if the name cannot be read. Linux limits
    // thread names to 16 bytes with the terminator, so 32 is ample.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

/** What one asynchronous completion saw. */
struct Completion
{
    // Covers every field below. Once wait() has returned true, the values written by that
    // completion are visible to the test without taking the lock again.
    std::mutex lock;
    std::condition_variable changed;
    // A counter and not a flag, so that a completion that runs twice is noticed.
    int runs = 0;
    bool ok = true;
    // Stays -1 for operations whose completion carries no count, which keeps "no count" apart from
    // a reported 0.
    int32_t count = -1;
    std::thread::id thread;
    std::string threadName;

    // Called from inside the completion, so the recorded thread is the one that ran it. Notifying
    // with the lock held means a waiter cannot return, and a test's local Completion cannot be
    // destroyed, before notify_all() has finished.
    void done(bool okIn, int32_t countIn = -1)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++runs;
        ok = okIn;
        count = countIn;
        thread = std::this_thread::get_id();
        // The qualification is needed because the member of the same name hides the free function
        // here.
        threadName = ::threadName();
        changed.notify_all();
    }
    // Returns false if nothing completed within the timeout. The predicate makes it correct to
    // call this after the completion has already run, when no further notification will come.
    bool wait(int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return runs > 0; });
    }
    int getRuns()
    {
        std::lock_guard<std::mutex> guard(lock);
        return runs;
    }
};

// Gives each test a fresh service, instrument and client. SetUp() starts the instrument but leaves
// the client unconnected, so a test can script the replies used for the initial table first.
class RemoteSoundLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instrument = std::make_unique<TestInstrument>(TestInstrument::Transport::tcp, 1000,
                                                      std::vector<rpcz::service*> { &service });
    }

    // Uses EXPECT and not ASSERT because the fatal form returns without a value and so needs a
    // void function. The reference belongs to the current connection: client.disconnect() ends the
    // library, so a test that reconnects must call this again.
    RemoteSoundLibrary& connect()
    {
        EXPECT_EQ(0, client.connect("Updater", "1.0", instrument->host(), instrument->port(), "Zarv quadrix"));
        RemoteSoundLibrary* library = client.getSoundLibrary();
        EXPECT_NE(nullptr, library);
        return *library;
    }

    /** Publishes a notification for object id 1 and waits until it is handled. */
    void publish(pb::ServerPublishMessage message, int64_t objectId = 1)
    {
        message.set_object_id(objectId);
        instrument->publish(message);
        ASSERT_TRUE(client.checkpoint(10000));
    }

    // Declared first so that it is destroyed last: the instrument holds a pointer to it, and the
    // client, destroyed first, is connected to the instrument.
    TestSoundLibraryService service;
    std::unique_ptr<TestInstrument> instrument;
    VKMClient client;
};

// Four entries are sent and two survive. "Strings again" repeats an identifier and loses to the
// earlier entry, and "Short" has an identifier of 15 bytes instead of 16. A failure result is set
// on the same reply to show that the entries are still used.
TEST_F(RemoteSoundLibraryTest, CollectionTableFromTheInstrumentKeepsTheFirstOfAUuidAndSkipsMalformedOnes)
{
    pb::GetAllSampleCollectionInfoResponse collections;
    collections.set_result(pb::RESULT_GENERIC_FAILURE); // the result is not examined
    auto add = [&](const std::string& name, const std::string& uuid, uint64_t storage, bool preload) {
        auto* entry = collections.add_collection_info();
        entry->set_name(name);
        entry->set_uuid(uuid);
        entry->set_storage_size_bytes(storage);
        // Derived so that the two sizes cannot be mixed up unnoticed: 1000 bytes of storage give
        // 500 of RAM.
        entry->set_ram_size_bytes(storage / 2);
        entry->set_preload(preload);
    };
    add("Strings", bytesOf(uuidOf(1, 1)), 1000, true);
    add("Strings again", bytesOf(uuidOf(1, 1)), 5, false);
    add("Short", bytesOf(uuidOf(2)).substr(0, 15), 7, false);
    add("Mine", bytesOf(uuidOf(3, 2)), 9, false);
    service.answer("GetAllSampleCollectionInfo", collections);

    RemoteSoundLibrary& library = connect();
    const auto table = library.getSampleCollections();
    ASSERT_EQ(2u, table.size());
    const auto& strings = table.at(uuidOf(1, 1));
    EXPECT_EQ("Strings", strings.name);
    EXPECT_EQ("Dunmo", strings.vendorName);
    EXPECT_EQ(1000u, strings.storageSizeBytes);
    EXPECT_EQ(500u, strings.ramSizeBytes);
    EXPECT_TRUE(strings.preload);
    // No vendor was put into the entries. The two expected names go with byte 4 of the
    // identifiers, 1 for the first collection and 2 for this one.
    EXPECT_EQ("User", table.at(uuidOf(3, 2)).vendorName);
    // The single request shows that reading the table afterwards is answered locally.
    EXPECT_EQ(1, service.count("GetAllSampleCollectionInfo"));
}

// Losing the collection table must not cost the connection. The test covers both ways to lose it:
// no answer at all, which ends at the deadline, and an error answer, which ends at once.
TEST_F(RemoteSoundLibraryTest, SilentOrFailingInstrumentLeavesAnEmptyTableAndAWorkingConnection)
{
    // Both rounds share one fixture, so each makes its own connection and closes it at the end,
    // and each takes a new library reference.
    for (const bool silent : { true, false })
    {
        SCOPED_TRACE(silent ? "silent" : "every method answers -5");
        if (silent)
            service.setMode("GetAllSampleCollectionInfo", Mode::silent);
        else
            service.failEverything(-5);
        // Also the deadline of the connect's first calls over TCP.
        client.requestTimeoutMs = 2000;
        RemoteSoundLibrary& library = connect();
        EXPECT_TRUE(library.getSampleCollections().empty());
        // The two kinds tell the causes apart: a held request runs into the deadline, while the
        // error code -5 is reported as notImplemented.
        EXPECT_EQ(silent ? CallOutcome::Kind::deadlineExceeded : CallOutcome::Kind::notImplemented,
                  library.getLastOutcome().getKind());
        EXPECT_TRUE(client.isConnected());
        EXPECT_TRUE(client.checkpoint(10000)) << "the connection still works";
        client.disconnect();
        service.releaseHeld();
    }
}

// Covers how lists of rows or buffers become requests, and what a caller keeps when a later batch
// fails. An operation that returns false may already have changed the instrument and the result.
TEST_F(RemoteSoundLibraryTest, BatchesAreCutInOrderAndTheFirstFailureEndsTheOperation)
{
    RemoteSoundLibrary& library = connect();

    // 4, 5, 5, 9 in one batch: one DeleteSound with the merged ranges.
    ASSERT_TRUE(library.deleteSounds({ 4, 5, 5, 9 }, 10));
    auto deletes = service.requests<pb::DeleteSoundRequest>("DeleteSound");
    ASSERT_EQ(1u, deletes.size());
    // Comparing the serialized request pins the whole message, so an extra field or another order
    // of ranges fails too. Range ends are exclusive: the duplicate 5 vanishes, and 4, 5, 9 become
    // 4 to 6 and 9 to 10.
    EXPECT_EQ(std::string("\x0A\x04\x04\x06\x09\x0A", 6), deletes[0].SerializeAsString());

    // Five buffers by two; the second batch fails and the first batch's work stays.
    pb::ImportFromBufferResponse first;
    first.set_num_records_imported(2);
    first.set_num_records_updated(1);
    for (int i = 0; i < 2; ++i)
    {
        auto* record = first.add_imported_record();
        record->set_row_id(100 + i);
        record->set_uuid(bytesOf(uuidOf(static_cast<unsigned char>(10 + i))));
        record->add_file("/a");
        record->add_file_difference(true);
    }
    pb::ImportFromBufferResponse failed;
    failed.set_result(pb::RESULT_FILE_IO_ERROR);
    // Replies for one method are used in the order given, so the first batch gets the success and
    // the second the file error.
    service.answer("ImportFromBuffer", first);
    service.answer("ImportFromBuffer", failed);

    SoundLibraryBase::ImportResult result;
    result.numRecordsImported = 5; // added to
    SoundLibraryBase::ImportOptions options;
    // With a batch size of 2 the buffers split into {1, 2}, {3, 4} and {5}. The second batch is
    // refused, so {5} is never sent and the service sees two requests.
    EXPECT_FALSE(library.importFromBuffer({ "1", "2", "3", "4", "5" }, options, result, 2));
    auto imports = service.requests<pb::ImportFromBufferRequest>("ImportFromBuffer");
    ASSERT_EQ(2u, imports.size());
    EXPECT_EQ(2, imports[0].buffer_size());
    EXPECT_EQ("3", imports[1].buffer(0));
    // The 5 already in the result plus the 2 of the first batch. The failed batch adds nothing and
    // takes nothing back.
    EXPECT_EQ(7, result.numRecordsImported);
    EXPECT_EQ(1, result.numRecordsUpdated);
    // The records of the successful batch are appended even though the operation as a whole
    // returned false, so a caller can still see what was imported.
    ASSERT_EQ(2u, result.importedRecords.size());
    EXPECT_EQ(101, result.importedRecords[1].rowId);
    EXPECT_EQ(uuidOf(11), result.importedRecords[1].uuid);
    EXPECT_EQ(std::vector<bool>({ true }), result.importedRecords[1].fileDifferences);
}

// The number of buffers is an upper limit for the records in a reply, not an exact count. A reply
// above the limit is treated as a failure even though its result field reports none.
TEST_F(RemoteSoundLibraryTest, ImportRecordCountsAcceptFewerRecordsThanBuffersButNotMore)
{
    RemoteSoundLibrary& library = connect();
    struct Case
    {
        const char* what;
        int records;
        int buffers;
        bool ok;
    };
    for (const Case& c : { Case { "samples give no record", 0, 3, true }, Case { "one per buffer", 3, 3, true },
                           Case { "more records than buffers", 4, 3, false } })
    {
        pb::ImportFromBufferResponse response;
        for (int i = 0; i < c.records; ++i)
            response.add_imported_record()->set_row_id(i + 1);
        // The same reply then serves both calls below. With 3 records it passes for three buffers
        // but fails for the single finalized one; with 0 it passes both, and with 4 it fails both.
        response.set_num_records_imported(c.records);
        service.answer("ImportFromBuffer", response);
        SoundLibraryBase::ImportResult result;
        // The batch size of 10 keeps all three buffers in one request, so the records are compared
        // with 3 and not with a smaller batch.
        EXPECT_EQ(c.ok, library.importFromBuffer(std::vector<std::string>(static_cast<std::size_t>(c.buffers), "x"),
                                                 SoundLibraryBase::ImportOptions(), result, 10))
            << c.what;
        // Finalizing one buffer accepts at most one record.
        EXPECT_EQ(c.records <= 1, library.importFromBufferAndFinalize("x", SoundLibraryBase::ImportOptions(), result))
            << c.what;
    }
}

// Operations differ in what they do with their outputs when a reply is refused or its counts do
// not fit. Each block starts with a recognisable value in the output, so that kept, cleared,
// replaced and appended can be told apart.
TEST_F(RemoteSoundLibraryTest, CountRulesAndRepliesThatAreNotOk)
{
    RemoteSoundLibrary& library = connect();

    // Two identifiers answered with one row id: false, output untouched.
    pb::GetRowIdsForUuidsResponse oneRow;
    oneRow.add_row_id(5);
    service.answer("GetRowIdsForUuids", oneRow);
    // The 99 is a marker: it must survive, which shows that the partial answer was not copied out
    // before the count was checked.
    std::vector<long long> rowIds { 99 };
    EXPECT_FALSE(library.getRowIdsForUuids({ uuidOf(1), uuidOf(2) }, rowIds));
    EXPECT_EQ(std::vector<long long>({ 99 }), rowIds);

    // Records must match the set's count.
    pb::ReadMultipleRecordsResponse records;
    records.add_record()->set_id(3);
    service.answer("ReadMultipleRecords", records);
    google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> read;
    // The set 3 to 5 has an exclusive end and holds two ids, 3 and 4, so one record is too few.
    // The set 3 to 4 holds just id 3 and accepts the same reply.
    EXPECT_FALSE(library.readMultipleRecords(RowIds(3, 5), read));
    EXPECT_TRUE(library.readMultipleRecords(RowIds(3, 4), read));
    ASSERT_EQ(1, read.size());

    // A refused storage size zeroes the total; a refused wave-motion size still counts.
    pb::GetStorageSizeResponse storage;
    storage.set_result(pb::RESULT_NO_OBJECT);
    storage.set_total_size_bytes(77);
    service.answer("GetStorageSize", storage);
    // Starts at 5 so that the expected 0 proves a write. The 77 in the refused reply must not come
    // through either.
    uint64_t total = 5;
    EXPECT_FALSE(library.getStorageSize(RowIds(1, 2), total));
    EXPECT_EQ(0u, total);
    pb::GetTotalWaveMotionDataSizeResponse wave;
    wave.set_result(pb::RESULT_GENERIC_FAILURE);
    wave.set_size_bytes(4096);
    service.answer("GetTotalWaveMotionDataSize", wave);
    EXPECT_EQ(4096u, library.getTotalWaveMotionDataSize());

    // Remapping reports its log and count whatever the result.
    pb::RemapMultiSampleReferencesResponse remap;
    remap.set_result(pb::RESULT_GENERIC_FAILURE);
    remap.set_result_log("two changed");
    remap.set_num_multi_sample_references_changed(2);
    service.answer("RemapMultiSampleReferences", remap);
    std::string log;
    // Both arguments are given out of order on purpose. The request lists sources by identifier,
    // so "a" with uuidOf(1) comes first, and target banks by name, so "A" comes before "Z".
    EXPECT_EQ(2, library.remapMultiSampleReferences({ { uuidOf(2), "b" }, { uuidOf(1), "a" } }, { "Z", "A" }, log));
    EXPECT_EQ("two changed", log);
    const auto remapRequest = service.requests<pb::RemapMultiSampleReferencesRequest>("RemapMultiSampleReferences");
    ASSERT_EQ(2, remapRequest[0].source_uuid_name_size());
    EXPECT_EQ("a", remapRequest[0].source_uuid_name(0).name());
    EXPECT_EQ("A", remapRequest[0].target_bank_name(0));

    // The column set empties once any reply came.
    pb::GetExampleRecordResponse example;
    example.set_result(pb::RESULT_NO_OBJECT);
    example.add_column(pb::SoundDatabase::Column(3));
    service.answer("GetExampleRecord", example);
    // Starts with column 1 while the reply names column 3. An empty set afterwards means that the
    // old content was dropped and the refused reply's column was not taken over.
    std::set<SoundLibraryBase::Column> columns { SoundLibraryBase::Column(1) };
    SoundLibraryBase::Record exampleRecord;
    EXPECT_FALSE(library.getExampleRecord(RowIds(1, 2), columns, exampleRecord));
    EXPECT_TRUE(columns.empty());

    // Malformed identifiers: remap entries are skipped, duplicated ones stay aligned as null.
    pb::GetMultiSampleRemapTableResponse table;
    auto* good = table.add_remap_uuid();
    good->set_from_uuid(bytesOf(uuidOf(1)));
    good->set_to_uuid(bytesOf(uuidOf(2)));
    auto* bad = table.add_remap_uuid();
    bad->set_from_uuid(bytesOf(uuidOf(3)));
    bad->set_to_uuid("short");
    table.set_result_log("log");
    service.answer("GetMultiSampleRemapTable", table);
    // Starts with an entry of its own to show that the reply is merged in: 9 to 9 stays, 1 to 2 is
    // added, and the pair with the malformed target is left out.
    std::map<Poco::UUID, Poco::UUID> remapTable { { uuidOf(9), uuidOf(9) } };
    EXPECT_TRUE(library.getMultiSampleRemapTable({}, {}, remapTable, log));
    EXPECT_EQ((std::map<Poco::UUID, Poco::UUID> { { uuidOf(1), uuidOf(2) }, { uuidOf(9), uuidOf(9) } }), remapTable);

    pb::DuplicateSoundResponse duplicated;
    duplicated.add_result_id(20);
    duplicated.add_result_id(21);
    // Ids and identifiers are matched by position. Dropping the malformed one would move uuidOf(4)
    // from id 21 to id 20, so a null identifier holds its place.
    duplicated.add_result_uuid("bad");
    duplicated.add_result_uuid(bytesOf(uuidOf(4)));
    service.answer("DuplicateSound", duplicated);
    SoundLibraryBase::DuplicateResult duplicate;
    EXPECT_TRUE(library.duplicateSound({ 1, 2 }, SoundLibraryBase::DuplicateOptions(), duplicate, 5));
    EXPECT_EQ(std::vector<Poco::UUID>({ Poco::UUID::null(), uuidOf(4) }), duplicate.resultUuids);

    // Instruments: a missing sub category is empty; the list is appended to.
    pb::GetInstrumentsResponse instruments;
    instruments.add_main_category("Keys");
    instruments.add_main_category("Pads");
    // Only one sub category for two main categories: "Keys" is paired with "Piano", and "Pads" at
    // the second position gets an empty string.
    instruments.add_sub_category("Piano");
    instruments.set_num_presets(12);
    service.answer("GetInstruments", instruments);
    std::vector<std::pair<std::string, std::string>> categories { { "old", "" } };
    int32_t presets = 0;
    library.getInstruments(SoundLibraryBase::DataType(1), categories, presets);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>> { { "old", "" }, { "Keys", "Piano" }, { "Pads", "" } }),
              categories);
    EXPECT_EQ(12, presets);

    // A failed call reports false and leaves the output.
    service.setMode("ExportToBuffer", Mode::fail);
    std::string buffer = "kept";
    EXPECT_FALSE(library.exportToBuffer(1, buffer, false));
    EXPECT_EQ("kept", buffer);
    EXPECT_EQ(CallOutcome::Kind::notImplemented, library.getLastOutcome().getKind());
}

// The library compares the wanted flag with its own table and skips the request if they agree, but
// it does not write the new flag there. Until the instrument sends its notice, the table still
// shows the old value.
TEST_F(RemoteSoundLibraryTest, PreloadIsOnlyAskedForWhenItDiffersFromTheTable)
{
    pb::GetAllSampleCollectionInfoResponse collections;
    auto* entry = collections.add_collection_info();
    entry->set_uuid(bytesOf(uuidOf(1)));
    entry->set_preload(true);
    service.answer("GetAllSampleCollectionInfo", collections);
    RemoteSoundLibrary& library = connect();

    EXPECT_TRUE(library.setSampleCollectionPreload(uuidOf(7), false)); // unknown: false already
    EXPECT_TRUE(library.setSampleCollectionPreload(uuidOf(1), true));
    // Neither call above reached the instrument, yet both reported success, because the wanted
    // state already held.
    EXPECT_EQ(0, service.count("SetSampleCollectionPreload"));
    EXPECT_TRUE(library.setSampleCollectionPreload(uuidOf(1), false));
    const auto requests = service.requests<pb::SetSampleCollectionPreloadRequest>("SetSampleCollectionPreload");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(bytesOf(uuidOf(1)), requests[0].collection_uuid());
    SoundLibraryBase::SampleCollectionInfo info;
    ASSERT_TRUE(library.getSampleCollection(uuidOf(1), info));
    EXPECT_TRUE(info.preload) << "the table follows the instrument's notice only";
}

// Follows one collection through being added, preloaded and removed, and checks after each notice
// both the listener's events and the library's table, since the two must agree. The message object
// is reused, so it is cleared wherever old content would spoil the next case.
TEST_F(RemoteSoundLibraryTest, NotificationsReachTheListenersAndKeepTheTable)
{
    RemoteSoundLibrary& library = connect();
    RecordingLibraryListener listener;
    library.addListener(&listener);

    pb::ServerPublishMessage message;
    auto* added = message.mutable_sound_library_sound_added();
    // The values are read in pairs of start and exclusive end: 9 to 10, 3 to 6 and 5 to 7. The
    // ranges come unsorted and two overlap, and together they make 3 to 7 and 9 to 10.
    for (const long long value : { 9, 10, 3, 6, 5, 7 })
        added->add_id_range(value);
    publish(message);
    EXPECT_EQ(std::vector<std::string>({ "sounds added" }), listener.take());
    RowIds expected(3, 7);
    expected.insertRange(9, 10);
    EXPECT_EQ(expected, listener.rows.back());

    // Collections added: empty lists notify an empty map; unequal lists nothing; a bad text drops its entry.
    message.Clear();
    // Calling the mutable accessor is enough to make the notice present in the message, here with
    // both lists empty.
    message.mutable_sound_library_sample_collection_added();
    publish(message);
    message.mutable_sound_library_sample_collection_added()->add_name("One");
    message.mutable_sound_library_sample_collection_added()->add_uuid(uuidOf(1).toString());
    message.mutable_sound_library_sample_collection_added()->add_uuid(uuidOf(2).toString());
    publish(message);
    // Two messages were published but one event is expected. It comes from the empty lists; the
    // second message has one name for two identifiers and is dropped as a whole, since its entries
    // cannot be paired.
    EXPECT_EQ(std::vector<std::string>({ "added" }), listener.take());
    EXPECT_TRUE(listener.added.back().empty());
    EXPECT_TRUE(library.getSampleCollections().empty());

    message.Clear();
    auto* collections = message.mutable_sound_library_sample_collection_added();
    for (const auto& pair : std::vector<std::pair<std::string, std::string>> {
             { "Bad", "not-a-uuid-at-all-but-36-characters!" },
             { "Strings", uuidOf(1, 1).toString() },
             { "Again", uuidOf(1, 1).toString() } })
    {
        collections->add_name(pair.first);
        collections->add_uuid(pair.second);
    }
    publish(message);
    // One event for three entries: the first has the length of a UUID text but does not parse, and
    // the third repeats an identifier, so the map holds just "Strings".
    EXPECT_EQ(std::vector<std::string>({ "added" }), listener.take());
    EXPECT_EQ((SoundLibraryBase::UuidNameMap { { uuidOf(1, 1), "Strings" } }), listener.added.back());
    SoundLibraryBase::SampleCollectionInfo info;
    ASSERT_TRUE(library.getSampleCollection(uuidOf(1, 1), info));
    EXPECT_EQ("Strings", info.name);
    EXPECT_EQ("Dunmo", info.vendorName);

    // Preload: unknown or malformed collections notify nothing; a change is stored and told once.
    for (const std::string& uuid : { bytesOf(uuidOf(5)), bytesOf(uuidOf(1, 1)).substr(1), bytesOf(uuidOf(1, 1)) })
    {
        message.Clear();
        message.mutable_sound_library_sample_collection_preload_changed()->set_uuid(uuid);
        message.mutable_sound_library_sample_collection_preload_changed()->set_preload(true);
        publish(message);
    }
    publish(message); // the same flag again
    // Four messages gave one event: two did not match a collection, one changed the flag, and the
    // repeat found it already set.
    EXPECT_EQ(std::vector<std::string>({ "preload on" }), listener.take());
    ASSERT_TRUE(library.getSampleCollection(uuidOf(1, 1), info));
    EXPECT_TRUE(info.preload);

    message.Clear();
    message.mutable_sound_library_sample_collection_removed()->add_name("Strings");
    message.mutable_sound_library_sample_collection_removed()->add_uuid(uuidOf(1, 1).toString());
    publish(message);
    EXPECT_EQ(std::vector<std::string>({ "removed" }), listener.take());
    EXPECT_TRUE(library.getSampleCollections().empty());

    // A view update for object id 1 is not the library's.
    message.Clear();
    message.mutable_sound_database_view_updated();
    publish(message);
    EXPECT_TRUE(listener.take().empty());
    // The listener is a local and is destroyed before the fixture's client, so it has to be
    // unregistered while it still exists.
    library.removeListener(&listener);
}

// A view is known to the instrument by the handle from CreateView. That handle goes out with the
// view's requests and also selects the notifications the view reacts to, so 42 is followed from
// creation to deletion.
TEST_F(RemoteSoundLibraryTest, ViewForwardsItsCallsAndRefreshesOnItsHandlesNotice)
{
    RemoteSoundLibrary& library = connect();
    pb::CreateViewResponse created;
    created.set_view_id(42);
    service.answer("CreateView", created);
    pb::CountResultsResponse count;
    count.set_count(25);
    service.answer("CountResults", count);
    pb::ReadRecordsResponse block;
    // Record ids start at 500 so that they cannot be mistaken for positions. The same ten records
    // answer each block read, whatever its offset.
    for (int i = 0; i < 10; ++i)
        block.add_record()->set_id(500 + i);
    service.answer("ReadRecords", block);

    google::protobuf::RepeatedField<int> columns;
    columns.Add(4);
    SoundDatabaseViewBase::SortCondition sort;
    SoundDatabaseViewBase::SearchCondition search;
    auto view = library.createView(columns, sort, search);
    auto* remote = dynamic_cast<RemoteSoundDatabaseView*>(view.get());
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(42, remote->getHandle());
    EXPECT_EQ(&library, view->getSoundLibrary());
    const auto createRequests = service.requests<pb::CreateViewRequest>("CreateView");
    ASSERT_EQ(1u, createRequests.size());
    EXPECT_EQ(4, createRequests[0].read_column(0));
    EXPECT_EQ(0, createRequests[0].sound_list_object_id());

    CountingViewListener listener;
    view->addListener(&listener);
    auto* cache = view->createCache(10, 3);
    ASSERT_NE(nullptr, cache->getRecord(0));
    EXPECT_EQ(500, cache->getRecord(0)->id());
    // Both lookups of record 0 share one count query, because the second is served from the cache.
    EXPECT_EQ(1, service.count("CountResults"));
    const auto reads = service.requests<pb::ReadRecordsRequest>("ReadRecords");
    // One lookup causes two reads. The second starts at 10, one block of ten further on and still
    // inside the 25 results, so the cache also fetches the following block.
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ(42, reads[1].view_id());
    EXPECT_EQ(10, reads[1].offset());
    EXPECT_EQ(10, reads[1].limit());

    // The handle's update notice resets the cache and tells each listener once; others do nothing.
    pb::ServerPublishMessage message;
    message.mutable_sound_database_view_updated();
    publish(message, 42);
    publish(message, 43);
    message.Clear();
    message.mutable_sound_library_sound_changed();
    publish(message, 42);
    // Of the three messages only the first counts: the second is for handle 43, and the third has
    // the right handle but is not a view update.
    EXPECT_EQ(1, listener.updates.load());
    // The cached record was discarded by the notice, so this lookup has to ask for the count
    // again. The rising CountResults number is how the test observes a reset.
    cache->getRecord(0);
    EXPECT_EQ(2, service.count("CountResults"));

    // A setter tells the instrument and the next read asks the count again.
    sort.add_sort_key_order()->set_key(SoundDatabaseViewBase::SortCondition::Key(1));
    view->setSortCondition(sort);
    const auto sorts = service.requests<pb::SetSortConditionRequest>("SetSortCondition");
    ASSERT_EQ(1u, sorts.size());
    EXPECT_EQ(42, sorts[0].view_id());
    EXPECT_EQ(1, sorts[0].sort_condition().sort_key_order_size());
    cache->getRecord(0);
    EXPECT_EQ(3, service.count("CountResults"));

    // The largest position cannot be sent: an empty position set, answer 0.
    EXPECT_EQ(0, view->getRowIdOfIndex(std::numeric_limits<int>::max()));
    const auto indexRequests = service.requests<pb::GetRowIDOfIndexRequest>("GetRowIDOfIndex");
    ASSERT_EQ(1u, indexRequests.size());
    EXPECT_EQ(0, indexRequests[0].index_size());

    // The remote lookup of a row set replaces the positions.
    pb::GetIndexOfRowIDResponse positionsAnswer;
    positionsAnswer.add_index(2);
    positionsAnswer.add_index(4);
    service.answer("GetIndexOfRowID", positionsAnswer);
    // Starts with position 100, which must be gone afterwards: the answer replaces the set and is
    // not merged into it.
    SoundDatabaseViewBase::Positions positions(100, 101);
    view->getIndexOfRowId(RowIds(7, 9), positions);
    EXPECT_EQ(SoundDatabaseViewBase::Positions(2, 4), positions);

    view.reset();
    const auto deletes = service.requests<pb::DeleteViewRequest>("DeleteView");
    ASSERT_EQ(1u, deletes.size());
    EXPECT_EQ(42, deletes[0].view_id());
    // Destroying the view also takes it off the client's list for its handle, so a late notice for
    // 42 cannot reach a destroyed object.
    EXPECT_EQ(0, client.getNumServerMessageListeners(42));
}

// Creating a view does not fail when the instrument stays silent. The caller still gets an object,
// whose handle is 0 and whose queries give neutral answers: no results, and -1 for a row without a
// position.
TEST_F(RemoteSoundLibraryTest, ViewMadeWhileTheInstrumentIsSilentKeepsHandleZero)
{
    RemoteSoundLibrary& library = connect();
    // Shortened only after connecting, so that the connection's own first calls are not held to
    // 200 ms while each silent call below still ends quickly.
    client.requestTimeoutMs = 200;
    for (const char* method : { "CreateView", "CountResults", "DeleteView" })
        service.setMode(method, Mode::silent);
    auto view = library.createView();
    auto* remote = dynamic_cast<RemoteSoundDatabaseView*>(view.get());
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(0, remote->getHandle());
    EXPECT_EQ(0, view->countResults());
    EXPECT_EQ(-1, view->getIndexOfRowId(5));
    view.reset(); // waits at most the DeleteView deadline
    ASSERT_TRUE(service.waitForCount("DeleteView", 1, 20000));
    // The deletion is sent even though no handle was ever received, and then carries 0.
    EXPECT_EQ(0, service.requests<pb::DeleteViewRequest>("DeleteView")[0].view_id());
    service.releaseHeld();
}

// A view can outlive its library. When the disconnect ends the library, the view drops its cache
// and its pointer to the library, so callers must check both for null afterwards and must not keep
// a cache pointer across a disconnect.
TEST_F(RemoteSoundLibraryTest, ViewCacheLeavesWhenTheLibraryGoesOnDisconnect)
{
    RemoteSoundLibrary& library = connect();
    pb::CreateViewResponse created;
    created.set_view_id(7);
    service.answer("CreateView", created);
    auto view = library.createView();
    view->createCache(10, 2);
    client.disconnect();
    EXPECT_EQ(nullptr, view->getCache());
    EXPECT_EQ(nullptr, view->getSoundLibrary());
    view.reset(); // DeleteView on a closed connection ends at once
}

// --- Asynchronous operations ---------------------------------------------------------------------

TEST_F(RemoteSoundLibraryTest, AsynchronousCompletionsRunOnceOnAWorkerWithTheirArguments)
{
    // The completions below write to locals captured by reference, so each one has to be waited
    // for before those locals are read or leave their scope.
    RemoteSoundLibrary& library = connect();

    // exportAll refused: ok false with the reply's count.
    pb::ExportAllResponse exportAll;
    exportAll.set_result(pb::RESULT_FILE_IO_ERROR);
    exportAll.set_num_files_exported(3);
    service.answer("ExportAll", exportAll);
    Completion all;
    SoundLibraryBase::ExportOptions options;
    options.folder = Poco::Path("/media/usb/Export/");
    library.exportAll(options, [&](bool ok, int32_t n) { all.done(ok, n); });
    ASSERT_TRUE(all.wait());
    EXPECT_FALSE(all.ok);
    EXPECT_EQ(3, all.count);
    // A started call completes on another thread, so a caller must protect what its completion
    // shares with the calling thread.
    EXPECT_NE(std::this_thread::get_id(), all.thread);
    EXPECT_NE("Client", all.threadName);
    EXPECT_EQ("/media/usb/Export/", service.requests<pb::ExportAllRequest>("ExportAll")[0].folder_path());

    // exportSoundList: the null entry is not sent, the completion gets the whole vector.
    pb::GetDigestResponse digest;
    digest.set_object_id(812);
    digest.set_name("List");
    digest.set_full_path("|List");
    RemoteSoundLibrary::SoundListReference list(new RemoteObject(client, digest));
    std::vector<RemoteSoundLibrary::SoundListReference> lists { list, nullptr };
    Completion exported;
    std::size_t seenSize = 0;
    library.exportSoundList(lists, options,
                            [&](bool ok, const std::vector<RemoteSoundLibrary::SoundListReference>& seen, int32_t n) {
                                seenSize = seen.size();
                                exported.done(ok, n);
                            });
    ASSERT_TRUE(exported.wait());
    EXPECT_TRUE(exported.ok);
    // The completion sees both entries, the null one included, while the request holds a single
    // object id. Indexes into the caller's vector therefore stay valid in the completion.
    EXPECT_EQ(2u, seenSize);
    const auto soundLists = service.requests<pb::ExportSoundListRequest>("ExportSoundList");
    ASSERT_EQ(1, soundLists[0].sound_list_object_id_size());
    EXPECT_EQ(812, soundLists[0].sound_list_object_id(0));

    // A refused conversion leaves the caller's set; an answered one replaces it.
    pb::PerformSoundConversionTasksResponse conversion;
    conversion.set_result(pb::RESULT_GENERIC_FAILURE);
    conversion.add_id_range(1);
    conversion.add_id_range(2);
    service.answer("PerformSoundConversionTasks", conversion);
    // The service keeps its own copy of each reply, so this change affects only the second answer;
    // the first stays refused.
    conversion.set_result(pb::RESULT_OK);
    service.answer("PerformSoundConversionTasks", conversion);
    RowIds rows(50, 60);
    for (const bool expectOk : { false, true })
    {
        Completion converted;
        // The set is passed by pointer and written when the reply arrives, so it must live until
        // the completion has run. In the first round it stays 50 to 60, in the second it becomes 1
        // to 2.
        library.performSoundConversionTasks(&rows, 1, [&](bool ok, RowIds* set) {
            EXPECT_EQ(&rows, set);
            converted.done(ok);
        });
        ASSERT_TRUE(converted.wait());
        EXPECT_EQ(expectOk, converted.ok);
        EXPECT_EQ(expectOk ? RowIds(1, 2) : RowIds(50, 60), rows);
    }

    // A failing folder import: a cleared result and the options' path.
    service.setMode("ImportFolder", Mode::fail);
    Completion folder;
    std::string folderSeen;
    // Starts at -1 so that the expected 0 can only come from the result handed to the completion.
    int32_t importedSeen = -1;
    SoundLibraryBase::ImportOptions importOptions;
    importOptions.path = Poco::Path("/media/usb/Sounds/");
    library.importFolder(importOptions,
                         [&](bool ok, const Poco::Path& path, const SoundLibraryBase::ImportResult& result) {
                             folderSeen = path.toString(Poco::Path::PATH_UNIX);
                             importedSeen = result.numRecordsImported;
                             folder.done(ok);
                         });
    ASSERT_TRUE(folder.wait());
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ("/media/usb/Sounds/", folderSeen);
    EXPECT_EQ(0, importedSeen);

    // The asynchronous remapping answers 0 at once; the log arrives with the completion.
    pb::RemapMultiSampleReferencesResponse remap;
    remap.set_num_multi_sample_references_changed(9);
    remap.set_result_log("remapped");
    service.answer("RemapMultiSampleReferences", remap);
    Completion remapped;
    std::string log;
    // The return value is 0 although the reply reports 9 changes, because the reply is not
    // awaited. The log is filled in before the completion runs, and its pointer must stay valid
    // until then.
    EXPECT_EQ(0, library.remapMultiSampleReferences({}, {}, &log, [&](bool ok, std::string*) { remapped.done(ok); }));
    ASSERT_TRUE(remapped.wait());
    EXPECT_EQ("remapped", log);
    // Checked at the end and not after each wait, which leaves time for an unwanted second run to
    // show up.
    for (Completion* completion : { &all, &exported, &folder, &remapped })
        EXPECT_EQ(1, completion->getRuns());
}

// A disconnect must not leave a caller waiting: the pending operation ends with false, its output
// text is not written, and an answer that comes later does not complete it again.
TEST_F(RemoteSoundLibraryTest, PendingCompletionsEndOnceWithFalseWhenTheClientDisconnects)
{
    RemoteSoundLibrary& library = connect();
    service.setMode("GenerateReport", Mode::silent);
    Completion report;
    std::string text = "untouched";
    library.generateReport(&text, 2, [&](bool ok, std::string*) { report.done(ok); });
    // Waits until the instrument has the request, so the disconnect meets a call that is really
    // pending and not one still on its way.
    ASSERT_TRUE(service.waitForCount("GenerateReport", 1, 20000));
    EXPECT_EQ(0, report.getRuns());

    client.disconnect();
    ASSERT_TRUE(report.wait());
    EXPECT_FALSE(report.ok);
    // The completion runs on another thread even though this thread caused it by disconnecting.
    EXPECT_NE(std::this_thread::get_id(), report.thread);
    service.releaseHeld(); // a late answer is dropped
    // Absence of a second run cannot be waited for, so the late answer is given 100 ms to show an
    // effect before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, report.getRuns());
    EXPECT_EQ("untouched", text);

}

// A library on a client that was never connected cannot start a call, so the completion runs
// directly on the calling thread. A caller must therefore not hold a lock that its completion also
// takes.
TEST_F(RemoteSoundLibraryTest, CallThatCannotStartCompletesBeforeTheOperationReturns)
{
    VKMClient unconnected;
    RemoteSoundLibrary library(unconnected);
    EXPECT_TRUE(library.getSampleCollections().empty());
    Completion refused;
    library.exportAll(SoundLibraryBase::ExportOptions(), [&](bool ok, int32_t n) { refused.done(ok, n); });
    // Read without wait(), since the completion must already have run when exportAll() returns.
    EXPECT_EQ(1, refused.getRuns());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(0, refused.count);
    EXPECT_EQ(std::this_thread::get_id(), refused.thread);
}

} // namespace
