/*
 * Checks the block cache that a database view keeps over its rows, and the view's own lookups
 * between row ids and positions. A fake view makes up its rows by arithmetic and logs each block
 * read, so the tests can tell a record served from the cache from one read anew. Most cases ask
 * for a record, compare the logged reads and clear the log before the next step. Others change the
 * view or its library and expect the cache to start over, or destroy view and library in either
 * order.
 */
#include "TestSoundLibrary.h"

#include "Database/SoundDatabaseViewBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace Calypter;

namespace
{

using Positions = SoundDatabaseViewBase::Positions;
using RowIds = SoundDatabaseViewBase::RowIds;
using soundlibrary_test::TestLibrary;

/** A view over rows whose row id at position p is 1000 + p; records its
    reads and can fail them. */
class TestView : public SoundDatabaseViewBase
{
public:
    explicit TestView(SoundLibraryBase* libraryIn, int rowsIn) : library(libraryIn), rows(rowsIn) {}
    // The cache calls back into the overrides and fields of this class, so it has to go while they
    // still exist; by the time the base destructor runs they are gone.
    ~TestView() override { deleteCache(); }

    SoundLibraryBase* library;
    // Atomic because the lifetime test calls the view from a reader thread while the main thread
    // polls. The log and the failing offsets are plain, so the main thread must leave them alone
    // while a reader runs.
    std::atomic<int> rows;
    std::atomic<int> countCalls { 0 };
    std::atomic<int> singleLookups { 0 };
    std::vector<std::pair<int, int>> reads; // (count, offset)
    std::set<int> failingOffsets;
    std::atomic<int> readDelayMs { 0 };
    int hookCalls = 0;

    Object* getSoundListObject() const override { return nullptr; }
    int countResults() override
    {
        ++countCalls;
        return rows;
    }
    bool readRecords(Records& records, int count, int offset) override
    {
        // Logged before the delay and the failure check, so a failed read shows up in the log too.
        reads.emplace_back(count, offset);
        if (readDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs.load()));
        if (failingOffsets.count(offset) != 0)
            return false;
        records.Clear();
        // Stops at the last row, so a final block can be short: with 25 rows, offset 20 and count
        // 10 give ids 1020 to 1024.
        for (int p = offset; p < offset + count && p < rows; ++p)
            records.Add()->set_id(1000 + p);
        return true;
    }
    int getIndexOfRowId(long long rowId) override
    {
        ++singleLookups;
        return rowId >= 1000 && rowId < 1000 + rows ? static_cast<int>(rowId - 1000) : -1;
    }
    void getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& out) override
    {
        out.clear();
        for (const auto range : positions)
            for (int p = range.first; p < range.end && p < rows; ++p)
                out.push_back(1000 + p);
    }
    void getRowIdOfIndex(const Positions& positions, RowIds& out) override
    {
        // The result replaces what the set held, and a negative start is clamped so that no id
        // below 1000 appears.
        out.clear();
        for (const auto range : positions)
            for (int p = std::max(0, range.first); p < range.end && p < rows; ++p)
                out.insertRange(1000 + p, 1000 + p + 1);
    }
    SoundLibraryBase* getSoundLibrary() const override { return library; }

    using SoundDatabaseViewBase::getIndexOfRowId;
    using SoundDatabaseViewBase::getRowIdOfIndex;

protected:
    void sortConditionChanged() override { ++hookCalls; }
};

struct ViewUpdateCounter : SoundDatabaseViewBase::Listener
{
    int updates = 0;
    void viewUpdated(SoundDatabaseViewBase&) override { ++updates; }
};

using Reads = std::vector<std::pair<int, int>>;

// Turns a missing record into -1, an id no row has, so a failed lookup shows as a mismatch instead
// of a null dereference.
long long idAt(const SoundDatabaseViewBase::Record* record)
{
    return record != nullptr ? record->id() : -1;
}

