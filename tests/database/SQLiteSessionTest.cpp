/*
 * Exercises the shared SQLite session on real files in a temporary folder: how sessions are found
 * by path, how rowid sets become batched statements, and how prepared statements are reused. Many
 * tests attach a StatementTrace to compare the SQL actually run, with bound values filled in where
 * that matters. Others read the data back through the same session. A trace is cleared between
 * steps, since it collects everything run on its session.
 */
#include "Database/SQLiteSession.h"

#include "Database/SQLiteExtraction.h"
#include "StatementTrace.h"
#include "../support/TempFolder.h"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

using Calypter::SQLiteSession;
using Calypter::SparseSet;

namespace
{

class SQLiteSessionTest : public ::testing::Test
{
protected:
    TestSupport::TempFolder folder{"zarv-sqlite"};

    // Fills a new table with ids 1 to rows and empty texts. Call it once per test, because a
    // second CREATE TABLE on the same file would fail.
    std::shared_ptr<SQLiteSession> openNumbers(int rows)
    {
        auto session = SQLiteSession::getSession(Poco::Path(folder.file("numbers.db")));
        session->execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR)");
        // One transaction around the inserts spares SQLite a separate commit for each row.
        session->beginTransaction();
        for (int i = 1; i <= rows; ++i)
            session->execute("INSERT INTO t VALUES(" + std::to_string(i) + ",'')");
        session->endTransaction(true);
        return session;
    }
};

} // namespace

TEST_F(SQLiteSessionTest, OneSessionPerPathWhileItLives)
{
    const Poco::Path path(folder.file("shared.db"));
    auto first = SQLiteSession::getSession(path);
    auto second = SQLiteSession::getSession(path);
    EXPECT_EQ(first, second);
    EXPECT_NE(SQLiteSession::getSession(Poco::Path(folder.file("other.db"))), first);

    std::vector<std::string> mode;
    first->selectStrings("PRAGMA journal_mode", mode);
    EXPECT_EQ(mode, std::vector<std::string>{"wal"});

    // The weak pointer shows that the session really ends with its last user. If the lookup by
    // path held an owning pointer, it would never expire.
    const std::weak_ptr<SQLiteSession> old = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(old.expired());
    auto reopened = SQLiteSession::getSession(path);
    ASSERT_NE(reopened, nullptr);
    reopened->execute("CREATE TABLE x(a INTEGER)"); // the connector is registered again
}

TEST_F(SQLiteSessionTest, ThreadsOpeningOnePathShareOneSession)
{
    const Poco::Path path(folder.file("threads.db"));
    // The vector has its full size before the threads start, and each thread writes only its own
    // element, so no lock is needed here.
    std::vector<std::shared_ptr<SQLiteSession>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, &path, i] { got[i] = SQLiteSession::getSession(path); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& session : got)
        EXPECT_EQ(session, got[0]);
}

TEST_F(SQLiteSessionTest, AFileThatIsNoDatabaseWarnsAndStillGivesASession)
{
    const std::string path = folder.write("garbage.db", std::string(4096, 'x'));
    testing::internal::CaptureStdout();
    auto session = SQLiteSession::getSession(Poco::Path(path));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(session, nullptr);

    std::istringstream lines(printed);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    ASSERT_EQ(all.size(), 3u) << printed;
    EXPECT_EQ(all[0].rfind("Failed to set WAL journal mode: ", 0), 0u);
    EXPECT_EQ(all[1], "\tThe filesystem may not be compatible.");
    EXPECT_EQ(all[2].rfind("\tSee also: http", 0), 0u);
    // The session exists but cannot be used, so callers meet the error at their first statement.
    EXPECT_THROW(session->execute("SELECT * FROM sqlite_master"), Poco::Data::SQLite::SQLiteException);
}

