/*
 * Runs SQL on a shared connection per database path. A locked registry of weak pointers hands out
 * the live session of a path, and the connector is registered and unregistered as that registry
 * fills and empties. Statements then go one of two ways: execute, selectInt64 and runPrepared step
 * raw SQLite statements leased from a per-session cache, while the calls built on Poco
 * extractions, bindings or record sets make a new Poco statement each time. Both ways use the same
 * SQLite handle, so they share its transaction and busy timeout. The cache must be gone before the
 * connection closes.
 */
#include "Database/SQLiteSession.h"

#include "Database/SQLiteExtraction.h"
#include "Database/SqlText.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Binder.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/Extractor.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/String.h>

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Calypter
{
namespace
{

const char* const connectorName = "SQLite";
const char* const journalModeHelpAddress = "https://www.sqlite.org/wal.html";

// The pointers are weak so that the registry does not keep a session open. The lock covers the map
// and also the connector's registration, which is decided by whether the map is empty.
struct SessionRegistry
{
    std::mutex lock;
    std::map<std::string, std::weak_ptr<SQLiteSession>> sessions;
};

SessionRegistry& registry()
{
    static SessionRegistry instance;
    return instance;
}

// Uses a Poco statement made for this call and bypasses the statement cache. Texts from the rowid
// calls differ with the numbers written into them, so caching them would push out texts that do
// repeat.
void run(Poco::Data::Session& session, const std::string& sql,
         const Poco::Data::AbstractExtraction::Ptr& extraction, const SqlValues& values)
{
    Poco::Data::Statement statement(session);
    statement << sql;
    bindSqlValues(statement, values);
    if (!extraction.isNull())
        statement.addExtract(extraction);
    statement.execute();
}

void bindValues(sqlite3* db, sqlite3_stmt* statement, const SqlValues& values)
{
    // SQLite counts placeholders from 1, not 0.
    int position = 1;
    for (const SqlValue& value : values)
    {
        int rc = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
        // caller's string. The length is passed, so a zero byte inside the text does not end it.
        if (const auto* text = std::get_if<std::string>(&value))
            rc = sqlite3_bind_text(statement, position, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_int64(statement, position, static_cast<sqlite3_int64>(std::get<long long>(value)));
        // More values than placeholders end here with SQLITE_RANGE. With too few, the remaining
        // placeholders read as NULL, because the previous lease cleared its bindings.
        if (rc != SQLITE_OK)
            Poco::Data::SQLite::Utility::throwException(db, rc);
        ++position;
    }
}

} // namespace

/** Prepared statements by text, the most recently used first. A statement in
    use is lent out; a text asked for again while its statement is lent out
    (a nested use) gets a statement of its own, finalized after that use. */
class SQLiteSession::StatementCache
{
    struct Entry
    {
        std::string sql;
        sqlite3_stmt* statement;
        // True while a Lease holds the statement. acquire then does not lend it again and
        // evictOldest passes over it.
        bool busy;
    };

public:
    // A target rather than a hard limit: when all 32 entries are lent out, nothing can be evicted
    // and the list grows to 33.
    static constexpr std::size_t capacity = 32;

    explicit StatementCache(sqlite3* handle) : db(handle) {}
    ~StatementCache()
    {
        for (Entry& entry : entries)
            sqlite3_finalize(entry.statement);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    /** A statement of the text, reset and unbound when the lease ends. */
    class Lease
    {
    public:
        // When acquire throws, the destructor does not run, so it never meets a half-made lease.
        Lease(StatementCache& cache, const std::string& sql) { cache.acquire(sql, statement, entry); }
        ~Lease()
        {
            // The reset also ends a statement left partway through its rows, as after selectInt64
            // or a row callback that stopped early, so that it no longer holds its read on the
            // database.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            if (entry == nullptr)
                sqlite3_finalize(statement);
            else
                entry->busy = false;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        sqlite3_stmt* get() const { return statement; }

    private:
        sqlite3_stmt* statement = nullptr;
        // Null marks a statement outside the cache, which the lease must finalize itself.
        Entry* entry = nullptr;
    };

    sqlite3* handle() const { return db; }

private:
    // Lends the cached statement when it is free, otherwise prepares one. lent stays null if the
    // new statement is not put into the cache.
    void acquire(const std::string& sql, sqlite3_stmt*& statement, Entry*& lent)
    {
        const auto found = index.find(sql);
        if (found != index.end() && !found->second->busy)
        {
            // Splicing moves the list node without copying it, so the iterator in the index and
            // pointers held by other leases stay valid.
            entries.splice(entries.begin(), entries, found->second);
            found->second->busy = true;
            statement = found->second->statement;
            lent = &*found->second;
            return;
        }
        // The tail pointer is not requested, so only the first statement of a text is compiled and
        // run.
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        if (rc != SQLITE_OK)
        {
            sqlite3_finalize(statement);
            Poco::Data::SQLite::Utility::throwException(db, rc, sql);
        }
        // SQLite reports success but gives no statement for a text that is blank or only a
        // comment.
        if (statement == nullptr)
            Poco::Data::SQLite::Utility::throwException(db, SQLITE_MISUSE, "no statement in: " + sql);
        // The text is cached but lent out. The index holds one entry per text, so this second
        // statement stays private to its lease.
        if (found != index.end())
            return;
        if (entries.size() >= capacity)
            evictOldest();
        entries.push_front(Entry{sql, statement, true});
        index.emplace(sql, entries.begin());
        lent = &entries.front();
    }

    // Walks from the back of the list, where the least recently used entries are, and removes the
    // first one that is not lent out.
    void evictOldest()
    {
        for (auto it = entries.end(); it != entries.begin();)
        {
            --it;
            // A lease still points to this entry and its statement, so neither may be freed.
            if (it->busy)
                continue;
            sqlite3_finalize(it->statement);
            // The index goes first, because its key is read from the entry that the next line
            // destroys.
            index.erase(it->sql);
            entries.erase(it);
            return;
        }
    }

    sqlite3* db;
    std::list<Entry> entries;
    // Finds the list node of each cached text. It must change together with the list, or a lookup
    // would follow a dead iterator.
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

void bindSqlValues(Poco::Data::Statement& statement, const SqlValues& values)
{
    for (const SqlValue& value : values)
    {
        // bind stores a copy where use would store a reference. The converted integer is a
        // temporary, so a reference to it would dangle by the time the statement executes.
        if (const auto* text = std::get_if<std::string>(&value))
            statement.addBind(Poco::Data::Keywords::bind(*text));
        else
            statement.addBind(Poco::Data::Keywords::bind(static_cast<Poco::Int64>(std::get<long long>(value))));
    }
}

std::shared_ptr<SQLiteSession> SQLiteSession::getSession(const Poco::Path& path)
{
    SessionRegistry& sessions = registry();
    // Held while the file is opened, so a second thread asking for the same path waits and then
    // gets the same session. The destructor takes this lock too, so the last pointer to a session
    // must not be dropped while holding it.
    std::lock_guard<std::mutex> guard(sessions.lock);
    // The destructor looks its entry up by the same path text, so both places must build the key
    // alike.
    const std::string key = path.toString();
    const auto found = sessions.sessions.find(key);
    if (found != sessions.sessions.end())
        if (auto live = found->second.lock())
            return live;

    // The connector is registered while at least one session lives.
    const bool firstSession = sessions.sessions.empty();
    if (firstSession)
        Poco::Data::SQLite::Connector::registerConnector();
    std::shared_ptr<SQLiteSession> opened;
    try
    {
        opened.reset(new SQLiteSession(path));
    }
    catch (...)
    {
        // A constructor that throws gets no destructor call, so the registration made above is
        // undone here. If other entries exist, the connector is still needed and stays.
        if (firstSession)
            Poco::Data::SQLite::Connector::unregisterConnector();
        throw;
    }
    // This may overwrite an expired entry whose session is still waiting for the lock in its
    // destructor.
    sessions.sessions[key] = opened;
    return opened;
}

SQLiteSession::SQLiteSession(const Poco::Path& filePath)
    : path(filePath),
      session(std::make_unique<Poco::Data::Session>(connectorName, filePath.toString(), openTimeoutSeconds)),
      statements(std::make_unique<StatementCache>(Poco::Data::SQLite::Utility::dbHandle(*session)))
{
    setJournalMode(std::string("WAL"));
}

SQLiteSession::~SQLiteSession()
{
    {
        SessionRegistry& sessions = registry();
        std::lock_guard<std::mutex> guard(sessions.lock);
        // A session opened for the path after this one's last pointer went
        // keeps its entry.
        const auto found = sessions.sessions.find(path.toString());
        // Expired means that no live session has taken over the path, so the entry may go.
        if (found != sessions.sessions.end() && found->second.expired())
            sessions.sessions.erase(found);
        if (sessions.sessions.empty())
            Poco::Data::SQLite::Connector::unregisterConnector();
    }
    // The connection closes only without unfinalized statements.
    statements.reset();
    session.reset();
}

bool SQLiteSession::execute(const std::string& sql, const SqlValues& values)
{
    StatementCache::Lease statement(*statements, sql);
    sqlite3* db = statements->handle();
    bindValues(db, statement.get(), values);
    for (;;)
    {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            Poco::Data::SQLite::Utility::throwException(db, rc);
    }
}

// The callbacks run while the statement is leased. They may use the session again, even with the
// same text, but must not keep the binder or extractor, whose statement is reset on return.
void SQLiteSession::runPrepared(const std::string& sql,
                                const std::function<void(Poco::Data::AbstractBinder::Ptr)>& bind,
                                const std::function<bool(const Poco::Data::AbstractExtractor::Ptr&)>& row)
{
    StatementCache::Lease statement(*statements, sql);
    sqlite3* db = statements->handle();
    if (bind)
        bind(new Poco::Data::SQLite::Binder(statement.get()));
    Poco::Data::AbstractExtractor::Ptr extractor;
    for (;;)
    {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            return;
        if (rc != SQLITE_ROW)
            Poco::Data::SQLite::Utility::throwException(db, rc);
        if (!row)
            continue;
        // One extractor serves all rows. It remembers which columns were null, so it is reset
        // before each further row.
        if (extractor.isNull())
            extractor = new Poco::Data::SQLite::Extractor(statement.get());
        else
            extractor.cast<Poco::Data::SQLite::Extractor>()->reset();
        if (!row(extractor))
            return;
    }
}

bool SQLiteSession::executeInto(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                const SqlValues& values)
{
    run(*session, sql, extraction, values);
    return true;
}

bool SQLiteSession::executeWithBinding(const std::string& sql, const Poco::Data::AbstractBinding::Ptr& binding)
{
    Poco::Data::Statement statement(*session);
    statement << sql;
    statement.addBind(binding);
    statement.execute();
    return true;
}

// The call to into empties the container before the statement runs, so a failing query leaves it
// empty rather than with its old content.
bool SQLiteSession::selectStrings(const std::string& sql, std::vector<std::string>& out, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(out), values);
}

// Takes one step only, so rows after the first are not read.
bool SQLiteSession::selectInt64(const std::string& sql, long long& value, const SqlValues& values)
{
    StatementCache::Lease statement(*statements, sql);
    sqlite3* db = statements->handle();
    bindValues(db, statement.get(), values);
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW)
    {
        // An aggregate such as max over an empty table returns one row holding NULL. The caller's
        // value is kept then, just as when there is no row.
        if (sqlite3_column_type(statement.get(), 0) != SQLITE_NULL)
            value = static_cast<long long>(sqlite3_column_int64(statement.get(), 0));
    }
    else if (rc != SQLITE_DONE)
        Poco::Data::SQLite::Utility::throwException(db, rc);
    return true;
}

// into picks the Extraction specialization for rowid sets, so its header must be included here. A
// query that returns rowids in ascending order lets them extend the last range.
bool SQLiteSession::selectRowIdSet(const std::string& sql, SparseSet<long long>& set, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(set), values);
}

bool SQLiteSession::selectStringSet(const std::string& sql, std::set<std::string>& out, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(out), values);
}

// The WHERE clause is appended to the text, so sql must end where one can follow, without a WHERE
// or ORDER BY of its own. Long ranges run as soon as they are met while short ones wait, so rows
// need not arrive in rowid order.
bool SQLiteSession::selectForRowIdSet(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                      const SparseSet<long long>& set, int rangeThreshold, int batchSize,
                                      const SqlValues& values)
{
    if (set.isEmpty())
        return false;
    std::vector<long long> pending;
    for (const auto range : set)
    {
        // The end of a range is exclusive: first 5 and end 9 give a length of 4, the rowids 5 to
        // 8.
        const long long length = range.end > range.first ? range.end - range.first : 0;
        if (length >= rangeThreshold)
        {
            executeForRowIdRange(sql, extraction, range.first, range.end, values);
            continue;
        }
        for (long long rowId = range.first; rowId < range.end; ++rowId)
            pending.push_back(rowId);
        // Checked after a whole range has been added: with batchSize 100 and 98 rowids pending, a
        // range of 5 makes one list of 103.
        if (pending.size() >= static_cast<std::size_t>(batchSize))
        {
            executeForRowIdList(sql, extraction, pending, values);
            pending.clear();
        }
    }
    // Runs the last list, which did not reach batchSize.
    if (!pending.empty())
        executeForRowIdList(sql, extraction, pending, values);
    return true;
}

bool SQLiteSession::executeForRowIdRange(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                         long long first, long long end, const SqlValues& values)
{
    std::string text;
    text.reserve(sql.size() + 32);
    text += sql;
    text += " WHERE rowid BETWEEN ";
    appendInteger(text, first);
    text += " AND ";
    // BETWEEN includes both bounds, so the exclusive end is lowered by one: first 5 and end 9
    // become BETWEEN 5 AND 8.
    appendInteger(text, end - 1);
    return executeInto(text, extraction, values);
}

bool SQLiteSession::executeForRowIdList(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                        const std::vector<long long>& rowIds, const SqlValues& values)
{
    std::string text;
    text.reserve(sql.size() + 64);
    text += sql;
    text += " WHERE rowid IN (";
    for (std::size_t i = 0; i < rowIds.size(); ++i)
    {
        if (i > 0)
            text += ',';
        appendInteger(text, rowIds[i]);
    }
    text += ')';
    return executeInto(text, extraction, values);
}

void SQLiteSession::beginTransaction()
{
    session->begin();
}

void SQLiteSession::endTransaction(bool commit)
{
    if (commit)
        session->commit();
    else
        session->rollback();
}

// Autocommit is on outside a transaction, so 0 means that one is open.
bool SQLiteSession::isInTransaction()
{
    // SQLite's own state: a COMMIT that failed may leave it open.
    return sqlite3_get_autocommit(Poco::Data::SQLite::Utility::dbHandle(*session)) == 0;
}

void SQLiteSession::setJournalMode(const std::optional<std::string>& mode)
{
    session->setConnectionTimeout(busyTimeoutSeconds);
    if (!mode)
        return;
    std::string sql;
    sql.reserve(32);
    sql += "PRAGMA journal_mode=";
    sql += *mode;
    try
    {
        // A failure is caught below and only reported, so the constructor still yields a usable
        // session in the old mode.
        execute(sql);
    }
    catch (const Poco::Data::SQLite::SQLiteException& error)
    {
        std::cout << "Failed to set WAL journal mode: " << error.displayText() << std::endl;
        std::cout << "\tThe filesystem may not be compatible." << std::endl;
        std::cout << "\tSee also: " << journalModeHelpAddress << std::endl;
    }
}

// SQLite creates sqlite_sequence itself for AUTOINCREMENT tables, so it is taken out of the list.
// A false result is not an error.
bool SQLiteSession::getTableNames(std::vector<std::string>& out)
{
    selectStrings("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", out);
    const auto found = std::find(out.begin(), out.end(), "sqlite_sequence");
    if (found == out.end())
        return false;
    out.erase(found);
    return true;
}

// SQLite refuses VACUUM inside a transaction or while another statement on the connection is
// active, so call this outside both, and not from a row callback of runPrepared.
void SQLiteSession::dropTable(const std::string& name)
{
    execute("DROP TABLE IF EXISTS " + name);
    vacuum();
}

void SQLiteSession::vacuum()
{
    execute("VACUUM");
}

std::string SQLiteSession::renameTable(const std::string& oldName, const std::string& newName)
{
    const std::string target = sanitizeSqlName(newName);
    std::string source = oldName;
    // SQLite compares table names without case, so renaming songs to Songs directly would collide
    // with itself. The table goes from songs to a temporary name and then to Songs; the inner call
    // gets a different name, so the recursion ends there.
    if (Poco::toLower(target) == Poco::toLower(oldName))
        source = renameTable(oldName, makeUniqueName("Temp_"));
    std::string sql;
    sql.reserve(64);
    sql += "ALTER TABLE ";
    sql += source;
    sql += " RENAME TO ";
    sql += target;
    execute(sql);
    return target;
}

unsigned SQLiteSession::getColumnCount(const std::string& table)
{
    std::string sql;
    sql.reserve(64);
    sql += "SELECT * FROM ";
    sql += sanitizeSqlName(table);
    sql += " LIMIT 1";
    Poco::Data::Statement statement(*session);
    statement << sql;
    statement.execute();
    return static_cast<unsigned>(Poco::Data::RecordSet(statement).columnCount());
}

std::string SQLiteSession::explainQueryPlan(const std::string& sql, const SqlValues& values)
{
    std::string out;
    out.reserve(sql.size() + 20);
    queryToText("EXPLAIN QUERY PLAN " + sql, out, values);
    return out;
}

// Adds to out without emptying it: a row of 1 and abc appends "1|abc" and a line feed.
void SQLiteSession::queryToText(const std::string& sql, std::string& out, const SqlValues& values)
{
    Poco::Data::Statement statement(*session);
    statement << sql;
    bindSqlValues(statement, values);
    statement.execute();
    Poco::Data::RecordSet rows(statement);
    const std::size_t columns = rows.columnCount();
    for (std::size_t row = 0; row < rows.rowCount(); ++row)
    {
        for (std::size_t column = 0; column < columns; ++column)
        {
            out += rows.value(column, row).convert<std::string>();
            if (column + 1 < columns)
                out += '|';
        }
        out += '\n';
    }
}

} // namespace Calypter