TEST(SoundDatabaseViewCache, ReadsTheBlockAndItsNeighboursOnceIntoTheRingOfSlots)
{
    TestLibrary library;
    TestView view(&library, 25);
    auto* cache = view.createCache(10, 3);

    EXPECT_EQ(1000, idAt(cache->getRecord(0)));
    // Position 0 is in block 0, which has no lower neighbour, so only block 1 is read along with
    // it.
    EXPECT_EQ((Reads { { 10, 0 }, { 10, 10 } }), view.reads);
    view.reads.clear();

    EXPECT_EQ(1012, idAt(cache->getRecord(12)));
    // Position 12 is in block 1. Block 0 is already held, so only block 2 is missing; after this
    // the three slots hold all 25 rows.
    EXPECT_EQ((Reads { { 10, 20 } }), view.reads);
    view.reads.clear();

    EXPECT_EQ(1024, idAt(cache->getRecord(24)));
    EXPECT_EQ(1005, idAt(cache->getRecord(5)));
    EXPECT_EQ(1015, idAt(cache->getRecord(15)));
    EXPECT_TRUE(view.reads.empty());

    // Positions outside the view are answered without a read, and the row count is asked for just
    // once over all these calls.
    EXPECT_EQ(nullptr, cache->getRecord(25));
    EXPECT_EQ(nullptr, cache->getRecord(-1));
    EXPECT_TRUE(view.reads.empty());
    EXPECT_EQ(1, view.countCalls.load());
}

TEST(SoundDatabaseViewCache, TwoSlotsNeverReuseTheSlotOfTheCurrentBlock)
{
    TestLibrary library;
    TestView view(&library, 40);
    auto* cache = view.createCache(10, 2);

    // Block 1 into slot 0, block 0 into slot 1, then block 2 into slot 1 again.
    EXPECT_EQ(1015, idAt(cache->getRecord(15)));
    EXPECT_EQ((Reads { { 10, 10 }, { 10, 0 }, { 10, 20 } }), view.reads);
    view.reads.clear();
    // Block 2 becomes current; block 3 takes slot 0, which block 1 held.
    EXPECT_EQ(1025, idAt(cache->getRecord(25)));
    // Block 1 is still held when block 2 becomes current, so only the upper neighbour costs a
    // read.
    EXPECT_EQ((Reads { { 10, 30 } }), view.reads);
    EXPECT_EQ(1025, idAt(cache->getRecord(25)));
}

TEST(SoundDatabaseViewCache, SingleSlotReadsNoNeighbours)
{
    TestLibrary library;
    TestView view(&library, 40);
    auto* cache = view.createCache(10, 1);
    EXPECT_EQ(1015, idAt(cache->getRecord(15)));
    EXPECT_EQ(1025, idAt(cache->getRecord(25)));
    // With one slot, loading a neighbour would overwrite the very block that was asked for.
    EXPECT_EQ((Reads { { 10, 10 }, { 10, 20 } }), view.reads);
}

TEST(SoundDatabaseViewCache, FailedBlockReadLeavesNoOldRecordsUnderTheNewNumber)
{
    TestLibrary library;
    TestView view(&library, 30);
    auto* cache = view.createCache(10, 1);
    EXPECT_EQ(1005, idAt(cache->getRecord(5)));

    view.failingOffsets.insert(10);
    // Position 15 is the sixth record of block 1. If the slot still held block 0 under the new
    // number, this would wrongly answer id 1005.
    EXPECT_EQ(nullptr, cache->getRecord(15));
    view.reads.clear();
    // The failed block is read again, not served from the emptied slot.
    view.failingOffsets.clear();
    EXPECT_EQ(1015, idAt(cache->getRecord(15)));
    EXPECT_EQ((Reads { { 10, 10 } }), view.reads);
}

TEST(SoundDatabaseViewCache, ShortBlockAnswersNull)
{
    TestLibrary library;
    TestView view(&library, 25);
    auto* cache = view.createCache(10, 3);
    view.rows = 22; // the view shrank after the count was taken
    // Block 2 now yields just ids 1020 and 1021. Position 23 would be its fourth record, so the
    // answer is null, while position 21, the second, is still found.
    EXPECT_EQ(nullptr, cache->getRecord(23));
    EXPECT_EQ(1021, idAt(cache->getRecord(21)));
}

