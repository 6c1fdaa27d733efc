/*
 * Implements what sound libraries have in common: the process-wide way to the local library, the
 * sample-collection table, the listener list and small wrappers. The wrappers only convert their
 * arguments and pass them to the virtual operations that a derived library supplies. The table is
 * touched only under collectionLock, which is released before listeners are called. The local
 * accessors give null until setLocalAccessors has run.
 */
#include "Database/SoundLibraryBase.h"

#include "Utility/ObjectUuid.h"

#include <atomic>
#include <limits>

namespace Calypter
{
namespace
{

// Both start as null by constant initialisation, so even a call made while other static objects
// are being constructed reads a valid null.
std::atomic<SoundLibraryBase::LocalAccessor> localAccessor{nullptr};
std::atomic<SoundLibraryBase::LocalAccessor> existingLocalAccessor{nullptr};

} // namespace

// The two stores are separate, so a thread running in between can see one new accessor and one
// old.
void SoundLibraryBase::setLocalAccessors(LocalAccessor get, LocalAccessor getExisting)
{
    localAccessor.store(get);
    existingLocalAccessor.store(getExisting);
}

SoundLibraryBase* SoundLibraryBase::getLocal()
{
    // Loaded once, so the pointer tested is the pointer called even if another thread installs a
    // new one meanwhile.
    const LocalAccessor get = localAccessor.load();
    return get != nullptr ? get() : nullptr;
}

SoundLibraryBase* SoundLibraryBase::getExistingLocal()
{
    const LocalAccessor get = existingLocalAccessor.load();
    return get != nullptr ? get() : nullptr;
}

void SoundLibraryBase::Listener::sampleCollectionsAdded(SoundLibraryBase&, const UuidNameMap&) {}
void SoundLibraryBase::Listener::sampleCollectionsRemoved(SoundLibraryBase&, const UuidNameMap&) {}
void SoundLibraryBase::Listener::sampleCollectionPreloadChanged(SoundLibraryBase&, const Poco::UUID&, bool) {}
void SoundLibraryBase::Listener::soundsAdded(SoundLibraryBase&, const RowIds&) {}
void SoundLibraryBase::Listener::soundsRemoved(SoundLibraryBase&, const RowIds&) {}
void SoundLibraryBase::Listener::soundsChanged(SoundLibraryBase&, const RowIds&) {}
void SoundLibraryBase::Listener::soundLibraryDeleted(SoundLibraryBase&) {}
void SoundLibraryBase::Listener::soundUpdated(SoundLibraryBase&, long long, bool) {}

// Covers every field of the struct. A field added later must be reset here too, or a reused result
// carries over the previous import's value.
void SoundLibraryBase::ImportResult::clear()
{
    numFilesImported = 0;
    numRecordsImported = 0;
    numRecordsUpdated = 0;
    numObjectInfosUpdated = 0;
    numPcmBankFilesImported = 0;
    skippedFiles.clear();
    importedRecords.clear();
    failure.clear();
    unreadableVersion = false;
}

// The derived part is already destroyed when this runs, so a listener that called one of the pure
// virtual operations from soundLibraryDeleted would find no implementation.
SoundLibraryBase::~SoundLibraryBase()
{
    try
    {
        callListeners(&Listener::soundLibraryDeleted);
    }
    catch (...)
    {
        // A destructor does not throw; the remaining listeners are not told.
    }
}

bool SoundLibraryBase::setSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    {
        // The inner block ends the lock before the listeners run; the mutex is not recursive, so a
        // listener calling getSampleCollections would otherwise deadlock. Two threads changing the
        // flag at once may therefore notify in a different order than they stored.
        std::lock_guard<std::mutex> guard(collectionLock);
        const auto found = collections.find(collection);
        if (found == collections.end() || found->second.preload == preload)
            return true;
        found->second.preload = preload;
    }
    callListeners(&Listener::sampleCollectionPreloadChanged, collection, preload);
    return true;
}

