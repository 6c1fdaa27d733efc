// The import pipeline of the sound library: the entry points, the folder
// walk, the per-file and per-buffer steps, the UUID, name and row decisions,
// and the collection and sample-bank files.
#include "Bank/PCM/SampleResources.h"
#include "SoundLibrary/SoundLibrary.h"

#include "SoundLibrary/LockedProgressItem.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundList.pb.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "Object/DefaultsManager.h"
#include "Parameter/ProgressItem.h"
#include "SoundLibrary/ImportState.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/StoredFile.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/FileHelpers.h"
#include "Utility/Md5.h"
#include "Utility/ObjectUuid.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SoundLibraryNames.h"
#include "Utility/StorageTypeName.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace Calypter
{

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// The mode decides in placeFile() what happens to the source: registerInPlace leaves the file
// where it is and writes rows alone, as rebuildDatabase() and indexFolderInPlace() need; copyIn
// leaves the source and adds a copy to the library; moveIn takes the source away.
enum PlacementMode
{
    registerInPlace = 0,
    copyIn = 1,
    moveIn = 2
};


/** The entry's status without following a symbolic link. */
bool statusOf(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status) == 0;
}

bool isDirectory(const Poco::Path& path)
{
    struct stat status {};
    return ::stat(path.toString().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/** A UUID from an ObjectInfo's bytes: the null UUID unless it has 16 bytes. */
Poco::UUID infoUuid(const SoundLibraryBase::ObjectInfo& info)
{
    Poco::UUID uuid;
    uuidFromBytes(info.uuid(), uuid);
    return uuid;
}

/** Maker word in bytes 0-3 and zero in bytes 6 and 7. */
bool isCollectionLike(const UuidBytes& bytes)
{
    return std::memcmp(bytes.data(), BuiltInUuid::makerWord, 4) == 0 && bytes[6] == 0 && bytes[7] == 0;
}

/** Whether the file is named as a sample bank's metadata file (a sample collection's UUID). */
bool isSampleBankFileName(const Poco::Path& file)
{
    const Poco::UUID uuid = uuidFromFileName(file);
    if (uuid.isNull())
        return false;
    const UuidBytes bytes = uuidByteArray(uuid);
    return isCollectionLike(bytes) && bytes[BuiltInUuid::storageTypeByte] == BuiltInUuid::storageTypeCollection;
}

/** Reads a stored file whose first payload has the type, at whatever version,
    as that one message. */
bool readSingleStoredMessage(const std::string& path, google::protobuf::MessageLite& message,
                             const std::string& type)
{
    try
    {
        CodedStreamInput input;
        ZarvProtocolMessage::FileInfo info;
        return input.openFile(path, 0) && FileInfo::readFrom(info, input) && info.payload_info_size() >= 1
               && sameStorageTypeName(info.payload_info(0).type(), type) && info.payload_info(0).num_items() >= 1
               && input.readMessage(message);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** The message a stored record of the type is checked against: the one
    its header names, kept in the state for the next record of the type;
    null when no message of that name is known. */
google::protobuf::Message* recordMessageFor(const std::string& type, ImportState& state)
{
    using namespace google::protobuf;
    const auto found = state.recordMessages.find(type);
    // A null entry is a valid answer too: a type without a known message is stored as null below,
    // so the descriptor lookup runs once per type name and not once per file. The returned pointer
    // stays owned by the state.
    if (found != state.recordMessages.end())
        return found->second.get();
    const Descriptor* descriptor =
        DescriptorPool::generated_pool()->FindMessageTypeByName("ZarvProtocolMessage." + bareStorageTypeName(type));
    const Message* prototype =
        descriptor != nullptr ? MessageFactory::generated_factory()->GetPrototype(descriptor) : nullptr;
    std::unique_ptr<Message>& kept = state.recordMessages[type];
    if (prototype != nullptr)
        kept.reset(prototype->New());
    return kept.get();
}

/** The main record of a stored object parses as the message its header
    names; true when no message of that name is known (nothing to check it
    against). */
bool mainRecordParses(CodedStreamInput& input, const std::string& type, ImportState& state)
{
    google::protobuf::Message* message = recordMessageFor(type, state);
    if (message == nullptr)
        return true;
    try
    {
        ZarvProtocolMessage::FileInfo info;
        std::string record;
        if (!FileInfo::readFrom(info, input) || !input.readBytes(record))
            return false;
        // The kept message is reused for small records only, so that it holds
        // no large allocation for the rest of the import.
        if (record.size() > static_cast<std::size_t>(SoundLibrary::progressThresholdBytes))
            return std::unique_ptr<google::protobuf::Message>(message->New())->ParseFromString(record);
        // ParseFromString() clears the message before it parses, so nothing is left over from the
        // record checked before.
        return message->ParseFromString(record);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool mainRecordParsesInFile(const std::string& path, const std::string& type, ImportState& state)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && mainRecordParses(input, type, state);
}

bool mainRecordParsesInString(const std::string& bytes, const std::string& type, ImportState& state)
{
    CodedStreamInput input;
    return input.openBuffer(bytes.data(), static_cast<int>(bytes.size())) && mainRecordParses(input, type, state);
}

/** Notes why an object did not import (the first reason of an import is
    kept); always false. */
bool importFailed(ImportState& state, const std::string& source, const std::string& reason)
{
    if (state.result.failure.empty())
        state.result.failure = (source.empty() ? std::string("buffer") : source) + ": " + reason;
    return false;
}

/** The first section whose version this instrument does not read, or null
    when it reads them all. */
const ZarvProtocolMessage::PayloadInfo* unreadableSection(const ZarvProtocolMessage::FileInfo& info)
{
    for (const ZarvProtocolMessage::PayloadInfo& entry : info.payload_info())
        if (!readsStorageVersion(entry.type(), entry.version()))
            return &entry;
    return nullptr;
}

/** Refuses the object when a section of it is of a version this instrument
    does not read (before anything of it is written); true when it reads them all. */
bool versionsReadable(ImportState& state, const std::string& source, const ZarvProtocolMessage::FileInfo& info)
{
    const ZarvProtocolMessage::PayloadInfo* entry = unreadableSection(info);
    if (entry == nullptr)
        return true;
    state.result.unreadableVersion = true;
    return importFailed(state, source,
                        "its " + entry->type() + " is of version " + std::to_string(entry->version())
                            + ", which this instrument does not read");
}

/** The whole file, when it is shorter than the library's limit. */
bool readWholeFile(const std::string& path, std::string& bytes)
{
    BinaryFileRead input;
    struct stat status {};
    if (!input.open(path) || ::fstat(input.getDescriptor(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > SoundLibrary::maxFileBytes)
        return false;
    return input.readAll(bytes);
}

/** The whole file when it is a regular file of at most limit bytes; false
    (nothing read) otherwise. */
bool readSmallFile(const std::string& path, int64_t limit, std::string& bytes, unsigned& permissions)
{
    BinaryFileRead input;
    struct stat status
    {
    };
    if (!input.open(path) || ::fstat(input.getDescriptor(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > limit)
        return false;
    // The permissions go out with the bytes because copyFile() later writes the library's copy
    // from memory and has no status of the source to take them from.
    permissions = status.st_mode & 0777;
    return input.readAll(bytes);
}

/** Same device and inode: the name is the file whose status is given. */
bool sameFile(const std::string& name, const struct stat& status)
{
    // Comparing device and inode also recognises a file reached through a symbolic link, a hard
    // link or a differently spelled path, which a comparison of the two names would miss.
    struct stat other
    {
    };
    return ::stat(name.c_str(), &other) == 0 && other.st_dev == status.st_dev && other.st_ino == status.st_ino;
}

std::string folderText(const Poco::Path& folder)
{
    // Gives the form that relativeText() and importFolderTree() rely on: no slash at the end, so
    // that size() + 1 skips exactly the separator. /in/ becomes /in. The root folder becomes the
    // empty string, which relativeText() takes as having no root.
    std::string text = folder.toString();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text == "/" ? std::string() : text;
}

} // namespace

// --- ImportState -----------------------------------------------------------------------------

std::size_t ImportState::UuidHash::operator()(const Poco::UUID& uuid) const
{
    const UuidBytes bytes = uuidByteArray(uuid);
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, bytes.data(), 8);
    std::memcpy(&high, bytes.data() + 8, 8);
    return static_cast<std::size_t>(low + high);
}

ImportState::ImportState(const SoundLibraryBase::ImportOptions& importOptions,
                         SoundLibraryBase::ImportResult& importResult)
    : options(importOptions), result(importResult)
{
    // result may come in filled, as when autoImport() hands the same one to two importFolder()
    // calls. Indexing the older records lets a second file with a known UUID join its existing
    // entry. emplace() keeps the first index where a UUID occurs twice, as addRecord() does.
    for (std::size_t i = 0; i < result.importedRecords.size(); ++i)
        recordIndex.emplace(result.importedRecords[i].uuid, i);
}

ImportState::~ImportState() = default;

std::size_t ImportState::findRecord(const Poco::UUID& uuid) const
{
    // Returns the number of records when there is none for the UUID. The index is checked against
    // the list itself because undoUnit() shortens the list without cleaning recordIndex: a
    // leftover index may point past the end or at a record added since for another UUID.
    const auto found = recordIndex.find(uuid);
    const std::size_t count = result.importedRecords.size();
    if (found == recordIndex.end() || found->second >= count || result.importedRecords[found->second].uuid != uuid)
        return count;
    return found->second;
}

void ImportState::addRecord(SoundLibraryBase::ImportedRecord entry)
{
    const Poco::UUID uuid = entry.uuid;
    const std::size_t index = result.importedRecords.size();
    // Asked before the push, while index still means not found. The assignment through [] then
    // also overwrites a leftover index of an undone unit, which emplace() would have kept.
    const bool known = findRecord(uuid) < index;
    result.importedRecords.push_back(std::move(entry));
    if (!known)
        recordIndex[uuid] = index;
}

std::string ImportState::relativeText(const std::string& path) const
{
    // path must lie below rootPath, which is not checked. With the root /in, three characters
    // long, /in/a/x loses its first four and gives a/x; a path no longer than the root gives the
    // empty string.
    if (rootPath.empty())
        return path;
    return path.size() > rootPath.size() ? path.substr(rootPath.size() + 1) : std::string();
}

void ImportState::beginUnit()
{
    // Lists that a unit appends to are marked by their length; the two row sets are copied whole,
    // because a unit can add ids anywhere in them and take ids out of changedRows. Units do not
    // nest: a second beginUnit() would replace the mark.
    inUnit = true;
    mark = Mark();
    mark.counters[0] = result.numFilesImported;
    mark.counters[1] = result.numRecordsImported;
    mark.counters[2] = result.numRecordsUpdated;
    mark.counters[3] = result.numObjectInfosUpdated;
    mark.counters[4] = result.numPcmBankFilesImported;
    mark.numSkipped = result.skippedFiles.size();
    mark.numRecords = result.importedRecords.size();
    mark.numNotices = notices.size();
    mark.numPlaced = placedFiles.size();
    mark.addedRows = addedRows;
    mark.changedRows = changedRows;
}

void ImportState::endUnit()
{
    inUnit = false;
    mark = Mark();
}

void ImportState::undoUnit()
{
    if (!inUnit)
        return;
    // The file and bank counts keep what the file was; its rows are gone.
    result.numRecordsImported = mark.counters[1];
    result.numRecordsUpdated = mark.counters[2];
    result.skippedFiles.resize(mark.numSkipped);
    // Entries that existed before the unit return to the copies made by saveRecord(); entries the
    // unit added are cut off by the resize. Forgetting the unit's digests matters as well: a
    // cached digest of a refused file would become the standard that later files with the same
    // UUID are compared with.
    for (auto& saved : mark.savedRecords)
        if (saved.first < result.importedRecords.size())
            result.importedRecords[saved.first] = std::move(saved.second);
    result.importedRecords.resize(mark.numRecords);
    for (const Poco::UUID& uuid : mark.newDigests)
        digestCache.erase(uuid);
    // The queued notices speak of rows that are being rolled back, so they must not reach the
    // listeners.
    notices.resize(mark.numNotices);
    removePlacedFiles(mark.numPlaced);
    addedRows = std::move(mark.addedRows);
    changedRows = std::move(mark.changedRows);
    endUnit();
}

void ImportState::saveRecord(std::size_t index)
{
    // Copies an entry once per unit, before its first change; a second copy would already contain
    // the unit's own changes. Entries at or beyond numRecords were added by the unit and need no
    // copy, since undoUnit() drops them.
    if (!inUnit || index >= mark.numRecords)
        return;
    for (const auto& saved : mark.savedRecords)
        if (saved.first == index)
            return;
    mark.savedRecords.emplace_back(index, result.importedRecords[index]);
}

void ImportState::digestAdded(const Poco::UUID& uuid)
{
    if (inUnit)
        mark.newDigests.push_back(uuid);
}

void ImportState::removePlacedFiles(std::size_t from)
{
    // Goes from the newest file back to position from. A moved file is renamed to where it came
    // from, a copied one is deleted. placeFile() notes just those files that had no predecessor in
    // the library, so objects stored before the import are not in this list.
    while (placedFiles.size() > from)
    {
        const PlacedFile& placed = placedFiles.back();
        if (placed.movedFrom.empty() || std::rename(placed.destination.c_str(), placed.movedFrom.c_str()) != 0)
            ::unlink(placed.destination.c_str());
        placedFiles.pop_back();
    }
}

// --- One unit of an import ------------------------------------------------------------------

/** One file or buffer: a savepoint of the database (outside a dry run) and a
    mark in the state; both are rolled back unless keep() is called. The
    library's list of stored collections is put back too. */
class SoundLibrary::ImportUnit
{
public:
    ImportUnit(SoundLibrary& owner, ImportState& importState)
        : library(owner), state(importState), numCollections(owner.importedCollections.size())
    {
        // A dry run writes no rows and so needs no savepoint.
        if (!state.options.dryRun)
            savepoint.emplace(*library.database);
        state.beginUnit();
    }
    // Runs on each way out that did not reach keep(), early returns and exceptions included. The
    // body restores the state first; the savepoint is a member and is destroyed after the body,
    // rolling back the rows because it was not released.
    ~ImportUnit()
    {
        if (kept)
            return;
        state.undoUnit();
        if (library.importedCollections.size() > numCollections)
            library.importedCollections.resize(numCollections);
    }
    ImportUnit(const ImportUnit&) = delete;
    ImportUnit& operator=(const ImportUnit&) = delete;

    // kept is set last: if releasing the savepoint throws, the destructor still undoes the unit.
    // Inside an import's transaction a released savepoint is not yet final, as the transaction can
    // still take it back.
    void keep()
    {
        if (savepoint)
            savepoint->release();
        state.endUnit();
        kept = true;
    }

private:
    SoundLibrary& library;
    ImportState& state;
    std::size_t numCollections;
    std::optional<SQLiteDatabase::ScopedSavepoint> savepoint;
    bool kept = false;
};

// --- Paths ----------------------------------------------------------------------------------

bool SoundLibrary::isInsideInternalStorage(const Poco::Path& path) const
{
    // Answers true in doubt, both without an internal path and for a path that does not resolve.
    // Callers that keep out of internal storage, such as resolveExportFolder(), thereby refuse
    // such paths. isInsideStorageRoot() answers false without a root, which its callers take as a
    // refusal too.
    const std::string internal = FileSystem::getInstance().getInternalPath().toString();
    if (internal.empty())
        return true;
    const std::string candidate = canonicalPathOf(path.toString());
    return candidate.empty() || isPathWithin(candidate, canonicalPathOf(internal));
}

bool SoundLibrary::isInsideStorageRoot(const Poco::Path& path) const
{
    const std::string root = FileSystem::getInstance().getRootPath().toString();
    if (root.empty())
        return false;
    return isPathWithin(canonicalPathOf(path.toString()), canonicalPathOf(root));
}

Poco::Path SoundLibrary::getAutoImportFolder() const
{
    Poco::Path folder(FileSystem::getInstance().getInternalPath());
    folder.makeDirectory();
    folder.pushDirectory("AutoImport");
    return folder;
}

bool SoundLibrary::hasAutoImportFolder() const
{
    return isDirectory(getAutoImportFolder());
}

// --- Entry points ---------------------------------------------------------------------------

void SoundLibrary::notifyImportResult(ImportState& state)
{
    // Call this after the commit, since listeners may read the rows at once. The queue is swapped
    // into a local list first, so a notice runs once even if a listener leads back here. Queued
    // notices go out before the sets of added and changed rows.
    std::vector<std::function<void()>> notices;
    notices.swap(state.notices);
    for (const auto& notice : notices)
        notice();
    notifyRowsAdded(state.addedRows);
    notifyRowsChanged(state.changedRows);
}

// Runs the whole tree in one transaction with a savepoint per file: a file that is refused is
// skipped, whereas a top folder that cannot be listed or a failed commit takes the rows back and
// puts the newly placed files away again. Banks are reopened and listeners told after the commit.
bool SoundLibrary::importFolder(const ImportOptions& options, ImportResult& result)
{
    if (!isInsideStorageRoot(options.path)
        || (!options.allowInternalPath && isInsideInternalStorage(options.path)))
        return false;
    SoundDatabase& table = requireDatabase();
    ImportState state(options, result);
    state.rootPath = folderText(options.path);
    const int mode = options.moveFiles ? moveIn : copyIn;
    bool ok = false;
    {
        // One savepoint per file: their sub-journal stays in memory.
        SQLiteDatabase::ScopedMemoryTempStore tempStore(table);
        SQLiteDatabase::ScopedTransaction transaction(table);
        // importOneFile() appends each sample bank it takes in to this list; entries of an earlier
        // import would otherwise be opened again below.
        importedCollections.clear();
        try
        {
            ok = importFolderTree(options.path, state, mode);
        }
        catch (...)
        {
            // The transaction covers rows and not files, so the placed files have to be put back
            // here before the exception travels on.
            state.removePlacedFiles();
            throw;
        }
        transaction.setCommit(ok);
        // finish() has to stand before ok: the other way round, && would skip it after a failed
        // import and the transaction would not be ended at this point. The result is true only if
        // both the import and the commit succeeded.
        ok = transaction.finish() && ok;
    }
    if (!ok)
    {
        state.removePlacedFiles();
        state.notices.clear();
        state.addedRows.clear();
        state.changedRows.clear();
    }
    else
    {
        const std::vector<ImportedCollection> collections = importedCollections;
        for (const ImportedCollection& collection : collections)
        {
            // During the import the manager held the bank as opened from the source path. Now that
            // its file is in the library and the rows are committed, it is opened again by its
            // collection index and then listed with its preload setting.
            reopenImportedBank(options.context, collection.uuid);
            addSampleCollection(collection.uuid, true);
            setSampleCollectionPreload(collection.uuid, collection.preload);
        }
    }
    finalizeImport(options.context);
    if (ok)
        notifyImportResult(state);
    return ok;
}

// checked demands a path inside the storage root and outside internal storage;
// importFileUnchecked() turns both rules off. The one file forms one unit, and numFilesImported is
// set to 1, not increased.
bool SoundLibrary::importFileChecked(const ImportOptions& options, ImportResult& result, bool checked)
{
    if (checked && (!isInsideStorageRoot(options.path) || isInsideInternalStorage(options.path)))
        return false;
    SoundDatabase& table = requireDatabase();
    ImportState state(options, result);
    const int mode = options.moveFiles ? moveIn : copyIn;
    bool ok = false;
    {
        // One savepoint per file: their sub-journal stays in memory.
        SQLiteDatabase::ScopedMemoryTempStore tempStore(table);
        SQLiteDatabase::ScopedTransaction transaction(table);
        try
        {
            ok = importFileAsUnit(options.path, state, mode);
        }
        catch (...)
        {
            state.removePlacedFiles();
            throw;
        }
        if (ok)
            result.numFilesImported = 1;
        transaction.setCommit(ok);
        ok = transaction.finish() && ok;
    }
    if (!ok)
        state.removePlacedFiles();
    finalizeImport(options.context);
    if (ok)
        notifyImportResult(state);
    return ok;
}

bool SoundLibrary::importFile(const ImportOptions& options, ImportResult& result)
{
    return importFileChecked(options, result, true);
}

bool SoundLibrary::importFileUnchecked(const ImportOptions& options, ImportResult& result)
{
    return importFileChecked(options, result, false);
}

bool SoundLibrary::importFromBufferAndFinalize(const std::string& buffer, const ImportOptions& options,
                                               ImportResult& result)
{
    requireDatabase();
    ImportState state(options, result);
    bool ok = false;
    {
        // The inner scope ends the unit before the listeners are told. Where no transaction
        // surrounds it, the savepoint is the outermost one, and SQLite commits when that is
        // released.
        ImportUnit unit(*this, state);
        ok = importObjectBuffer(buffer, state);
        if (ok)
            unit.keep();
    }
    if (ok && !options.dryRun)
        notifyImportResult(state);
    return ok;
}

// Each buffer is its own unit. The first one that fails is undone and ends the call with false,
// but the buffers before it stay imported, which is why the notices go out whatever the result.
bool SoundLibrary::importFromBuffer(const std::vector<std::string>& buffers, const ImportOptions& options,
                                    ImportResult& result, int)
{
    requireDatabase();
    ImportState state(options, result);
    bool ok = true;
    for (const std::string& buffer : buffers)
    {
        ImportUnit unit(*this, state);
        ok = importObjectBuffer(buffer, state);
        if (!ok)
            break;
        unit.keep();
    }
    if (!options.dryRun)
        notifyImportResult(state);
    return ok;
}

// Each ObjectInfo is stored as its own unit, since no state is passed on. A failure ends the call
// and keeps the earlier ones; updatedRows tells which rows those are.
bool SoundLibrary::updateObjectInfo(const std::vector<ObjectInfo>& infos, RowIds& updatedRows, int)
{
    requireDatabase();
    for (const ObjectInfo& info : infos)
        if (!updateOneObjectInfo(info, updatedRows, nullptr))
            return false;
    notifyRowsChanged(updatedRows);
    finalizeImport(nullptr);
    return true;
}

bool SoundLibrary::updateObjectInfoTotal(const ObjectInfo& info, long long& rowId)
{
    RowIds rows;
    if (!updateObjectInfo({info}, rows, 1))
        return false;
    rowId = rows.isEmpty() ? 0 : rows.getRange(0).first;
    return true;
}

// Builds the table anew from the files already in the library. Nothing is copied or moved, so on
// failure no placed files have to be put back. A standard exception during the walk ends here with
// a false result.
bool SoundLibrary::rebuildDatabase(const ImportOptions& options, ImportResult& result)
{
    SoundDatabase& table = requireDatabase();
    ImportState state(options, result);
    // A folder that is not there holds nothing; one that cannot be listed fails the rebuild.
    const auto walk = [this, &state](const Poco::Path& folder)
    { return !Poco::File(folder).exists() || importFolderTree(folder, state, registerInPlace); };
    bool ok = false;
    {
        // One savepoint per file: their sub-journal stays in memory. The old
        // table goes in the same transaction, so a failure or a kill keeps it.
        SQLiteDatabase::ScopedMemoryTempStore tempStore(table);
        SQLiteDatabase::ScopedTransaction transaction(table);
        try
        {
            table.recreateTable(true);
            ok = walk(databaseFolder) && walk(collectionsFolder);
        }
        catch (const std::exception& failure)
        {
            std::cerr << "The sound database was not rebuilt: " << failure.what() << std::endl;
            ok = false;
        }
        transaction.setCommit(ok);
        ok = transaction.finish() && ok;
    }
    if (!ok)
        table.readLastRowId();
    FileSystem::getInstance().synchronize();
    if (ok)
        notifyImportResult(state);
    return ok;
}

// Takes in the AutoImport folders of the internal and, if asked, the external storage. Files from
// the internal folder are moved, those from the external one copied, so the external folder keeps
// its files. The result is true when at least one folder imported.
bool SoundLibrary::autoImport(Context* context, bool includeExternal)
{
    const Poco::Path internalFolder = getAutoImportFolder();
    Poco::Path externalFolder(FileSystem::getInstance().getExternalPath());
    externalFolder.makeDirectory();
    externalFolder.pushDirectory("AutoImport");
    std::vector<Poco::Path> folders;
    if (isDirectory(internalFolder))
        folders.push_back(internalFolder);
    if (includeExternal && isDirectory(externalFolder))
        folders.push_back(externalFolder);
    if (folders.empty())
        return false;

    // The total covers the external folder alone: its files are copied in chunks that advance the
    // item, while a plain move renames the file and reports no chunks. The sizes are asked for
    // with 1024 to match advanceCallerItem(), which counts KiB.
    int32_t total = 0;
    for (const Poco::Path& folder : folders)
        if (folder.toString() != internalFolder.toString())
            total += static_cast<int32_t>(getFolderSize(folder, 1024));
    std::unique_ptr<GlobalProgressItem> progress;
    if (total != 0 && context != nullptr)
        progress = std::make_unique<GlobalProgressItem>(*context, "Auto Import", total);

    ImportOptions options;
    options.context = context;
    options.progress = progress.get();
    options.preloadImportedBanks = true;
    options.allowInternalPath = true;
    ImportResult result;
    bool any = false;
    for (const Poco::Path& folder : folders)
    {
        options.path = folder;
        options.moveFiles = folder.toString() == internalFolder.toString();
        // importFolder() stands to the left of || so that the second folder is imported even when
        // the first has already succeeded.
        any = importFolder(options, result) || any;
    }

    // The drop folder goes once its import emptied it; what failed stays, named.
    for (const std::string& skipped : result.skippedFiles)
        std::cerr << "Auto import skipped \"" << skipped << "\"" << std::endl;
    if (!result.failure.empty())
        std::cerr << "Auto import: " << result.failure << std::endl;
    try
    {
        if (isDirectory(internalFolder) && countFolderEntries(internalFolder, false) == 0)
            Poco::File(internalFolder).remove(true);
    }
    catch (const std::exception&)
    {
    }
    FileSystem::getInstance().synchronize();
    if (progress)
    {
        // The item is destroyed under the write lock, the same lock under which it is advanced. It
        // is made only when context is not null, so the dereference holds.
        Context::WriteLock lock(*context);
        progress.reset();
    }
    return any;
}

// Brings the rows of an open bank up to date without placing any file. After the commit the
// notices run in the order they were queued: the removal of the old rows first, then the new ones.
void SoundLibrary::indexSampleBank(SampleBankBase& bank)
{
    SoundDatabase& table = requireDatabase();
    ImportOptions options;
    options.context = bank.getContext();
    ImportResult result;
    ImportState state(options, result);
    bool ok = false;
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        recordSampleBankMultisamples(bank, bank.getFolderPath(), state);
        transaction.setCommit(true);
        ok = transaction.finish();
    }
    if (ok)
    {
        std::vector<std::function<void()>> notices;
        notices.swap(state.notices);
        for (const auto& notice : notices)
            notice();
    }
}

bool SoundLibrary::indexFolderInPlace(const Poco::Path& folder, ImportResult& result)
{
    // Nothing is copied or moved here, so the folder has to lie in internal storage already;
    // another one is refused before the table is touched.
    if (!isInsideInternalStorage(folder))
        return false;
    SoundDatabase& table = requireDatabase();
    ImportOptions options;
    options.path = folder;
    ImportState state(options, result);
    bool ok = false;
    {
        // One savepoint per file: their sub-journal stays in memory.
        SQLiteDatabase::ScopedMemoryTempStore tempStore(table);
        SQLiteDatabase::ScopedTransaction transaction(table);
        ok = importFolderTree(folder, state, registerInPlace);
        transaction.setCommit(ok);
        ok = transaction.finish() && ok;
    }
    if (ok)
        notifyImportResult(state);
    return ok;
}

// --- The folder walk and the files ----------------------------------------------------------

bool SoundLibrary::importFolderTree(const Poco::Path& folder, ImportState& state, int mode)
{
    // The folder is listed completely before the first import, because moving files away while the
    // iterator runs would change what it walks over. The status is kept with each entry, which
    // spares importOneFile() a second lstat().
    struct Listed
    {
        Poco::Path path;
        bool known;
        struct stat status;
    };
    std::vector<Listed> files;
    std::vector<Poco::Path> folders;
    try
    {
        Poco::Path base(folder);
        base.makeDirectory();
        for (Poco::DirectoryIterator it(base), end; it != end; ++it)
        {
            const std::string name = it.name();
            if (name.empty() || name[0] == '.')
                continue;
            struct stat status {};
            // The status is that of the entry itself, so a link to a folder counts as a file here,
            // and importOneFile() refuses it. Links among the entries therefore cannot lead the
            // walk out of the tree or round in circles.
            const bool known = statusOf(it.path().toString(), status);
            Poco::Path entry(base, name);
            if (known && S_ISDIR(status.st_mode))
                folders.push_back(entry);
            else
                files.push_back({entry, known, status});
        }
    }
    catch (const std::exception&)
    {
        return false;
    }

    // A sample bank's metadata first: its bank is checked against the data
    // files beside it before they are moved into the library.
    std::stable_partition(files.begin(), files.end(),
                          [](const Listed& file) { return isSampleBankFileName(file.path); });

    Poco::Path named(folder);
    named.makeDirectory();
    const std::string name = named.depth() > 0 ? named[named.depth() - 1] : std::string();
    LockedProgressItem progress(state.options.context, "Importing Files In \"" + name + "\"",
                          static_cast<int32_t>(files.size() + folders.size()));
    try
    {
        for (const Listed& file : files)
        {
            if (importFileAsUnit(file.path, state, mode, file.known ? &file.status : nullptr))
                ++state.result.numFilesImported;
            else
            {
                const std::string text = file.path.toString();
                // A refused file is noted after its unit has been undone, and the walk goes on.
                // Its name is cut behind the root: with /in, /in/a/x gives a/x; with no root set,
                // just the leading slash goes. min() keeps the position within the text, as
                // substr() throws beyond its end.
                state.result.skippedFiles.push_back(text.substr(std::min(text.size(), state.rootPath.size() + 1)));
            }
            progress.addDone(1);
        }
        for (const Poco::Path& sub : folders)
        {
            importFolderTree(sub, state, mode);
            progress.addDone(1);
        }
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

bool SoundLibrary::importFileAsUnit(const Poco::Path& file, ImportState& state, int mode, const struct stat* status)
{
    ImportUnit unit(*this, state);
    // Returning without keep() lets the destructor of unit take back what the file had changed so
    // far.
    if (!importOneFile(file, state, mode, status))
        return false;
    unit.keep();
    return true;
}

// Decides by the file name first and by the contents second. A collection's UUID as name marks a
// sample bank or a collection file, a name known to DefaultsManager marks defaults, and for the
// rest the type of the first payload in the header chooses the path.
bool SoundLibrary::importOneFile(const Poco::Path& file, ImportState& state, int mode, const struct stat* known)
{
    const std::string path = file.toString();
    struct stat status {};
    if (known != nullptr)
        status = *known;
    else if (!statusOf(path, status))
        return false;
    // The status comes from lstat(), so links, folders and devices fail the test, as does a file
    // over the limit.
    if (!S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
        return false;
    const ImportOptions& options = state.options;

    const Poco::UUID nameUuid = uuidFromFileName(file);
    const UuidBytes bytes = uuidByteArray(nameUuid);
    if (!nameUuid.isNull() && isCollectionLike(bytes))
    {
        if (bytes[BuiltInUuid::storageTypeByte] == BuiltInUuid::storageTypeCollection)
        {
            ++state.result.numPcmBankFilesImported;
            if (options.dryRun)
                return true;
            bool preload = options.preloadImportedBanks;
            // A bank that replaces a known collection keeps that collection's preload setting
            // unless the import asks for preloading.
            if (!preload)
            {
                SampleCollectionInfo info;
                preload = getSampleCollection(nameUuid, info) && info.preload;
            }
            // The bank is opened and its rows written before the file is placed, since a move
            // would take the file away from the path it is opened by. If placing fails, the unit
            // takes the rows back.
            std::unique_ptr<SampleBankFlat> bank = openSampleBankFile(file, state);
            if (bank == nullptr || !placeFile(file, classifyObjectUuid(nameUuid), state, mode, nullptr))
                return false;
            // openSampleBankFile() returns null without a context or a manager, so a bank in hand
            // proves that both exist. The key is read before std::move() gives the bank to the
            // manager, after which bank is empty.
            SampleBankManager* manager = options.context->get<SampleResources>().sampleBankManager;
            const int32_t key = SampleBankManager::keyOf(bank->getCollectionUuid());
            manager->registerBank(key, std::move(bank));
            importedCollections.push_back({nameUuid, preload});
            return true;
        }
        if (builtInObjectIndex(bytes) == BuiltInUuid::collectionObjectIndex)
        {
            ++state.result.numPcmBankFilesImported;
            if (options.dryRun)
                return true;
            // The rows are written from the file's sections first, then the file itself is placed;
            // false from either undoes the rows through the unit.
            return importCollectionFile(file, nameUuid, state)
                   && placeFile(file, classifyObjectUuid(nameUuid), state, mode, nullptr);
        }
    }

    const std::string fileName = file.getFileName();
    if (!DefaultsManager::typeNameFromFileName(fileName).empty())
    {
        ZarvProtocolMessage::FileInfo header;
        if (readStoredFileInfoFromFile(path, header) && !versionsReadable(state, path, header))
            return false;
        if (options.dryRun)
            return true;
        DefaultsManager* defaults = DefaultsManager::instance();
        return defaults != nullptr && defaults->importFile(path, true);
    }

    // A file too small for progress items is read once; its type, ObjectInfo,
    // record check, digest and library copy come from memory.
    SourceInMemory read;
    const bool inMemory = readSmallFile(path, progressThresholdBytes, read.bytes, read.permissions);
    SourceInMemory* contents = inMemory ? &read : nullptr;
    const std::string& whole = read.bytes;
    ZarvProtocolMessage::FileInfo header;
    if (!(inMemory ? readStoredFileInfoFromString(whole, header) : readStoredFileInfoFromFile(path, header)))
        return importFailed(state, path, "not a stored object");
    if (!versionsReadable(state, path, header))
        return false;
    const std::string type = header.payload_info(0).type();
    const std::string bare = bareStorageTypeName(type);
    if (bare == "SoundList")
    {
        ZarvProtocolMessage::SoundList list;
        if (!readSingleStoredMessage(path, list, type))
            return importFailed(state, path, "the sound list does not parse");
        // A sound list is parsed whole before it is accepted, and a move is turned into a copy, so
        // the list's source file stays where it was.
        return importObjectFile(file, type, state, mode == registerInPlace ? registerInPlace : copyIn, contents);
    }
    // Such a file carries metadata for an object the library already has. It updates that object
    // and is not placed in the library itself.
    if (bare == objectInfoPayloadType)
        return importObjectInfoFile(file, state);
    if (bare == "PCM")
        ++state.result.numPcmBankFilesImported;
    return importObjectFile(file, type, state, mode, contents);
}

// Checks come first, then the identity, the digest, the row and at last the file. The order
// matters: recording the row decides whether the file is wanted, and the digest has to be known to
// tell whether it differs from the library's.
bool SoundLibrary::importObjectFile(const Poco::Path& file, const std::string& type, ImportState& state, int mode,
                                    SourceInMemory* contents)
{
    const std::string path = file.toString();
    std::string read;
    std::string& whole = contents != nullptr ? contents->bytes : read;
    const bool inMemory = contents != nullptr;
    Record record;
    ObjectInfo& info = *record.mutable_info();
    if (!(inMemory ? readStoredObjectInfoFromString(whole, info) : readStoredObjectInfoFromFile(path, info)))
        return importFailed(state, path, "no readable ObjectInfo");
    const int dataType = dataTypeFromStorageTypeName(type);
    // PCM has no data type of its own but is let through: it gets no row, and
    // recordImportedObject() still returns true so that its file is placed.
    if (dataType == Sound::DATA_TYPE_UNKNOWN && bareStorageTypeName(type) != "PCM")
        return importFailed(state, path, "the library stores no objects of type \"" + type + "\"");
    if (!(inMemory ? mainRecordParsesInString(whole, type, state) : mainRecordParsesInFile(path, type, state)))
        return importFailed(state, path, "the stored " + type + " does not parse");
    bool isNew = false;
    const Poco::UUID uuid = assignImportUuid(dataType, info, state, isNew);

    uint8_t digest[16] = {};
    bool ratingTaken = false;
    if (state.options.ignoreRating)
    {
        Record existing;
        if (requireDatabase().selectRecordByUuid(uuid, existing) && existing.info().rating() != info.rating())
        {
            // The library's rating is put into the incoming ObjectInfo and the digest taken over
            // the file as it would then read. With 4 in the library and 0 in the file, the file is
            // compared as if it said 4, so the rating is not what makes the two differ.
            info.set_rating(existing.info().rating());
            std::string changed;
            if (!(inMemory || readWholeFile(path, whole)) || !replaceObjectInfoInString(changed, whole, info))
                return importFailed(state, path, "cannot read the file");
            Md5 md5;
            md5.update(changed.data(), changed.size());
            md5.finish(digest);
            ratingTaken = true;
        }
    }
    if (!ratingTaken && inMemory)
    {
        Md5 md5;
        md5.update(whole.data(), whole.size());
        md5.finish(digest);
    }
    else if (!ratingTaken)
        computeFileDigest(state.options.context, file, digest);

    // False here means that the library's object is kept, which is no failure, so the method still
    // reports true. In place and in a dry run no file is written either.
    if (!recordImportedObject(type, path, record, state, digest) || mode == registerInPlace
        || state.options.dryRun)
        return true;
    // The ObjectInfo is passed on only if its UUID or rating was changed; otherwise the file can
    // be taken byte for byte, and a move can be a plain rename.
    if (!placeFile(file, classifyObjectUuid(uuid), state, mode, isNew || ratingTaken ? &info : nullptr, contents))
        return importFailed(state, path, "cannot write the library's copy");
    queueSoundUpdated(state, record.id(), false);
    return true;
}

void SoundLibrary::queueSoundUpdated(ImportState& state, long long rowId, bool metadataOnly)
{
    Context* context = state.options.context;
    // Runs after the commit, from notifyImportResult(), so it captures plain values and not the
    // record. Queued inside a unit, it is dropped again if that unit is undone.
    state.notices.push_back([this, rowId, context, metadataOnly] {
        Context::WriteLock lock(context);
        callListeners(&Listener::soundUpdated, rowId, metadataOnly);
    });
}

bool SoundLibrary::placeFile(const Poco::Path& source, const Poco::Path& destination, ImportState& state, int mode,
                             const ObjectInfo* newInfo, const SourceInMemory* read)
{
    if (mode == registerInPlace)
        return true;
    const std::string from = source.toString();
    const std::string to = destination.toString();
    struct stat status {};
    const bool existed = ::stat(to.c_str(), &status) == 0;
    // Source and destination being one file, under whatever names, is refused: a copy onto itself
    // followed by the unlink() below would take the object away.
    if (existed && sameFile(from, status))
        return false;
    bool ok = false;
    if (mode == moveIn && newInfo == nullptr)
        ok = moveFileIntoLibrary(destination, source);
    else
    {
        ok = copyFile(state.options.context, destination, source, state.options.progress, newInfo, read);
        // A move whose ObjectInfo changes is a copy that then takes the source away.
        if (ok && mode == moveIn)
            ::unlink(from.c_str());
    }
    // Noted for undo only when nothing was there before; otherwise undoing would clear a path the
    // library already used. movedFrom stays empty for a copy, which tells removePlacedFiles() to
    // delete and not to rename.
    if (ok && !existed)
        state.placedFiles.push_back({to, mode == moveIn ? from : std::string()});
    return ok;
}

// The counterpart of importObjectFile() for bytes in memory. The path stored in the object's own
// ObjectInfo serves as its name in failure messages, and the digest is taken over the bytes that
// will be written, new UUID or rating included.
bool SoundLibrary::importObjectBuffer(const std::string& input, ImportState& state)
{
    Record record;
    ObjectInfo& info = *record.mutable_info();
    if (input.size() > static_cast<std::size_t>(maxFileBytes))
        return importFailed(state, "", "larger than the library takes");
    ZarvProtocolMessage::FileInfo header;
    if (!readStoredFileInfoFromString(input, header) || !readStoredObjectInfoFromString(input, info))
        return importFailed(state, "", "not a stored object with an ObjectInfo");
    const std::string source = info.original_file_path();
    if (!versionsReadable(state, source, header))
        return false;
    const std::string type = header.payload_info(0).type();
    const int dataType = dataTypeFromStorageTypeName(type);
    if (dataType == Sound::DATA_TYPE_UNKNOWN && bareStorageTypeName(type) != "PCM")
        return importFailed(state, source, "the library stores no objects of type \"" + type + "\"");
    if (!mainRecordParsesInString(input, type, state))
        return importFailed(state, source, "the stored " + type + " does not parse");
    bool isNew = false;
    const Poco::UUID uuid = assignImportUuid(dataType, info, state, isNew);
    bool ratingTaken = false;
    if (state.options.ignoreRating)
    {
        Record existing;
        if (requireDatabase().selectRecordByUuid(uuid, existing) && existing.info().rating() != info.rating())
        {
            info.set_rating(existing.info().rating());
            ratingTaken = true;
        }
    }
    std::string changed;
    if ((isNew || ratingTaken) && !replaceObjectInfoInString(changed, input, info))
        return importFailed(state, source, "cannot rewrite its ObjectInfo");
    const std::string& bytes = isNew || ratingTaken ? changed : input;
    uint8_t digest[16];
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    md5.finish(digest);

    if (recordImportedObject(type, source, record, state, digest) && !state.options.dryRun)
    {
        const Poco::Path destination = classifyObjectUuid(uuid);
        struct stat status {};
        // Asked before the write, because afterwards the file exists in any case and a new file
        // could not be told from a replaced one.
        const bool existed = ::stat(destination.toString().c_str(), &status) == 0;
        if (!writeBufferIntoLibrary(state.options.context, destination, bytes))
            return importFailed(state, source, "cannot write " + destination.toString());
        if (!existed)
            state.placedFiles.push_back({destination.toString(), std::string()});
        queueSoundUpdated(state, record.id(), false);
    }
    return true;
}

bool SoundLibrary::importObjectInfoFile(const Poco::Path& file, ImportState& state)
{
    ObjectInfo info;
    if (!readSingleStoredMessage(file.toString(), info, objectInfoPayloadType))
        return false;
    if (infoUuid(info).isNull())
        return false;
    ++state.result.numObjectInfosUpdated;
    if (state.options.dryRun)
        return true;
    return updateOneObjectInfo(info, state.changedRows, &state);
}

// Replaces the metadata of an object the table already knows; an unknown UUID gives false. The
// file is rewritten before the savepoint is released, so a failed write takes the row back as
// well. With a state the surrounding unit does that, and the listener notice is queued instead of
// sent.
bool SoundLibrary::updateOneObjectInfo(const ObjectInfo& info, RowIds& changedRows, ImportState* state)
{
    const Poco::UUID uuid = infoUuid(info);
    if (uuid.isNull())
        return false;
    SoundDatabase& table = requireDatabase();
    // Without an import around it, each ObjectInfo is its own unit.
    std::optional<SQLiteDatabase::ScopedSavepoint> savepoint;
    if (state == nullptr)
        savepoint.emplace(table);
    Record record;
    if (!table.selectRecordByUuid(uuid, record))
        return false;
    const long long rowId = record.id();
    *record.mutable_info() = info;
    table.insertOrReplaceRecord(record);
    if (record.id() == 0)
        record.set_id(table.lastInsertRowId());
    // The row must have been replaced under its old id; if the insert ended in another row, the
    // result is false and the savepoint or unit rolls it back.
    if (record.id() != rowId)
        return false;
    // Samples and multisamples change in their row alone; no stored file is rewritten for them.
    if (record.data_type() != Sound::DATA_TYPE_SAMPLE && record.data_type() != Sound::DATA_TYPE_MULTISAMPLE)
    {
        if (!rewriteObjectInfo(classifyObjectUuid(uuid), info))
            return false;
        if (state != nullptr)
            queueSoundUpdated(*state, rowId, true);
    }
    if (savepoint)
        savepoint->release();
    changedRows.insertRange(rowId, rowId + 1);
    if (state == nullptr && record.data_type() != Sound::DATA_TYPE_SAMPLE
        && record.data_type() != Sound::DATA_TYPE_MULTISAMPLE)
        callListeners(&Listener::soundUpdated, rowId, true);
    return true;
}

bool SoundLibrary::rewriteObjectInfo(const Poco::Path& path, const ObjectInfo& info)
{
    const std::string text = path.toString();
    std::string bytes;
    std::string changed;
    // Each step runs only if the one before succeeded, and the file is replaced by the last of
    // them, so an unreadable file or ObjectInfo leaves it untouched.
    return readWholeFile(text, bytes) && replaceObjectInfoInString(changed, bytes, info)
           && ReplacementFile::replaceWithBytes(text, changed);
}

// --- Identity, names and rows ---------------------------------------------------------------

Poco::UUID SoundLibrary::assignImportUuid(int dataType, ObjectInfo& info, ImportState& state, bool& isNew)
{
    // Leaves a valid UUID alone unless makeUnique is set and the object is not write-protected. An
    // object without a UUID gets one but keeps its name; an object that gives up its UUID is also
    // renamed if the library has its name for the same data type.
    const Poco::UUID uuid = infoUuid(info);
    isNew = false;
    if (uuid.isNull() || (state.options.makeUnique && !info.write_protected()))
    {
        if (!uuid.isNull() && requireDatabase().findIdByTypeAndName(dataType, info.name()) != 0)
            makeNameUnique(dataType, info);
        const Poco::UUID fresh = Poco::UUIDGenerator::defaultGenerator().create();
        uuidToBytes(fresh, *info.mutable_uuid());
        isNew = true;
        return fresh;
    }
    return uuid;
}

// Splits the name into a base and a trailing number and looks for the next free number. Pad_7
// gives base Pad and start 7, so the search begins at 8; Pad7 has no underscore before the digit,
// stays whole as the base and leads to Pad7_2. The name 12 is all digits: it is its own base with
// start 12 and leads to 12_13.
void SoundLibrary::makeNameUnique(int dataType, ObjectInfo& info)
{
    const std::string name = info.name();
    std::string base = name;
    long long start = 0;
    std::size_t i = name.size();
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i;
    const std::string digits = name.substr(i);
    auto numberOf = [](const std::string& text) {
        long long value = 0;
        for (char c : text)
        {
            // Stops once the value passes 1000000000000, so a long run of digits cannot overflow:
            // the largest value possible is ten times that plus nine.
            value = value * 10 + (c - '0');
            if (value > 1000000000000LL)
                break;
        }
        return value;
    };
    if (i == 0)
        start = numberOf(digits);
    else if (name[i - 1] == '_')
    {
        base = name.substr(0, i - 1);
        start = numberOf(digits);
    }

    std::string pattern;
    // The escape character of the LIKE pattern is $, so one in the name is doubled. $_ stands for
    // a real underscore and % for the rest: the base A$ gives A$$$_%.
    for (char c : base)
    {
        pattern += c;
        if (c == '$')
            pattern += '$';
    }
    pattern += "$_%";
    std::vector<std::string> names;
    requireDatabase().selectNamesLike(dataType, info.additional_type_size() > 0 ? info.additional_type(0) : "",
                                      pattern, '$', names);
    std::set<long long> taken;
    for (const std::string& other : names)
    {
        if (other.size() <= base.size() + 1)
            continue;
        int value = 0;
        // Text behind the separator that is not a positive number is ignored: Pad_8b does not
        // occupy 8.
        if (Poco::NumberParser::tryParse(other.substr(base.size() + 1), value, ',') && value > 0)
            taken.insert(value);
    }
    // With start 7 and the numbers 8 and 9 taken, n ends at 10. A name without a number begins at
    // 2, the unnumbered one standing for the first.
    long long n = start < 1 ? 2 : start + 1;
    while (taken.count(n) != 0)
        ++n;
    info.set_name(base + "_" + std::to_string(n));
}

// Writes the row and keeps the books of the import. The result tells whether the file should be
// placed: false for an object without a UUID or one the library protects, true for PCM, which has
// no row. It must run before the file is placed, because the library's old file is still needed
// for its digest.
bool SoundLibrary::recordImportedObject(const std::string& type, const std::string& sourcePath, Record& record,
                                        ImportState& state, const uint8_t* digest)
{
    ObjectInfo& info = *record.mutable_info();
    const Poco::UUID uuid = infoUuid(info);
    if (uuid.isNull())
        return false;
    const int dataType = dataTypeFromStorageTypeName(type);
    if (dataType == Sound::DATA_TYPE_UNKNOWN)
        return bareStorageTypeName(type) == "PCM";
    record.set_data_type(static_cast<Sound::DataType>(dataType));
    info.set_original_file_path(Poco::Path(sourcePath).getFileName());
    const std::string fileText = state.relativeText(sourcePath);

    SoundDatabase& table = requireDatabase();
    Record existing;
    const bool existed = table.selectRecordByUuid(uuid, existing);
    const long long existingId = existed ? existing.id() : 0;
    ImportResult& result = state.result;

    // A protected object yields only to a copy that is at least as recent: with 200 in the
    // library, 150 is refused and 200 goes through. The refusal is still listed, as already
    // existing and without a difference.
    if (existed && existing.info().write_protected()
        && info.last_modified_unix_time() < existing.info().last_modified_unix_time())
    {
        ImportedRecord entry;
        entry.uuid = uuid;
        entry.rowId = existingId;
        entry.files = {fileText};
        entry.fileDifferences = {false};
        entry.name = info.name();
        entry.alreadyExisted = true;
        state.addRecord(std::move(entry));
        return false;
    }

    // An object that is already there keeps its row id; 0 asks for a new row, whose id is fetched
    // after the insert. A dry run writes nothing and leaves a new object's id at 0.
    record.set_id(existingId);
    if (!state.options.dryRun)
    {
        table.insertOrReplaceRecord(record);
        if (record.id() == 0)
            record.set_id(table.lastInsertRowId());
    }
    const long long id = record.id();

    // Without a digest to compare, an object that was there counts as different. This holds for
    // samples, multisamples and the objects of a collection file.
    bool differs = existed;
    bool wasUpdated = false;
    if (dataType != Sound::DATA_TYPE_SAMPLE && dataType != Sound::DATA_TYPE_MULTISAMPLE)
    {
        if (digest != nullptr)
        {
            // The cache keeps, per UUID, the digest of what the library held when this import
            // first met it, or that of the first file if it held nothing. Later files with the
            // same UUID are compared with this one standard and not with each other.
            auto cached = state.digestCache.find(uuid);
            if (cached == state.digestCache.end())
            {
                ImportState::Digest value{};
                if (existed)
                    computeFileDigest(state.options.context, classifyObjectUuid(uuid), value.data());
                else
                    std::memcpy(value.data(), digest, 16);
                cached = state.digestCache.emplace(uuid, value).first;
                state.digestAdded(uuid);
            }
            differs = std::memcmp(cached->second.data(), digest, 16) != 0;
        }
        const std::size_t index = state.findRecord(uuid);
        if (index < result.importedRecords.size())
        {
            // The copy for undo has to be taken before the entry changes. isUpdated follows the
            // latest file, while hasVariation stays true once a file has differed.
            state.saveRecord(index);
            ImportedRecord& entry = result.importedRecords[index];
            entry.files.push_back(fileText);
            entry.fileDifferences.push_back(differs);
            wasUpdated = entry.isUpdated;
            entry.isUpdated = differs;
            entry.hasVariation = entry.hasVariation || differs;
        }
        else
        {
            ImportedRecord entry;
            entry.uuid = uuid;
            entry.rowId = id;
            entry.files = {fileText};
            entry.fileDifferences = {differs};
            entry.name = info.name();
            entry.hasVariation = differs;
            entry.isUpdated = differs;
            entry.alreadyExisted = existed;
            state.addRecord(std::move(entry));
        }
    }

    if (!existed)
    {
        ++result.numRecordsImported;
        state.addedRows.insertRange(id, id + 1);
    }
    else if (wasUpdated && !differs)
    {
        // Suppose the library holds digest A and the import brings B, then A. The first file
        // counts as an update; the second matches the old state again, so the count goes back by
        // one and the row leaves changedRows.
        --result.numRecordsUpdated;
        state.changedRows.eraseRange(id, id + 1);
    }
    else if (!wasUpdated && differs)
    {
        ++result.numRecordsUpdated;
        state.changedRows.insertRange(id, id + 1);
    }
    return true;
}

// --- Collection and sample-bank files -------------------------------------------------------

bool SoundLibrary::importCollectionFile(const Poco::Path& file, const Poco::UUID& collection, ImportState& state)
{
    const std::string path = file.toString();
    try
    {
        const std::shared_ptr<const RecordIndex> header = CollectionFileCacheManager::getInstance().getFile(path);
        if (header == nullptr)
            return false;
        if (!versionsReadable(state, path, header->fileInfo))
            return false;
        CodedStreamInput input;
        if (!input.openFile(path, 0))
            return false;
        SoundDatabase& table = requireDatabase();
        RowIds rows;
        // The collection's old rows go first, so objects that the new file no longer contains do
        // not linger. They are found by the leading 12 bytes of the UUID, which make exactly 16
        // base64 characters, so the prefix ends on a character border.
        table.selectRowIdsLike(rows, Sound::COLUMN_UUID, uuidPrefixToBase64(collection, 12));
        table.deleteRows(rows);

        const ZarvProtocolMessage::FileInfo& info = header->fileInfo;
        std::unique_ptr<LockedProgressItem> progress;
        // Payloads are taken in pairs, the objects and then their ObjectInfos: with four payloads
        // the pairs are 0 and 1, then 2 and 3, and a single one left at the end is ignored.
        // Unequal counts end the loop, as the two could not be matched.
        for (int pair = 0; pair + 1 < info.payload_info_size(); pair += 2)
        {
            const int32_t count = info.payload_info(pair).num_items();
            if (count != info.payload_info(pair + 1).num_items())
                break;
            const std::string type = info.payload_info(pair).type();
            // The old item is destroyed before its successor is made; the assignment alone would
            // create the new one while the old one still stood.
            progress.reset();
            progress = std::make_unique<LockedProgressItem>(state.options.context, "Importing " + type + "s", count);
            if (count <= 0)
                continue;
            // The objects themselves are not read: the stream skips from its position to the first
            // ObjectInfo. It moves forward here, so an offset behind the position is an error.
            const int64_t sectionStart = header->getOffset(pair + 1, 0);
            if (sectionStart < input.getPosition() || !input.skip(sectionStart - input.getPosition()))
                return false;
            for (int32_t item = 0; item < count; ++item)
            {
                Record record;
                if (!input.readMessage(*record.mutable_info()))
                    return false;
                recordImportedObject(type, path, record, state, nullptr);
                progress->addDone(1);
            }
        }
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void SoundLibrary::reopenImportedBank(Context* context, const Poco::UUID& collection)
{
    SampleBankManager* manager = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr;
    if (manager == nullptr)
        return;
    const UuidBytes bytes = uuidByteArray(collection);
    // The index is stored with its low byte first: the bytes 0x34 and 0x12 give 0x1234.
    const auto index = static_cast<uint16_t>(bytes[BuiltInUuid::collectionIndexByte]
                                             | (bytes[BuiltInUuid::collectionIndexByte + 1] << 8));
    try
    {
        // The bank it replaces closes under the write lock, as a saved upload's does.
        Context::WriteLock lock(*context);
        manager->openCollection(index, bytes[BuiltInUuid::vendorByte]);
    }
    catch (const std::exception&)
    {
        // The bank opened where the import found it stays.
    }
}

std::unique_ptr<SampleBankFlat> SoundLibrary::openSampleBankFile(const Poco::Path& file, ImportState& state)
{
    Context* context = state.options.context;
    SampleBankManager* manager = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr;
    if (manager == nullptr)
        return nullptr;
    try
    {
        std::unique_ptr<SampleBankFlat> bank = manager->openBankFile(file);
        if (bank == nullptr || !bank->isValidBank())
            return nullptr;
        // The rows are written while the bank is open and known to be valid; the caller then owns
        // the bank. A failure gives null, so importOneFile() returns false and its unit undoes
        // what was recorded.
        recordSampleBankMultisamples(*bank, file.toString(), state);
        return bank;
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

void SoundLibrary::recordSampleBankMultisamples(SampleBankBase& bank, const std::string& path, ImportState& state)
{
    const Poco::UUID collection = bank.getCollectionUuid();
    // Removing the old rows first keeps multisamples that the bank no longer has out of the table.
    removeBankRecords(state.options.context, collection, state);
    const UuidBytes collectionBytes = uuidByteArray(collection);
    // One record serves all multisamples of the bank. Collection name and tag are set once; the
    // repeated fields for categories and references have to be cleared on each pass, or they would
    // pile up from one multisample to the next.
    Record record;
    ObjectInfo& info = *record.mutable_info();
    info.set_collection_name(bank.getName());
    const bool userBank = collectionBytes[BuiltInUuid::vendorByte] == 2;
    if (userBank)
        info.add_tag("UserBank");
    for (int32_t i = 0; i < bank.getNumMultiSamples(); ++i)
    {
        const MultiSampleBase* multi = bank.getMultiSample(i);
        if (multi == nullptr)
            continue;
        record.set_id(0);
        info.set_index_in_collection(static_cast<uint32_t>(i));
        info.set_name(multi->getName());
        info.set_author(multi->getVendorName());
        info.clear_instrument_main_category();
        for (const std::string& label : multi->getLabels())
            info.add_instrument_main_category(label);
        uuidToBytes(multi->getUuid(), *info.mutable_uuid());
        info.clear_reference_uuid();
        if (userBank)
        {
            const uint16_t index = bank.getCollectionIndex();
            uuidToBytes(uuidFromByteArray(builtInUuidBytes(2, 2, index, static_cast<uint32_t>(i))),
                        *info.add_reference_uuid());
        }
        recordImportedObject("MultiSample", path, record, state, nullptr);
    }
    if (!state.addedRows.isEmpty())
    {
        // The notice gets its own copy of the rows, as addedRows can go on changing while the
        // import runs.
        const RowIds added = state.addedRows;
        state.notices.push_back([this, added] { callListeners(&Listener::soundsAdded, added); });
    }
}

void SoundLibrary::removeBankRecords(Context* context, const Poco::UUID& collection, ImportState& state)
{
    SoundDatabase& table = requireDatabase();
    SampleBankManager* manager = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr;
    const SampleBankBase* open = manager != nullptr ? manager->findBank(collection) : nullptr;
    RowIds rows;
    // There are two ways to find the rows. Without an open bank, or with built-in multisamples
    // only, one LIKE query on a UUID prefix gets them. Otherwise the multisamples may carry UUIDs
    // that do not share it, and each is looked up by its full UUID.
    if (open == nullptr || open->hasOnlyBuiltInMultiSamples())
    {
        UuidBytes bytes = uuidByteArray(collection);
        // The prefix is the collection's own UUID with the storage type byte set to 2, so the
        // query looks for that type and does not match the collection's UUID as it stands.
        bytes[BuiltInUuid::storageTypeByte] = 2;
        table.selectRowIdsLike(rows, Sound::COLUMN_UUID, uuidPrefixToBase64(uuidFromByteArray(bytes), 12));
    }
    else
    {
        for (int32_t i = 0; i < open->getNumMultiSamples(); ++i)
        {
            const MultiSampleBase* multi = open->getMultiSample(i);
            if (multi == nullptr)
                continue;
            long long id = 0;
            // id stays 0 when the table has no row for the UUID, and such a multisample is passed
            // over.
            table.selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(multi->getUuid()), Sound::COLUMN_ID, id, 0, 1);
            if (id != 0)
                rows.insertRange(id, id + 1);
        }
    }
    table.deleteRows(rows);
    // Queued and not called, because the deletion is not committed yet.
    state.notices.push_back([this, rows] { callListeners(&Listener::soundsRemoved, rows); });
}

} // namespace Calypter
