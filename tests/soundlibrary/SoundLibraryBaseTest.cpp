/*
 * Tests what SoundLibraryBase itself provides, through a TestLibrary that records the calls it
 * receives and returns prepared answers. One part concerns the listener list: changes during a
 * walk, throwing listeners, and removal while another thread is in a call. Another covers the
 * table of sample collections, which may be read from other threads and from inside a
 * notification. The rest checks the convenience methods that turn single rows or UUIDs into the
 * general calls. Listeners are held by pointer, so a test either removes them or lets them outlive
 * the library.
 */
#include "TestSoundLibrary.h"

#include "../support/WaitFor.h"

#include "Database/SoundLibraryBase.h"

#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

// The highest rowid is the edge case for row ranges: they exclude their end, and the end would
// have to be one more than a long long can hold.
constexpr long long maxRowId = std::numeric_limits<long long>::max();
using RowIds = SoundLibraryBase::RowIds;
using soundlibrary_test::TestLibrary;

/** Counts its calls and runs what the test gives it inside soundsChanged. */
struct CountingListener : SoundLibraryBase::Listener
{
    int changedCalls = 0;
    int deletedCalls = 0;
    std::vector<std::pair<Poco::UUID, bool>> preloadChanges;
    std::vector<std::pair<long long, bool>> updates;
    // Left empty, the listener just counts.
    std::function<void()> onChanged;

    void soundsChanged(SoundLibraryBase&, const SoundLibraryBase::RowIds&) override
    {
        // Counted before onChanged runs, so a call that throws or starts a nested notification is
        // already included.
        ++changedCalls;
        if (onChanged)
            onChanged();
    }
    void soundLibraryDeleted(SoundLibraryBase&) override { ++deletedCalls; }
    void sampleCollectionPreloadChanged(SoundLibraryBase&, const Poco::UUID& collection, bool preload) override
    {
        preloadChanges.emplace_back(collection, preload);
    }
    void soundUpdated(SoundLibraryBase&, long long rowId, bool metadataOnly) override
    {
        updates.emplace_back(rowId, metadataOnly);
    }
};

const Poco::UUID collectionA("5a617276-0100-0000-0001-0300ffffffff");
const Poco::UUID collectionB("5a617276-0200-0000-0001-0100ffffffff");

SoundLibraryBase::SampleCollectionInfo info(const std::string& name, bool preload)
{
    SoundLibraryBase::SampleCollectionInfo entry;
    entry.name = name;
    entry.vendorName = "Dunmo";
    entry.storageSizeBytes = 1000;
    entry.ramSizeBytes = 5000000000ull; // above 32 bits
    entry.preload = preload;
    return entry;
}

} // namespace

// A listener may remove itself, add others and notify again from inside its own call. The outer
// walk must survive that without skipping or repeating an entry.
TEST(SoundLibraryBaseTest, ListenersMayChangeTheListWhileBeingCalled)
{
    TestLibrary library;
    CountingListener first, leaving, late, last;
    library.addListener(&first);
    library.addListener(&leaving);
    library.addListener(&leaving); // one entry only
    library.addListener(&last);
    leaving.onChanged = [&] {
        // Removing oneself must return at once. Removal waits for a call running on another
        // thread, and waiting here for its own call would never end.
        library.removeListener(&leaving);
        library.addListener(&late);
        // Runs to its end inside the outer walk. It reaches first, last and late; then the outer
        // walk goes on to last alone, which gives last its second call.
        library.notifySoundsChanged(RowIds(1, 2)); // a nested walk skips the removed entry
    };

    library.notifySoundsChanged(RowIds(1, 2));
    EXPECT_EQ(first.changedCalls, 2);   // outer and nested walk
    EXPECT_EQ(leaving.changedCalls, 1); // not again, not even by the nested walk
    EXPECT_EQ(last.changedCalls, 2);
    EXPECT_EQ(late.changedCalls, 1); // added during the outer walk: only the nested one, which began later

    library.notifySoundsChanged(RowIds(3, 4));
    EXPECT_EQ(first.changedCalls, 3);
    EXPECT_EQ(leaving.changedCalls, 1);
    EXPECT_EQ(last.changedCalls, 3);
    EXPECT_EQ(late.changedCalls, 2);

    // Any listener method can be sent this way. The LL suffix gives the row the exact type of the
    // method's parameter.
    library.callListeners(&SoundLibraryBase::Listener::soundUpdated, 42LL, true);
    EXPECT_EQ(first.updates, (std::vector<std::pair<long long, bool>>{{42, true}}));

    // The library was declared first and is destroyed last, so the listeners have to leave before
    // they go. The one called leaving has already removed itself.
    library.removeListener(&first);
    library.removeListener(&first); // not listed: nothing
    library.removeListener(&late);
    library.removeListener(&last);
}

