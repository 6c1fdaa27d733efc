#pragma once

#include "Database/SQLiteSession.h"
#include "Utility/ListenerList.h"
#include "Utility/SparseSet.h"

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Dynamic/Var.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ZarvProtocolMessage
{
namespace SoundDatabase
{
class Record;
}
} // namespace ZarvProtocolMessage

namespace google
{
namespace protobuf
{
template <typename Element>
class RepeatedPtrField;
}
} // namespace google

namespace Calypter
{

/** One SQLite table in one database file, described by a subclass.

    The subclass supplies the table's columns and indexes; open() creates the
    table from them, or checks a stored table against them: missing trailing
    columns are added with their rows kept, a table whose columns no longer
    match is dropped and created anew, missing indexes are created under fresh
    names (index name, "_" and 32 hex digits). The base offers the row
    operations every table needs and tells its listeners of deleted rows (and,
    through the record writer, of inserted and replaced ones).

    Table, column and index names come only from the code; values are bound
    to "?" placeholders; numbers are written in decimal.

    Errors: SQL failures are the SQLite connector's exceptions and pass to the
    caller. Operations that run SQL on a table that was never opened throw
    Poco::IllegalStateException.

    Threads: nothing here locks except the listener list; the users of a
    table object serialise its operations and its transaction scopes. The
    listener list's mutex is never held while a listener runs. */
class SQLiteDatabase
{
public:
    enum ColumnType : int32_t
    {
        Integer = 0, // "INTEGER"
        Varchar = 1  // "VARCHAR"
    };

    enum ColumnFlags : uint8_t
    {
        NoCase = 1,       // text compared without letter case; index keys get COLLATE NOCASE
        PrimaryKey = 2,   // " PRIMARY KEY"
        AutoIncrement = 4 // " AUTOINCREMENT"
    };

    struct Column
    {
        std::string name;
        ColumnType type;
        uint8_t flags;

        /** name, blank, type word, then " PRIMARY KEY" and " AUTOINCREMENT". */
        std::string definition() const;
    };

    enum IndexColumnFlags : uint8_t
    {
        Descending = 1
    };

    struct IndexColumn
    {
        int32_t column;
        uint8_t flags;
    };

    /** An index; its name has no "_" and it has at least one column. */
    struct Index
    {
        std::string name;
        std::vector<IndexColumn> columns;
    };

    /** Told of changed rows, on the thread that changed them. The set may only
        be read during the call. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void rowsInserted(SQLiteDatabase& database, const SparseSet<long long>& rows);
        virtual void rowsReplaced(SQLiteDatabase& database, const SparseSet<long long>& rows);
        virtual void rowsDeleted(SQLiteDatabase& database, const SparseSet<long long>& rows);
    };

    /** A transaction of the table's session for the length of a scope.

        The owner sets the commit flag to its success; the scope then commits,
        otherwise it rolls back. finish() ends the transaction at once and
        tells whether the commit succeeded; an owner that reports success
        calls it. A commit that fails is rolled back where SQLite still holds
        the transaction. The destructor ends a scope not yet finished, never
        throws, and writes one line to standard error when the commit or the
        rollback fails. Transactions do not nest. */
    class ScopedTransaction
    {
    public:
        /** Begins the transaction; throws the connector's exception when that
            fails (for example inside another transaction). */
        explicit ScopedTransaction(SQLiteDatabase& database);
        virtual ~ScopedTransaction();
        ScopedTransaction(const ScopedTransaction&) = delete;
        ScopedTransaction& operator=(const ScopedTransaction&) = delete;

        void setCommit(bool shouldCommit) { commit = shouldCommit; }
        bool getCommit() const { return commit; }

        /** Commits (commit flag set) or rolls back now. True only when the
            commit succeeded; later calls return the same answer. */
        bool finish();
        /** The connector's text of the last failure of finish(), or empty. */
        const std::string& getError() const { return error; }

