/*
 * Converts between rowids and positions of a sound view, and holds pages of its records in an
 * optional cache, leaving the actual reading to the derived view. A changed setting or a refresh
 * first empties the cache and then calls the derived class's hook or the listeners. A cached read
 * goes from getRecord to getBlock, which on a miss fills one slot through the view's readRecords.
 * The cache also listens to the sound library and forgets its contents on each change there. Two
 * locks are involved: cacheLock guards the ownership of the cache, the cache's own mutex its
 * contents, and resetCache takes them in that order.
 */
#include "Database/SoundDatabaseViewBase.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <limits>

namespace Calypter
{

// --- SoundDatabaseViewBase ------------------------------------------------------------------

void SoundDatabaseViewBase::Listener::viewUpdated(SoundDatabaseViewBase&)
{
}

SoundDatabaseViewBase::SoundDatabaseViewBase() = default;

SoundDatabaseViewBase::SoundDatabaseViewBase(const Columns& readColumnsIn, const SortCondition& sortConditionIn,
                                             const SearchCondition& searchConditionIn)
    : readColumns(readColumnsIn),
      sortCondition(sortConditionIn),
      searchCondition(searchConditionIn)
{
}

SoundDatabaseViewBase::~SoundDatabaseViewBase()
{
    // Finds nothing to do when a derived destructor has already deleted the cache. The cache's
    // destructor calls only the library, not the view, whose derived part is gone by now.
    deleteCache();
}

// Adds the positions found to those already in positions and leaves out ids that the view doesn't
// hold. The cheaper of two ways is taken: 5000 ids against a view of 200 rows cost 200 set tests
// instead of 5000 lookups.
void SoundDatabaseViewBase::getIndexOfRowId(const RowIds& rows, Positions& positions)
{
    if (rows.isEmpty())
        return;
    const int rowCount = countResults();
    if (rowCount <= 0)
        return;
    if (rows.count() > static_cast<unsigned long long>(rowCount))
    {
        // Fewer rows than ids: test each row of the view against the set.
        std::vector<long long> all;
        getRowIdVectorOfIndex(Positions(0, rowCount), all);
        for (std::size_t i = 0; i < all.size() && i < static_cast<std::size_t>(rowCount); ++i)
            if (rows.contains(all[i]))
                positions.insertRange(static_cast<int>(i), static_cast<int>(i) + 1);
        return;
    }
    for (const auto range : rows)
        for (long long id = range.first; id < range.end; ++id)
        {
            const int position = getIndexOfRowId(id);
            // Both a negative result and the largest int count as not found; the latter would also
            // overflow in position + 1.
            if (position >= 0 && position != std::numeric_limits<int>::max())
                positions.insertRange(position, position + 1);
        }
}

long long SoundDatabaseViewBase::getRowIdOfIndex(int position)
{
    Positions positions;
    // A range ends one past its last position, so the largest int can't be expressed and leaves
    // the set empty.
    if (position != std::numeric_limits<int>::max())
        positions.insertRange(position, position + 1);
    RowIds rows;
    getRowIdOfIndex(positions, rows);
    // 0 stands for no row at this position.
    return rows.count() == 1 ? rows.getRange(0).first : 0;
}

void SoundDatabaseViewBase::getAllRowIds(RowIds& rows)
{
    const int rowCount = countResults();
    Positions positions;
    if (rowCount > 0)
        positions.insertRange(0, rowCount);
    getRowIdOfIndex(positions, rows);
}

void SoundDatabaseViewBase::setReadColumns(const Columns& columns)
{
    readColumns = columns;
    resetCache();
    readColumnsChanged();
}

void SoundDatabaseViewBase::setSortCondition(const SortCondition& condition)
{
    sortCondition = condition;
    resetCache();
    sortConditionChanged();
}

void SoundDatabaseViewBase::setSearchCondition(const SearchCondition& condition)
{
    searchCondition = condition;
    resetCache();
    searchConditionChanged();
}

void SoundDatabaseViewBase::refresh()
{
    // Emptied before the listeners hear of it, so one that reads through the cache during the call
    // gets fresh rows.
    resetCache();
    listeners.call([this](Listener* listener) { listener->viewUpdated(*this); });
}

void SoundDatabaseViewBase::addListener(Listener* listener)
{
    listeners.add(listener);
}

void SoundDatabaseViewBase::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// The view keeps ownership. An existing cache is resized and emptied in place, so pointers handed
// out earlier stay valid.
SoundDatabaseViewBase::Cache* SoundDatabaseViewBase::createCache(int blockSize, int numBlocks)
{
    std::lock_guard<std::mutex> guard(cacheLock);
    if (cache)
        cache->reset(blockSize, numBlocks);
    else
        cache = std::make_unique<Cache>(getSoundLibrary(), *this, blockSize, numBlocks);
    return cache.get();
}

SoundDatabaseViewBase::Cache* SoundDatabaseViewBase::getCache() const
{
    std::lock_guard<std::mutex> guard(cacheLock);
    return cache.get();
}

void SoundDatabaseViewBase::deleteCache()
{
    // Declared outside the locked block so that the cache dies after cacheLock is released; its
    // destructor calls out to the library.
    std::unique_ptr<Cache> gone;
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        gone = std::move(cache);
    }
}