TEST(SoundLibraryBaseTest, AListenerAddedDuringAWalkIsCalledFromTheNextOne)
{
    CountingListener adder, added; // outlive the library, which tells them of its end
    TestLibrary library;
    adder.onChanged = [&] { library.addListener(&added); };
    library.addListener(&adder);
    library.notifySoundsChanged(RowIds(1, 2));
    EXPECT_EQ(added.changedCalls, 0);
    // The adder runs first and adds the same listener again. As it is already listed, it still
    // gets one call in this walk and not two.
    library.notifySoundsChanged(RowIds(1, 2));
    EXPECT_EQ(added.changedCalls, 1);
    EXPECT_EQ(adder.changedCalls, 2);
}

// An exception from a listener passes through to whoever sent the notification, but must not leave
// the library believing that the walk is still running.
TEST(SoundLibraryBaseTest, AThrowingListenerReachesTheNotifierAndLeavesTheListUsable)
{
    // Also throws when told of the library's end, after counting the call, to test the destructor
    // as well as the normal walk.
    struct Thrower : CountingListener
    {
        void soundLibraryDeleted(SoundLibraryBase& library) override
        {
            CountingListener::soundLibraryDeleted(library);
            throw std::runtime_error("listener failed");
        }
    };
    Thrower thrower;
    CountingListener stays, leaves;
    {
        TestLibrary library;
        thrower.onChanged = [&] { throw std::runtime_error("listener failed"); };
        library.addListener(&thrower);
        library.addListener(&stays);
        EXPECT_THROW(library.notifySoundsChanged(RowIds(1, 2)), std::runtime_error);
        EXPECT_EQ(stays.changedCalls, 0); // the walk ended at the throw

        // Both calls follow straight after the aborted walk, so they work only if the throw ended
        // it properly. Adding again moves the thrower to the end of the list.
        library.removeListener(&thrower);
        library.addListener(&thrower); // now behind the other one
        library.addListener(&leaves);
        library.removeListener(&leaves);
        EXPECT_THROW(library.notifySoundsChanged(RowIds(1, 2)), std::runtime_error);
        // With the order now reversed, stays is reached before the throw and gets its first call.
        EXPECT_EQ(stays.changedCalls, 1);
        EXPECT_EQ(thrower.changedCalls, 2);
    } // destruction tells the listeners still registered, and a throw there goes no further
    // An exception leaving a destructor would end the program, so reaching this line already shows
    // that it was held back.
    EXPECT_EQ(stays.deletedCalls, 1);
    EXPECT_EQ(thrower.deletedCalls, 1);
    EXPECT_EQ(leaves.deletedCalls, 0);
}

// Once removeListener() returns, the owner may delete the listener. That holds only if removal
// blocks until a call in progress on another thread has ended.
TEST(SoundLibraryBaseTest, RemovalWaitsForACallRunningOnAnotherThread)
{
    // A view removes its cache and deletes it while an import notifies it on another thread.
    TestLibrary library;
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    CountingListener slow;
    // Stays inside the notification until released. finished is set as the last step, so it is
    // true only when the call is practically over.
    slow.onChanged = [&] {
        inCall = true;
        while (!release.load())
            std::this_thread::yield();
        finished = true;
    };
    library.addListener(&slow);
    std::thread notifier([&] { library.notifySoundsChanged(RowIds(1, 2)); });
    // Without this wait the removal could come before the notification starts, and there would be
    // no running call to wait for.
    ASSERT_TRUE(TestSupport::waitFor([&] { return inCall.load(); }));
    // Needs a thread of its own, because the test thread is about to block in removeListener() and
    // could not release the call itself.
    std::thread releaser([] (std::atomic<bool>* flag) {
        // Lets the call end only once the remover waits on it (or has returned wrongly).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *flag = true;
    }, &release);
    library.removeListener(&slow);
    // Read before the joins: after them the flag would be true however early the removal had
    // returned.
    EXPECT_TRUE(finished.load()) << "removal returned only after the running call ended";
    releaser.join();
    notifier.join();
}

