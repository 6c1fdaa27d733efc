/*
 * Runs SoundDatabaseView over rows of a library table and checks the SQL it builds, the pages it
 * returns and when it queries again. A view fetches the matching rowids in sort order and keeps
 * them; counts and positions are answered from those, and a page then reads its records by rowid.
 * Library and list events make the kept rowids stale and tell the listeners, and the next read
 * refreshes them. A view built on a list takes its rows and their order from the list's items
 * instead. StatementTrace shows which statements reached the session since it was created or
 * cleared.
 */
#include "Database/SoundDatabaseView.h"

#include "../database/StatementTrace.h"
#include "Database/SQLiteExtraction.h"
#include "LibraryFixture.h"
#include "TestSoundList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::TestSoundList;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;
using Search = Sound::SearchCondition;
using Sort = Sound::SortCondition;
using Columns = SoundDatabaseViewBase::Columns;
using Records = SoundDatabaseViewBase::Records;

// Counts how often a view reports a change. The view keeps a plain pointer to it, so a test
// removes the counter before the counter goes out of scope.
struct UpdateCounter : SoundDatabaseViewBase::Listener
{
    std::atomic<int> updates{0};
    void viewUpdated(SoundDatabaseViewBase&) override { ++updates; }
};

// Builds a condition with a single key. Longer ones are put together by copying sort_key_order(0)
// of several such results, as TheBuilder does.
Sort sortBy(Sort::Key key, Sort::Order order)
{
    Sort sort;
    auto* entry = sort.add_sort_key_order();
    entry->set_key(key);
    entry->set_order(order);
    return sort;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection. A record read without its Name column gives an empty string.
std::vector<std::string> names(const Records& records)
{
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.info().name());
    return out;
}

// std::get throws if a value holds anything but text, so this also checks that the bound values
// are all strings. Numbers such as ratings and colours are expected inside the SQL text itself.
std::vector<std::string> valueTexts(const SqlValues& values)
{
    std::vector<std::string> out;
    for (const SqlValue& value : values)
        out.push_back(std::get<std::string>(value));
    return out;
}

class SoundDatabaseViewTest : public TestSupport::LibraryFixture
{
protected:
    // Takes the search first because most tests vary that, then reorders the arguments for the
    // constructor. Without a list the view works over the whole table; a list passed here stays
    // owned by the test.
    std::unique_ptr<SoundDatabaseView> view(const Search& search, const Sort& sort = Sort(),
                                            const Columns& columns = Columns(), Object* list = nullptr)
    {
        return std::make_unique<SoundDatabaseView>(table(), list, columns, sort, search);
    }

    /** The rowid queries run since the trace began. */
    static std::size_t rowIdQueries(const StatementTrace& trace)
    {
        // Record queries start with "SELECT *" or a column name, so this prefix counts just the
        // refreshes of the kept rowids and leaves page reads out.
        return trace.startingWith("SELECT rowid FROM").size();
    }
};

} // namespace

// Of the four rows, "Lead" fails the keyword and "pad x" fails the data type, which leaves rowids
// 1 and 2. Either condition alone would let a third row in.
TEST_F(SoundDatabaseViewTest, SearchAndSortBecomeOneBoundQuery)
{
    addRow(Sound::DATA_TYPE_PROGRAM, "Pad B");
    addRow(Sound::DATA_TYPE_PERFORMANCE, "pad a");
    addRow(Sound::DATA_TYPE_PROGRAM, "Lead");
    addRow(Sound::DATA_TYPE_EFFECT, "pad x");

    Search search;
    search.add_data_type(Sound::DATA_TYPE_PROGRAM);
    search.add_data_type(Sound::DATA_TYPE_PERFORMANCE);
    search.set_keyword("pad");
    search.set_column_to_search(Sound::COLUMN_NAME);
    const auto padView = view(search, sortBy(Sort::KEY_NAME, Sort::ORDER_ASCENDING));
    const SoundDatabaseView::Queries queries = padView->getQueries();
    EXPECT_EQ(queries.rowIdQuery, "SELECT rowid FROM SoundDatabase WHERE DataType IN (4,5) AND Name LIKE ? ORDER BY "
                                  "Name COLLATE NOCASE ASC, ID ASC");
    // The keyword travels as a bound value with its wildcards already added, so the SQL text holds
    // nothing but a placeholder.
    EXPECT_EQ(valueTexts(queries.rowIdValues), std::vector<std::string>{"%pad%"});

    // Started after getQueries(), so the first statement it sees is the rowid query that
    // countResults() sets off.
    StatementTrace trace(*table().getSession());
    ASSERT_EQ(padView->countResults(), 2);
    Records records;
    ASSERT_TRUE(padView->readRecords(records, 10, 0));
    // NOCASE puts "pad a" (rowid 2) before "Pad B" (rowid 1). A plain byte comparison would turn
    // them round, since 'P' sorts before 'p'.
    EXPECT_EQ(names(records), (std::vector<std::string>{"pad a", "Pad B"}));
    EXPECT_EQ(padView->getRowIdOfIndex(0), 2);
    EXPECT_EQ(padView->getIndexOfRowId(1), 1);
    // Row 3 exists in the table but not in the view, and -1 stands for that. 0 could not, being a
    // valid position.
    EXPECT_EQ(padView->getIndexOfRowId(3), -1);
    ASSERT_FALSE(trace.expanded.empty());
    EXPECT_EQ(trace.expanded.front(), "SELECT rowid FROM SoundDatabase WHERE DataType IN (4,5) AND Name LIKE '%pad%' "
                                      "ORDER BY Name COLLATE NOCASE ASC, ID ASC");
    EXPECT_NE(padView->queryPlan().find("SoundDatabase"), std::string::npos);
}