void SoundDatabaseViewBase::resetCache()
{
    // Held across the reset, so the library's going cannot free the cache meanwhile.
    std::lock_guard<std::mutex> guard(cacheLock);
    if (cache)
        cache->reset();
}

std::unique_ptr<SoundDatabaseViewBase::Cache> SoundDatabaseViewBase::detachCache(Cache* leaving)
{
    std::lock_guard<std::mutex> guard(cacheLock);
    // Ownership goes to whoever takes it first: if the view has already let go of this cache, the
    // caller gets null and must not delete it.
    if (cache.get() != leaving)
        return nullptr;
    return std::move(cache);
}

// --- Cache ----------------------------------------------------------------------------------

namespace
{
struct BlockSlot
{
    int block;
    int slot;
};
struct ByBlock
{
};
struct BySlot
{
};
} // namespace

// Finds the slot of a block and the block of a slot. Both keys are unique: a block sits in at most
// one slot, and a slot holds at most one block.
struct SoundDatabaseViewBase::Cache::BlockIndex
    : boost::multi_index_container<
          BlockSlot,
          boost::multi_index::indexed_by<
              boost::multi_index::ordered_unique<boost::multi_index::tag<ByBlock>,
                                                 boost::multi_index::member<BlockSlot, int, &BlockSlot::block>>,
              boost::multi_index::ordered_unique<boost::multi_index::tag<BySlot>,
                                                 boost::multi_index::member<BlockSlot, int, &BlockSlot::slot>>>>
{
};

SoundDatabaseViewBase::Cache::Cache(SoundLibraryBase* libraryIn, SoundDatabaseViewBase& viewIn, int blockSizeIn,
                                    int numBlocks)
    : library(libraryIn),
      view(viewIn),
      index(std::make_unique<BlockIndex>())
{
    // Sizes must be set before the library can send events, as their handlers reset with the
    // current sizes.
    reset(blockSizeIn, numBlocks);
    if (library != nullptr)
        library->addListener(this);
}

SoundDatabaseViewBase::Cache::~Cache()
{
    SoundLibraryBase* from;
    {
        std::lock_guard<std::mutex> guard(mutex);
        from = library;
    }
    // Called without the mutex, which the library's callbacks into this cache take.
    if (from != nullptr)
        from->removeListener(this);
}

void SoundDatabaseViewBase::Cache::reset(int newBlockSize, int numBlocks)
{
    std::lock_guard<std::mutex> guard(mutex);
    resetLocked(newBlockSize, numBlocks);
}

void SoundDatabaseViewBase::Cache::reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    resetLocked(blockSize, static_cast<int>(slots.size()));
}

void SoundDatabaseViewBase::Cache::resetLocked(int newBlockSize, int numBlocks)
{
    // -1 marks the count as unknown; it is asked of the view at the next use.
    rowCount = -1;
    // At least 1, since getRecord divides by it.
    blockSize = std::max(1, newBlockSize);
    slots.resize(static_cast<std::size_t>(std::max(1, numBlocks)));
    // The slots keep their old records, but without an index entry none of them can be found.
    index->clear();
    nextSlot = 0;
    currentBlock = -1;
}

int SoundDatabaseViewBase::Cache::getRowCount()
{
    std::lock_guard<std::mutex> guard(mutex);
    return getRowCountLocked();
}

