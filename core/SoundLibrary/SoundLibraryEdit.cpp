// Changing stored sounds in place (metadata, tags, deletion, duplication,
// collections) and copying them out (export to folders and to buffers).
#include "Bank/PCM/SampleResources.h"
#include "SoundLibrary/SoundLibrary.h"

#include "SoundLibrary/LockedProgressItem.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Context/Context.h"
#include "Database/SQLiteExtraction.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "Parameter/ProgressItem.h"
#include "SoundLibrary/ImportState.h"
#include "SoundLibrary/StoredObjectRewriting.h"
#include "Storage/StoredFile.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/FileHelpers.h"
#include "Utility/ObjectUuid.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace Calypter
{

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Row ranges are half-open, so one row is stored as [id, id + 1). For this id the + 1 would
// overflow, which is why deleteSounds() and duplicateSound() leave it out of their ranges.
constexpr long long largestRowId = std::numeric_limits<long long>::max();

bool isRegularFile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}


/** Whether a tag list already holds the tag (bytewise). */
bool holdsTag(const ZarvProtocolMessage::ObjectInfo& info, const std::string& tag)
{
    for (const std::string& held : info.tag())
        if (held == tag)
            return true;
    return false;
}

} // namespace

// --- Metadata and tags -----------------------------------------------------------------------

bool SoundLibrary::rewriteLibraryObjectInfo(const Poco::UUID& uuid, const ObjectInfo& info, bool& missing)
{
    // An object without a file in the library is not a failure: missing and the result both become
    // true. False is left for a file that is there but could not be rewritten.
    const Poco::Path path = classifyObjectUuid(uuid);
    missing = !isRegularFile(path.toString());
    return missing || rewriteObjectInfo(path, info);
}

// Works in two steps: the rows change in one transaction, then each stored file is brought into
// line with them. False therefore has two meanings: either the transaction did not commit and no
// file was touched, or the rows did change but at least one file could not be read or rewritten.
bool SoundLibrary::updateMetadata(const RowIds& rows, std::set<Column> columns, const Record& example)
{
    SoundDatabase& table = requireDatabase();
    std::set<int> numbers;
    // A column without a type handler is dropped without an error. The remaining numbers serve the
    // table update and the copyValue() calls below, so rows and files receive the same columns.
    for (const Column column : columns)
        if (SoundDatabase::columnTypeHandlers(column) != nullptr)
            numbers.insert(column);
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        table.updateRecords(rows, numbers, example);
        transaction.setCommit(true);
        if (!transaction.finish())
            return false;
    }
    notifyRowsChanged(rows);

    bool allWritten = true;
    for (const auto range : rows)
        for (long long rowId = range.first; rowId < range.end; ++rowId)
        {
            Record record;
            if (!readRecord(rowId, record))
                continue;
            Poco::UUID uuid;
            uuidFromBytes(record.info().uuid(), uuid);
            const Poco::Path path = classifyObjectUuid(uuid);
            if (!isRegularFile(path.toString()))
                continue;
            // The file's own ObjectInfo becomes the base instead of the row's, and the loop below
            // lays the requested columns from example over it. Whatever else the file says about
            // the sound goes back as it was read.
            if (!readStoredObjectInfoFromFile(path.toString(), *record.mutable_info()))
            {
                allWritten = false;
                continue;
            }
            for (const int column : numbers)
                SoundDatabase::columnTypeHandlers(column)->copyValue(example, record);
            // A new name has to reach two places in the file: the ObjectInfo and the stored object
            // itself, where the data type decides how it is set. A failure in either clears
            // allWritten without stopping the loop.
            if (!rewriteObjectInfo(path, record.info()))
                allWritten = false;
            else if (numbers.count(Sound::COLUMN_NAME) != 0
                     && !setStoredObjectNameOfDataType(record.data_type(), path, record.info().name()))
                allWritten = false;
            callListeners(&Listener::soundUpdated, rowId, true);
        }
    FileSystem::getInstance().synchronize();
    return allWritten;
}

