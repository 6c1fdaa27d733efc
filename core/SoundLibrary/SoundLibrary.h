#pragma once

#include "Database/SoundLibraryBase.h"
#include "Database/SoundLibraryPreferences.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Storage/StorableObjectBase.h"
#include "Utility/DeletedAtShutdown.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct stat;

namespace Calypter
{

class ImportState;
class Object;
class SampleBankBase;
class SampleBankFlat;
class SampleBankManager;
class SoundDatabase;

/** The instrument's library of sounds: every stored object is one library
    file named by its UUID under Internal/Database/Data/<00..FF> (collection-
    level files under Internal/Collections) and one row of the sound table
    "SoundDatabase" in Internal/Database/calypter.db. The library keeps the
    table of installed sample collections with their preload flags, which it
    stores in Internal/SoundLibrary.preferences (its stored form: one
    SoundLibraryPreferences message).

    One instance per process (getInstance); initialize() sets it up once,
    before any engine context exists, and every other operation assumes it
    ran.

    Errors: SQL failures are the SQLite connector's exceptions and pass to the
    caller; file problems give false where an operation says so.

    Threads: the operations run on the caller's thread and take no lock of
    the library's own around the database or the folders; the callers
    serialise operations that change the library (the service holds the
    context's lock around them). Listeners are called with no lock held. */
class SoundLibrary : public SoundLibraryBase,
                     public TypedStorableObjectBase<ZarvProtocolMessage::SoundLibraryPreferences, StorableObjectBase>,
                     public DeletedAtShutdown
{
public:
    using Preferences = ZarvProtocolMessage::SoundLibraryPreferences;

    /** The process's library, created on first call; any thread (a first
        call from two threads makes one library). A call made while the
        library is being constructed answers null. */
    static SoundLibrary* getInstance();
    /** The process's library when it exists, else null; never creates one. */
    static SoundLibrary* getExistingInstance();

    /** Tells no listener: the list is emptied first, because at process
        shutdown the listeners may be gone already. */
    ~SoundLibrary() override;

    // --- Start-up -----------------------------------------------------------------------
    /** Sets the library up on the storage root of the FileSystem: the paths,
        the 256 data folders (a folder that cannot be created ends that step
        with one line on standard error), the sound table (openDatabase), the
        sample collections found under Collections/Sample, and the preload
        flags of the preferences file. Throws Poco::IllegalStateException
        when the FileSystem has no storage root, and the connector's exception
        when the database cannot be opened. */
    void initialize();
    /** Binds a new session of the database file to the sound table: the file
        is created when missing and the table created, upgraded, or (when it
        no longer fits, or with recreate) dropped and created empty. */
    void openDatabase(bool recreate);
    /** The RAM size of every known collection from the manager; a negative
        size counts as 0. */
    void updateCollectionRamSizes(SampleBankManager& manager);

    // --- Paths (empty until initialize) ----------------------------------------------------
    /** The path of the library file of the object with this UUID (computed
        only; the file need not exist). */
    Poco::Path classifyObjectUuid(const Poco::UUID& uuid) const override;
    const Poco::Path& getDatabaseFolder() const { return databaseFolder; }
    const Poco::Path& getDataFolder() const { return dataFolder; }
    const Poco::Path& getCollectionsFolder() const { return collectionsFolder; }
    const Poco::Path& getDatabaseFile() const { return databaseFile; }
    const Poco::Path& getPreferencesFile() const { return preferencesFile; }

    /** The sound table (owned by the library); null until initialize. */
    SoundDatabase* getDatabase() const override { return database.get(); }

    // --- Sample collections ------------------------------------------------------------------
    /** Enters or refreshes the collection in the table: its name (the
        Collection column of its multisample 0, empty without one), vendor
        name and folder size; with preload data (a precache size above 0) its
        RAM size and the given preload flag, otherwise preload off. Nobody is
        told. */
    void registerSampleCollection(const Poco::UUID& collection, bool preload);
    /** registerSampleCollection, then sampleCollectionsAdded with the
        collection and its name. */
    void addSampleCollection(const Poco::UUID& collection, bool preload);
    /** Stores the flag of a known collection and, when it changed, tells the
        listeners sampleCollectionPreloadChanged; then, unless the preferences
        are being applied, saves the preferences file (also when nothing
        changed or the collection is unknown). True. */
    bool setSampleCollectionPreload(const Poco::UUID& collection, bool preload) override;

    // --- Notifications -----------------------------------------------------------------------
    /** soundsChanged to every listener; nothing for an empty set. */
    void notifyRowsChanged(const RowIds& rows);
    /** soundsAdded to every listener; nothing for an empty set. */
    void notifyRowsAdded(const RowIds& rows);
    /** soundsRemoved to every listener; nothing for an empty set. */
    void notifyRowsRemoved(const RowIds& rows);

    // --- Stored form ---------------------------------------------------------------------------
    /** "SoundLibraryPreferences". */
    std::string getStorageTypeName() const override;
    /** One entry per known collection, in UUID order. */
    void writeToMessage(Preferences& message) const override;
    /** Applies the preload flag of every entry whose collection is known;
        entries of unknown collections and entries whose UUID is not 16 bytes
        are ignored. Saves nothing. */
    void readFromMessage(const Preferences& message) override;

    // --- SoundLibraryBase ------------------------------------------------------------------------
    /** A database view (SoundDatabaseView) on the sound table with those
        settings and no sound list; the second form makes the plain view over
        the whole table. Throws Poco::IllegalStateException before initialize. */
    std::unique_ptr<SoundDatabaseViewBase> createView(const google::protobuf::RepeatedField<int>& readColumns,
                                                      const SortCondition& sortCondition,
                                                      const SearchCondition& searchCondition) override;
    std::unique_ptr<SoundDatabaseViewBase> createView() override;
    /** As createView with those settings, over the entries of soundList's
        "Items" when soundList is not null (not owned; the view follows it). */
    std::unique_ptr<SoundDatabaseViewBase> createView(Object* soundList,
                                                      const google::protobuf::RepeatedField<int>& readColumns,
                                                      const SortCondition& sortCondition,
                                                      const SearchCondition& searchCondition);
    bool importFolder(const ImportOptions& options, ImportResult& result) override;
    bool importFile(const ImportOptions& options, ImportResult& result) override;
    bool importFromBufferAndFinalize(const std::string& buffer, const ImportOptions& options,
                                     ImportResult& result) override;
    bool updateObjectInfoTotal(const ObjectInfo& info, long long& rowId) override;
    bool importFromBuffer(const std::vector<std::string>& buffers, const ImportOptions& options, ImportResult& result,
                          int batchSize) override;
    bool exportManyToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers,
                             bool excludeRating, int batchSize) override;
    bool updateObjectInfo(const std::vector<ObjectInfo>& infos, RowIds& updatedRows, int batchSize) override;
    /** Runs under the options' context write lock, so that calls of several
        threads take the table's session one after the other. */
    bool duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions& options,
                        DuplicateResult& result, int batchSize) override;
    bool deleteSounds(const std::vector<long long>& rowIds, int batchSize) override;
    bool deleteSound(const RowIds& rows) override;
    bool deleteAllSoundsForType(const std::vector<DataType>& dataTypes) override;
    bool updateMetadata(const RowIds& rows, std::set<Column> columns, const Record& example) override;
    bool addTag(const RowIds& rows, const std::vector<std::string>& tags) override;
    bool removeTag(const RowIds& rows, const std::vector<std::string>& tags) override;
    bool rebuildDatabase(const ImportOptions& options, ImportResult& result) override;

    /** The row whose UUID column holds the UUID; false (record untouched)
        without one. */
    bool readRecordByUuid(const Poco::UUID& uuid, Record& record) override;
    /** The row with that id; false (record untouched) without one. */
    bool readRecord(long long rowId, Record& record) override;
    /** Appends the records of the set's rows in the order the statements
        return them (ranges by " BETWEEN ", single rows in lists). An empty set
        runs nothing and gives false; records is untouched on failure. */
    bool readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>& records) override;
    /** example receives the record of the set's first row; columns keeps the
        asked columns that hold at most one distinct value over the set (all
        of them for one row). An empty set or an unreadable first row empties
        columns and gives false. */
    bool getExampleRecord(const RowIds& rows, std::set<Column>& columns, Record& example) override;
    /** The rows of those data types, of every row for none. True. */
    bool getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIds& rows) override;
    /** One row id per UUID in input order, 0 for a UUID without a row. True. */
    bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) override;
    // --- Multisample remapping (on the stored files, not on loaded objects) ----------------
    /** Appends (UUID, name) of every multisample row of the named
        collections (of the whole library for no name), in the database's
        order. True. */
    bool getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                      const std::set<std::string>& collectionNames) override;
    /** Builds the remap table (getMultiSampleRemapTable), then rewrites every
        stored performance, program, multisample set and piano type, in that
        order and each type in ascending UUID order, whose references the table
        changes; write protection and built-in UUIDs make no difference. The
        log gets the matching lines, then per object its read error or its
        reference lines and rewrite line. Returns the references changed in
        the files that were rewritten. Rows are not touched and no listener is
        told. A database error is the connector's exception; files rewritten
        before it stay rewritten. */
    int32_t remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                       const std::set<std::string>& targetCollectionNames,
                                       std::string& log) override;
    /** For every source in ascending UUID order, the first row of that exact
        name in one of the target collections: "Matched '<source>' ('<name>')
        at <target> uniquely" (or " WITH DUPLICATE" when more rows have the
        name) and the table entry, else "No match found for '<name>'" and no
        entry. Nothing is logged for no sources. True. */
    bool getMultiSampleRemapTable(const UuidNameMap& multiSamples, const std::set<std::string>& targetCollectionNames,
                                  std::map<Poco::UUID, Poco::UUID>& remapTable, std::string& log) override;
    /** The distinct Collection values of the rows of those data types (of
        every row for none), ascending. True. */
    bool getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names) override;
    /** The distinct values of the column among the rows of the data type (of
        every row for DATA_TYPE_UNKNOWN). A column outside 0 to 28 runs nothing
        and gives false; otherwise true. */
    bool getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType) override;
    /** 0. */
    uint64_t getTotalWaveMotionDataSize() override;

    // --- Maintenance ----------------------------------------------------------------------
    // Each keeps the current performance unloaded meanwhile (PerformanceSelectionPause):
    // "Current Performance|Select" holds 0 and gets its value back on every way out.
    /** Brings the programs that the stored performances of the rows carry up
        to date, in ascending row order, through the context's performance
        pool (StoredPerformanceUpdater): optionally a "<name>_bak" backup of
        each first; one entry per performance handled (rows that hold no
        readable performance are skipped). Ends with the "Finalizing" step,
        the selector back, and soundsChanged for the whole set. The caller
        holds the context's write lock throughout. True. */
    bool updateProgramInPerformance(Context* context, const RowIds& rows, bool makeBackup,
                                    UpdateProgramInPerformanceResult& result);
    /** Runs the product's conversion task of the type (0 general conversion,
        1 create derived objects, 2 update them; any other type does
        nothing); changed receives the rows it changed, which are finalized
        and told as soundsChanged when there are any. The context's write
        lock is taken only around the selector changes. True. */
    bool performSoundConversionTasks(Context* context, RowIds& changed, int taskType);
    /** The product's report of that type ("" without a product). The
        context's write lock is taken only around the selector changes. True. */
    bool generateReport(Context* context, std::string& report, int reportType);
    bool exportToBuffer(long long rowId, std::string& buffer, bool excludeRating) override;
    /** The sum of the sizes of the library files of the set's rows; false as
        soon as one file is missing (totalBytes then holds the sum so far).
        True for an empty set. */
    bool getStorageSize(const RowIds& rows, uint64_t& totalBytes) override;

    // --- Importing ---------------------------------------------------------------------------
    /** importFile without the storage checks: the engine's start-up file. */
    bool importFileUnchecked(const ImportOptions& options, ImportResult& result);
    /** Imports <Internal>/AutoImport by moving its files in (the folder is
        removed when that empties it; a file that failed stays for the next
        start) and, with includeExternal, copies <External>/AutoImport. True
        when an import of a folder succeeded; false without any folder. */
    bool autoImport(Context* context, bool includeExternal);
    /** Rewrites the rows of an open bank's multisamples. */
    void indexSampleBank(SampleBankBase& bank);
    /** Registers the stored objects of a folder inside internal storage
        where they lie; false for a folder outside it. */
    bool indexFolderInPlace(const Poco::Path& folder, ImportResult& result);
    Poco::Path getAutoImportFolder() const;
    bool hasAutoImportFolder() const;
    /** Whether the path, with "..", "." and symbolic links resolved, is the
        Internal folder or lies below it (part by part). True when there is
        no storage root. */
    bool isInsideInternalStorage(const Poco::Path& path) const;
    /** Whether the path, resolved the same way, lies below the storage root. */
    bool isInsideStorageRoot(const Poco::Path& path) const;
    /** Gives info a name of the form base_n that no row of the data type
        (and of info's first additional type, when it has one) holds. */
    void makeNameUnique(int dataType, ObjectInfo& info);

    // --- Collections and export -----------------------------------------------------------------
    /** Removes a collection's folder and its multisamples' rows (told as
        soundsRemoved). False, changing nothing, for a UUID that is not a
        built-in collection UUID or a folder that cannot be removed. */
    bool deleteCollection(Context* context, const Poco::UUID& collection);
    /** deleteCollection, then closes its bank, erases its table entry and
        tells sampleCollectionsRemoved with the name the entry held. */
    bool deleteSampleCollection(Context* context, const Poco::UUID& collection);
    /** Exports every object but samples and multisamples into
        options.folder/Library (the default folder for an empty folder). */
    bool exportAll(const ExportOptions& options, int32_t& count);
    /** Exports the rows into the folder (an object of a collection into the
        sub-folder named by the legal file name of its collection), counting
        the files written. The folder, resolved through "..", "." and links,
        must lie inside the storage root and outside internal storage; a
        folder path without a folder part means <External>/Export/<date>_<time>.
        False when nothing was exported. */
    bool exportLibrary(const RowIds& rows, const ExportOptions& options, int32_t& count, bool finalize);
    /** Writes one object (or only its ObjectInfo) into destination as
        <index>_<name>[_<additional type>]<extension>; index < 0 takes the
        record's index in its collection. */
    bool exportOne(const ExportOptions& options, const Poco::Path& destination, const Record& record,
                   long long index);
    /** The file name of an exported object without its extension. */
    static std::string exportFileBase(const ObjectInfo& info, long long index);

    // --- Library files ------------------------------------------------------------------------
    /** Files this long or longer are not imported, copied or hashed. */
    static constexpr int64_t maxFileBytes = 2147483647;
    /** Bytes moved per read or write. */
    static constexpr int32_t chunkBytes = 131072;
    /** Files and buffers longer than this get a progress item of their own. */
    static constexpr int32_t progressThresholdBytes = 100000;

    /** Copies source to destination through a temporary file beside it, so
        that a failure leaves an existing destination whole. "Copying file"
        progress above the threshold (context may be null: no items); the
        caller's item advances by each chunk in KiB. The copy takes over the
        source's permission bits. False when the source cannot be read or is
        too long, or the copy fails. */
    bool copyFileIntoLibrary(Context* context, const Poco::Path& destination, const Poco::Path& source,
                             GlobalProgressItem* progress);
    /** Renames source to destination, replacing a file there. */
    bool moveFileIntoLibrary(const Poco::Path& destination, const Poco::Path& source);
    /** Writes the bytes as the new destination file (temporary file, then
        rename), with "Copying file" progress above the threshold. */
    bool writeBufferIntoLibrary(Context* context, const Poco::Path& destination, const std::string& bytes);
    /** The MD5 of the whole file into digest ("Checking files" progress
        above the threshold); false, digest untouched, when the file cannot
        be opened, is too long or is cut short while read. */
    bool computeFileDigest(Context* context, const Poco::Path& path, uint8_t digest[16]);
    /** The "Finalizing" step (with a context) and the FileSystem's flush. */
    void finalizeImport(Context* context);

