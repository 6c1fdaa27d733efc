/*
 * Runs the process-wide sound library: the sound table, the folders that object files lie in, the
 * known sample collections and their stored preload choices. One instance is made on demand, and
 * initialize must run before the record queries work, since they reach the table through
 * requireDatabase, which throws without a database. Collections are registered from folders on
 * disk, with names taken from the table, and their preload flags are saved to and loaded from a
 * preferences file. Changes to rows and collections go out to the listeners.
 */
#include "SoundLibrary/SoundLibrary.h"
#include "SoundLibrary/LibraryDatabaseBinding.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Database/SQLiteExtraction.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundDatabaseRecordHandler.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "Storage/SafeSave.h"
#include "Utility/ObjectUuid.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SingletonHolder.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

namespace Calypter
{
namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

SingletonHolder<SoundLibrary> holder;

constexpr int numDataFolders = 256;

// makeDirectory is needed because Poco reads the last part of "/a/b" as a file name: pushing "c"
// onto that would give "/a/c/b", while after the conversion the result is "/a/b/c/".
Poco::Path folderBelow(const Poco::Path& base, const std::string& name)
{
    Poco::Path folder(base);
    folder.makeDirectory();
    folder.pushDirectory(name);
    return folder;
}

// True for folders as well as files; a path that cannot be examined counts as missing.
bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

/** Removes the temporary files that saves killed while writing left in the
    folder; the files they were to replace stay as they were. */
void removeLeftTemporaryFiles(const Poco::Path& folder)
{
    const std::string path = folder.toString();
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr)
        return;
    // The names are collected first and removed after the listing is closed, because POSIX leaves
    // open how readdir treats entries that are removed while it runs.
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing))
        if (ReplacementFile::isTemporaryFileName(entry->d_name))
            left.push_back(entry->d_name);
    ::closedir(listing);
    for (const std::string& name : left)
    {
        const std::string file = Poco::Path(folder, name).toString();
        struct stat info;
        // lstat looks at the entry itself, so a symbolic link or a folder with a matching name is
        // left alone. A failed removal is only reported, and the next name is tried.
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(file.c_str()) != 0)
            std::cerr << "Cannot remove temporary file: " << file << std::endl;
    }
}

} // namespace

SoundLibrary* SoundLibrary::getInstance()
{
    return holder.get([] { return new SoundLibrary(); });
}

// Unlike getInstance this never makes the library, so callers have to expect null.
SoundLibrary* SoundLibrary::getExistingInstance()
{
    return holder.getIfExists();
}

namespace
{

// Returns the base type because a pointer to a function returning SoundLibrary* does not convert
// to one returning SoundLibraryBase*.
SoundLibraryBase* localLibrary()
{
    return SoundLibrary::getInstance();
}

SoundLibraryBase* existingLocalLibrary()
{
    return SoundLibrary::getExistingInstance();
}

// Code below the library reaches it from the start, before its first use.
const bool localLibraryInstalled = (SoundLibraryBase::setLocalAccessors(&localLibrary, &existingLocalLibrary), true);

} // namespace

// Opens nothing: until initialize or openDatabase has made the database object, requireDatabase
// throws.
SoundLibrary::SoundLibrary()
{
    // Objects of the lower layers reach their records through bindings.
    DatabaseBinding::setFactory(&LibraryDatabaseBinding::create);
}

SoundLibrary::~SoundLibrary()
{
    // The holder lets go of the instance before its parts are torn down, and the listeners are
    // dropped while the database still exists.
    holder.clear(this);
    clearListeners();
    database.reset();
}

// --- Start-up ------------------------------------------------------------------------