// Shared body of addTag() and removeTag(). Each row's tag list is edited in memory, then written
// to the row and to the sound's file while the transaction is still open. A file that cannot be
// rewritten makes the result false but does not take back the rows.
bool SoundLibrary::changeTags(const RowIds& rows, const std::vector<std::string>& tags, bool add)
{
    // A semicolon in a single tag refuses the whole call, before the first row is read, so a
    // refused call has changed nothing.
    for (const std::string& tag : tags)
        if (tag.find(';') != std::string::npos)
            return false;
    SoundDatabase& table = requireDatabase();
    bool allWritten = true;
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        for (const auto range : rows)
            for (long long rowId = range.first; rowId < range.end; ++rowId)
            {
                Record record;
                if (!readRecord(rowId, record))
                    continue;
                ObjectInfo& info = *record.mutable_info();
                for (const std::string& tag : tags)
                {
                    if (add)
                    {
                        if (!holdsTag(info, tag))
                            info.add_tag(tag);
                        continue;
                    }
                    // Walks from the back because erase() shifts the later entries down. With the
                    // tags A, B, A and A to remove, index 2 goes, index 1 stays and index 0 goes,
                    // leaving B.
                    for (int i = info.tag_size(); i-- > 0;)
                        if (info.tag(i) == tag)
                            info.mutable_tag()->erase(info.mutable_tag()->begin() + i);
                }
                table.insertOrReplaceRecord(record);
                Poco::UUID uuid;
                uuidFromBytes(info.uuid(), uuid);
                bool missing = false;
                if (!rewriteLibraryObjectInfo(uuid, info, missing))
                    allWritten = false;
            }
        transaction.setCommit(true);
        if (!transaction.finish())
            return false;
    }
    FileSystem::getInstance().synchronize();
    notifyRowsChanged(rows);
    return allWritten;
}

bool SoundLibrary::addTag(const RowIds& rows, const std::vector<std::string>& tags)
{
    return changeTags(rows, tags, true);
}

bool SoundLibrary::removeTag(const RowIds& rows, const std::vector<std::string>& tags)
{
    return changeTags(rows, tags, false);
}

void SoundLibrary::repairColors()
{
    SoundDatabase& table = requireDatabase();
    std::vector<long long> values;
    table.selectDistinctInt64(Sound::COLUMN_COLOR, values);
    // Rows that share a negative colour go through one updateMetadata() call, which also brings
    // their files up to date. Values of zero or more are left as they are.
    for (const long long value : values)
    {
        if (value >= 0)
            continue;
        RowIds rows;
        table.selectRowIdsEqual(rows, Sound::COLUMN_COLOR, value, 0);
        Record example;
        // The mask keeps the low 32 bits, turning a sign-extended colour into the unsigned one
        // with the same bits: -16777216 becomes 0xFF000000, or 4278190080.
        example.mutable_info()->set_color_ahsv(static_cast<uint32_t>(value & 0xFFFFFFFFLL));
        updateMetadata(rows, {Sound::COLUMN_COLOR}, example);
    }
}

// --- Deletion and duplication ---------------------------------------------------------------

bool SoundLibrary::deleteSound(const RowIds& rows)
{
    // The UUIDs are fetched while the rows still exist, because the file paths are derived from
    // them. Files are removed after the commit, so a transaction that fails leaves both rows and
    // files in place.
    SoundDatabase& table = requireDatabase();
    std::vector<Poco::UUID> uuids;
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        table.getUuidsForRowIds(rows, uuids);
        table.deleteRows(rows);
        transaction.setCommit(true);
        if (!transaction.finish())
            return false;
    }
    if (!rows.isEmpty())
        callListeners(&Listener::soundsRemoved, rows);
    bool ok = true;
    for (const Poco::UUID& uuid : uuids)
    {
        const std::string path = classifyObjectUuid(uuid).toString();
        // A sound without a regular file at its path is no failure. The first file that cannot be
        // removed ends the loop with false; the rows are already gone by then.
        if (isRegularFile(path) && std::remove(path.c_str()) != 0)
        {
            ok = false;
            break;
        }
    }
    FileSystem::getInstance().synchronize();
    return ok;
}

bool SoundLibrary::deleteSounds(const std::vector<long long>& rowIds, int)
{
    RowIds rows;
    for (const long long id : rowIds)
        if (id != largestRowId)
            rows.insertRange(id, id + 1);
    return deleteSound(rows);
}

bool SoundLibrary::deleteAllSoundsForType(const std::vector<DataType>& dataTypes)
{
    if (dataTypes.empty())
        return false;
    RowIds rows;
    getIdsMatchingDataTypes(dataTypes, rows);
    return deleteSound(rows);
}

