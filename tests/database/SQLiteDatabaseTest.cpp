/*
 * Runs a small four-column table class against real SQLite files in a temporary folder and checks
 * both the stored rows and the exact SQL sent. Sessions are shared by path, so a StatementTrace
 * placed on a table's session, or on one fetched before the table opens, sees the statements the
 * table runs. Row sets are half-open ranges: RowIds(2, 3) is row 2 alone. Most expected rowids
 * rely on inserts into a fresh table counting up from 1. The scope tests depend on destruction
 * order, because leaving a block ends the transaction, savepoint or setting.
 */
#include "Database/SQLiteDatabase.h"

#include "StatementTrace.h"
#include "../support/TempFolder.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

using Calypter::SparseSet;
using Calypter::SQLiteDatabase;

namespace
{

using RowIds = SparseSet<long long>;

// A small table: the first columns of `columns` (all of them by default).
class ThingTable : public SQLiteDatabase
{
public:
    // These values are positions in the array that getColumn returns from, so both must keep the
    // same order.
    enum
    {
        ID,
        Name,
        Kind,
        Tag
    };

    explicit ThingTable(int columns = 4, const std::string& name = "Things") : SQLiteDatabase(name), used(columns) {}

    int getColumnCount() const override { return used; }
    const Column* getColumn(int column) const override
    {
        // The array is static because callers receive pointers into it, which must outlive the
        // call.
        static const Column all[] = {
            {"ID", Integer, PrimaryKey | AutoIncrement},
            {"Name", Varchar, NoCase},
            {"Kind", Integer, 0},
            {"Tag", Varchar, 0},
        };
        // A null pointer marks a column that does not exist; the tests with columns 17 and 99
        // depend on it.
        return column >= 0 && column < used ? &all[column] : nullptr;
    }
    int getIndexCount() const override { return withIndexes ? 2 : 0; }
    const Index* getIndex(int index) const override
    {
        // An index entry names a column and its own flags only. COLLATE NOCASE in the created
        // index comes from the column's NoCase flag, while DESC comes from Descending here.
        static const Index all[] = {
            {"Name", {{Name, 0}}},
            {"KindName", {{Kind, 0}, {Name, Descending}}},
        };
        return index >= 0 && index < getIndexCount() ? &all[index] : nullptr;
    }

    bool withIndexes = true;

private:
    int used;
};

// Keeps a copy of each reported set, then runs the hook. Recording comes first, so a listener that
// removes itself in the hook still has that last report.
struct RecordingListener : SQLiteDatabase::Listener
{
    std::vector<RowIds> deleted;
    std::function<void()> onDeleted;
    void rowsDeleted(SQLiteDatabase&, const RowIds& rows) override
    {
        deleted.push_back(rows);
        if (onDeleted)
            onDeleted();
    }
};

class SQLiteDatabaseTest : public ::testing::Test
{
protected:
    // The folder must be declared before path, whose initializer uses it.
    TestSupport::TempFolder folder{"zarv-sqltable"};
    std::string path = folder.file("things.db");

    // Inserts (name, kind, tag) rows and returns the table opened on them.
    void fill(ThingTable& table, const std::vector<std::tuple<std::string, long long, std::string>>& rows)
    {
        // ID is left out so that SQLite numbers the rows; in a fresh table they become 1, 2, 3 in
        // the order given.
        for (const auto& [name, kind, tag] : rows)
            table.getSession()->execute("INSERT INTO Things(Name,Kind,Tag) VALUES(?,?,?)", {name, kind, tag});
    }
};

} // namespace