void SoundLibrary::initialize()
{
    FileSystem& files = FileSystem::getInstance();
    const Poco::Path internal = files.getInternalPath();
    // Tested before any member is set, so a start without a storage root leaves the library
    // without a database rather than half set up.
    if (internal.toString().empty())
        throw Poco::IllegalStateException("The sound library needs a storage root");

    database = std::make_unique<SoundDatabase>("SoundDatabase");

    databaseFolder = folderBelow(internal, "Database");
    dataFolder = folderBelow(databaseFolder, "Data");
    databaseFile = Poco::Path(databaseFolder, "calypter.db");
    collectionsFolder = files.getCollectionsPath();
    collectionsFolder.makeDirectory();
    Poco::Path internalFolder(internal);
    internalFolder.makeDirectory();
    preferencesFile = Poco::Path(internalFolder, "SoundLibrary.preferences");

    for (int i = 0; i < numDataFolders; ++i)
    {
        // Room for two hex digits and the terminator: 0 gives "00", 171 gives "AB" and 255 gives
        // "FF". A folder count above 256 would need a longer name and a larger buffer.
        char name[3];
        std::snprintf(name, sizeof name, "%02X", i);
        const Poco::Path folder = folderBelow(dataFolder, name);
        try
        {
            // The first round also creates the parents "Database" and "Data"; the database file is
            // opened in the former after the loop.
            Poco::File(folder).createDirectories();
            removeLeftTemporaryFiles(folder);
        }
        catch (const Poco::Exception& e)
        {
            std::cerr << "Cannot create library folder (" << e.displayText() << "): " << folder.toString() << std::endl;
            // One failure ends the loop and leaves the later folders uncreated, but start-up still
            // goes on to open the database.
            break;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Cannot create library folder (" << e.what() << "): " << folder.toString() << std::endl;
            break;
        }
    }

    // The order matters. The scan looks up collection names in the table, so the database must be
    // open. It also registers collections with preload switched on, so the preferences have to be
    // loaded afterwards or the scan would overwrite the stored choices.
    openDatabase(false);
    scanSampleCollections();
    loadPreferences();
    repairColors();
}

void SoundLibrary::openDatabase(bool recreate)
{
    // initialize has already made the object; making it here as well lets this be called without
    // that step.
    if (!database)
        database = std::make_unique<SoundDatabase>("SoundDatabase");
    database->open(databaseFile.toString(), recreate, true);
}

void SoundLibrary::scanSampleCollections()
{
    std::vector<FileSystemBase::FileNode> entries;
    // A folder that cannot be listed simply means that no collections are registered.
    if (!FileSystem::getInstance().getFileList(folderBelow(collectionsFolder, storageTypeName(1)), entries, false))
        return;
    for (const FileSystemBase::FileNode& entry : entries)
    {
        if (!entry.isFolder)
            continue;
        // The UUID starts with the maker word in its first four bytes and zeros elsewhere. It goes
        // into getUuidFromPath as a template that the folder's name completes; a folder whose name
        // does not yield a UUID is skipped.
        UuidBytes bytes{};
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = BuiltInUuid::makerWord[i];
        Poco::UUID collection = uuidFromByteArray(bytes);
        if (getUuidFromPath(Poco::Path(entry.name), collection))
            registerSampleCollection(collection, true);
    }
}

void SoundLibrary::updateCollectionRamSizes(SampleBankManager& manager)
{
    for (const auto& entry : getSampleCollections())
    {
        const int32_t size = manager.getCollectionPreloadSize(entry.first);
        changeSampleCollection(entry.first, false, [size](SampleCollectionInfo& info) {
            // A negative size becomes 0, since converting -1 straight to uint64_t would give
            // 18446744073709551615 bytes.
            info.ramSizeBytes = size > 0 ? static_cast<uint64_t>(size) : 0u;
        });
    }
}

Poco::Path SoundLibrary::classifyObjectUuid(const Poco::UUID& uuid) const
{
    // The qualification picks the free function of the same name; without it the lookup would stop
    // at this one-argument member and the call would not compile.
    return Calypter::classifyObjectUuid(dataFolder, collectionsFolder, uuid);
}

// The single gate to the table for the queries below, turning a call made too early into an
// exception instead of a null dereference.
SoundDatabase& SoundLibrary::requireDatabase() const
{
    if (!database)
        throw Poco::IllegalStateException("The sound library is not initialized");
    return *database;
}