// Appends one entry per source to resultIds and resultUuids, in the order of rowIds. A source that
// cannot be duplicated gets 0 and the null UUID and does not stop the others; the result is still
// true then, and failedIds names it. A source id of 0 is a placeholder: it yields 0 without
// counting as failed.
bool SoundLibrary::duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions& options,
                                  DuplicateResult& result, int)
{
    SoundDatabase& table = requireDatabase();
    RowIds added;
    std::vector<std::string> copies;
    // result may already hold entries of earlier calls, and these lengths mark where this call
    // begins. A failure cuts resultUuids to firstResult too, so it must come in as long as
    // resultIds.
    const std::size_t firstResult = result.resultIds.size();
    const std::size_t firstFailure = result.failedIds.size();
    result.resultIds.reserve(firstResult + rowIds.size());
    // Duplicates of other callers share the table's session: one transaction at a time.
    Context::WriteLock lock(options.context);
    std::string failure;
    try
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        for (const long long source : rowIds)
        {
            Poco::UUID uuid;
            const long long created = duplicateOne(table, source, options, uuid, copies);
            result.resultUuids.push_back(created != 0 ? uuid : Poco::UUID());
            result.resultIds.push_back(created);
            if (source != 0 && created == 0)
                result.failedIds.push_back(source);
            if (created != 0 && created != largestRowId)
                added.insertRange(created, created + 1);
        }
        transaction.setCommit(true);
        if (!transaction.finish())
            failure = "the transaction did not commit";
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    // The copied files lie outside the transaction and are removed by hand. With two older entries
    // and the sources 5, 0 and 9, both result lists end as the two old entries plus three empty
    // ones, and failedIds gains 5 and 9.
    if (!failure.empty())
    {
        // Nothing of the call stays: every source is named as failed.
        for (const std::string& copy : copies)
            std::remove(copy.c_str());
        std::cerr << "Sounds not duplicated: " << failure << std::endl;
        result.resultIds.resize(firstResult);
        result.resultUuids.resize(firstResult);
        result.failedIds.resize(firstFailure);
        for (const long long source : rowIds)
        {
            result.resultIds.push_back(0);
            result.resultUuids.push_back(Poco::UUID());
            if (source != 0)
                result.failedIds.push_back(source);
        }
        return false;
    }
    // Listeners are called after the lock is given back, so nobody waits on it while they run.
    lock.unlock();
    notifyRowsAdded(added);
    return true;
}

// Returns the new row id, or 0 when the source has no row or no file or the copy fails. The file
// is written first and noted in copies at once, so that an exception from the row insert still
// lets duplicateSound() remove it.
long long SoundLibrary::duplicateOne(SoundDatabase& table, long long source, const DuplicateOptions& options,
                                     Poco::UUID& uuid, std::vector<std::string>& copies)
{
    Record record;
    if (source == 0 || !readRecord(source, record))
        return 0;
    Poco::UUID sourceUuid;
    uuidFromBytes(record.info().uuid(), sourceUuid);
    const Poco::Path from = classifyObjectUuid(sourceUuid);
    if (!isRegularFile(from.toString()))
        return 0;
    ObjectInfo& info = *record.mutable_info();
    if (options.shouldRename)
        makeNameUnique(record.data_type(), info);
    if (options.shouldClearWriteProtect)
        info.set_write_protected(false);
    const Poco::UUID fresh = Poco::UUIDGenerator::defaultGenerator().create();
    uuidToBytes(fresh, *info.mutable_uuid());
    const Poco::Path to = classifyObjectUuid(fresh);
    // Passing info makes copyFile() put the changed UUID, name and write protection into the new
    // file, so that file and row agree.
    if (!copyFile(options.context, to, from, nullptr, &info))
        return 0;
    copies.push_back(to.toString());
    // An id of 0 asks for a new row; with the source's id still in place the insert would replace
    // the source.
    record.set_id(0);
    table.insertOrReplaceRecord(record);
    uuid = fresh;
    return table.lastInsertRowId();
}

// --- Collections -----------------------------------------------------------------------------