    private:
        SQLiteDatabase& database;
        bool commit = false;
        bool finished = false;
        bool committed = false;
        std::string error;
    };

    /** A savepoint inside the open transaction of the table's session, for
        a unit of work that fails alone: release() keeps its changes in the
        transaction; otherwise the scope's end rolls them back to the
        savepoint (the transaction itself stays open). Scopes nest; each
        must end before the one it lies in. The destructor never throws and
        writes one line to standard error when the rollback fails. */
    class ScopedSavepoint
    {
    public:
        /** Sets the savepoint; throws the connector's exception on failure. */
        explicit ScopedSavepoint(SQLiteDatabase& database);
        ~ScopedSavepoint();
        ScopedSavepoint(const ScopedSavepoint&) = delete;
        ScopedSavepoint& operator=(const ScopedSavepoint&) = delete;

        /** Keeps the changes; throws the connector's exception on failure. */
        void release();
        /** Undoes the changes made since the savepoint now. */
        void rollback();

    private:
        SQLiteDatabase& database;
        std::string name;
        bool ended = false;
    };

    /** SQLite's temporary storage in memory for the length of a scope begun
        and ended outside a transaction, then the previous setting again. A
        savepoint's sub-journal that once outgrows SQLite's spill size moves
        to a temporary file for the rest of its transaction, and every later
        savepoint writes each page it changes there; in memory it stays as
        small as the largest savepoint. Never throws; where SQLite refuses,
        the setting stays as it was. */
    class ScopedMemoryTempStore
    {
    public:
        explicit ScopedMemoryTempStore(SQLiteDatabase& database);
        ~ScopedMemoryTempStore();
        ScopedMemoryTempStore(const ScopedMemoryTempStore&) = delete;
        ScopedMemoryTempStore& operator=(const ScopedMemoryTempStore&) = delete;

    private:
        SQLiteDatabase& database;
        long long previous = -1;
    };

    /** rangeThreshold 2, batchSize 50, no session; the name loses the
        characters sanitizeSqlName removes. */
    explicit SQLiteDatabase(const std::string& tableName);
    virtual ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // --- The subclass's description -------------------------------------------
    virtual int getColumnCount() const = 0;
    /** Column i, or null when i is out of range. */
    virtual const Column* getColumn(int column) const = 0;
    virtual int getIndexCount() const;
    /** Index i, or null when i is out of range. */
    virtual const Index* getIndex(int index) const;

    // --- Opening and the schema -----------------------------------------------
    /** Binds the table to the file's session and makes the stored table match
        the description: with recreate it is dropped and created; otherwise
        it is checked and, when it does not fit, dropped and created. With
        indexes the declared indexes are created where missing. */
    void open(const std::string& path, bool recreate, bool indexes);
    /** True when the stored table fits the description, after adding missing
        trailing columns (and, with indexes, missing indexes). */
    bool checkSchema(bool indexes);
    void createTable(bool indexes);
    /** Drops the table and creates it empty; inside a transaction, a rollback
        brings the old table back (then readLastRowId). */
    void recreateTable(bool indexes);
    /** Takes the table's rowid counter from the file. */
    void readLastRowId();
    /** Creates index i under a fresh name; nothing when there is no index i. */
    void createIndex(int index);
    /** Adds every column from first to the last. */
    void addColumns(int first);
    /** Creates each declared index the table lacks. */
    void ensureIndexes();
    void dropIndexes();
    /** The names of the table's indexes (out emptied first). */
    void getIndexNames(std::vector<std::string>& out);

    const std::string& getTableName() const { return tableName; }
    /** Stores the name unchanged. */
    void setTableName(const std::string& name) { tableName = name; }
    /** Renames the table in the file, or without a session only stores the
        sanitized name; returns the name now stored. */
    std::string renameTable(const std::string& newName);