// --- Sample collections ------------------------------------------------------------------

void SoundLibrary::registerSampleCollection(const Poco::UUID& collection, bool preload)
{
    UuidBytes bytes = uuidByteArray(collection);
    const unsigned vendor = bytes[BuiltInUuid::vendorByte];
    // The collection's name is stored with a different object: the UUID that has the same bytes
    // except for storage type 2 and an object index of 0. The edit is made on a copy, so the
    // collection's own UUID stays as it is for the calls further down.
    bytes[BuiltInUuid::storageTypeByte] = 2;
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(BuiltInUuid::objectIndexByte + i)] = 0;
    std::string name;
    // The table is searched for UUIDs as base64 text. The name starts empty, for a collection that
    // has no such row.
    requireDatabase().selectString(Sound::COLUMN_UUID, uuidToBase64(uuidFromByteArray(bytes)),
                                   Sound::COLUMN_COLLECTION_NAME, name, 0, 1);

    int32_t preloadSize = 0;
    const int64_t folderBytes = SampleBankManager::getCollectionFolderSize(collection, preloadSize);
    changeSampleCollection(collection, true, [&](SampleCollectionInfo& info) {
        info.name = name;
        info.vendorName = vendorName(static_cast<int>(vendor));
        info.preload = false;
        info.storageSizeBytes = folderBytes > 0 ? static_cast<uint64_t>(folderBytes) : 0u;
        // preloadSize was filled in by getCollectionFolderSize. With 0 there is nothing to
        // preload, so the flag stays false whatever the caller asked for and ramSizeBytes is not
        // touched; with 4096 the caller's choice is taken and ramSizeBytes becomes 4096.
        if (preloadSize != 0)
        {
            info.preload = preload;
            info.ramSizeBytes = preloadSize > 0 ? static_cast<uint64_t>(preloadSize) : 0u;
        }
    });
}

// The notifying form of registerSampleCollection, which the start-up scan calls directly and
// therefore silently. The entry is read back so that the listeners get the name found during
// registration.
void SoundLibrary::addSampleCollection(const Poco::UUID& collection, bool preload)
{
    registerSampleCollection(collection, preload);
    SampleCollectionInfo info;
    getSampleCollection(collection, info);
    callListeners(&Listener::sampleCollectionsAdded, UuidNameMap{{collection, info.name}});
}

bool SoundLibrary::setSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    SoundLibraryBase::setSampleCollectionPreload(collection, preload);
    // While readFromMessage applies loaded entries the flag is set and nothing is saved; otherwise
    // each entry would rewrite the preferences file in the middle of its own loading.
    if (!preferencesLoading.load())
        savePreferences();
    return true;
}

// This and the next two methods send nothing for an empty set, so a caller can pass on its row
// sets without testing them.
void SoundLibrary::notifyRowsChanged(const RowIds& rows)
{
    if (!rows.isEmpty())
        callListeners(&Listener::soundsChanged, rows);
}

void SoundLibrary::notifyRowsAdded(const RowIds& rows)
{
    if (!rows.isEmpty())
        callListeners(&Listener::soundsAdded, rows);
}

void SoundLibrary::notifyRowsRemoved(const RowIds& rows)
{
    if (!rows.isEmpty())
        callListeners(&Listener::soundsRemoved, rows);
}

// --- Stored form -----------------------------------------------------------------------------

std::string SoundLibrary::getStorageTypeName() const
{
    return "SoundLibraryPreferences";
}

void SoundLibrary::writeToMessage(Preferences& message) const
{
    for (const auto& entry : getSampleCollections())
    {
        Preferences::PreloadCollection* collection = message.add_preload_collection();
        // The message holds the UUID as bytes, not as the base64 text used for table lookups;
        // readFromMessage expects the same form.
        uuidToBytes(entry.first, *collection->mutable_uuid());
        collection->set_preload(entry.second.preload);
    }
}