TEST_F(SQLiteDatabaseTest, OpenCreatesTheTableAndItsIndexesOnce)
{
    ThingTable table;
    {
        // The session is fetched before the table opens, so the trace is already listening when
        // open creates the table. Both use the same session because the path is the same.
        auto session = Calypter::SQLiteSession::getSession(Poco::Path(path));
        StatementTrace trace(*session);
        table.open(path, false, true);
        EXPECT_EQ(trace.startingWith("CREATE TABLE"),
                  std::vector<std::string>{
                      "CREATE TABLE Things(ID INTEGER PRIMARY KEY AUTOINCREMENT,Name VARCHAR,Kind INTEGER,Tag VARCHAR)"});
        const auto indexes = trace.startingWith("CREATE INDEX");
        ASSERT_EQ(indexes.size(), 2u);
        // The name ends in 32 hex digits that the test does not fix, so a pattern checks their
        // form only.
        EXPECT_TRUE(std::regex_match(indexes[0], std::regex("CREATE INDEX Name_[0-9a-f]{32} ON Things\\(Name COLLATE NOCASE\\)")))
            << indexes[0];
        EXPECT_TRUE(std::regex_match(
            indexes[1], std::regex("CREATE INDEX KindName_[0-9a-f]{32} ON Things\\(Kind, Name COLLATE NOCASE DESC\\)")))
            << indexes[1];
    }
    EXPECT_EQ(table.getPrimaryKeyColumn(), 0);
    EXPECT_EQ(table.getOpenColumnCount(), 4);

    ThingTable again;
    // The first table still holds the session, so this trace also sees what the second table runs
    // on the same path.
    StatementTrace trace(*table.getSession());
    again.open(path, false, true);
    EXPECT_TRUE(trace.startingWith("CREATE").empty());
    EXPECT_TRUE(trace.startingWith("ALTER").empty());
    EXPECT_EQ(trace.startingWith("DROP").size(), 0u);

    // A missing index is made again; a present one is left alone.
    std::vector<std::string> names;
    again.getIndexNames(names);
    ASSERT_EQ(names.size(), 2u);
    // The names must come back with KindName second, since that is the index expected to be made
    // again below.
    again.getSession()->execute("DROP INDEX " + names[1]);
    trace.clear();
    again.open(path, false, true);
    ASSERT_EQ(trace.startingWith("CREATE INDEX").size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(trace.startingWith("CREATE INDEX")[0].rfind("CREATE INDEX KindName_", 0), 0u);
}

TEST_F(SQLiteDatabaseTest, StoredTablesAreUpgradedKeptOrRebuilt)
{
    // Describes a table already in the file and what opening must do with it: keep its rows,
    // adding just the listed columns, or drop it and create it anew.
    struct Case
    {
        const char* what;
        const char* stored;
        bool rowsKept;
        std::vector<std::string> alters;
    };
    const Case cases[] = {
        {"first columns only", "CREATE TABLE Things(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR)", true,
         {"ALTER TABLE Things ADD COLUMN Kind INTEGER", "ALTER TABLE Things ADD COLUMN Tag VARCHAR"}},
        {"prefix definitions", "CREATE TABLE Things(ID INTEGER PRIMARY KEY,Name VARCHAR,Kind INTEGER,Tag VARCHAR)", true, {}},
        {"extra columns", "CREATE TABLE Things(ID INTEGER PRIMARY KEY,Name VARCHAR,Kind INTEGER,Tag VARCHAR,More INTEGER)",
         true, {}},
        {"another type", "CREATE TABLE Things(ID INTEGER PRIMARY KEY,Name INTEGER,Kind INTEGER,Tag VARCHAR)", false, {}},
        {"another name", "CREATE TABLE Things(ID INTEGER PRIMARY KEY,Title VARCHAR)", false, {}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Each case gets its own file, so no case meets the table left by the one before.
        const std::string file = folder.file("stored" + std::to_string(n++) + ".db");
        auto session = Calypter::SQLiteSession::getSession(Poco::Path(file));
        session->execute(c.stored);
        session->execute("INSERT INTO Things(ID) VALUES(7)");
        StatementTrace trace(*session);
        ThingTable table;
        table.open(file, false, false);
        EXPECT_EQ(trace.startingWith("ALTER"), c.alters) << c.what;
        EXPECT_EQ(table.countRows(), c.rowsKept ? 1u : 0u) << c.what;
        EXPECT_EQ(trace.startingWith("CREATE TABLE").size(), c.rowsKept ? 0u : 1u) << c.what;
        // The count is that of the class, even where the stored table has a fifth column.
        EXPECT_EQ(table.getOpenColumnCount(), 4) << c.what;
        if (c.rowsKept)
        {
            // SQLite records the highest rowid only for AUTOINCREMENT tables. Without it
            // getLastRowId gives 0, although row 7 is there.
            const bool counted = std::string(c.stored).find("AUTOINCREMENT") != std::string::npos;
            EXPECT_EQ(table.getLastRowId(), counted ? 7 : 0) << c.what;
            std::vector<long long> rows;
            table.getRowIds(rows);
            EXPECT_EQ(rows, std::vector<long long>{7}) << c.what;
        }
    }
}

TEST_F(SQLiteDatabaseTest, DeletionsTellTheListeners)
{
    ThingTable table;
    table.open(path, false, true);
    fill(table, {{"a", 1, ""}, {"b", 1, ""}, {"c", 2, ""}});

    RecordingListener stays, leaves;
    // Removing a listener from inside its own callback changes the list while it is being walked.
    // The other one, added after it, must still be told.
    leaves.onDeleted = [&] { table.removeListener(&leaves); };
    table.addListener(&leaves);
    table.addListener(&stays);

    // Listeners hear which rows were asked for, not which existed: row 99 arrives as the range
    // from 99 up to, but not including, 100.
    table.deleteRow(99); // no such row
    ASSERT_EQ(stays.deleted.size(), 1u);
    EXPECT_EQ(stays.deleted[0], RowIds(99, 100));
    EXPECT_EQ(leaves.deleted.size(), 1u);
    EXPECT_EQ(table.getNumListenerEntries(), 1u);

    // An empty set is still reported, so a listener has to cope with one.
    table.deleteRows(RowIds());
    ASSERT_EQ(stays.deleted.size(), 2u);
    EXPECT_TRUE(stays.deleted[1].isEmpty());

    RowIds two;
    // The end is exclusive, so this holds rows 1 and 2 and leaves "c" as the one remaining row.
    two.insertRange(1, 3);
    table.deleteRows(two);
    EXPECT_EQ(stays.deleted.back(), two);
    EXPECT_EQ(leaves.deleted.size(), 1u);
    EXPECT_EQ(table.countRows(), 1u);
    // The listener is destroyed before the table, so it has to leave the list first.
    table.removeListener(&stays);
}

TEST_F(SQLiteDatabaseTest, ScopedTransactionsCommitOnlyWhenAsked)
{
    ThingTable table;
    table.open(path, false, false);
    {
        // Nothing asks for a commit here, so the end of the block rolls the insert back.
        SQLiteDatabase::ScopedTransaction scope(table);
        fill(table, {{"gone", 1, ""}});
    }
    EXPECT_EQ(table.countRows(), 0u);
    {
        SQLiteDatabase::ScopedTransaction scope(table);
        fill(table, {{"kept", 1, ""}});
        scope.setCommit(true);
        EXPECT_TRUE(scope.finish());
    }
    EXPECT_EQ(table.countRows(), 1u);

    // A deferred foreign key makes COMMIT fail: the work is rolled back and
    // the owner learns of it.
    auto& session = *table.getSession();
    session.execute("PRAGMA foreign_keys=ON");
    session.execute("CREATE TABLE Parent(id INTEGER PRIMARY KEY)");
    session.execute("CREATE TABLE Child(id INTEGER, parent INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        SQLiteDatabase::ScopedTransaction scope(table);
        // No parent 42 exists, yet the insert succeeds because the deferred check waits for
        // COMMIT.
        session.execute("INSERT INTO Child VALUES(1, 42)");
        fill(table, {{"orphaned", 1, ""}});
        scope.setCommit(true);
        EXPECT_FALSE(scope.finish());
        EXPECT_NE(scope.getError().find("FOREIGN KEY"), std::string::npos) << scope.getError();
    }
    // SQLite leaves the transaction open when COMMIT fails on a deferred key, so the scope has to
    // roll back itself before the session can be used again.
    EXPECT_FALSE(session.isInTransaction());
    EXPECT_EQ(table.countRows(), 1u);

    // Without a call to finish, the failure appears in the destructor, which has no result to
    // return. It prints a single line to stderr instead.
    testing::internal::CaptureStderr();
    {
        SQLiteDatabase::ScopedTransaction scope(table);
        session.execute("INSERT INTO Child VALUES(2, 43)");
        scope.setCommit(true);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("FOREIGN KEY"), std::string::npos) << printed;
    EXPECT_FALSE(session.isInTransaction());
    long long children = -1;
    session.selectInt64("SELECT COUNT(*) FROM Child", children);
    EXPECT_EQ(children, 0);
}

TEST_F(SQLiteDatabaseTest, MemoryTempStoreHoldsForItsScopeOnly)
{
    ThingTable table;
    table.open(path, false, false);
    auto& session = *table.getSession();
    // Starts from -1, which is no temp_store setting, so a query that returns nothing cannot pass
    // as a real value.
    const auto tempStore = [&session]
    {
        long long value = -1;
        session.selectInt64("PRAGMA temp_store", value);
        return value;
    };
    // In SQLite 0 is the default store, 1 is file and 2 is memory. Two starting values show that
    // the old setting is restored, not a fixed one.
    for (const long long before : {0LL, 1LL})
    {
        session.execute("PRAGMA temp_store=" + std::to_string(before));
        {
            // Declared before the transaction, so it is destroyed after it. SQLite can refuse to
            // change temp_store while a transaction is open.
            SQLiteDatabase::ScopedMemoryTempStore memory(table);
            EXPECT_EQ(tempStore(), 2);
            SQLiteDatabase::ScopedTransaction scope(table);
            {
                // The savepoint ends without a commit and undoes its own insert only. The
                // transaction around it goes on and commits "kept", one row in each of the two
                // rounds.
                SQLiteDatabase::ScopedSavepoint unit(table);
                fill(table, {{"undone", 1, ""}});
            }
            fill(table, {{"kept", 1, ""}});
            scope.setCommit(true);
            EXPECT_TRUE(scope.finish());
        }
        EXPECT_EQ(tempStore(), before);
    }
    EXPECT_EQ(table.countRows(), 2u);
}

TEST_F(SQLiteDatabaseTest, ValuesReachSQLiteAsData)
{
    ThingTable table;
    table.open(path, false, true);
    // Pasted into SQL text, the quotes would end the literal and the OR would hold for each row.
    // Bound as a value it is plain text.
    const std::string sly = "x' OR '1'='1";
    fill(table, {{"plain", 1, "a"}, {"other", 2, "b"}, {"x", 3, "c"}});

    // The map sorts by column number, so Kind comes before Tag in the UPDATE although Tag is set
    // first.
    std::map<int, Poco::Dynamic::Var> values;
    values[ThingTable::Tag] = sly;
    // The text "12" is converted to the column's type before binding, which is why the expanded
    // statement shows 12 without quotes.
    values[ThingTable::Kind] = std::string("12");
    StatementTrace trace(*table.getSession());
    table.updateColumns(RowIds(2, 3), values);
    ASSERT_EQ(trace.texts.size(), 1u);
    EXPECT_EQ(trace.texts[0], "UPDATE Things SET Kind=?,Tag=? WHERE rowid IN (2)");
    EXPECT_EQ(trace.expanded[0], "UPDATE Things SET Kind=12,Tag='x'' OR ''1''=''1' WHERE rowid IN (2)");

    std::string name;
    table.selectString(ThingTable::Tag, sly, ThingTable::Name, name, 0, 0);
    EXPECT_EQ(name, "other");
    std::vector<std::string> like;
    // The '$' is the escape character for the pattern. This pattern contains no wildcard, so it
    // matches just the identical text.
    table.selectDistinctLike(ThingTable::Tag, sly, '$', like);
    EXPECT_EQ(like, std::vector<std::string>{sly});
    table.selectDistinctLike(ThingTable::Name, "%$%%", '$', like); // an escaped "%": no name has one
    EXPECT_TRUE(like.empty());

    // Conversions fail before anything runs.
    struct Bad
    {
        int column;
        Poco::Dynamic::Var value;
        const char* message;
    };
    // A null message means that the failure matters but its wording does not. Column 17 is outside
    // the table.
    const Bad bad[] = {
        {ThingTable::Kind, Poco::Dynamic::Var(), "Can not convert empty value."},
        {ThingTable::Kind, std::string("abc"), nullptr},
        {17, 1, nullptr},
    };
    for (const Bad& b : bad)
    {
        // Cleared for each case, so an empty trace afterwards proves that this update sent no
        // statement.
        trace.clear();
        try
        {
            table.updateColumns(RowIds(1, 4), {{b.column, b.value}});
            ADD_FAILURE() << "no failure for column " << b.column;
        }
        catch (const Poco::Exception& error)
        {
            if (b.message != nullptr)
            {
                EXPECT_EQ(error.message(), b.message);
            }
        }
        EXPECT_TRUE(trace.texts.empty());
    }

    // Booleans are stored as 1 and 0 in both column types; the text column receives "0", not
    // "false".
    table.updateColumns(RowIds(1, 2), {{ThingTable::Kind, true}, {ThingTable::Tag, false}});
    std::string text;
    table.getSession()->queryToText("SELECT Kind, Tag FROM Things WHERE ID=1", text);
    EXPECT_EQ(text, "1|0\n");
}

TEST_F(SQLiteDatabaseTest, RowQueries)
{
    ThingTable table;
    table.open(path, false, true);
    fill(table, {{"WmFy1", 3, "t"}, {"wmfy2", 3, "t"}, {"WmFy3", 4, "u"}, {"Other", 3, "t"}});

    // The set starts with rows 50 to 59 to show that a query replaces the content instead of
    // adding to it.
    RowIds set(50, 60);
    StatementTrace trace(*table.getSession());
    table.selectRowIdsLike(set, ThingTable::Name, "WmFy");
    EXPECT_EQ(set.getBoundaries(), (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(trace.texts, (std::vector<std::string>{"PRAGMA case_sensitive_like = 1",
                                                     "SELECT rowid FROM Things WHERE Name LIKE ? ORDER BY rowid",
                                                     "PRAGMA case_sensitive_like = 0"}));
    // An unknown column leaves the set as it was.
    table.selectRowIdsLike(set, 99, "WmFy");
    EXPECT_EQ(set.getBoundaries(), (std::vector<long long>{1, 2, 3, 4}));
    // LIKE is without case again afterwards.
    std::vector<std::string> names;
    table.selectDistinctLike(ThingTable::Name, "wmfy%", '\\', names);
    EXPECT_EQ(names.size(), 3u);

    trace.clear();
    // Rows 1, 2 and 4 match, which gives the half-open ranges 1 to 3 and 4 to 5. With 0 as the
    // last argument the statement has no LIMIT.
    table.selectRowIdsEqual(set, ThingTable::Kind, 3, 0);
    EXPECT_EQ(trace.texts, std::vector<std::string>{"SELECT rowid FROM Things WHERE Kind=3"});
    EXPECT_EQ(set.getBoundaries(), (std::vector<long long>{1, 3, 4, 5}));

    trace.clear();
    std::string name = "unchanged";
    // Three rows have tag "t". Name sorts without case, so "Other" comes before "WmFy1" and
    // "wmfy2".
    table.selectString(ThingTable::Tag, "t", ThingTable::Name, name, ThingTable::Name, 1);
    EXPECT_EQ(trace.texts, std::vector<std::string>{"SELECT Name FROM Things WHERE Tag=? ORDER BY Name LIMIT 1"});
    EXPECT_EQ(name, "Other");
    name = "unchanged";
    table.selectString(ThingTable::Tag, "none", ThingTable::Name, name, 0, 0);
    EXPECT_EQ(name, "unchanged");

    std::set<std::string> tags;
    table.selectDistinctStrings(ThingTable::Tag, tags);
    EXPECT_EQ(tags, (std::set<std::string>{"t", "u"}));
    table.selectDistinctStringsWhere(ThingTable::Kind, 4, ThingTable::Name, tags);
    EXPECT_EQ(tags, std::set<std::string>{"WmFy3"});
    std::vector<long long> kinds;
    table.selectDistinctInt64(ThingTable::Kind, kinds);
    // The query promises no order, so the values are sorted before the comparison.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<long long>{3, 4}));

    // Rows 1, 2 and 4 all have Kind 3, so the count is 1, while the whole table has two kinds.
    RowIds some;
    some.insertRange(1, 3);
    some.insertRange(4, 5);
    EXPECT_EQ(table.countDistinct(some, ThingTable::Kind), 1);
    EXPECT_EQ(table.countDistinct(RowIds(), ThingTable::Kind), 0);

    std::vector<long long> all;
    table.getRowIds(all);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<long long>{1, 2, 3, 4}));
    RowIds allSet;
    table.getRowIds(allSet);
    EXPECT_EQ(allSet, RowIds(1, 5));

    fill(table, {{"last", 0, ""}});
    EXPECT_EQ(table.lastInsertRowId(), 5);
    std::string insert;
    table.buildInsertOrReplace(insert);
    EXPECT_EQ(insert, "INSERT OR REPLACE INTO Things VALUES(?,?,?,?)");
    // Unlike the queries above, this call appends, so the name already in the vector stays.
    std::vector<std::string> noCase = {"kept"};
    table.getNoCaseColumnNames(noCase);
    EXPECT_EQ(noCase, (std::vector<std::string>{"kept", "Name"}));
}

TEST_F(SQLiteDatabaseTest, RenamesAndUnopenedTables)
{
    // Spaces and quotes are dropped from table names. Naming and renaming work before open, but
    // anything that needs the session throws.
    ThingTable unopened(4, "My \"Things\"");
    EXPECT_EQ(unopened.getTableName(), "MyThings");
    EXPECT_EQ(unopened.renameTable("New Name"), "NewName");
    EXPECT_THROW(unopened.countRows(), Poco::IllegalStateException);

    ThingTable table;
    table.open(path, false, true);
    EXPECT_EQ(table.renameTable("things"), "things");
    std::vector<std::string> names;
    table.getSession()->getTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"things"});
    // The indexes follow the table through the rename, so dropping them under the new name must
    // leave none.
    table.dropIndexes();
    table.getIndexNames(names);
    EXPECT_TRUE(names.empty());
}