// Compares the complete SQL text and the bound values for one search or sort at a time, then runs
// the statement. A change in spacing, in the order of conditions or in the order of values fails
// here even when SQLite would return the same rows.
TEST_F(SoundDatabaseViewTest, TheBuilder)
{
    // Option and column are plain ints so that cases can pass numbers outside the enums, such as
    // column 40 or option 8.
    const auto keyword = [](const std::string& text, int option, int column) {
        Search search;
        search.set_keyword(text);
        search.set_keyword_search_option(static_cast<Search::KeywordSearchOption>(option));
        search.set_column_to_search(static_cast<Sound::Column>(column));
        return search;
    };
    std::string allNoCase;
    // Builds the expected text for a keyword that is searched everywhere: twelve columns joined by
    // OR in one pair of brackets. It has twelve placeholders, so the cases using it expect the
    // same value twelve times.
    for (const char* name : {"Name", "Genre", "InstrumentMainCategory", "InstrumentSubCategory", "Author",
                             "SongTitle", "SongArtist", "Tag", "Collection", "Note", "Product", "AdditionalType"})
        allNoCase += std::string(allNoCase.empty() ? "(" : " OR ") + name + " LIKE ?";
    allNoCase += ")";

    Search additionalOnly;
    additionalOnly.add_additional_type("x");
    Search subOnly;
    subOnly.add_instrument()->set_sub_category("x");
    // The mutable entries exist but hold no text. They must not leave an empty pair of brackets or
    // a stray AND in the query.
    Search emptyGroups;
    emptyGroups.add_instrument();
    emptyGroups.add_tag_group();
    // Tags inside one group are alternatives, while the groups must all match: ("it's" OR "b") AND
    // "c". Instruments work the other way: the two categories of one entry are joined by AND,
    // separate entries by OR.
    Search tags;
    tags.add_tag_group()->add_tag("it's");
    tags.mutable_tag_group(0)->add_tag("b");
    tags.add_tag_group()->add_tag("c");
    tags.add_instrument()->set_main_category("Keys");
    tags.mutable_instrument(0)->set_sub_category("Piano");
    tags.add_instrument()->set_main_category("Bass");
    Search many;
    many.set_genre("Pop");
    many.mutable_rating()->set_rating(3);
    many.mutable_rating()->set_comparison_operator(Search::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO);
    many.add_color(7);
    // The largest unsigned 32-bit value. Written through a signed int it would appear as -1 in the
    // IN list.
    many.add_color(4294967295u);
    many.add_collection_name("Factory");
    // The apostrophe would end a quoted SQL literal. As a bound value the name goes through
    // unchanged, which the expected values show.
    many.add_collection_name("O'Hara");
    many.set_product("Zarv");
    many.add_exclude_additional_type("Drum");
    many.add_exclude_additional_type("Split");
    many.mutable_write_protected()->set_write_protected(true);
    many.mutable_write_protected()->set_comparison_operator(Search::INT_OPERATOR_NOT_EQUAL_TO);
    // Operator 9 is outside the enum and falls back to "==", and the unset rating reads as 0. The
    // write protection entry has no field set, yet its presence alone adds "WriteProtected == 0".
    Search strangeRating;
    strangeRating.mutable_rating()->set_comparison_operator(static_cast<Search::IntOperator>(9));
    strangeRating.mutable_write_protected();

    // Holds four entries in the end. The category key becomes two columns, both descending; the
    // default order and the unknown order 7 become ASC; key 99 adds nothing. ID ASC closes the
    // list so that equal rows keep a fixed order.
    Sort twoKeys = sortBy(Sort::KEY_INSTRUMENT_CATEGORY, Sort::ORDER_DESCENDING);
    *twoKeys.add_sort_key_order() = sortBy(Sort::KEY_RATING, Sort::ORDER_DEFAULT).sort_key_order(0);
    *twoKeys.add_sort_key_order() = sortBy(static_cast<Sort::Key>(99), Sort::ORDER_DESCENDING).sort_key_order(0);
    *twoKeys.add_sort_key_order() =
        sortBy(Sort::KEY_COLLECTION_AND_INDEX, static_cast<Sort::Order>(7)).sort_key_order(0);

    // One row for each query. The label names the failing case, and values lists the bound texts
    // in the order of their placeholders.
    const struct
    {
        const char* label;
        Search search;
        Sort sort;
        std::string expected;
        std::vector<std::string> values;
    } cases[] = {
        {"empty", Search(), Sort(), "SELECT rowid FROM SoundDatabase ORDER BY ID ASC", {}},
        {"bank and program", Search(), sortBy(Sort::KEY_BANK_AND_PROGRAM, Sort::ORDER_ASCENDING),
         "SELECT rowid FROM SoundDatabase ORDER BY IsInProgramBank DESC, BankAndProgram ASC, ID ASC", {}},
        {"several keys", Search(), twoKeys,
         "SELECT rowid FROM SoundDatabase ORDER BY InstrumentMainCategory COLLATE NOCASE DESC, InstrumentSubCategory "
         "COLLATE NOCASE DESC, Rating ASC, Collection COLLATE NOCASE ASC, IndexInCollection ASC, ID ASC",
         {}},
        {"exactly on Name", keyword("x", 3, Sound::COLUMN_NAME), Sort(),
         "SELECT rowid FROM SoundDatabase WHERE Name = ? ORDER BY ID ASC", {"x"}},
        {"exactly on ID", keyword("x", 3, Sound::COLUMN_ID), Sort(),
         "SELECT rowid FROM SoundDatabase WHERE " + allNoCase + " ORDER BY ID ASC", std::vector<std::string>(12, "x")},
        {"starts with on a column without NoCase", keyword("a_b", 1, Sound::COLUMN_RATING), Sort(),
         "SELECT rowid FROM SoundDatabase WHERE " + allNoCase + " ORDER BY ID ASC",
         std::vector<std::string>(12, "a_b%")},
        {"ends with beyond the columns", keyword("z", 2, 40), Sort(),
         "SELECT rowid FROM SoundDatabase WHERE " + allNoCase + " ORDER BY ID ASC", std::vector<std::string>(12, "%z")},
        {"another option on Author", keyword("z", 8, Sound::COLUMN_AUTHOR), Sort(),
         "SELECT rowid FROM SoundDatabase WHERE Author LIKE ? ORDER BY ID ASC", {"%z%"}},
        {"additional type only", additionalOnly, Sort(),
         "SELECT rowid FROM SoundDatabase WHERE (AdditionalType LIKE ?) ORDER BY ID ASC", {"%x;%"}},
        {"sub category only", subOnly, Sort(),
         "SELECT rowid FROM SoundDatabase WHERE ((InstrumentSubCategory LIKE ?)) ORDER BY ID ASC", {"%x;%"}},
        {"empty entries add nothing", emptyGroups, Sort(), "SELECT rowid FROM SoundDatabase ORDER BY ID ASC", {}},
        {"instruments and tags", tags, Sort(),
         "SELECT rowid FROM SoundDatabase WHERE ((InstrumentMainCategory LIKE ? AND InstrumentSubCategory LIKE ?) OR "
         "(InstrumentMainCategory LIKE ?)) AND ((Tag LIKE ? OR Tag LIKE ?) AND (Tag LIKE ?)) ORDER BY ID ASC",
         {"%Keys;%", "%Piano;%", "%Bass;%", "%it's;%", "%b;%", "%c;%"}},
        {"many", many, Sort(),
         "SELECT rowid FROM SoundDatabase WHERE Genre LIKE ? AND Rating >= 3 AND Color IN (7,4294967295) AND "
         "Collection IN (?,?) AND Product=? AND (AdditionalType NOT LIKE ? AND AdditionalType NOT LIKE ?) AND "
         "WriteProtected != 1 ORDER BY ID ASC",
         {"%Pop;%", "Factory", "O'Hara", "Zarv", "%Drum;%", "%Split;%"}},
        {"unknown rating operator", strangeRating, Sort(),
         "SELECT rowid FROM SoundDatabase WHERE Rating == 0 AND WriteProtected == 0 ORDER BY ID ASC", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const SoundDatabaseView::Queries queries = SoundDatabaseView::buildQueries(table(), Columns(), c.sort, c.search);
        EXPECT_EQ(queries.rowIdQuery, c.expected);
        EXPECT_EQ(valueTexts(queries.rowIdValues), c.values);
        // With no read columns chosen the prefix selects everything. It stops after IN because the
        // rowids differ from page to page.
        EXPECT_EQ(queries.recordQueryPrefix, "SELECT * FROM SoundDatabase WHERE rowid IN");
        // Every text runs.
        std::vector<long long> rows;
        EXPECT_NO_THROW(table().getSession()->executeInto(queries.rowIdQuery, Poco::Data::Keywords::into(rows),
                                                          queries.rowIdValues));
    }

    // Read columns: numbers outside the table are skipped in both lists.
    Columns columns;
    // The bad numbers stand between and after the good ones, so skipping must carry on with the
    // rest of the list instead of ending it.
    for (int column : {int(Sound::COLUMN_NAME), 40, int(Sound::COLUMN_UUID), -1})
        columns.Add(column);
    EXPECT_EQ(SoundDatabaseView::buildQueries(table(), columns, Sort(), Search()).recordQueryPrefix,
              "SELECT Name,UUID FROM SoundDatabase WHERE rowid IN");
    // Handlers are matched to the selected columns by position. Both lists must skip the same
    // numbers, or a value would be handed to the wrong column's handler.
    EXPECT_EQ(SoundDatabaseView::buildHandlers(columns),
              (SoundDatabaseView::Handlers{SoundDatabase::columnTypeHandlers(Sound::COLUMN_NAME),
                                           SoundDatabase::columnTypeHandlers(Sound::COLUMN_UUID)}));
    EXPECT_EQ(SoundDatabaseView::buildHandlers(Columns()).size(), 29u);
}

// Covers the arithmetic of pages and positions, on a table where the two can't be confused with
// rowids.
TEST_F(SoundDatabaseViewTest, ReadingPages)
{
    for (const char* name : {"A", "B", "C", "D"})
        addRow(Sound::DATA_TYPE_PROGRAM, name);
    // Leaves rowids 1, 3 and 4, so from position 1 on, a position plus one no longer equals the
    // rowid.
    table().deleteRow(2);

    // Built from the table alone, this view has no ORDER BY at all, unlike one built with an empty
    // sort condition, which gets ORDER BY ID ASC.
    SoundDatabaseView plain(table());
    const SoundDatabaseView::Queries queries = plain.getQueries();
    EXPECT_EQ(queries.rowIdQuery, "SELECT rowid FROM SoundDatabase");
    EXPECT_EQ(queries.orderByClause, "");
    StatementTrace trace(*table().getSession());
    ASSERT_EQ(plain.countResults(), 3);
    Records records;
    // The arguments are the number of records and then the first position. Two from position 0
    // gives rowids 1 and 3; a hundred from position 2 gives just the last row.
    ASSERT_TRUE(plain.readRecords(records, 2, 0));
    EXPECT_EQ(names(records), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(trace.texts.back(), "SELECT * FROM SoundDatabase WHERE rowid IN (1,3)");
    ASSERT_TRUE(plain.readRecords(records, 100, 2));
    EXPECT_EQ(names(records), std::vector<std::string>{"D"});

    // Nothing to read: no query, and the output is emptied.
    trace.clear();
    // In turn: a start just past the three rows, a count of zero, two negative counts and a
    // negative start. They count as successful reads with an empty result.
    for (const auto& page : {std::pair<int, int>{10, 3}, {0, 0}, {-1, 0}, {-5, 1}, {10, -1}})
    {
        // Puts a leftover record in first, so an early return that forgot to clear the output
        // would show.
        records.Add()->mutable_info()->set_name("stale");
        ASSERT_TRUE(plain.readRecords(records, page.first, page.second));
        EXPECT_TRUE(records.empty());
    }
    EXPECT_TRUE(trace.texts.empty());

    // Only the read columns are filled, in the view's order.
    Columns columns;
    columns.Add(Sound::COLUMN_NAME);
    const auto named = view(Search(), sortBy(Sort::KEY_NAME, Sort::ORDER_DESCENDING), columns);
    // Descending by name the view holds rowids 4, 3, 1, so two records from position 1 are C and
    // A.
    ASSERT_TRUE(named->readRecords(records, 2, 1));
    EXPECT_EQ(names(records), (std::vector<std::string>{"C", "A"}));
    // The rowid is not among the read columns, so id keeps its default of 0. A caller that needs
    // ids has to ask for that column.
    EXPECT_EQ(records.Get(0).id(), 0);
    EXPECT_TRUE(records.Get(0).info().uuid().empty());
    // The ORDER BY is repeated in the page query because SQL does not return rows in the order of
    // an IN list.
    EXPECT_EQ(trace.texts.back(), "SELECT Name FROM SoundDatabase WHERE rowid IN(3,1) ORDER BY Name COLLATE NOCASE "
                                  "DESC, ID ASC");

    // Positions and rowids.
    SoundDatabaseViewBase::Positions positions;
    // Ranges leave out their end: these cover -3 to 0 and 2 to 8. Of the view's positions 0 to 2,
    // that picks 0 and 2, which are rowids 4 and 1.
    positions.insertRange(-3, 1);
    positions.insertRange(2, 9);
    // The 99 must be gone afterwards: the call replaces the contents instead of appending to them.
    std::vector<long long> rows{99};
    named->getRowIdVectorOfIndex(positions, rows);
    EXPECT_EQ(rows, (std::vector<long long>{4, 1}));
    SoundDatabaseViewBase::RowIds set;
    named->getRowIdOfIndex(positions, set);
    EXPECT_EQ(set.count(), 2u);
    EXPECT_TRUE(set.contains(1) && set.contains(4));
    // SQLite numbers these rows from 1, which leaves 0 free to mean that no row is at this
    // position.
    EXPECT_EQ(named->getRowIdOfIndex(-1), 0);
    EXPECT_EQ(named->getRowIdOfIndex(3), 0);
    SoundDatabaseViewBase::Positions found;
    // Asks for rowids 1 to 4. Row 2 was deleted and is passed over, which leaves three positions.
    named->getIndexOfRowId(SoundDatabaseViewBase::RowIds(1, 5), found);
    EXPECT_EQ(found.count(), 3u);
}

// A notification marks the view stale and is passed on at once, but the query waits for the next
// read. An import that sends many notices therefore costs a single query.
TEST_F(SoundDatabaseViewTest, LibraryEventsMakeTheViewStaleOnce)
{
    addRow(Sound::DATA_TYPE_PROGRAM, "A");
    const auto all = view(Search());
    UpdateCounter counter;
    all->addListener(&counter);
    ASSERT_EQ(all->countResults(), 1);

    StatementTrace trace(*table().getSession());
    // Adding a row to the table sends no event by itself, so the view goes on answering from the
    // rowids it kept.
    const long long second = addRow(Sound::DATA_TYPE_PROGRAM, "B");
    EXPECT_EQ(all->countResults(), 1); // not told yet
    const SoundLibraryBase::RowIds rows(second, second + 1);
    for (int i = 0; i < 5; ++i)
        library->notifyRowsChanged(rows);
    EXPECT_EQ(counter.updates, 5);
    EXPECT_EQ(rowIdQueries(trace), 0u);
    EXPECT_EQ(all->countResults(), 2);
    // The second read finds fresh rowids and runs nothing, which is why the trace shows one query
    // after five notices and two reads.
    EXPECT_EQ(all->countResults(), 2);
    EXPECT_EQ(rowIdQueries(trace), 1u);

    table().deleteRow(second);
    // Calls the view's handler directly, after the row has left the table, so the refresh that
    // follows no longer finds it.
    all->soundsRemoved(*library, rows);
    EXPECT_EQ(counter.updates, 6);
    EXPECT_EQ(all->countResults(), 1);

    library->notifyRowsAdded(rows);
    EXPECT_EQ(counter.updates, 7);
    // The counter is declared after the view and so is destroyed first. Without this line the view
    // would be left with a dangling pointer.
    all->removeListener(&counter);
}

// Follows one list through append, value change, reorder, removal, clearing and loss of its items
// group, checking that each of these steps on the items gives one update.
TEST_F(SoundDatabaseViewTest, AListViewFollowsItsItems)
{
    const long long a = addRow(Sound::DATA_TYPE_PROGRAM, "A");
    const long long b = addRow(Sound::DATA_TYPE_PERFORMANCE, "B");
    const long long c = addRow(Sound::DATA_TYPE_PROGRAM, "C");
    TestSoundList list;
    // C goes in before A, so the order of the items differs from the order by ID and shows which
    // of the two the view uses.
    list.appendItem(c);
    list.appendItem(a);

    Search programs;
    programs.add_data_type(Sound::DATA_TYPE_PROGRAM);
    const auto listView = view(programs, Sort(), Columns(), &list);
    UpdateCounter counter;
    listView->addListener(&counter);
    EXPECT_EQ(listView->getSoundListObject(), &list);
    ASSERT_EQ(listView->countResults(), 2);
    Records records;
    ASSERT_TRUE(listView->readRecords(records, 5, 0));
    EXPECT_EQ(names(records), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(records.Get(0).id(), c);

    list.appendItem(b);
    EXPECT_EQ(counter.updates, 1);
    // B is a performance and the search asks for programs, yet it appears: while the list has its
    // items, they alone decide the rows.
    EXPECT_EQ(listView->getRowIdOfIndex(2), b);
    // The items are now b, a, b. Duplicates are kept, as a list may name the same sound twice.
    static_cast<SoundListBase::Item*>(list.items->getChild(0))
        ->setValue(ParameterValue(int64_t(b)), Object::ChangedInternallyDirect);
    EXPECT_EQ(counter.updates, 2);
    EXPECT_EQ(listView->getRowIdOfIndex(0), b);
    // Each number is the new place of the child at that index: the first goes to 2, the second to
    // 0, the third to 1. So b, a, b becomes a, b, b.
    list.items->rearrangeChildren({2, 0, 1}, Object::ChangedInternallyDirect);
    EXPECT_EQ(counter.updates, 3);
    std::vector<long long> rows;
    SoundDatabaseViewBase::Positions everything;
    // Reaches past the three rows on purpose; positions beyond the end add nothing to the result.
    everything.insertRange(0, 10);
    listView->getRowIdVectorOfIndex(everything, rows);
    EXPECT_EQ(rows, (std::vector<long long>{a, b, b}));
    list.removeItem(0);
    EXPECT_EQ(counter.updates, 4);
    EXPECT_EQ(listView->countResults(), 2);
    // A change of the list's own parameters is no item change.
    list.setNameText("Renamed");
    EXPECT_EQ(counter.updates, 4);
    // Added sounds do not refresh a list view; removed ones do.
    library->notifyRowsAdded(SoundLibraryBase::RowIds(a, a + 1));
    EXPECT_EQ(counter.updates, 4);

    list.clearItems();
    // Two items went, but the view reports a single update.
    EXPECT_EQ(counter.updates, 5);
    EXPECT_EQ(listView->countResults(), 0);

    // Without "Items" it works over its conditions; losing it refreshes nothing.
    list.deleteItemsGroup();
    EXPECT_EQ(counter.updates, 5);
    // The search counts again from here on, so the two programs are found and the performance is
    // not.
    EXPECT_EQ(listView->countResults(), 2);
    ASSERT_TRUE(listView->readRecords(records, 5, 0));
    EXPECT_EQ(names(records), (std::vector<std::string>{"A", "C"}));
    list.setNameText("Again");
    EXPECT_EQ(listView->getSoundListObject(), &list);
    listView->removeListener(&counter);
}

// The view does not own its list and has to notice its end: the pointer it hands out becomes null
// instead of dangling.
TEST_F(SoundDatabaseViewTest, AViewOutlivesItsList)
{
    const long long a = addRow(Sound::DATA_TYPE_PROGRAM, "A");
    auto list = std::make_unique<TestSoundList>();
    list->appendItem(a);
    const auto listView = view(Search(), Sort(), Columns(), list.get());
    ASSERT_EQ(listView->countResults(), 1);
    list.reset();
    EXPECT_EQ(listView->getSoundListObject(), nullptr);
    EXPECT_EQ(listView->countResults(), 1); // now over the whole table
}