// Setting a value that is already there succeeds without a notification, so listeners can treat
// each call as a real change.
TEST(SoundLibraryBaseTest, DefaultPreloadChangeNotifiesOnlyAChange)
{
    TestLibrary library;
    library.setSampleCollection(collectionA, info("Grand", false));
    CountingListener listener;
    // The table is free while listeners run: one may read it.
    struct Reader : CountingListener
    {
        bool seen = false;
        // Reads the table from inside the notification. This would hang if the library still held
        // a plain lock on it, and seen stays false if listeners were called before the new value
        // was stored.
        void sampleCollectionPreloadChanged(SoundLibraryBase& library, const Poco::UUID& collection,
                                            bool preload) override
        {
            SoundLibraryBase::SampleCollectionInfo entry;
            seen = library.getSampleCollection(collection, entry) && entry.preload == preload;
        }
    } reader;
    library.addListener(&listener);
    library.addListener(&reader);

    EXPECT_TRUE(library.setSampleCollectionPreload(collectionA, true));
    EXPECT_TRUE(library.setSampleCollectionPreload(collectionA, true));
    EXPECT_TRUE(library.setSampleCollectionPreload(collectionB, true)); // unknown: true, no change
    // Three successful calls, one entry: the second repeated the value and the third named an
    // unknown collection.
    EXPECT_EQ(listener.preloadChanges, (std::vector<std::pair<Poco::UUID, bool>>{{collectionA, true}}));
    EXPECT_TRUE(reader.seen);

    const auto table = library.getSampleCollections();
    // Still one entry, so setting the preload flag of an unknown collection does not create it.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.at(collectionA).preload);
    // The size is above the 32-bit limit of 4294967295 and would come back changed if it passed
    // through a narrower type.
    EXPECT_EQ(table.at(collectionA).ramSizeBytes, 5000000000ull);

    EXPECT_TRUE(library.setSampleCollectionPreload(collectionA, false));
    EXPECT_EQ(listener.preloadChanges.size(), 2u);
    EXPECT_FALSE(listener.preloadChanges.back().second);
    library.removeListener(&listener);
    library.removeListener(&reader);
}

// One thread replaces, changes and shrinks the table while another copies it. A copy must show
// complete entries, whatever moment it catches.
TEST(SoundLibraryBaseTest, CollectionTableIsSharedSafelyBetweenThreads)
{
    TestLibrary library;
    struct Toggles : SoundLibraryBase::Listener
    {
        // Raised on the writer thread, where the notifications run.
        std::atomic<int> changes{0};
        void sampleCollectionPreloadChanged(SoundLibraryBase& library, const Poco::UUID&, bool) override
        {
            library.getSampleCollections(); // reads the table from inside a notification
            ++changes;
        }
    } toggles;
    library.addListener(&toggles);

    constexpr int rounds = 2000;
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        // Writes overlap the reads only once the reader runs; on a busy
        // machine the writer could otherwise finish first.
        while (!reading)
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
        {
            // Sets collectionA back to false in each round, so the next line is a real change each
            // time. That is why the final count must equal the number of rounds.
            library.setSampleCollections({{collectionA, info("Grand", false)}, {collectionB, info("Strings", true)}});
            library.setSampleCollectionPreload(collectionA, true);
            library.removeSampleCollection(collectionB);
        }
        done = true;
    });
    int reads = 0;
    while (!done)
    {
        // Works on a copy, so the loop below needs no lock while the writer goes on changing the
        // library's own table.
        const auto table = library.getSampleCollections();
        for (const auto& [uuid, entry] : table)
            EXPECT_TRUE(entry.name == "Grand" || entry.name == "Strings");
        ++reads;
        // Set after a completed read, which lets the writer begin. It also guarantees at least one
        // read before done can become true.
        reading = true;
    }
    writer.join();
    EXPECT_EQ(toggles.changes.load(), rounds);
    EXPECT_GT(reads, 0);
    library.removeListener(&toggles);
}

// The single-row and list forms have to arrive at the general methods as the right ranges.
TEST(SoundLibraryBaseTest, WrappersPassOnTheirRows)
{
    TestLibrary library;
    using Column = SoundLibraryBase::Column;

    const std::set<Column> columns{ZarvProtocolMessage::SoundDatabase::COLUMN_NAME,
                                   ZarvProtocolMessage::SoundDatabase::COLUMN_AUTHOR};
    EXPECT_TRUE(library.updateMetadataForRow(7, columns, SoundLibraryBase::Record()));
    // Row 7 becomes the range from 7 up to, but not including, 8.
    EXPECT_EQ(library.metadataRows, RowIds(7, 8));
    EXPECT_EQ(library.metadataColumns, columns);
    EXPECT_TRUE(library.updateMetadataForRow(maxRowId, columns, SoundLibraryBase::Record()));
    // The end of this range would overflow, so the row is dropped and an empty set is passed on.
    // The call still reports the library's answer.
    EXPECT_TRUE(library.metadataRows.isEmpty());

    google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
    EXPECT_TRUE(library.readRecords({9, 3, 4, 3, maxRowId, 5}, records));
    // The unsorted rows 9, 3, 4, 3, 5 become 3 to 5 and 9, stored as the boundaries 3, 6 and 9,
    // 10. The double 3 merges and the highest rowid is left out.
    EXPECT_EQ(library.readRows.getBoundaries(), (std::vector<long long>{3, 6, 9, 10}));

    RowIds rows(10, 13);
    rows.insertRange(2, 4);
    SoundLibraryBase::DuplicateResult result;
    // Makes the underlying call fail, to check that the wrapper returns that result and doesn't
    // replace it with its own.
    library.answer = false;
    EXPECT_FALSE(library.duplicateSounds(rows, SoundLibraryBase::DuplicateOptions(), result));
    // The ranges are spelled out as single ids in ascending order, although 10 to 12 was inserted
    // before 2 and 3.
    EXPECT_EQ(library.duplicatedIds, (std::vector<long long>{2, 3, 10, 11, 12}));
    EXPECT_EQ(library.duplicateBatchSize, 1);
}

