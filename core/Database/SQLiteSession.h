#pragma once

#include "Utility/SparseSet.h"

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractBinding.h>
#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Path.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Poco
{
namespace Data
{
class Session;
class Statement;
} // namespace Data
} // namespace Poco

namespace Calypter
{

/** A value bound to one "?" of a statement: a text or a 64-bit integer. */
using SqlValue = std::variant<std::string, long long>;
/** The values of a statement's placeholders, in text order. */
using SqlValues = std::vector<SqlValue>;

/** Binds the values to the statement's placeholders, in order, as copies. */
void bindSqlValues(Poco::Data::Statement& statement, const SqlValues& values);

/** The program's one open connection to one SQLite database file.

    Every table object of a file shares its session; getSession hands out the
    live session of a path or opens a new one. Opening sets a busy timeout of
    10 s and the WAL journal mode.

    Statement texts are built by the callers from names that come from the
    code and numbers written in decimal; every other value is a "?" in the
    text and travels beside it as SqlValues, bound in order to each statement
    that runs (each batch of selectForRowIdSet binds them again).

    Errors: SQL failures are the exceptions of Poco's SQLite connector
    (Poco::Data::SQLite::SQLiteException and its subclasses) and pass through
    every operation; operations that return true return it on success only.

    execute, selectInt64 and runPrepared keep the statements they prepare in
    a small cache keyed by the text (the most recently used ones), reset and
    with their bindings cleared after every use, so a text that runs again is
    not parsed again.

    Threads: no lock is taken around statements, transactions or the cache;
    the users of a session serialise their work on it. The destructor may run on any
    thread (the one that drops the last pointer). */
class SQLiteSession
{
public:
    /** The live session of the file, or a newly opened and registered one.
        Throws the connector's exception when the file cannot be opened. */
    static std::shared_ptr<SQLiteSession> getSession(const Poco::Path& path);

    virtual ~SQLiteSession();
    SQLiteSession(const SQLiteSession&) = delete;
    SQLiteSession& operator=(const SQLiteSession&) = delete;

    const Poco::Path& getPath() const { return path; }
    /** The underlying Poco Data session (for instance to reach SQLite's own
        handle through Poco::Data::SQLite::Utility::dbHandle). */
    Poco::Data::Session& getPocoSession() { return *session; }

    // --- Running statements ---------------------------------------------------
    /** Runs the text once; result rows are not read. */
    bool execute(const std::string& sql, const SqlValues& values = {});
    /** Runs the text once with the extraction attached (none when null). */
    bool executeInto(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                     const SqlValues& values = {});
    /** Runs the text through the statement cache: bind (may be empty) binds
        the placeholders through a binder of SQLite's connector, position 1
        first; row (may be empty) sees each result row through an extractor
        (column 0 first) and returns false to stop. */
    void runPrepared(const std::string& sql, const std::function<void(Poco::Data::AbstractBinder::Ptr)>& bind,
                     const std::function<bool(const Poco::Data::AbstractExtractor::Ptr&)>& row);
    /** Runs the text once with the caller's binding attached. */
    bool executeWithBinding(const std::string& sql, const Poco::Data::AbstractBinding::Ptr& binding);
    /** Empties out, runs the text, one string per row (first column). */
    bool selectStrings(const std::string& sql, std::vector<std::string>& out, const SqlValues& values = {});
    /** The first column of the result row into value, which keeps its value
        when there is no row. */
    bool selectInt64(const std::string& sql, long long& value, const SqlValues& values = {});
    /** Empties the set, runs the text; every row's first column enters it. */
    bool selectRowIdSet(const std::string& sql, SparseSet<long long>& set, const SqlValues& values = {});
    /** Empties the set, runs the text; every row's first column enters it. */
    bool selectStringSet(const std::string& sql, std::set<std::string>& out, const SqlValues& values = {});

    /** Runs the text restricted to the set's rowids: every range of at least
        rangeThreshold rowids by its own " WHERE rowid BETWEEN a AND b", the
        others gathered into " WHERE rowid IN (...)" lists of up to batchSize
        rowids. False (nothing run) for an empty set. Every statement uses the
        same extraction, so a container receives the rows of all of them in the
        order they ran. */
    bool selectForRowIdSet(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                           const SparseSet<long long>& set, int rangeThreshold, int batchSize,
                           const SqlValues& values = {});
    /** sql + " WHERE rowid BETWEEN first AND end-1". */
    bool executeForRowIdRange(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                              long long first, long long end, const SqlValues& values = {});
    /** sql + " WHERE rowid IN (a,b,...)". */
    bool executeForRowIdList(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                             const std::vector<long long>& rowIds, const SqlValues& values = {});

    // --- Transactions (they do not nest) ---------------------------------------
    void beginTransaction();
    /** COMMIT when commit is true, ROLLBACK otherwise. */
    void endTransaction(bool commit);
    /** True while a transaction begun on this session is open. */
    bool isInTransaction();

    // --- Schema utilities ------------------------------------------------------
    /** Sets the busy timeout, then, when a mode is given, "PRAGMA
        journal_mode=" + mode (a name from the code). When SQLite refuses, three
        warning lines go to standard output and the old mode stays. */
    void setJournalMode(const std::optional<std::string>& mode);
    /** The file's tables in name order without "sqlite_sequence"; true when
        that table was there. */
    bool getTableNames(std::vector<std::string>& out);
    /** "DROP TABLE IF EXISTS " + name (from the code), then VACUUM. */
    void dropTable(const std::string& name);
    void vacuum();
    /** Renames a table (names from the code); the new name loses the
        characters sanitizeSqlName removes. A change of letter case only goes
        through a temporary name. Returns the name the table now has. */
    std::string renameTable(const std::string& oldName, const std::string& newName);
    /** Number of columns of "SELECT * FROM table LIMIT 1". */
    unsigned getColumnCount(const std::string& table);
    /** queryToText of "EXPLAIN QUERY PLAN " + sql. */
    std::string explainQueryPlan(const std::string& sql, const SqlValues& values = {});
    /** Runs the text and appends every row as its values joined by "|" and a
        line feed. A NULL value fails with "Can not convert empty value.". */
    void queryToText(const std::string& sql, std::string& out, const SqlValues& values = {});

    static constexpr std::size_t openTimeoutSeconds = 60;
    static constexpr std::size_t busyTimeoutSeconds = 10;

private:
    explicit SQLiteSession(const Poco::Path& path);

    class StatementCache;

    Poco::Path path;
    std::unique_ptr<Poco::Data::Session> session;
    std::unique_ptr<StatementCache> statements;
};

} // namespace Calypter
