#include "Database/SQLiteSession.h"

#include "Database/SQLiteExtraction.h"
#include "Database/SqlText.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/String.h>

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>

namespace Calypter
{
namespace
{

const char* const connectorName = "SQLite";
const char* const journalModeHelpAddress = "https://www.sqlite.org/wal.html";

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

} // namespace

void bindSqlValues(Poco::Data::Statement& statement, const SqlValues& values)
{
    for (const SqlValue& value : values)
    {
        if (const auto* text = std::get_if<std::string>(&value))
            statement.addBind(Poco::Data::Keywords::bind(*text));
        else
            statement.addBind(Poco::Data::Keywords::bind(static_cast<Poco::Int64>(std::get<long long>(value))));
    }
}

std::shared_ptr<SQLiteSession> SQLiteSession::getSession(const Poco::Path& path)
{
    SessionRegistry& sessions = registry();
    std::lock_guard<std::mutex> guard(sessions.lock);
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
        if (firstSession)
            Poco::Data::SQLite::Connector::unregisterConnector();
        throw;
    }
    sessions.sessions[key] = opened;
    return opened;
}

SQLiteSession::SQLiteSession(const Poco::Path& filePath)
    : path(filePath),
      session(std::make_unique<Poco::Data::Session>(connectorName, filePath.toString(), openTimeoutSeconds))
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
        if (found != sessions.sessions.end() && found->second.expired())
            sessions.sessions.erase(found);
        if (sessions.sessions.empty())
            Poco::Data::SQLite::Connector::unregisterConnector();
    }
    session.reset();
}

bool SQLiteSession::execute(const std::string& sql, const SqlValues& values)
{
    run(*session, sql, nullptr, values);
    return true;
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

bool SQLiteSession::selectStrings(const std::string& sql, std::vector<std::string>& out, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(out), values);
}

bool SQLiteSession::selectInt64(const std::string& sql, long long& value, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(value, Poco::Data::Position(0), value), values);
}

bool SQLiteSession::selectRowIdSet(const std::string& sql, SparseSet<long long>& set, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(set), values);
}

bool SQLiteSession::selectStringSet(const std::string& sql, std::set<std::string>& out, const SqlValues& values)
{
    return executeInto(sql, Poco::Data::Keywords::into(out), values);
}

bool SQLiteSession::selectForRowIdSet(const std::string& sql, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                      const SparseSet<long long>& set, int rangeThreshold, int batchSize,
                                      const SqlValues& values)
{
    if (set.isEmpty())
        return false;
    std::vector<long long> pending;
    for (const auto range : set)
    {
        const long long length = range.end > range.first ? range.end - range.first : 0;
        if (length >= rangeThreshold)
        {
            executeForRowIdRange(sql, extraction, range.first, range.end, values);
            continue;
        }
        for (long long rowId = range.first; rowId < range.end; ++rowId)
            pending.push_back(rowId);
        if (pending.size() >= static_cast<std::size_t>(batchSize))
        {
            executeForRowIdList(sql, extraction, pending, values);
            pending.clear();
        }
    }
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
        execute(sql);
    }
    catch (const Poco::Data::SQLite::SQLiteException& error)
    {
        std::cout << "Failed to set WAL journal mode: " << error.displayText() << std::endl;
        std::cout << "\tThe filesystem may not be compatible." << std::endl;
        std::cout << "\tSee also: " << journalModeHelpAddress << std::endl;
    }
}

bool SQLiteSession::getTableNames(std::vector<std::string>& out)
{
    selectStrings("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", out);
    const auto found = std::find(out.begin(), out.end(), "sqlite_sequence");
    if (found == out.end())
        return false;
    out.erase(found);
    return true;
}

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