void SoundLibrary::readFromMessage(const Preferences& message)
{
    // A guard object, so that the flag is cleared even when an entry throws; left set, it would
    // keep later preload changes from being saved.
    struct Loading
    {
        std::atomic<bool>& flag;
        explicit Loading(std::atomic<bool>& f) : flag(f) { flag.store(true); }
        ~Loading() { flag.store(false); }
    } loading(preferencesLoading);
    for (const Preferences::PreloadCollection& entry : message.preload_collection())
    {
        Poco::UUID collection;
        // An entry whose bytes are not a valid UUID is skipped and the remaining ones are still
        // applied.
        if (uuidFromBytes(entry.uuid(), collection))
            setSampleCollectionPreload(collection, entry.preload());
    }
}

void SoundLibrary::savePreferences()
{
    // The path is empty until initialize has set it, and there is nowhere to save before that.
    if (preferencesFile.toString().empty())
        return;
    // Keeps two threads that change preload flags at the same moment from writing the same file
    // together.
    std::lock_guard<std::mutex> guard(preferencesLock);
    saveSafely(*this, preferencesFile.toString());
}

void SoundLibrary::loadPreferences()
{
    const std::string path = preferencesFile.toString();
    // The backup alone is enough to go on, as loadWithBackup can read it when the main file is
    // missing. With neither, as on a first start, the flags set by the scan stay.
    if (path.empty() || (!exists(path) && !exists(path + ".bak")))
        return;
    loadWithBackup(*this, path);
}

// --- Record reads and queries ---------------------------------------------------------------

bool SoundLibrary::readRecordByUuid(const Poco::UUID& uuid, Record& record)
{
    return requireDatabase().selectRecordByUuid(uuid, record);
}

bool SoundLibrary::readRecord(long long rowId, Record& record)
{
    return requireDatabase().selectRecordByRowId(Sound::COLUMN_ID, rowId, record);
}

bool SoundLibrary::readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>& records)
{
    if (rows.isEmpty())
        return false;
    SoundDatabase& table = requireDatabase();
    // Records the caller already had are kept. With 3 in the field and 5 more read before a
    // failure, dropNewRows removes from the end until 3 are left.
    const int before = records.size();
    // The rows go straight into the output; a failure takes them out again.
    auto dropNewRows = [&records, before] {
        while (records.size() > before)
            records.RemoveLast();
    };
    Poco::Data::AbstractExtractionVec extractions;
    // Binds the output to the extraction before the query runs, so the rows selected below land
    // directly in records.
    table.selectRecords(extractions, records);
    try
    {
        if (table.getSession()->selectForRowIdSet("SELECT * FROM " + table.getTableName(), extractions.front(), rows,
                                                  table.getRangeThreshold(), table.getBatchSize()))
            return true;
    }
    catch (...)
    {
        dropNewRows();
        throw;
    }
    dropNewRows();
    return false;
}

// Narrows columns to those in which the rows agree and fills example from the first row, so that
// the example's values in the kept columns hold for the whole set. With no rows, or an unreadable
// first row, columns is emptied and the result is false.
bool SoundLibrary::getExampleRecord(const RowIds& rows, std::set<Column>& columns, Record& example)
{
    const unsigned long long count = rows.count();
    if (count == 0 || !readRecord(rows.getRange(0).first, example))
    {
        columns.clear();
        return false;
    }
    // A single row agrees with itself, so the columns stay as given and no counting query is run.
    if (count == 1)
        return true;
    SoundDatabase& table = requireDatabase();
    std::set<Column> kept;
    for (const Column column : columns)
        if (table.countDistinct(rows, column) <= 1)
            kept.insert(column);
    columns.swap(kept);
    return true;
}

bool SoundLibrary::getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIds& rows)
{
    requireDatabase().selectIdsByDataType(std::vector<int>(dataTypes.begin(), dataTypes.end()), rows);
    return true;
}