protected:
    /** Paths empty, no database, no collections. Use getInstance; tests may
        make libraries of their own. */
    SoundLibrary();

private:
    /** The database, or throws Poco::IllegalStateException before initialize. */
    SoundDatabase& requireDatabase() const;
    void savePreferences();
    void loadPreferences();
    void scanSampleCollections();

    // Import pipeline (run on the entry point's thread, inside its transaction).
    struct ImportedCollection
    {
        Poco::UUID uuid;
        bool preload = false;
    };
    class ImportUnit;
    /** A small source file as already read: its bytes and permission bits. */
    struct SourceInMemory
    {
        std::string bytes;
        unsigned permissions = 0644;
    };
    bool importFolderTree(const Poco::Path& folder, ImportState& state, int mode);
    /** Copies the source row's file and record under a fresh UUID (into
        uuid, the copy's path appended to copies); its new rowid, or 0 when
        the source has no row or file or the copy fails. */
    long long duplicateOne(SoundDatabase& table, long long source, const DuplicateOptions& options, Poco::UUID& uuid,
                           std::vector<std::string>& copies);
    /** status, when given, is the file's lstat taken by the caller. */
    bool importFileAsUnit(const Poco::Path& file, ImportState& state, int mode, const struct stat* status = nullptr);
    bool importOneFile(const Poco::Path& file, ImportState& state, int mode, const struct stat* status = nullptr);
    /** source, when given, is the whole file as already read. */
    bool importObjectFile(const Poco::Path& file, const std::string& type, ImportState& state, int mode,
                          SourceInMemory* source);
    bool importObjectBuffer(const std::string& bytes, ImportState& state);
    bool importObjectInfoFile(const Poco::Path& file, ImportState& state);
    bool updateOneObjectInfo(const ObjectInfo& info, RowIds& changedRows, ImportState* state);
    bool importCollectionFile(const Poco::Path& file, const Poco::UUID& collection, ImportState& state);
    /** After a folder import: the collection's bank opened again from its
        files in the library, where the import placed them, in place of the
        one opened where the import found it (a drop folder's files are
        moved away). The old bank stays when the library's copy does not open. */
    void reopenImportedBank(Context* context, const Poco::UUID& collection);
    std::unique_ptr<SampleBankFlat> openSampleBankFile(const Poco::Path& file, ImportState& state);
    void recordSampleBankMultisamples(SampleBankBase& bank, const std::string& path, ImportState& state);
    void removeBankRecords(Context* context, const Poco::UUID& collection, ImportState& state);
    Poco::UUID assignImportUuid(int dataType, ObjectInfo& info, ImportState& state, bool& isNew);
    bool recordImportedObject(const std::string& type, const std::string& sourcePath, Record& record,
                              ImportState& state, const uint8_t* digest);
    /** read, when given, is the source as already read. */
    bool placeFile(const Poco::Path& source, const Poco::Path& destination, ImportState& state, int mode,
                   const ObjectInfo* newInfo, const SourceInMemory* read = nullptr);
    bool rewriteObjectInfo(const Poco::Path& path, const ObjectInfo& info);
    /** Queues soundUpdated for the row, sent under the context's write lock
        once the import is committed. */
    void queueSoundUpdated(ImportState& state, long long rowId, bool metadataOnly);
    /** Sends the import's queued notices and its added and changed rows. */
    void notifyImportResult(ImportState& state);
    bool importFileChecked(const ImportOptions& options, ImportResult& result, bool checked);
    /** read, when given, is the source as already read: its bytes and
        permission bits are written without reading the source again. */
    bool copyFile(Context* context, const Poco::Path& destination, const Poco::Path& source,
                  GlobalProgressItem* progress, const ObjectInfo* newInfo, const SourceInMemory* read = nullptr);

    /** Reads the set's records range by range (never all at once) and
        calls visit with each in the order read; false as soon as visit
        answers false. */
    bool forEachRecord(const RowIds& rows, const std::function<bool(const Record&)>& visit);
    bool changeTags(const RowIds& rows, const std::vector<std::string>& tags, bool add);
    /** Rewrites the ObjectInfo of the object's library file; true, with
        missing set, when there is no file. */
    bool rewriteLibraryObjectInfo(const Poco::UUID& uuid, const ObjectInfo& info, bool& missing);
    /** Rows whose Color holds a negative number get its unsigned 32-bit value. */
    void repairColors();
    bool resolveExportFolder(const Poco::Path& requested, Poco::Path& folder) const;

    std::vector<ImportedCollection> importedCollections;
    /** Set while readFromMessage applies the preferences; keeps
        setSampleCollectionPreload (of any thread) from saving them. */
    std::atomic<bool> preferencesLoading{false};
    Poco::Path databaseFolder;
    Poco::Path dataFolder;
    Poco::Path collectionsFolder;
    Poco::Path databaseFile;
    Poco::Path preferencesFile;
    std::unique_ptr<SoundDatabase> database;
    /** Serialises the saves of the preferences file; held only around the
        writing, never while a listener runs. */
    mutable std::mutex preferencesLock;
};

} // namespace Calypter