TEST_F(SQLiteSessionTest, RowIdSetsRunInBatches)
{
    auto session = openNumbers(120);
    StatementTrace trace(*session);

    // Range ends are exclusive: the set holds 1, 10 to 19, and 30.
    SparseSet<long long> set;
    set.insertRange(1, 2);
    set.insertRange(10, 20);
    set.insertRange(30, 31);
    std::vector<long long> rows;
    // Ranges of at least 2 rowids run first, each with its own BETWEEN. The remaining single ones
    // follow in lists of at most 50, so rows arrive as 10 to 19, then 1 and 30, not in rowid
    // order.
    ASSERT_TRUE(session->selectForRowIdSet("SELECT rowid FROM t", Poco::Data::Keywords::into(rows), set, 2, 50));
    EXPECT_EQ(trace.texts, (std::vector<std::string>{"SELECT rowid FROM t WHERE rowid BETWEEN 10 AND 19",
                                                     "SELECT rowid FROM t WHERE rowid IN (1,30)"}));
    EXPECT_EQ(rows, (std::vector<long long>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 30}));

    // 51 single rowids: one list of 50, one of 1; the bound value goes to both.
    trace.clear();
    SparseSet<long long> singles;
    for (long long id = 2; id <= 102; id += 2)
        singles.insertRange(id, id + 1);
    ASSERT_TRUE(session->selectForRowIdSet("UPDATE t SET v=?", nullptr, singles, 2, 50, {std::string("even")}));
    ASSERT_EQ(trace.texts.size(), 2u);
    // A list of 50 rowids has 49 commas, and the rest of the statement has none.
    EXPECT_EQ(std::count(trace.texts[0].begin(), trace.texts[0].end(), ','), 49);
    EXPECT_EQ(trace.texts[1], "UPDATE t SET v=? WHERE rowid IN (102)");
    EXPECT_EQ(trace.expanded[1], "UPDATE t SET v='even' WHERE rowid IN (102)");
    long long updated = 0;
    session->selectInt64("SELECT COUNT(*) FROM t WHERE v=?", updated, {std::string("even")});
    EXPECT_EQ(updated, 51);

    trace.clear();
    // An empty set must run nothing and return false. Sent without its WHERE clause, this DELETE
    // would empty the table.
    EXPECT_FALSE(session->selectForRowIdSet("DELETE FROM t", nullptr, SparseSet<long long>(), 2, 50));
    EXPECT_TRUE(trace.texts.empty());

    // A two-rowid range gets its own BETWEEN; rowids beyond 32 bits stay whole.
    SparseSet<long long> far;
    far.insertRange(5, 7);
    far.insertRange(5000000000LL, 5000000001LL);
    session->selectForRowIdSet("DELETE FROM t", nullptr, far, 2, 50);
    EXPECT_EQ(trace.texts, (std::vector<std::string>{"DELETE FROM t WHERE rowid BETWEEN 5 AND 6",
                                                     "DELETE FROM t WHERE rowid IN (5000000000)"}));
}

TEST_F(SQLiteSessionTest, RowIdsExtractIntoSetsAndValuesStayData)
{
    auto session = openNumbers(10);
    SparseSet<long long> set;
    set.insertRange(100, 200);
    session->selectRowIdSet("SELECT rowid FROM t WHERE rowid<>5 ORDER BY rowid", set);
    // Row 5 is skipped, so the ids form the half-open ranges 1 to 5 and 6 to 11. The earlier
    // content, 100 to 199, is gone.
    EXPECT_EQ(set.getBoundaries(), (std::vector<long long>{1, 5, 6, 11}));

    session->execute("UPDATE t SET v=? WHERE id=3", {std::string("x' OR '1'='1")});
    std::vector<std::string> found;
    session->selectStrings("SELECT id FROM t WHERE v=?", found, {std::string("x' OR '1'='1")});
    EXPECT_EQ(found, std::vector<std::string>{"3"});
    session->selectStrings("SELECT id FROM t WHERE v LIKE ?", found, {std::string("x' OR '1'='1")});
    EXPECT_EQ(found, std::vector<std::string>{"3"});
    // When no row matches, the output keeps its value, so callers can preset a default.
    long long unchanged = 77;
    session->selectInt64("SELECT id FROM t WHERE v=?", unchanged, {std::string("nothing")});
    EXPECT_EQ(unchanged, 77);
}

