#pragma once

#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseViewBase.h"
#include "Database/SoundLibraryBase.h"
#include "Object/Object.h"

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/AbstractPreparation.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Calypter
{

/** The instrument's view over its sound table: an ordered list of rowids,
    either the rows that the search condition selects in the order of the
    sort condition (a database view), or the rowids held by the items of a
    sound list's child "Items" in item order (a list view). Which kind applies
    is decided at each use: a view whose list has no "Items" (any more) works
    over its conditions.

    The conditions become SQL text with a "?" for every text value; the values
    travel beside the text and are bound on each run. The rowid list is built
    once after each change (markDirty) and then serves counts and lookups
    from memory; records are read a page at a time by an explicit rowid list.
    A list view reads its items anew on every use.

    The view listens to the process's sound library (added, removed and
    changed sounds make it stale and refresh it) and to the bound list, its
    "Items" and every item (to follow the list's edits).

    Threads: reads may come from any thread, library and object events on
    the threads that make those changes. The rowid list and the query texts
    are read and changed only under the view's mutex; the rowid rebuild runs
    under it. Record queries and listener calls run without it. The settings
    (read columns, conditions) are changed by one thread at a time. SQL
    failures pass out as the connector's exceptions; after a failed rebuild
    the view stays stale and tries again at the next read. */
class SoundDatabaseView : public SoundDatabaseViewBase,
                          public SoundLibraryBase::Listener,
                          public Object::Listener
{
public:
    using ColumnTypeHandler = SoundDatabase::ColumnTypeHandler;
    using Handlers = std::vector<const ColumnTypeHandler*>;

    /** The texts of a view's queries with the values of their "?"s. */
    struct Queries
    {
        /** Yields the view's rowids in view order; values bound in order. */
        std::string rowIdQuery;
        SqlValues rowIdValues;
        /** The record query up to the parenthesised rowid list. */
        std::string recordQueryPrefix;
        /** Empty or " ORDER BY ..."; follows the rowid list of a record query. */
        std::string orderByClause;
    };

    /** Extracts the rows of a record query into a repeated field of records,
        appending one record per row and letting handler i fill result column
        position + i. Rows add to what the field holds. */
    class RepeatedRecordExtraction : public Poco::Data::AbstractExtraction
    {
    public:
        RepeatedRecordExtraction(Records& records, const Handlers& handlers);

        std::size_t numOfColumnsHandled() const override { return handlers.size(); }
        std::size_t numOfRowsHandled() const override { return static_cast<std::size_t>(records.size()); }
        std::size_t numOfRowsAllowed() const override { return getLimit(); }
        std::size_t extract(std::size_t position) override;
        Poco::Data::AbstractPreparation::Ptr createPreparation(PreparatorPtr& preparator,
                                                               std::size_t position) override;

    private:
        Records& records;
        const Handlers handlers;
    };

    /** Declares the value types of the columns a RepeatedRecordExtraction reads. */
    class RecordPreparation : public Poco::Data::AbstractPreparation
    {
    public:
        RecordPreparation(PreparatorPtr preparator, std::size_t position, const Handlers& handlers);
        void prepare() override;

    private:
        std::size_t position;
        const Handlers handlers;
    };

    /** The plain view over the whole table in its natural rowid order: no
        read columns, empty conditions, no sound list. */
    explicit SoundDatabaseView(SoundDatabase& database);
    /** A view with those settings; soundListObject may be null. With a list
        that has a child "Items" the view is a list view and listens to the
        list, its "Items" and each item. */
    SoundDatabaseView(SoundDatabase& database, Object* soundListObject, const Columns& readColumns,
                      const SortCondition& sortCondition, const SearchCondition& searchCondition);
    /** Leaves the library and every object it listens to, then deletes the cache. */
    ~SoundDatabaseView() override;

    // --- SoundDatabaseViewBase ----------------------------------------------------------
    Object* getSoundListObject() const override;
    int countResults() override;
    /** Replaces records with the records of count rows from position offset
        (only the read columns filled; every column for a list view). An
        offset below 0, a count below 1 or an offset at or beyond the end
        gives no record and runs no query. True. */
    bool readRecords(Records& records, int count, int offset) override;
    using SoundDatabaseViewBase::getIndexOfRowId;
    int getIndexOfRowId(long long rowId) override;
    void getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& rows) override;
    using SoundDatabaseViewBase::getRowIdOfIndex;
    void getRowIdOfIndex(const Positions& positions, RowIds& rows) override;
    long long getRowIdOfIndex(int position) override;
    /** The process's sound library. */
    SoundLibraryBase* getSoundLibrary() const override;

    // --- The rowid list -----------------------------------------------------------------
    /** The rows must be read again before the next use. */
    void markDirty();
    /** Rebuilds the rowid list when it is stale. */
    void bringUpToDate();
    /** SQLite's query plan of the rowid query, for diagnostics. */
    std::string queryPlan();

    /** The current query texts and values (a copy). */
    Queries getQueries() const;

    /** The SQL of a database view over table with those settings. */
    static Queries buildQueries(const SoundDatabase& table, const Columns& readColumns,
                                const SortCondition& sortCondition, const SearchCondition& searchCondition);
    /** The handler of each read column in order (numbers outside 0..28
        skipped); all 29 in column order for no read columns. */
    static Handlers buildHandlers(const Columns& readColumns);

    // --- SoundLibraryBase::Listener -----------------------------------------------------
    void soundsAdded(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsRemoved(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsChanged(SoundLibraryBase& library, const RowIds& rows) override;

    // --- Object::Listener ---------------------------------------------------------------
    void objectDeleted(Object* object) override;
    void objectValueChanged(Object* object, int changeType) override;
    void objectChildChanged(Object* parent, int index, Object* oldChild) override;
    void objectChildAdded(Object* parent, int first, int count) override;
    void objectChildRemoved(Object* parent, int first, int count) override;
    void objectChildRearranged(Object* parent, const std::vector<int>& newOrder) override;

protected:
    void readColumnsChanged() override;
    void sortConditionChanged() override;
    void searchConditionChanged() override;

private:
    /** Runs the builder and installs its texts under the mutex. */
    void rebuildQueries();
    /** Under viewMutex, while dirty. */
    void rebuildRowIdsLocked();
    /** The items object, or null; under viewMutex. */
    Object* itemsLocked() const { return itemsObject; }
    /** Starts listening to object (once). */
    void listenTo(Object* object);
    static long long rowIdOf(const Object* object);

    SoundDatabase* database;
    Object* soundListObject = nullptr;
    const bool createdWithList;

    mutable std::mutex viewMutex;
    // Guarded by viewMutex.
    Object* itemsObject = nullptr;
    Queries queries;
    Handlers extractionHandlers;
    std::vector<long long> rowIds;
    bool dirty = true;
    /** Every object the view listens to; a deleted one leaves the set. */
    std::set<Object*> listenedObjects;
};

} // namespace Calypter