    const std::shared_ptr<SQLiteSession>& getSession() const { return session; }
    /** The description's column count as taken at open (0 before). */
    int getOpenColumnCount() const { return columnCount; }
    int getPrimaryKeyColumn() const { return primaryKeyColumn; }
    long long getLastRowId() const { return lastRowId; }
    int getRangeThreshold() const { return rangeThreshold; }
    int getBatchSize() const { return batchSize; }

    // --- Rows ----------------------------------------------------------------------
    /** Deletes one row and tells the listeners (also when there was none). */
    void deleteRow(long long rowId);
    /** Deletes the rows of the set and tells the listeners (also when empty). */
    void deleteRows(const SparseSet<long long>& rows);
    /** Sets the given columns of the given rows: Varchar values as text (a
        bool as "1" or "0"), Integer values as 64-bit integers. An empty value
        fails with "Can not convert empty value.", a text that is no number
        with Poco's syntax error, an unknown column with an invalid argument,
        all before anything runs. Listeners are not told. */
    void updateColumns(const SparseSet<long long>& rows, const std::map<int, Poco::Dynamic::Var>& values);
    uint64_t countRows();
    void getRowIds(std::vector<long long>& out);
    void getRowIds(SparseSet<long long>& out);
    /** out becomes the rows of the set that the table holds: one bound range
        query per range, or, for a set of more ranges than maxRangeQueries,
        one pass over the table's rowids. Costs no more than the table's rows
        and the set's ranges, however large the ranges are. */
    void intersectRowIds(const SparseSet<long long>& rows, SparseSet<long long>& out);
    static constexpr std::size_t maxRangeQueries = 64;
    /** Distinct values of the column among the set's rows (one statement). */
    int32_t countDistinct(const SparseSet<long long>& rows, int column);
    /** Distinct values of the column matching the LIKE pattern (out emptied). */
    void selectDistinctLike(int column, const std::string& pattern, char escape, std::vector<std::string>& out);
    /** The rowid of the last insert on the session's connection. */
    long long lastInsertRowId();
    /** "INSERT OR REPLACE INTO t VALUES(?,?,...)" with one "?" per column. */
    void buildInsertOrReplace(std::string& out) const;
    /** Appends the names of the NoCase columns in column order. */
    void getNoCaseColumnNames(std::vector<std::string>& out) const;

    // --- Queries of the sound library (columns by number) --------------------------
    /** Rowids whose column text begins with prefix, compared with letter
        case; the set is untouched for an unknown column. */
    void selectRowIdsLike(SparseSet<long long>& out, int column, const std::string& prefix);
    /** Rowids whose integer column equals value, ordered by orderColumn when
        it is not 0; the set is untouched for an unknown column. */
    void selectRowIdsEqual(SparseSet<long long>& out, int column, long long value, int orderColumn);
    /** The select column of the first row whose where column equals the text;
        out keeps its value without a row or for an unknown column. More than
        one row without limit 1 fails with Poco's ExtractException. */
    void selectString(int whereColumn, const std::string& whereText, int selectColumn, std::string& out,
                      int orderColumn, int limit);
    /** As selectString, into a 64-bit integer. */
    void selectColumnValue(int whereColumn, const std::string& whereText, int selectColumn, long long& out,
                           int orderColumn, int limit);
    /** Every value of the result column of the rows whose key column equals
        the text (bound), in the order of orderColumn when it is not 0, at
        most limit rows when it is not 0. out is emptied and filled; nothing
        runs and out is untouched for an unknown key or result column. */
    void selectColumnWhere(int keyColumn, const std::string& value, int resultColumn, std::vector<std::string>& out,
                           int orderColumn, int limit);
    /** selectColumnWhere with limit 1: true with the value in out, or false
        with out untouched. */
    bool selectFirstColumnWhere(int keyColumn, const std::string& value, int resultColumn, std::string& out,
                                int orderColumn);
    /** As selectString with a number as key: "... WHERE key=value". */
    void selectColumnByRowId(int keyColumn, long long keyValue, int selectColumn, std::string& out,
                             int orderColumn, int limit);
    /** The select column of the row whose key column equals keyValue (bound),
        as an integer: "SELECT s FROM t WHERE k=?" [+ " ORDER BY o"] [+ " LIMIT
        n"], one integer extraction into out. Nothing runs, out untouched, for
        an unknown key or select column. */
    void selectIntByKey(int keyColumn, long long keyValue, int selectColumn, int& out, int orderColumn, int limit);
    /** The distinct values of a column (out emptied first). */
    void selectDistinctStrings(int column, std::set<std::string>& out);
    void selectDistinctInt64(int column, std::vector<long long>& out);
    /** The distinct values of a column among the rows whose where column
        equals value; nothing runs for an unknown where column. */
    void selectDistinctStringsWhere(int whereColumn, int value, int column, std::set<std::string>& out);
    void selectDistinctWhere(int keyColumn, int value, int column, std::vector<std::string>& out);
    /** The column of every row of the set, batches in the set's order (out
        emptied; nothing runs for an unknown column or an empty set). */
    void selectColumnForRowIds(const SparseSet<long long>& rows, int column, std::vector<std::string>& out);