bool SoundLibrary::deleteCollection(Context* context, const Poco::UUID& collection)
{
    // Accepts nothing but a collection's own UUID: the maker word, zeros in bytes 6 and 7 and the
    // object index reserved for collections. For the UUID of a single sound, no folder or row is
    // touched.
    const UuidBytes bytes = uuidByteArray(collection);
    if (std::memcmp(bytes.data(), BuiltInUuid::makerWord, 4) != 0 || bytes[6] != 0 || bytes[7] != 0
        || builtInObjectIndex(bytes) != BuiltInUuid::collectionObjectIndex)
        return false;
    try
    {
        // The folder goes before the rows: if it cannot be removed, the rows stay. One that is
        // already gone is no error, so a repeated call still clears the rows.
        Poco::File folder(getUuidFolderPath(collectionsFolder, collection));
        if (folder.exists())
            folder.remove(true);
    }
    catch (const std::exception&)
    {
        return false;
    }
    SoundDatabase& table = requireDatabase();
    // No import takes place. The ImportState is there because removeBankRecords() queues its
    // listener notices in one, to be run below once the deletion has been committed.
    ImportOptions options;
    options.context = context;
    ImportResult unused;
    ImportState state(options, unused);
    {
        SQLiteDatabase::ScopedTransaction transaction(table);
        removeBankRecords(context, collection, state);
        transaction.setCommit(true);
        FileSystem::getInstance().synchronize();
        if (!transaction.finish())
            return false;
    }
    for (const auto& notice : state.notices)
        notice();
    return true;
}

bool SoundLibrary::deleteSampleCollection(Context* context, const Poco::UUID& collection)
{
    // This comes before the bank is closed, because removeBankRecords() may ask the open bank for
    // the UUIDs of its multisamples.
    if (!deleteCollection(context, collection))
        return false;
    if (SampleBankManager* manager = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr)
        manager->closeBank(SampleBankManager::keyOf(collection));
    FileSystem::getInstance().synchronize();
    // The name is read before removeSampleCollection() drops the entry, since the listeners
    // receive it with the UUID.
    SampleCollectionInfo info;
    getSampleCollection(collection, info);
    removeSampleCollection(collection);
    callListeners(&Listener::sampleCollectionsRemoved, UuidNameMap{{collection, info.name}});
    return true;
}

// --- Export ----------------------------------------------------------------------------------

std::string SoundLibrary::exportFileBase(const ObjectInfo& info, long long index)
{
    // The format pads to three digits and does not cut longer numbers: 7 gives 007 and 1234 stays
    // 1234. The longest number takes 21 of the 24 bytes, with sign and terminator.
    char number[24];
    std::snprintf(number, sizeof number, "%03lld", index);
    std::string base = std::string(number) + "_" + makeLegalFileName(info.name(), false);
    if (info.additional_type_size() > 0)
        base += "_" + makeLegalFileName(info.additional_type(0), true);
    return base;
}

bool SoundLibrary::resolveExportFolder(const Poco::Path& requested, Poco::Path& folder) const
{
    folder = requested;
    // Depth counts directories, so an empty path and a bare name such as Library both have depth 0
    // and lead to a time-stamped folder under Export.
    if (requested.depth() == 0)
    {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        ::localtime_r(&now, &local);
        char name[32];
        std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        folder = FileSystem::getInstance().getExternalPath();
        folder.makeDirectory();
        folder.pushDirectory("Export");
        folder.pushDirectory(name);
    }
    folder.makeDirectory();
    return isInsideStorageRoot(folder) && !isInsideInternalStorage(folder);
}

bool SoundLibrary::exportAll(const ExportOptions& options, int32_t& count)
{
    LockedProgressItem progress(options.context, "Export All", 2);
    RowIds rows;
    requireDatabase().selectIdsByDataType({3, 4, 5, 6, 7, 8, 9, 10, 17, 11, 12, 16, 13, 14, 15, 18, 19}, rows);
    // An empty folder leaves "Library" alone, which names no folder: the
    // export then goes to the default folder without a Library level.
    ExportOptions library = options;
    if (options.folder.toString().empty())
        library.folder = Poco::Path("Library");
    else
    {
        // makeDirectory() comes first because Poco would otherwise take the last part for a file
        // name and put the new directory in front of it: /a/b would become /a/Library/b instead of
        // /a/b/Library/.
        Poco::Path folder(options.folder);
        folder.makeDirectory();
        folder.pushDirectory("Library");
        library.folder = folder;
    }
    // finalize is false because finalizing is the second step of this method's own progress item.
    // It runs whether or not the export succeeded.
    const bool ok = exportLibrary(rows, library, count, false);
    progress.addDone(1);
    finalizeImport(options.context);
    progress.addDone(1);
    return ok;
}