TEST(SoundDatabaseViewCache, SettersRefreshAndLibraryChangesResetIt)
{
    TestLibrary library;
    TestView view(&library, 25);
    ViewUpdateCounter listener;
    view.addListener(&listener);
    // Adding a listener twice must count once: a single refresh gives one update, and a single
    // removal silences it.
    view.addListener(&listener);
    auto* cache = view.createCache(10, 3);
    cache->getRecord(0);
    ASSERT_EQ(1, view.countCalls.load());

    ZarvProtocolMessage::SoundDatabase::SortCondition sort;
    // Even an empty sort condition calls the hook and empties the cache, but it does not notify
    // the listener, whose count is still 1 after the refresh below.
    view.setSortCondition(sort);
    EXPECT_EQ(1, view.hookCalls);
    view.reads.clear();
    cache->getRecord(0);
    EXPECT_EQ(2, view.countCalls.load());
    EXPECT_EQ(2u, view.reads.size()) << "the blocks are read again";

    view.refresh();
    EXPECT_EQ(1, listener.updates);
    cache->getRecord(0);
    EXPECT_EQ(3, view.countCalls.load());

    // Id 1 is not in this view, whose ids start at 1000, yet the change still resets the cache.
    library.notifySoundsChanged(RowIds(1, 2));
    cache->getRecord(0);
    EXPECT_EQ(4, view.countCalls.load());

    // createCache on a view that has one only reshapes it.
    EXPECT_EQ(cache, view.createCache(5, 2));
    EXPECT_EQ(5, cache->getBlockSize());
    EXPECT_EQ(2, cache->getNumBlocks());

    view.removeListener(&listener);
    view.refresh();
    EXPECT_EQ(1, listener.updates);
}

TEST(SoundDatabaseViewCache, LeavesItsViewWhenTheLibraryGoesAfterARunningRead)
{
    {
        auto library = std::make_unique<TestLibrary>();
        TestView view(library.get(), 25);
        auto* cache = view.createCache(10, 3);
        // Slows each block read, so that the library can be destroyed while the reader is still
        // inside getRecord.
        view.readDelayMs = 100;
        // The record itself goes with the cache: the reader only sees that one was found.
        std::thread reader([&] { EXPECT_NE(nullptr, cache->getRecord(3)); });
        while (view.countCalls.load() == 0)
            std::this_thread::yield();
        // The view's library pointer dangles from here on, so it must be cleared before another
        // cache is created.
        library.reset(); // waits for the running getRecord, then the cache deletes itself
        reader.join();
        EXPECT_EQ(nullptr, view.getCache());
        // A new cache without a library still works.
        view.library = nullptr;
        view.readDelayMs = 0;
        EXPECT_EQ(1007, idAt(view.createCache(10, 2)->getRecord(7)));
    }
}

// The reverse order of destruction: the view goes first and its cache must sign off from the
// library. Nothing is asserted; the test passes if the notification reaches no freed memory.
TEST(SoundDatabaseViewCache, ViewGoingFirstLeavesTheLibrary)
{
    TestLibrary library;
    {
        TestView view(&library, 5);
        view.createCache(2, 2);
    }
    library.notifySoundsChanged(RowIds(1, 2)); // would reach a freed cache otherwise
}

TEST(SoundDatabaseViewBase, PositionLookupsOfTheBase)
{
    TestLibrary library;
    TestView view(&library, 30);

    // Per row id while the set is small; the set it adds to keeps its ranges.
    Positions positions(100, 101);
    RowIds wanted;
    wanted.insertRange(1003, 1005);
    // Id 5000 is not in the view, so it costs a lookup but adds no position. Ids 1003, 1004 and
    // 5000 make the three lookups expected below.
    wanted.insertRange(5000, 5001);
    view.getIndexOfRowId(wanted, positions);
    Positions expected(3, 5);
    expected.insertRange(100, 101);
    EXPECT_EQ(expected, positions);
    EXPECT_EQ(3, view.singleLookups.load());

    // A set larger than the view walks the view's rows instead.
    view.singleLookups = 0;
    Positions all;
    // Looking up each id of this huge range would practically never end; walking the 30 rows gives
    // positions 0 to 29 with no single lookup.
    view.getIndexOfRowId(RowIds(0, std::numeric_limits<long long>::max()), all);
    EXPECT_EQ(Positions(0, 30), all);
    EXPECT_EQ(0, view.singleLookups.load());

    EXPECT_EQ(1007, view.getRowIdOfIndex(7));
    EXPECT_EQ(0, view.getRowIdOfIndex(30));
    // A half-open range for this position would need an end one past the largest int, so the limit
    // has to be handled without overflowing.
    EXPECT_EQ(0, view.getRowIdOfIndex(std::numeric_limits<int>::max()));

    RowIds rows;
    view.getAllRowIds(rows);
    EXPECT_EQ(RowIds(1000, 1030), rows);
    view.rows = 0;
    // The set still holds the 30 ids from the call before, so an empty view must clear it rather
    // than leave it untouched.
    view.getAllRowIds(rows);
    EXPECT_TRUE(rows.isEmpty());
}

} // namespace
