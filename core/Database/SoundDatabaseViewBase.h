#pragma once

#include "Database/SoundLibraryBase.h"
#include "Utility/ListenerList.h"
#include "Utility/SparseSet.h"

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"

#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Calypter
{

class Object;

/** A view over the sound table: the records matching a search condition in
    the order of a sort condition, or the entries of a sound list, read by
    position (0-based, int). Made by SoundLibraryBase::createView and owned by
    the caller.

    The base holds the read columns (empty: every column), the two
    conditions, a list of listeners and an optional block cache, and
    implements the operations that follow from the others. The settings are
    not guarded: one thread at a time changes them. Listeners and the cache
    may be used from any thread. */
class SoundDatabaseViewBase
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;
    using Records = google::protobuf::RepeatedPtrField<Record>;
    using Columns = google::protobuf::RepeatedField<int>;
    using SortCondition = ZarvProtocolMessage::SoundDatabase::SortCondition;
    using SearchCondition = ZarvProtocolMessage::SoundDatabase::SearchCondition;
    using RowIds = SparseSet<long long>;
    using Positions = SparseSet<int>;

    /** Told when the view's rows may have changed; on the thread that calls
        refresh, with no lock of the view held (it may use the view). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewUpdated(SoundDatabaseViewBase& view);
    };

    class Cache;

    SoundDatabaseViewBase();
    SoundDatabaseViewBase(const Columns& readColumns, const SortCondition& sortCondition,
                          const SearchCondition& searchCondition);
    /** Deletes the cache; listeners are not told. */
    virtual ~SoundDatabaseViewBase();

    SoundDatabaseViewBase(const SoundDatabaseViewBase&) = delete;
    SoundDatabaseViewBase& operator=(const SoundDatabaseViewBase&) = delete;

    // --- Operations -------------------------------------------------------------------
    /** The sound list whose items the view lists, or null for a view over the
        search condition. Not owned. */
    virtual Object* getSoundListObject() const = 0;
    /** Number of rows. */
    virtual int countResults() = 0;
    /** Replaces records with the records of count rows from position offset;
        false (records untouched) when they could not be read. */
    virtual bool readRecords(Records& records, int count, int offset) = 0;
    /** Adds to positions the position of each row of the set that the view
        holds; positions is not cleared first. The base asks per row id, or,
        when the set holds more ids than the view has rows, walks the view's
        rows and tests each against the set. */
    virtual void getIndexOfRowId(const RowIds& rows, Positions& positions);
    /** The position of the row, or -1 when the view does not hold it. */
    virtual int getIndexOfRowId(long long rowId) = 0;
    /** rows becomes the row ids at the positions, in ascending position order. */
    virtual void getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& rows) = 0;
    /** rows becomes the set of the row ids at the positions. */
    virtual void getRowIdOfIndex(const Positions& positions, RowIds& rows) = 0;
    /** The row id at the position, or 0 when there is none. */
    virtual long long getRowIdOfIndex(int position);
    /** The set of every row id of the view (untouched when the rows cannot be read). */
    virtual void getAllRowIds(RowIds& rows);
    /** The library whose database the view shows (the cache listens to it);
        may be null. Not owned. */
    virtual SoundLibraryBase* getSoundLibrary() const = 0;

    // --- Settings ---------------------------------------------------------------------
    /** Each setter copies its value, resets the cache and calls its hook. */
    void setReadColumns(const Columns& columns);
    void setSortCondition(const SortCondition& condition);
    void setSearchCondition(const SearchCondition& condition);
    const Columns& getReadColumns() const { return readColumns; }
    const SortCondition& getSortCondition() const { return sortCondition; }
    const SearchCondition& getSearchCondition() const { return searchCondition; }

    /** Resets the cache, then tells every listener viewUpdated. */
    void refresh();

    // --- Listeners --------------------------------------------------------------------
    /** Not owned; a listener already listed is not added twice. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // --- Cache ------------------------------------------------------------------------
    /** The view's cache, reset to the new shape when there is one, else a new
        one over getSoundLibrary(). blockSize and numBlocks are at least 1
        (smaller values count as 1). Owned by the view. */
    Cache* createCache(int blockSize, int numBlocks);
    /** The cache, or null. */
    Cache* getCache() const;

protected:
    /** Hooks called after a setter replaced its value; do nothing by default. */
    virtual void readColumnsChanged() {}
    virtual void sortConditionChanged() {}
    virtual void searchConditionChanged() {}

    /** Deletes the cache now (a derived destructor that must let go of the
        library before it goes on). */
    void deleteCache();

private:
    friend class Cache;
    void resetCache();
    /** The cache leaves its view (its library is going). */
    std::unique_ptr<Cache> detachCache(Cache* cache);

    ListenerList<Listener> listeners;
    Columns readColumns;
    SortCondition sortCondition;
    SearchCondition searchCondition;

    mutable std::mutex cacheLock;
    std::unique_ptr<Cache> cache; // under cacheLock
};

/** Blocks of records of one view for a user interface that asks one
    position at a time: getRecord reads the block of the position and its
    neighbours (one readRecords each) into a ring of slots and answers in
    place. Listens to the view's library: added, removed or changed sounds
    reset it; when the library goes, the cache leaves its view and deletes
    itself (after a running getRecord has ended).

    Any thread: getRecord, getRowCount and reset take the cache's mutex,
    which is held across the view's reads. */
class SoundDatabaseViewBase::Cache : public SoundLibraryBase::Listener
{
public:
    /** library may be null (then nothing resets the cache but its view). */
    Cache(SoundLibraryBase* library, SoundDatabaseViewBase& view, int blockSize, int numBlocks);
    ~Cache() override;

    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    /** Forgets the row count and every block and takes the new shape
        (values below 1 count as 1); slots that stay keep their memory. */
    void reset(int blockSize, int numBlocks);
    /** Resets with the current shape. */
    void reset();
    /** The view's row count, asked once after each reset. */
    int getRowCount();
    /** The record at the position, owned by the cache and valid until the
        next operation on it (the library's going deletes the cache: a
        reader that may race with it copies the record under its own care);
        null outside [0, row count) or when its block could not be read or
        came back short. */
    const Record* getRecord(int position);

    int getBlockSize() const;
    int getNumBlocks() const;

    void soundsAdded(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsRemoved(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsChanged(SoundLibraryBase& library, const RowIds& rows) override;
    void soundLibraryDeleted(SoundLibraryBase& library) override;

private:
    struct BlockIndex;

    void resetLocked(int blockSize, int numBlocks);
    int getRowCountLocked();
    /** The slot of block b, reading it when it is not held; -1 when the
        block lies outside the view or could not be read. */
    int getBlock(int block);

    SoundLibraryBase* library; // null once the library has gone
    SoundDatabaseViewBase& view;

    mutable std::mutex mutex;
    int blockSize = 1;
    int rowCount = -1;
    std::vector<Records> slots;
    std::unique_ptr<BlockIndex> index;
    int nextSlot = 0;
    int currentBlock = -1;
};

} // namespace Calypter