// count is added to and not reset, and the result is count > 0, so it has to start at 0 for the
// answer to speak of this call. A record that cannot be exported does not end the walk.
bool SoundLibrary::exportLibrary(const RowIds& rows, const ExportOptions& options, int32_t& count, bool finalize)
{
    requireDatabase();
    LockedProgressItem progress(options.context, "Export from Library", static_cast<int32_t>(rows.count()));
    Poco::Path folder;
    if (!resolveExportFolder(options.folder, folder))
        return false;
    try
    {
        Poco::File(folder).createDirectories();
        forEachRecord(rows, [&](const Record& record) {
            progress.addDone(1);
            // Each record needs a fresh path, as its collection's directory is pushed onto it.
            // Records without a collection name land in the export folder itself. The -1 below
            // selects the record's own index in its collection.
            Poco::Path destination(folder);
            const std::string collection = makeLegalFileName(record.info().collection_name(), false);
            if (!collection.empty())
                destination.pushDirectory(collection);
            if (exportOne(options, destination, record, -1))
                ++count;
            return true;
        });
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (finalize)
        finalizeImport(options.context);
    return count > 0;
}

bool SoundLibrary::exportOne(const ExportOptions& options, const Poco::Path& destination, const Record& record,
                             long long index)
{
    Poco::UUID uuid;
    uuidFromBytes(record.info().uuid(), uuid);
    const Poco::Path source = classifyObjectUuid(uuid);
    const std::string base = exportFileBase(record.info(), index < 0 ? record.info().index_in_collection() : index);
    try
    {
        Poco::Path folder(destination);
        folder.makeDirectory();
        Poco::File(folder).createDirectories();
        // This branch comes before the file check because it needs the record alone. The bytes are
        // built whole first; if that fails, && keeps the target file from being replaced.
        if (options.writeObjectInfoOnly)
        {
            std::string bytes;
            return writeStoredMessageToString(bytes, record.info(), objectInfoPayloadType,
                                              readableStorageVersion(objectInfoPayloadType), nullptr)
                   && ReplacementFile::replaceWithBytes(Poco::Path(folder, base + ".ObjectInfo").toString(), bytes);
        }
        if (!isRegularFile(source.toString()))
            return false;
        const std::string extension = fileExtensionForDataType(record.data_type());
        return copyFile(options.context, Poco::Path(folder, base + extension), source, nullptr, nullptr);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// buffer is swapped in at the very end, so a failure leaves the caller's buffer as it was. With
// excludeRating, a rating that is already 0 or an ObjectInfo that cannot be read lets the bytes
// through unchanged.
bool SoundLibrary::exportToBuffer(long long rowId, std::string& buffer, bool excludeRating)
{
    try
    {
        const Poco::UUID uuid = requireDatabase().getUuidForRowId(rowId);
        const std::string path = classifyObjectUuid(uuid).toString();
        BinaryFileRead input;
        struct stat status {};
        if (uuid.isNull() || !input.open(path) || ::fstat(input.getDescriptor(), &status) != 0
            || !S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
            return false;
        std::string bytes;
        if (!input.readAll(bytes))
            return false;
        if (excludeRating)
        {
            ObjectInfo info;
            if (readStoredObjectInfoFromString(bytes, info) && info.rating() != 0)
            {
                info.set_rating(0);
                std::string changed;
                if (!replaceObjectInfoInString(changed, bytes, info))
                    return false;
                bytes.swap(changed);
            }
        }
        buffer.swap(bytes);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// buffers[i] belongs to rowIds[i]. The first failure ends the call; buffers filled before it keep
// their contents, and later ones are not written.
bool SoundLibrary::exportManyToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers,
                                       bool excludeRating, int)
{
    buffers.resize(rowIds.size());
    for (std::size_t i = 0; i < rowIds.size(); ++i)
        if (!exportToBuffer(rowIds[i], buffers[i], excludeRating))
            return false;
    return true;
}

} // namespace Calypter
