#include "Database/SQLiteDatabase.h"

#include "Database/SQLiteExtraction.h"
#include "Database/SoundDatabaseRecordHandler.h"
#include "Database/SqlText.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Exception.h>
#include <Poco/String.h>

#include <sqlite3.h>

#include <iostream>
#include <limits>

namespace Calypter
{

// --- Descriptions and listeners ---------------------------------------------------

std::string SQLiteDatabase::Column::definition() const
{
    // This text goes into CREATE TABLE and is later compared with the stored definition by
    // checkSchema, so a change of wording can make existing tables fail the check and be dropped.
    // An Integer column "id" with both flags gives "id INTEGER PRIMARY KEY AUTOINCREMENT". NoCase
    // does not appear here; createIndex applies it.
    std::string text = name;
    text += type == Integer ? " INTEGER" : " VARCHAR";
    if ((flags & PrimaryKey) != 0)
        text += " PRIMARY KEY";
    if ((flags & AutoIncrement) != 0)
        text += " AUTOINCREMENT";
    return text;
}

void SQLiteDatabase::Listener::rowsInserted(SQLiteDatabase&, const SparseSet<long long>&) {}
void SQLiteDatabase::Listener::rowsReplaced(SQLiteDatabase&, const SparseSet<long long>&) {}
void SQLiteDatabase::Listener::rowsDeleted(SQLiteDatabase&, const SparseSet<long long>&) {}

// --- Transactions ----------------------------------------------------------------

SQLiteDatabase::ScopedTransaction::ScopedTransaction(SQLiteDatabase& owner) : database(owner)
{
    database.requireSession().beginTransaction();
}

SQLiteDatabase::ScopedTransaction::~ScopedTransaction()
{
    if (finished)
        return;
    const bool wanted = commit;
    try
    {
        // A scope nobody finished ends here, by commit or rollback as the commit flag says.
        // Failures are printed, since an exception must not leave a destructor.
        finish();
    }
    catch (...)
    {
        error = "unexpected failure";
    }
    if (!error.empty())
        std::cerr << "Transaction on " << database.getTableName() << (wanted ? " not committed: " : " not rolled back: ")
                  << error << std::endl;
}

// Scopes end in the reverse order of their start, so the most recent
// savepoint of the name, the one SQLite releases or rolls back to, is always
// this scope's; one name lets the session reuse the three statements.
SQLiteDatabase::ScopedSavepoint::ScopedSavepoint(SQLiteDatabase& owner) : database(owner), name("unit")
{
    database.requireSession().execute("SAVEPOINT " + name);
}

SQLiteDatabase::ScopedSavepoint::~ScopedSavepoint()
{
    // A scope left without release, for example by an exception, undoes its work.
    if (ended)
        return;
    try
    {
        rollback();
    }
    catch (const Poco::Exception& failure)
    {
        std::cerr << "Savepoint on " << database.getTableName() << " not rolled back: " << failure.displayText()
                  << std::endl;
    }
    catch (const std::exception& failure)
    {
        std::cerr << "Savepoint on " << database.getTableName() << " not rolled back: " << failure.what()
                  << std::endl;
    }
}

void SQLiteDatabase::ScopedSavepoint::release()
{
    if (ended)
        return;
    ended = true;
    database.requireSession().execute("RELEASE " + name);
}

void SQLiteDatabase::ScopedSavepoint::rollback()
{
    if (ended)
        return;
    // Set before the statements run, so that the destructor does not try again after one of them
    // has failed.
    ended = true;
    SQLiteSession& session = database.requireSession();
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE after
    // it takes it off.
    session.execute("ROLLBACK TO " + name);
    session.execute("RELEASE " + name);
}

SQLiteDatabase::ScopedMemoryTempStore::ScopedMemoryTempStore(SQLiteDatabase& owner) : database(owner)
{
    constexpr long long memory = 2;
    // A failure is swallowed: the work in the scope then goes on with the temp store as it was.
    try
    {
        SQLiteSession& session = database.requireSession();
        long long value = -1;
        session.selectInt64("PRAGMA temp_store", value);
        if (value < 0 || value == memory)
            return;
        // SQLite deletes the connection's existing temporary tables when this setting changes, so
        // none may be in use here or when the destructor restores it.
        session.execute("PRAGMA temp_store=MEMORY");
        // Noted only after the switch has worked, so the destructor restores nothing when there
        // was no change.
        previous = value;
    }
    catch (...)
    {
    }
}

SQLiteDatabase::ScopedMemoryTempStore::~ScopedMemoryTempStore()
{
    if (previous < 0)
        return;
    try
    {
        std::string sql = "PRAGMA temp_store=";
        appendInteger(sql, previous);
        database.requireSession().execute(sql);
    }
    catch (...)
    {
    }
}

// Ends the transaction once; later calls repeat the first outcome. True means committed. A
// rollback that was asked for and worked also gives false, so error has to be read to tell it from
// a failed commit.
bool SQLiteDatabase::ScopedTransaction::finish()
{
    if (finished)
        return committed;
    finished = true;
    SQLiteSession& session = database.requireSession();
    try
    {
        session.endTransaction(commit);
        committed = commit;
        return committed;
    }
    catch (const Poco::Exception& failure)
    {
        error = failure.displayText();
    }
    catch (const std::exception& failure)
    {
        error = failure.what();
    }
    // A failed COMMIT may leave the transaction open: roll it back.
    try
    {
        // Some failures make SQLite roll back by itself, and a ROLLBACK with no open transaction
        // is an error of its own, so the state is asked first.
        if (session.isInTransaction())
            session.endTransaction(false);
    }
    catch (const Poco::Exception& failure)
    {
        error += "; rollback: " + failure.displayText();
    }
    catch (const std::exception& failure)
    {
        error += "; rollback: ";
        error += failure.what();
    }
    return false;
}

// --- Construction and the schema ----------------------------------------------------

SQLiteDatabase::SQLiteDatabase(const std::string& name) : tableName(sanitizeSqlName(name)) {}

SQLiteDatabase::~SQLiteDatabase() = default;

int SQLiteDatabase::getIndexCount() const
{
    return 0;
}

const SQLiteDatabase::Index* SQLiteDatabase::getIndex(int) const
{
    return nullptr;
}

SQLiteSession& SQLiteDatabase::requireSession() const
{
    if (!session)
        throw Poco::IllegalStateException("Table not opened", tableName);
    return *session;
}

const SQLiteDatabase::Column& SQLiteDatabase::requireColumn(int column) const
{
    // For callers that cannot go on without the column. The lookups built on selectSingleValue
    // test getColumn for null instead and quietly do nothing.
    const Column* description = getColumn(column);
    if (description == nullptr)
        throw Poco::InvalidArgumentException("No such column", std::to_string(column));
    return *description;
}

void SQLiteDatabase::open(const std::string& path, bool recreate, bool indexes)
{
    session.reset();
    session = SQLiteSession::getSession(Poco::Path(path));
    columnCount = getColumnCount();
    // Stays -1 when no column is flagged; otherwise the first flagged one counts.
    primaryKeyColumn = -1;
    for (int i = 0; i < columnCount; ++i)
    {
        const Column* column = getColumn(i);
        if (column != nullptr && (column->flags & PrimaryKey) != 0)
        {
            primaryKeyColumn = i;
            break;
        }
    }
    // A stored table that does not fit the description is dropped with its rows, not converted;
    // only missing columns at the end are added. With recreate the check is skipped. The last
    // rowid is read afterwards, because it belongs to whichever table is now in place.
    if (recreate || !checkSchema(indexes))
        recreateTable(indexes);
    readLastRowId();
}

void SQLiteDatabase::recreateTable(bool indexes)
{
    // DROP TABLE also removes the table's indexes and its row in sqlite_sequence, so numbering
    // starts afresh and lastRowId returns to 0.
    requireSession().execute("DROP TABLE IF EXISTS " + tableName);
    createTable(indexes);
    lastRowId = 0;
}

void SQLiteDatabase::readLastRowId()
{
    // SQLite makes "sqlite_sequence" with the file's first AUTOINCREMENT
    // table; a stored table accepted without one has no counter.
    SQLiteSession& s = requireSession();
    long long counters = 0;
    s.selectInt64("SELECT count(name) FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'", counters);
    // Also the answer for a table without inserts so far, as SQLite writes the counter's row with
    // the first one. After deletions the counter may lie above every rowid still present.
    lastRowId = 0;
    if (counters > 0)
        s.selectInt64("SELECT seq FROM sqlite_sequence WHERE name=?", lastRowId, {tableName});
}

// Compares the CREATE TABLE text kept by SQLite with the described columns, position by position.
// False, for a missing table or a differing column, makes open rebuild the table. True may come
// after a repair: missing trailing columns and, if wanted, missing indexes are added on the way.
bool SQLiteDatabase::checkSchema(bool indexes)
{
    SQLiteSession& s = requireSession();
    std::string definition;
    s.executeInto("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", Poco::Data::Keywords::into(definition),
                  {tableName});
    if (definition.empty())
        return false;
    // The column list lies between the first and the last parenthesis. It is split at each comma
    // below, so a column definition must not contain one.
    const auto open = definition.find('(');
    const auto close = definition.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;

    std::vector<std::string> tokens;
    const std::string body = definition.substr(open + 1, close - open - 1);
    std::string::size_type position = 0;
    while (true)
    {
        const auto comma = body.find(',', position);
        tokens.push_back(Poco::trim(body.substr(position, comma == std::string::npos ? std::string::npos : comma - position)));
        if (comma == std::string::npos)
            break;
        position = comma + 1;
    }

    const int described = getColumnCount();
    int i = 0;
    for (; i < static_cast<int>(tokens.size()) && i < described; ++i)
    {
        // The stored definition may be shorter (a prefix), never different.
        const Column* column = getColumn(i);
        // A stored "id INTEGER" fits the described "id INTEGER PRIMARY KEY"; "id VARCHAR", or a
        // stored text longer than the described one, does not.
        const std::string& token = tokens[static_cast<std::size_t>(i)];
        if (column == nullptr || column->definition().compare(0, token.size(), token) != 0)
            return false;
    }
    // With 5 columns stored and 7 described, i is 5 here and columns 5 and 6 are added.
    if (i < described)
    {
        addColumns(i);
        columnCount = getColumnCount();
    }
    if (indexes)
        ensureIndexes();
    return true;
}

void SQLiteDatabase::createTable(bool indexes)
{
    std::string sql;
    sql.reserve(256);
    sql += "CREATE TABLE ";
    sql += tableName;
    const int columns = getColumnCount();
    if (columns > 0)
    {
        sql += '(';
        // The order of the columns is binding: checkSchema compares by position, and
        // buildInsertOrReplace supplies values without naming columns.
        for (int i = 0; i < columns; ++i)
        {
            if (i > 0)
                sql += ',';
            sql += requireColumn(i).definition();
        }
        sql += ')';
    }
    requireSession().execute(sql);
    if (indexes)
        for (int i = 0; i < getIndexCount(); ++i)
            createIndex(i);
}

void SQLiteDatabase::createIndex(int index)
{
    const Index* description = getIndex(index);
    if (description == nullptr)
        return;
    SQLiteSession& s = requireSession();
    std::string name;
    // Index names are shared by the whole database file, so names are drawn until sqlite_master
    // knows none like it. The part before the underscore is what ensureIndexes later recognises.
    while (true)
    {
        name = makeUniqueName(description->name + "_");
        long long count = 0;
        s.selectInt64("SELECT count(name) FROM sqlite_master WHERE name=?", count, {name});
        if (count < 1)
            break;
    }
    std::string sql;
    sql.reserve(256);
    sql += "CREATE INDEX ";
    sql += name;
    sql += " ON ";
    sql += tableName;
    sql += '(';
    for (std::size_t i = 0; i < description->columns.size(); ++i)
    {
        const IndexColumn& key = description->columns[i];
        const Column& column = requireColumn(key.column);
        if (i > 0)
            sql += ", ";
        sql += column.name;
        // The collation is a property of the column and holds in each index that uses it; the
        // direction is a property of the single index key.
        if ((column.flags & NoCase) != 0)
            sql += " COLLATE NOCASE";
        if ((key.flags & Descending) != 0)
            sql += " DESC";
    }
    sql += ')';
    s.execute(sql);
}

void SQLiteDatabase::addColumns(int first)
{
    // Rows already present hold NULL in a new column. SQLite refuses to add a PRIMARY KEY column
    // this way, so the key must be among the columns the table was created with.
    SQLiteSession& s = requireSession();
    for (int i = first; i < getColumnCount(); ++i)
    {
        std::string sql;
        sql.reserve(64);
        sql += "ALTER TABLE ";
        sql += tableName;
        sql += " ADD COLUMN ";
        sql += requireColumn(i).definition();
        s.execute(sql);
    }
}

void SQLiteDatabase::getIndexNames(std::vector<std::string>& out)
{
    requireSession().selectStrings("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=?", out,
                                   {tableName});
}

void SQLiteDatabase::ensureIndexes()
{
    std::vector<std::string> names;
    getIndexNames(names);
    for (int i = 0; i < getIndexCount(); ++i)
    {
        const Index* index = getIndex(i);
        if (index == nullptr)
            continue;
        bool present = false;
        // "artist_12" counts as the described index "artist". Since the stored name is cut at its
        // first underscore, a described name must not contain one.
        for (const std::string& name : names)
            if (name.substr(0, name.find('_')) == index->name)
                present = true;
        if (!present)
            createIndex(i);
    }
}

void SQLiteDatabase::dropIndexes()
{
    // The names are collected before the first DROP, so no query on sqlite_master is open while it
    // changes.
    std::vector<std::string> names;
    getIndexNames(names);
    for (const std::string& name : names)
    {
        // The names come from the file: quoted as identifiers.
        std::string quoted = "\"";
        // Doubling an inner quote is SQL's escape: the name a"b is written as "a""b".
        for (const char c : name)
        {
            quoted += c;
            if (c == '"')
                quoted += '"';
        }
        quoted += '"';
        requireSession().execute("DROP INDEX " + quoted);
    }
}

std::string SQLiteDatabase::renameTable(const std::string& newName)
{
    // Without a session just the name changes, and a later open works on the table of that name.
    // The cleaned or stored name is returned, which may differ from newName.
    const std::string stored = session ? session->renameTable(tableName, newName) : sanitizeSqlName(newName);
    setTableName(stored);
    return stored;
}

// --- Rows ------------------------------------------------------------------------------

SparseSet<long long> SQLiteDatabase::singleRow(long long rowId)
{
    SparseSet<long long> rows;
    // Ranges are half-open, so row 7 becomes 7 to 8. The largest 64-bit rowid has no end value
    // above it; adding 1 would overflow, and the set stays empty.
    if (rowId != std::numeric_limits<long long>::max())
        rows.insertRange(rowId, rowId + 1);
    return rows;
}

void SQLiteDatabase::deleteRow(long long rowId)
{
    std::string sql;
    sql.reserve(64);
    sql += "DELETE FROM ";
    sql += tableName;
    sql += " WHERE rowid=";
    appendInteger(sql, rowId);
    requireSession().execute(sql);
    // Sent whether or not a row had this id; the number of deleted rows is not looked at.
    notifyRowsDeleted(singleRow(rowId));
}

void SQLiteDatabase::deleteRows(const SparseSet<long long>& rows)
{
    // The text carries no WHERE clause; the rows to restrict it to are handed to selectForRowIdSet
    // beside it.
    requireSession().selectForRowIdSet("DELETE FROM " + tableName, nullptr, rows, rangeThreshold, batchSize);
    // Listeners get a copy, so one that alters the caller's set while being told does not change
    // what the next one sees.
    const SparseSet<long long> copy = rows;
    notifyRowsDeleted(copy);
}

void SQLiteDatabase::updateColumns(const SparseSet<long long>& rows, const std::map<int, Poco::Dynamic::Var>& values)
{
    // An UPDATE without assignments would be a syntax error. This method tells no listeners of the
    // change.
    if (rows.isEmpty() || values.empty())
        return;
    std::string sql;
    sql.reserve(256);
    sql += "UPDATE ";
    sql += tableName;
    sql += " SET ";
    SqlValues bound;
    // One pass over the map writes the assignments and collects their values, which keeps each
    // placeholder matched to its value. An unknown column or a value that cannot be converted
    // throws before any row is changed.
    for (const auto& [number, value] : values)
    {
        const Column& column = requireColumn(number);
        if (!bound.empty())
            sql += ',';
        sql += column.name;
        sql += "=?";
        // Bools are handled by hand: Poco would turn true into the text "true", whereas a text
        // column gets "1" here.
        if (column.type == Varchar)
            bound.emplace_back(value.type() == typeid(bool) ? std::string(value.extract<bool>() ? "1" : "0")
                                                            : value.convert<std::string>());
        else
            bound.emplace_back(value.type() == typeid(bool) ? (value.extract<bool>() ? 1LL : 0LL)
                                                            : static_cast<long long>(value.convert<Poco::Int64>()));
    }
    requireSession().selectForRowIdSet(sql, nullptr, rows, rangeThreshold, batchSize, bound);
}

uint64_t SQLiteDatabase::countRows()
{
    Poco::UInt64 count = 0;
    requireSession().executeInto("SELECT COUNT(*) FROM " + tableName, Poco::Data::Keywords::into(count));
    return count;
}

void SQLiteDatabase::getRowIds(std::vector<long long>& out)
{
    requireSession().executeInto("SELECT rowid FROM " + tableName, Poco::Data::Keywords::into(out));
}

void SQLiteDatabase::getRowIds(SparseSet<long long>& out)
{
    requireSession().selectRowIdSet("SELECT rowid FROM " + tableName, out);
}

void SQLiteDatabase::intersectRowIds(const SparseSet<long long>& rows, SparseSet<long long>& out)
{
    // out must not be the same object as rows, or the input would be emptied before it is read.
    out.clear();
    if (rows.isEmpty())
        return;
    SQLiteSession& session = requireSession();
    std::vector<long long> found;
    // With many ranges, one pass over the whole table, filtered here, takes the place of a query
    // for each range. Both ways read in rowid order, so ids are appended rising within a query.
    if (rows.getNumRanges() > maxRangeQueries)
    {
        session.executeInto("SELECT rowid FROM " + tableName + " ORDER BY rowid", Poco::Data::Keywords::into(found));
        for (const long long rowId : found)
            if (rows.contains(rowId))
                out.appendRowId(rowId);
        return;
    }
    // The bounds follow the half-open ranges: 10 to 13 finds rows 10, 11 and 12. Bound values keep
    // the statement text the same for each range.
    const std::string sql = "SELECT rowid FROM " + tableName + " WHERE rowid >= ? AND rowid < ? ORDER BY rowid";
    for (const auto range : rows)
    {
        found.clear();
        session.executeInto(sql, Poco::Data::Keywords::into(found), SqlValues{range.first, range.end});
        for (const long long rowId : found)
            out.appendRowId(rowId);
    }
}

int32_t SQLiteDatabase::countDistinct(const SparseSet<long long>& rows, int column)
{
    std::string sql;
    sql.reserve(64);
    sql += "SELECT COUNT(DISTINCT ";
    sql += requireColumn(column).name;
    sql += ") FROM ";
    sql += tableName;
    sql += " WHERE rowid IN(";
    // Each rowid is written out, so the statement grows with the number of rows, not of ranges: 3
    // to 5 and 9 to 10 become IN(3,4,9). An empty set gives IN(), which SQLite accepts and which
    // counts 0. NULL values are not counted.
    bool first = true;
    for (const auto range : rows)
        for (long long rowId = range.first; rowId < range.end; ++rowId)
        {
            if (!first)
                sql += ',';
            first = false;
            appendInteger(sql, rowId);
        }
    sql += ')';
    Poco::Int32 count = 0;
    requireSession().executeInto(sql, Poco::Data::Keywords::into(count));
    return count;
}

void SQLiteDatabase::selectDistinctLike(int column, const std::string& pattern, char escape,
                                        std::vector<std::string>& out)
{
    // The escape character makes a wildcard literal: with '!' as escape, the pattern "50!%%" finds
    // texts that begin with "50%".
    const std::string& name = requireColumn(column).name;
    std::string sql = selectWhere("DISTINCT " + name, name);
    sql += " LIKE ? ESCAPE ?";
    requireSession().selectStrings(sql, out, {pattern, std::string(1, escape)});
}

long long SQLiteDatabase::lastInsertRowId()
{
    // SQLite keeps this per connection, not per table, so it must be read before anything else
    // inserts through the same session.
    return static_cast<long long>(
        sqlite3_last_insert_rowid(Poco::Data::SQLite::Utility::dbHandle(requireSession().getPocoSession())));
}

void SQLiteDatabase::buildInsertOrReplace(std::string& out) const
{
    // One placeholder per column and no column names: three columns give VALUES(?,?,?), to be
    // bound in the table's order. columnCount is set by open, so the text is usable only after it.
    out.clear();
    out.reserve(128);
    out += "INSERT OR REPLACE INTO ";
    out += tableName;
    out += " VALUES(?";
    for (int i = 1; i < columnCount; ++i)
        out += ",?";
    out += ')';
}

void SQLiteDatabase::getNoCaseColumnNames(std::vector<std::string>& out) const
{
    for (int i = 0; i < getColumnCount(); ++i)
    {
        const Column* column = getColumn(i);
        if (column != nullptr && (column->flags & NoCase) != 0)
            out.push_back(column->name);
    }
}

// --- Queries of the sound library ----------------------------------------------------

std::string SQLiteDatabase::selectWhere(const std::string& what, const std::string& whereColumn) const
{
    // Stops right after the column name, so the caller appends the comparison. The names go in
    // unquoted and must come from column descriptions, never from user text.
    std::string sql;
    sql.reserve(64 + what.size());
    sql += "SELECT ";
    sql += what;
    sql += " FROM ";
    sql += tableName;
    sql += " WHERE ";
    sql += whereColumn;
    return sql;
}

namespace
{

// Switches case-sensitive LIKE on for a scope and off again, also when a
// statement in the scope fails.
class CaseSensitiveLike
{
public:
    explicit CaseSensitiveLike(SQLiteSession& owner) : session(owner)
    {
        session.execute("PRAGMA case_sensitive_like = 1");
    }
    ~CaseSensitiveLike()
    {
        try
        {
            session.execute("PRAGMA case_sensitive_like = 0");
        }
        catch (...)
        {
        }
    }
    CaseSensitiveLike(const CaseSensitiveLike&) = delete;
    CaseSensitiveLike& operator=(const CaseSensitiveLike&) = delete;

private:
    SQLiteSession& session;
};

} // namespace

void SQLiteDatabase::selectRowIdsLike(SparseSet<long long>& out, int column, const std::string& prefix)
{
    // An unknown column returns before out is cleared, so the caller's old content stays.
    const Column* description = getColumn(column);
    if (description == nullptr)
        return;
    std::string sql = selectWhere("rowid", description->name);
    sql += " LIKE ? ORDER BY rowid";
    out.clear();
    SQLiteSession& s = requireSession();
    // Has to live until the query below has run. With it the prefix "Pia" finds "Piano" but not
    // "piano".
    CaseSensitiveLike caseSensitive(s);
    s.selectRowIdSet(sql, out, {prefix + "%"});
}

void SQLiteDatabase::selectRowIdsEqual(SparseSet<long long>& out, int column, long long value, int orderColumn)
{
    const Column* description = getColumn(column);
    if (description == nullptr)
        return;
    std::string sql = selectWhere("rowid", description->name);
    sql += '=';
    appendInteger(sql, value);
    // 0 stands for no ordering, so column 0 cannot be chosen as the sort column; an unknown sort
    // column is ignored.
    if (orderColumn != 0)
        if (const Column* order = getColumn(orderColumn))
        {
            sql += " ORDER BY ";
            sql += order->name;
        }
    out.clear();
    requireSession().selectRowIdSet(sql, out);
}

void SQLiteDatabase::selectSingleValue(int whereColumn, const std::string& whereValue, const SqlValues& values,
                                       int selectColumn, const Poco::Data::AbstractExtraction::Ptr& extraction,
                                       int orderColumn, int limit)
{
    // The single-column lookups that follow share this method. whereValue is SQL text: either "?"
    // with the value in values, or a number written out, as in selectColumnByRowId; text must take
    // the first way. An unknown column runs nothing and leaves the target as it was.
    const Column* where = getColumn(whereColumn);
    const Column* select = getColumn(selectColumn);
    if (where == nullptr || select == nullptr)
        return;
    std::string sql = selectWhere(select->name, where->name);
    sql += '=';
    sql += whereValue;
    if (orderColumn != 0)
        if (const Column* order = getColumn(orderColumn))
        {
            sql += " ORDER BY ";
            sql += order->name;
        }
    if (limit != 0)
    {
        sql += " LIMIT ";
        appendInteger(sql, limit);
    }
    requireSession().executeInto(sql, extraction, values);
}

void SQLiteDatabase::selectString(int whereColumn, const std::string& whereText, int selectColumn, std::string& out,
                                  int orderColumn, int limit)
{
    selectSingleValue(whereColumn, "?", {whereText}, selectColumn, Poco::Data::Keywords::into(out), orderColumn, limit);
}

void SQLiteDatabase::selectColumnValue(int whereColumn, const std::string& whereText, int selectColumn, long long& out,
                                       int orderColumn, int limit)
{
    selectSingleValue(whereColumn, "?", {whereText}, selectColumn, Poco::Data::Keywords::into(out), orderColumn, limit);
}

void SQLiteDatabase::selectColumnWhere(int keyColumn, const std::string& value, int resultColumn,
                                       std::vector<std::string>& out, int orderColumn, int limit)
{
    if (getColumn(keyColumn) == nullptr || getColumn(resultColumn) == nullptr)
        return;
    selectSingleValue(keyColumn, "?", {value}, resultColumn, Poco::Data::Keywords::into(out), orderColumn, limit);
}

bool SQLiteDatabase::selectFirstColumnWhere(int keyColumn, const std::string& value, int resultColumn,
                                            std::string& out, int orderColumn)
{
    // Read into a vector, as a plain string could not tell a missing row from a row with an empty
    // value. out is written only when a row was found.
    std::vector<std::string> found;
    selectColumnWhere(keyColumn, value, resultColumn, found, orderColumn, 1);
    if (found.empty())
        return false;
    out = found.front();
    return true;
}

void SQLiteDatabase::selectColumnByRowId(int keyColumn, long long keyValue, int selectColumn, std::string& out,
                                         int orderColumn, int limit)
{
    // An integer needs no quoting, so it is written into the statement, whose text then differs
    // from key to key; selectIntByKey binds its key instead.
    std::string value;
    appendInteger(value, keyValue);
    selectSingleValue(keyColumn, value, {}, selectColumn, Poco::Data::Keywords::into(out), orderColumn, limit);
}

void SQLiteDatabase::selectIntByKey(int keyColumn, long long keyValue, int selectColumn, int& out, int orderColumn,
                                    int limit)
{
    selectSingleValue(keyColumn, "?", {keyValue}, selectColumn, Poco::Data::Keywords::into(out), orderColumn, limit);
}

void SQLiteDatabase::selectDistinctStrings(int column, std::set<std::string>& out)
{
    requireSession().selectStringSet("SELECT DISTINCT " + requireColumn(column).name + " FROM " + tableName, out);
}

void SQLiteDatabase::selectDistinctInt64(int column, std::vector<long long>& out)
{
    requireSession().executeInto("SELECT DISTINCT " + requireColumn(column).name + " FROM " + tableName,
                                 Poco::Data::Keywords::into(out));
}

std::string SQLiteDatabase::distinctWhereSelect(int whereColumn, int value, int column) const
{
    // The two column numbers are treated differently: an unknown filter column gives an empty
    // text, on which both callers run nothing, while an unknown result column throws.
    const Column* where = getColumn(whereColumn);
    if (where == nullptr)
        return std::string();
    std::string sql = selectWhere("DISTINCT " + requireColumn(column).name, where->name);
    sql += '=';
    appendInteger(sql, value);
    return sql;
}

void SQLiteDatabase::selectDistinctStringsWhere(int whereColumn, int value, int column, std::set<std::string>& out)
{
    const std::string sql = distinctWhereSelect(whereColumn, value, column);
    if (!sql.empty())
        requireSession().selectStringSet(sql, out);
}

void SQLiteDatabase::selectDistinctWhere(int keyColumn, int value, int column, std::vector<std::string>& out)
{
    const std::string sql = distinctWhereSelect(keyColumn, value, column);
    if (!sql.empty())
        requireSession().selectStrings(sql, out);
}

void SQLiteDatabase::selectColumnForRowIds(const SparseSet<long long>& rows, int column, std::vector<std::string>& out)
{
    const Column* description = getColumn(column);
    if (description == nullptr)
        return;
    // Left without a WHERE clause, as in deleteRows, because selectForRowIdSet receives the rows
    // separately.
    std::string sql;
    sql.reserve(64);
    sql += "SELECT ";
    sql += description->name;
    sql += " FROM ";
    sql += tableName;
    requireSession().selectForRowIdSet(sql, Poco::Data::Keywords::into(out), rows, rangeThreshold, batchSize);
}

// --- Whole records -----------------------------------------------------------------

void SQLiteDatabase::selectRecords(Poco::Data::AbstractExtractionVec& extractions,
                                   std::vector<ZarvProtocolMessage::SoundDatabase::Record>& records)
{
    // The extraction refers to records and does not copy it, so the container must outlive the
    // statement that fills it.
    extractions.push_back(Poco::Data::Keywords::into(records));
}

void SQLiteDatabase::selectRecords(Poco::Data::AbstractExtractionVec& extractions,
                                   google::protobuf::RepeatedPtrField<ZarvProtocolMessage::SoundDatabase::Record>& records)
{
    extractions.push_back(Poco::Data::Keywords::into(records));
}

void SQLiteDatabase::insertOrReplaceRecord(const ZarvProtocolMessage::SoundDatabase::Record& record)
{
    // REPLACE deletes a row with the same key and inserts a new one, so the record must be
    // complete: fields left unset do not keep their old values.
    std::string sql;
    buildInsertOrReplace(sql);
    requireSession().runPrepared(
        sql,
        [&record](Poco::Data::AbstractBinder::Ptr binder)
        {
            // SQLite counts parameters from 1, hence the start position.
            Poco::Data::TypeHandler<ZarvProtocolMessage::SoundDatabase::Record>::bind(
                1, record, binder, Poco::Data::AbstractBinder::PD_IN);
        },
        nullptr);
    const long long rowId = lastInsertRowId();
    const SparseSet<long long> rows = singleRow(rowId);
    // A record with an id of its own is reported as replaced, even if no row had that id, and
    // lastRowId stays. For id 0 the rowid SQLite reports becomes lastRowId; the record itself is
    // const and does not receive it.
    if (record.id() != 0)
        notifyRowsReplaced(rows);
    else
    {
        lastRowId = rowId;
        notifyRowsInserted(rows);
    }
}

bool SQLiteDatabase::selectRecordByRowId(int keyColumn, long long value,
                                         ZarvProtocolMessage::SoundDatabase::Record& record)
{
    std::string sql;
    // SELECT * hands over the columns in table order, so the record's type handler must read its
    // fields in that same order.
    sql.reserve(64);
    sql += "SELECT * FROM ";
    sql += tableName;
    sql += " WHERE ";
    sql += requireColumn(keyColumn).name;
    sql += '=';
    appendInteger(sql, value);
    std::vector<ZarvProtocolMessage::SoundDatabase::Record> found;
    requireSession().executeInto(sql, Poco::Data::Keywords::into(found));
    // Without a match the caller's record is left untouched.
    if (found.empty())
        return false;
    record = found.front();
    return true;
}

// --- Listeners ----------------------------------------------------------------------

void SQLiteDatabase::notifyRowsDeleted(const SparseSet<long long>& rows)
{
    // The set is passed by reference and belongs to the caller, so a listener that needs it later
    // must copy it. The call comes right after the statement, not at the commit; a
    // ScopedTransaction that rolls back afterwards sends no further notice.
    listeners.call([this, &rows](Listener* listener) { listener->rowsDeleted(*this, rows); });
}

void SQLiteDatabase::notifyRowsInserted(const SparseSet<long long>& rows)
{
    listeners.call([this, &rows](Listener* listener) { listener->rowsInserted(*this, rows); });
}

void SQLiteDatabase::notifyRowsReplaced(const SparseSet<long long>& rows)
{
    listeners.call([this, &rows](Listener* listener) { listener->rowsReplaced(*this, rows); });
}

} // namespace Calypter