bool SoundLibraryBase::duplicateSounds(const RowIds& rows, const DuplicateOptions& options, DuplicateResult& result)
{
    std::vector<long long> rowIds;
    rowIds.reserve(static_cast<std::size_t>(rows.count()));
    // Ranges exclude their end: [3, 6) and [9, 10) give 3, 4, 5, 9.
    for (const auto range : rows)
        for (long long id = range.first; id < range.end; ++id)
            rowIds.push_back(id);
    return duplicateSound(rowIds, options, result, 1);
}

bool SoundLibraryBase::updateMetadataForRow(long long rowId, const std::set<Column>& columns, const Record& example)
{
    RowIds rows;
    // A one-row range needs rowId + 1 as its end, which would overflow for the largest value. The
    // set then stays empty, and updateMetadata is still called with it.
    if (rowId != std::numeric_limits<long long>::max())
        rows.insertRange(rowId, rowId + 1);
    return updateMetadata(rows, columns, example);
}

bool SoundLibraryBase::readRecords(const std::vector<long long>& rowIds,
                                   google::protobuf::RepeatedPtrField<Record>& records)
{
    // Going through a set loses the caller's order and repeats: 7, 3, 7 becomes the set of 3 and
    // 7. Match the records to the ids by their content, not by position.
    RowIds rows;
    for (const long long id : rowIds)
        if (id != std::numeric_limits<long long>::max())
            rows.insertRange(id, id + 1);
    return readMultipleRecords(rows, records);
}

bool SoundLibraryBase::getRowIdForUuid(const Poco::UUID& uuid, long long& rowId)
{
    std::vector<long long> rowIds;
    // The size is checked as well as the result, so front() is never called on an empty vector; on
    // failure rowId keeps its old value.
    if (!getRowIdsForUuids({uuid}, rowIds) || rowIds.size() != 1)
        return false;
    rowId = rowIds.front();
    return true;
}

bool SoundLibraryBase::getUuidForRowId(long long rowId, Poco::UUID& uuid)
{
    Record record;
    if (!readRecord(rowId, record))
        return false;
    // The result of the conversion does not affect the return value: true means that the record
    // was read, so a caller must still check for the null UUID.
    uuidFromBytes(record.info().uuid(), uuid);
    return true;
}

void SoundLibraryBase::addListener(Listener* listener)
{
    listeners.add(listener);
}

void SoundLibraryBase::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

SoundLibraryBase::SampleCollectionTable SoundLibraryBase::getSampleCollections() const
{
    // The copy is complete before the guard lets go, so the caller can walk it without a lock,
    // though it may soon be out of date.
    std::lock_guard<std::mutex> guard(collectionLock);
    return collections;
}

bool SoundLibraryBase::getSampleCollection(const Poco::UUID& collection, SampleCollectionInfo& info) const
{
    std::lock_guard<std::mutex> guard(collectionLock);
    const auto found = collections.find(collection);
    if (found == collections.end())
        return false;
    info = found->second;
    return true;
}

// Overwrites the whole entry, preload flag included, and tells no listener; a derived class that
// wants the change announced calls callListeners itself.
void SoundLibraryBase::setSampleCollection(const Poco::UUID& collection, const SampleCollectionInfo& info)
{
    std::lock_guard<std::mutex> guard(collectionLock);
    collections[collection] = info;
}

bool SoundLibraryBase::removeSampleCollection(const Poco::UUID& collection)
{
    std::lock_guard<std::mutex> guard(collectionLock);
    return collections.erase(collection) != 0;
}

// Taking the table by value means any copying happens before the lock is taken; inside it the
// table is only moved.
void SoundLibraryBase::setSampleCollections(SampleCollectionTable table)
{
    std::lock_guard<std::mutex> guard(collectionLock);
    collections = std::move(table);
}

} // namespace Calypter