// No match and several matches both count as failure, since neither names one row. The caller's
// variable is then left alone.
TEST(SoundLibraryBaseTest, RowIdForUuidNeedsExactlyOneAnswer)
{
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    struct Case
    {
        bool answer;
        std::vector<long long> rowIds;
        bool expected;
        // What rowId holds afterwards. -1 is the value set before the call and means that nothing
        // was written.
        long long stored;
    };
    const Case cases[] = {
        {true, {}, false, -1},
        {true, {4, 5}, false, -1},
        {true, {4}, true, 4},
        {true, {0}, true, 0}, // stored whatever its value
        {false, {4}, false, -1},
    };
    for (const Case& c : cases)
    {
        TestLibrary library;
        library.answer = c.answer;
        library.rowIdsAnswer = c.rowIds;
        long long rowId = -1;
        EXPECT_EQ(library.getRowIdForUuid(uuid, rowId), c.expected) << c.rowIds.size();
        EXPECT_EQ(rowId, c.stored) << c.rowIds.size();
        // The lookup is made once, with the UUID as given, also in the cases that fail.
        EXPECT_EQ(library.askedUuids, std::vector<Poco::UUID>{uuid});
    }
}

// The return value says whether the record could be read, not whether it held a usable UUID. Bytes
// of a wrong length give the null UUID together with true.
TEST(SoundLibraryBaseTest, UuidForRowIdTakesOnlySixteenBytes)
{
    const Poco::UUID stored("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    std::string wire;
    uuidToBytes(stored, wire);
    struct Case
    {
        bool answer;
        bool hasInfo;
        std::string bytes;
        bool expected;
        Poco::UUID uuid;
    };
    // Differs from both the stored and the null UUID, so an untouched output can be told from one
    // that was set to null.
    const Poco::UUID before("11111111-2222-3333-4444-555555555555");
    const Case cases[] = {
        {true, true, wire, true, stored},
        {true, true, wire.substr(0, 15), true, Poco::UUID::null()},
        {true, true, wire + "x", true, Poco::UUID::null()},
        {true, false, "", true, Poco::UUID::null()},
        {false, true, wire, false, before},
    };
    for (const Case& c : cases)
    {
        TestLibrary library;
        library.answer = c.answer;
        // Even setting an empty uuid would create the info message, so the case without one has to
        // skip this line altogether.
        if (c.hasInfo)
            library.recordAnswer.mutable_info()->set_uuid(c.bytes);
        Poco::UUID uuid = before;
        EXPECT_EQ(library.getUuidForRowId(1, uuid), c.expected) << c.bytes.size();
        EXPECT_EQ(uuid, c.uuid) << c.bytes.size();
    }
}

TEST(SoundLibraryBaseTest, ClearingAnImportResultEmptiesIt)
{
    SoundLibraryBase::ImportResult result;
    result.numFilesImported = 1;
    result.numRecordsImported = 2;
    result.numRecordsUpdated = 3;
    result.numObjectInfosUpdated = 4;
    result.numPcmBankFilesImported = 5;
    result.skippedFiles.push_back("a.program");
    result.importedRecords.emplace_back();
    result.clear();
    // The counts were set to 1 to 5, so one that clear() missed shows in the sum: a forgotten
    // numRecordsUpdated would give 3.
    EXPECT_EQ(result.numFilesImported + result.numRecordsImported + result.numRecordsUpdated
                  + result.numObjectInfosUpdated + result.numPcmBankFilesImported,
              0);
    EXPECT_TRUE(result.skippedFiles.empty());
    EXPECT_TRUE(result.importedRecords.empty());
}