    // --- Whole records of the sound table -------------------------------------------
    /** Adds an extraction that fills records (emptied now) with one record
        per row of a "SELECT * FROM " + table statement. */
    void selectRecords(Poco::Data::AbstractExtractionVec& extractions,
                       std::vector<ZarvProtocolMessage::SoundDatabase::Record>& records);
    /** As above into a repeated field, to which the rows are appended (its
        cleared elements are reused); nothing is removed from it. */
    void selectRecords(Poco::Data::AbstractExtractionVec& extractions,
                       google::protobuf::RepeatedPtrField<ZarvProtocolMessage::SoundDatabase::Record>& records);
    /** Writes the record with "INSERT OR REPLACE" (id 0: SQLite picks a new
        id) and tells the listeners rowsInserted (id 0) or rowsReplaced. */
    void insertOrReplaceRecord(const ZarvProtocolMessage::SoundDatabase::Record& record);
    /** The first row whose key column equals value; false (record untouched)
        when there is none. */
    bool selectRecordByRowId(int keyColumn, long long value, ZarvProtocolMessage::SoundDatabase::Record& record);


    // --- Listeners --------------------------------------------------------------
    /** Not owned; a listener removes itself before it is destroyed. */
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    std::size_t getNumListenerEntries() const { return listeners.getNumEntries(); }
    void notifyRowsDeleted(const SparseSet<long long>& rows);

protected:
    void notifyRowsInserted(const SparseSet<long long>& rows);
    void notifyRowsReplaced(const SparseSet<long long>& rows);

    /** The session; throws Poco::IllegalStateException before open. */
    SQLiteSession& requireSession() const;
    /** Column i, or throws Poco::InvalidArgumentException. */
    const Column& requireColumn(int column) const;

private:
    // "SELECT " + what + " FROM t WHERE " + whereColumn.
    std::string selectWhere(const std::string& what, const std::string& whereColumn) const;
    // Runs "SELECT s FROM t WHERE w=" + whereValue [+ " ORDER BY o"] [+ " LIMIT n"]
    // into the extraction; nothing for an unknown where or select column.
    void selectSingleValue(int whereColumn, const std::string& whereValue, const SqlValues& values, int selectColumn,
                           const Poco::Data::AbstractExtraction::Ptr& extraction, int orderColumn, int limit);
    // "SELECT DISTINCT c FROM t WHERE w=value"; empty for an unknown where column.
    std::string distinctWhereSelect(int whereColumn, int value, int column) const;
    static SparseSet<long long> singleRow(long long rowId);

    int rangeThreshold = 2;
    int batchSize = 50;
    std::shared_ptr<SQLiteSession> session;
    std::string tableName;
    int columnCount = 0;
    int primaryKeyColumn = -1;
    long long lastRowId = 0;
    ListenerList<Listener> listeners;
};

} // namespace Calypter