int SoundDatabaseViewBase::Cache::getRowCountLocked()
{
    if (rowCount < 0)
        rowCount = std::max(0, view.countResults());
    return rowCount;
}

int SoundDatabaseViewBase::Cache::getBlockSize() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return blockSize;
}

int SoundDatabaseViewBase::Cache::getNumBlocks() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(slots.size());
}

// Returns null for a position outside the view or a failed read. The record stays in its slot,
// which a later call may refill, so the pointer is only for short use.
const SoundDatabaseViewBase::Record* SoundDatabaseViewBase::Cache::getRecord(int position)
{
    std::lock_guard<std::mutex> guard(mutex);
    const long long rows = getRowCountLocked();
    if (position < 0 || position >= rows)
        return nullptr;

    const long long size = blockSize;
    // Rounds up: 250 rows in blocks of 100 give 349 / 100 = 3 blocks. Position 120 then lies in
    // block 1 at offset 20, and blocks 0 and 2 are read ahead.
    const long long viewBlocks = (rows + size - 1) / size;
    const int block = static_cast<int>(position / size);
    currentBlock = block;

    getBlock(block);
    if (slots.size() > 1)
    {
        // Read ahead on both sides; the slot of the current block is never reused for them.
        if (block > 0)
            getBlock(block - 1);
        if (block + 1 < viewBlocks)
            getBlock(block + 1);
    }

    const auto& byBlock = index->get<ByBlock>();
    const auto found = byBlock.find(block);
    if (found == byBlock.end())
        return nullptr;
    const Records& records = slots[static_cast<std::size_t>(found->slot)];
    const int offset = static_cast<int>(position % size);
    // The view may have delivered fewer rows than it counted.
    if (records.size() <= offset)
        return nullptr;
    return &records.Get(offset);
}

int SoundDatabaseViewBase::Cache::getBlock(int block)
{
    // Multiplied as long long, as the product may exceed int.
    const long long first = static_cast<long long>(block) * blockSize;
    if (first >= getRowCountLocked())
        return -1;
    auto& byBlock = index->get<ByBlock>();
    const auto held = byBlock.find(block);
    if (held != byBlock.end())
        return held->slot;

    const int numSlots = static_cast<int>(slots.size());
    auto& bySlot = index->get<BySlot>();
    auto occupant = bySlot.find(nextSlot);
    // Slots are refilled in turn, but the one with the current block is passed over. With two
    // slots, the block after it therefore displaces the one before it.
    if (occupant != bySlot.end() && occupant->block == currentBlock && numSlots > 1)
    {
        nextSlot = (nextSlot + 1) % numSlots;
        occupant = bySlot.find(nextSlot);
    }
    const int slot = nextSlot;
    // Erased before the read, so that a read that fails or throws leaves no entry pointing at
    // overwritten records.
    if (occupant != bySlot.end())
        bySlot.erase(occupant);

    Records& records = slots[static_cast<std::size_t>(slot)];
    if (!view.readRecords(records, blockSize, static_cast<int>(first)))
    {
        // Nothing of an older block may pass for this one: the slot stays empty and is filled next.
        records.Clear();
        return -1;
    }
    index->insert(BlockSlot { block, slot });
    nextSlot = (nextSlot + 1) % numSlots;
    return slot;
}

void SoundDatabaseViewBase::Cache::soundsAdded(SoundLibraryBase&, const RowIds&)
{
    reset();
}

void SoundDatabaseViewBase::Cache::soundsRemoved(SoundLibraryBase&, const RowIds&)
{
    reset();
}

void SoundDatabaseViewBase::Cache::soundsChanged(SoundLibraryBase&, const RowIds&)
{
    reset();
}

void SoundDatabaseViewBase::Cache::soundLibraryDeleted(SoundLibraryBase& gone)
{
    {
        // Waits for a running getRecord.
        std::lock_guard<std::mutex> guard(mutex);
        // Keeps the destructor from calling the library again. The mutex is released before
        // detachCache takes cacheLock, which keeps the lock order, and before the cache that
        // contains it is deleted.
        library = nullptr;
    }
    gone.removeListener(this);
    std::unique_ptr<Cache> self = view.detachCache(this);
    // self (this cache) is deleted here; nothing of it is used afterwards.
}

} // namespace Calypter