TEST_F(SQLiteSessionTest, TablesRenameCountAndPrint)
{
    auto session = SQLiteSession::getSession(Poco::Path(folder.file("tables.db")));
    session->execute("CREATE TABLE Sounds(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR)");
    session->execute("CREATE TABLE Plain(a INTEGER)");
    std::vector<std::string> names;
    EXPECT_TRUE(session->getTableNames(names));
    // AUTOINCREMENT makes SQLite create its own sqlite_sequence table, which must not appear among
    // the names.
    EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Sounds"}));

    StatementTrace trace(*session);
    // SQLite compares table names without case and rejects a rename to a name it considers taken.
    // A change of case alone therefore goes through a temporary name in two steps.
    EXPECT_EQ(session->renameTable("Sounds", "SOUNDS"), "SOUNDS");
    const auto renames = trace.startingWith("ALTER TABLE ");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].rfind("ALTER TABLE Sounds RENAME TO Temp_", 0), 0u);
    // The temporary name is the prefix plus 32 more characters, of which only the number is
    // checked.
    EXPECT_EQ(renames[0].size(), std::string("ALTER TABLE Sounds RENAME TO Temp_").size() + 32);
    EXPECT_EQ(renames[1].substr(renames[1].size() - 17), " RENAME TO SOUNDS");
    EXPECT_EQ(session->renameTable("SOUNDS", "My Sounds\""), "MySounds");
    session->getTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"MySounds", "Plain"}));
    EXPECT_EQ(session->getColumnCount("MySounds"), 2u);

    session->execute("INSERT INTO MySounds(Name) VALUES('a'),('b')");
    std::string text;
    session->queryToText("SELECT ID, Name FROM MySounds ORDER BY ID", text);
    EXPECT_EQ(text, "1|a\n2|b\n");
    EXPECT_NE(session->explainQueryPlan("SELECT * FROM MySounds WHERE ID=?", {1LL}).find("MySounds"),
              std::string::npos);
    // A NULL cannot become text: the query throws instead of printing an empty field. The
    // exception is caught by hand because its message is checked too.
    session->execute("INSERT INTO MySounds(Name) VALUES(NULL)");
    try
    {
        session->queryToText("SELECT Name FROM MySounds WHERE Name IS NULL", text);
        FAIL() << "a NULL value converted";
    }
    catch (const Poco::InvalidAccessException& error)
    {
        EXPECT_EQ(error.message(), "Can not convert empty value.");
    }

    session->dropTable("Plain");
    session->getTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"MySounds"});
}

TEST_F(SQLiteSessionTest, PreparedStatementsAreKeptAndBoundAfreshEachRun)
{
    auto session = openNumbers(2);
    // The raw handle lets the test walk the statements open on this connection, which shows
    // whether a run prepared a new one.
    sqlite3* handle = Poco::Data::SQLite::Utility::dbHandle(session->getPocoSession());
    auto liveStatements = [handle]
    {
        int count = 0;
        for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(handle, statement))
            ++count;
        return count;
    };
    const std::string insert = "INSERT INTO t VALUES(?,?)";
    // Parameters are numbered from 1. With no id, parameter 1 is deliberately left unbound.
    auto insertRow = [&](std::optional<long long> id, const std::string& value)
    {
        session->runPrepared(
            insert,
            [&](Poco::Data::AbstractBinder::Ptr binder)
            {
                if (id)
                    binder->bind(1, static_cast<Poco::Int64>(*id), Poco::Data::AbstractBinder::PD_IN);
                binder->bind(2, value, Poco::Data::AbstractBinder::PD_IN);
            },
            nullptr);
    };
    insertRow(10, "ten");
    // Taken after the first run, so it includes the statement that was kept. An equal count after
    // the second run means that no other was prepared.
    const int kept = liveStatements();
    // An id left unbound is NULL, not the last run's 10: SQLite picks a new one.
    insertRow(std::nullopt, "eleven");
    EXPECT_EQ(liveStatements(), kept);
    long long id = 0;
    session->selectInt64("SELECT id FROM t WHERE v=?", id, {std::string("eleven")});
    // The largest id so far is 10, so SQLite assigns 11.
    EXPECT_EQ(id, 11);

    // A failed run throws the connector's exception and leaves the statement usable.
    EXPECT_THROW(insertRow(10, "again"), Poco::Data::SQLite::ConstraintViolationException);
    insertRow(12, "twelve");
    session->selectInt64("SELECT count(*) FROM t WHERE v=?", id, {std::string("twelve")});
    EXPECT_EQ(id, 1);

    // The same text run inside a run of itself reads its own rows.
    const std::string select = "SELECT id FROM t WHERE id<=? ORDER BY id";
    // Each pair holds the outer row's id and the first id found by a query run from within that
    // row.
    std::vector<std::pair<long long, long long>> pairs;
    session->runPrepared(
        select,
        [](Poco::Data::AbstractBinder::Ptr binder)
        { binder->bind(1, Poco::Int64(2), Poco::Data::AbstractBinder::PD_IN); },
        [&](const Poco::Data::AbstractExtractor::Ptr& outer)
        {
            Poco::Int64 first = 0;
            // Columns are read from position 0, unlike parameters, which are bound from 1.
            outer.cast<Poco::Data::AbstractExtractor>()->extract(0, first);
            long long inner = 0;
            // The text must be identical to the outer one, or the two runs would not compete for
            // one statement. Sharing it would rebind and restart the outer query; instead the
            // outer still goes on from 1 to 2, and the inner finds 1 both times.
            session->selectInt64("SELECT id FROM t WHERE id<=? ORDER BY id", inner, {first});
            pairs.emplace_back(first, inner);
            return true;
        });
    EXPECT_EQ(pairs, (std::vector<std::pair<long long, long long>>{{1, 1}, {2, 1}}));
}