// Gives one row id for each UUID in the same order, so the two vectors can be walked together; a
// repeated UUID repeats its id.
bool SoundLibrary::getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds)
{
    SoundDatabase& table = requireDatabase();
    rowIds.clear();
    rowIds.reserve(uuids.size());
    for (const Poco::UUID& uuid : uuids)
    {
        // Starts at 0 in each round, so that a UUID without a row does not inherit the id found
        // for the one before it.
        long long rowId = 0;
        table.selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, rowId, 0, 1);
        rowIds.push_back(rowId);
    }
    return true;
}

bool SoundLibrary::getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names)
{
    requireDatabase().selectCollectionNames(std::vector<int>(dataTypes.begin(), dataTypes.end()), names);
    return true;
}

bool SoundLibrary::getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType)
{
    // Valid columns run from 0 to numColumns - 1; anything else is refused before it reaches a
    // query.
    if (column < 0 || column >= SoundDatabase::numColumns)
        return false;
    SoundDatabase& table = requireDatabase();
    // The unknown type stands for no filter, so the values are then taken from rows of all types.
    if (dataType != Sound::DATA_TYPE_UNKNOWN)
        table.selectDistinctStringsWhere(Sound::COLUMN_DATA_TYPE, dataType, column, values);
    else
        table.selectDistinctStrings(column, values);
    return true;
}

uint64_t SoundLibrary::getTotalWaveMotionDataSize()
{
    return 0;
}

bool SoundLibrary::getStorageSize(const RowIds& rows, uint64_t& totalBytes)
{
    totalBytes = 0;
    if (rows.isEmpty())
        return true;
    // Adds up the sizes of the object files on disk, not of the rows. The first missing or
    // irregular file ends the walk with false, and totalBytes keeps the sum so far: files of 100
    // and 50 bytes followed by a missing one give false and 150.
    return forEachRecord(rows, [this, &totalBytes](const Record& record) {
        Poco::UUID uuid;
        uuidFromBytes(record.info().uuid(), uuid);
        struct stat info;
        if (::stat(classifyObjectUuid(uuid).toString().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        totalBytes += static_cast<uint64_t>(info.st_size);
        return true;
    });
}

// Reads the rows one id range at a time, so only the records of the current range are in memory. A
// visit that returns false ends the walk and becomes the result. An id without a row is passed
// over, and an empty set gives true.
bool SoundLibrary::forEachRecord(const RowIds& rows, const std::function<bool(const Record&)>& visit)
{
    SoundDatabase& table = requireDatabase();
    const std::string sql = "SELECT * FROM " + table.getTableName();
    std::vector<Record> records;
    Poco::Data::AbstractExtractionVec extractions;
    table.selectRecords(extractions, records);
    for (const auto range : rows)
    {
        // The extraction was bound to this vector before the loop, so the vector is emptied and
        // refilled for each range rather than replaced.
        records.clear();
        table.getSession()->executeForRowIdRange(sql, extractions.front(), range.first, range.end);
        for (const Record& record : records)
            if (!visit(record))
                return false;
    }
    return true;
}

// --- Views ------------------------------------------------------------------------------------------

std::unique_ptr<SoundDatabaseViewBase> SoundLibrary::createView(const google::protobuf::RepeatedField<int>& readColumns,
                                                                const SortCondition& sortCondition,
                                                                const SearchCondition& searchCondition)
{
    // A view without a sound list is the same view with a null one.
    return createView(nullptr, readColumns, sortCondition, searchCondition);
}

std::unique_ptr<SoundDatabaseViewBase> SoundLibrary::createView(Object* soundList,
                                                                const google::protobuf::RepeatedField<int>& readColumns,
                                                                const SortCondition& sortCondition,
                                                                const SearchCondition& searchCondition)
{
    return std::make_unique<SoundDatabaseView>(requireDatabase(), soundList, readColumns, sortCondition,
                                               searchCondition);
}

// Passes on the table alone, leaving the columns, order and search condition to the view's own
// defaults.
std::unique_ptr<SoundDatabaseViewBase> SoundLibrary::createView()
{
    return std::make_unique<SoundDatabaseView>(requireDatabase());
}

} // namespace Calypter
