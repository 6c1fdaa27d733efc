#pragma once

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/ListenerList.h"
#include "Utility/SparseSet.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Calypter
{

class Context;
class GlobalProgressItem;
class SoundDatabase;
class SoundDatabaseViewBase;

/** The interface through which the framework reaches a library of sounds,
    wherever it lives: the instrument's own library and the client's proxy of
    an instrument's library implement it.

    Row ids are the signed 64-bit rowids of the sound table; sets of them are
    SparseSet<long long>. Every operation that returns bool returns true on
    success and false on any failure; what an implementation leaves in its
    out-parameters on failure is its own. The batch size of the operations
    that take one is the largest number of items sent in one request (at least
    1); an implementation may ignore it.

    Besides the operations the interface holds a list of listeners and the
    table of the sample collections known to the library. Both may be used
    from any thread: each has a mutex of its own, and neither mutex is held
    while a listener runs. */
class SoundLibraryBase
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;
    using Column = ZarvProtocolMessage::SoundDatabase::Column;
    using DataType = ZarvProtocolMessage::SoundDatabase::DataType;
    using SortCondition = ZarvProtocolMessage::SoundDatabase::SortCondition;
    using SearchCondition = ZarvProtocolMessage::SoundDatabase::SearchCondition;
    using ObjectInfo = ZarvProtocolMessage::ObjectInfo;
    using RowIds = SparseSet<long long>;
    /** Collection or multisample UUID to its name. */
    using UuidNameMap = std::map<Poco::UUID, std::string>;

    /** One entry of the sample-collection table. */
    struct SampleCollectionInfo
    {
        std::string name;
        /** vendorName of byte 4 of the collection's UUID. */
        std::string vendorName;
        uint64_t storageSizeBytes = 0;
        /** Bytes the collection takes in sample memory when loaded. */
        uint64_t ramSizeBytes = 0;
        /** The collection is loaded at start-up. */
        bool preload = false;
    };
    using SampleCollectionTable = std::map<Poco::UUID, SampleCollectionInfo>;

    struct ImportOptions
    {
        /** The file or folder to import. */
        Poco::Path path;
        /** Empty for none. */
        std::string soundListNameToCreate;
        /** The engine context the import works in; not owned, set on the instrument only. */
        Context* context = nullptr;
        /** An overall progress item of the caller that file copies advance (in KiB); may be null. */
        GlobalProgressItem* progress = nullptr;
        /** New UUIDs for the imported objects and, where a name is taken, unique names. */
        bool makeUnique = false;
        /** Keep the rating of the library's existing record. */
        bool ignoreRating = false;
        /** Mark imported sample banks for preloading. */
        bool preloadImportedBanks = false;
        /** Count and compare only: nothing is written, copied or opened. */
        bool dryRun = false;
        /** The path may lie inside the instrument's internal storage. */
        bool allowInternalPath = false;
        /** Move the files into the library instead of copying them. */
        bool moveFiles = false;
    };

    /** One object recorded by an import. */
    struct ImportedRecord
    {
        Poco::UUID uuid;
        long long rowId = 0;
        /** Every imported file that carried this UUID. */
        std::vector<std::string> files;
        /** Parallel to files: whether that file differs from the library's copy. */
        std::vector<bool> fileDifferences;
        std::string name;
        bool hasVariation = false;
        bool isUpdated = false;
        bool alreadyExisted = false;
    };

    struct ImportResult
    {
        int32_t numFilesImported = 0;
        int32_t numRecordsImported = 0;
        int32_t numRecordsUpdated = 0;
        int32_t numObjectInfosUpdated = 0;
        int32_t numPcmBankFilesImported = 0;
        std::vector<std::string> skippedFiles;
        std::vector<ImportedRecord> importedRecords;
        /** Why an object did not import: its file (or the buffer's original
            file name) and the reason; empty when nothing failed. */
        std::string failure;
        /** An object was refused because a section of it is of a version
            this instrument does not read. */
        bool unreadableVersion = false;

        /** Zeroes the counters and empties both lists and the failure. */
        void clear();
    };

    struct DuplicateOptions
    {
        /** Not owned; set on the instrument only. */
        Context* context = nullptr;
        bool shouldRename = false;
        bool shouldClearWriteProtect = false;
    };

    struct DuplicateResult
    {
        std::vector<long long> resultIds;
        std::vector<long long> failedIds;
        std::vector<Poco::UUID> resultUuids;
    };

    struct ExportOptions
    {
        /** Not owned; set on the instrument only. */
        Context* context = nullptr;
        /** The destination folder, or the bundle file of a sound-list bundle. */
        Poco::Path folder;
        bool minimalObjectInfo = false;
        /** Write each object's ObjectInfo as a small file instead of copying the object file. */
        bool writeObjectInfoOnly = false;
    };

    struct UpdateProgramInPerformanceResult
    {
        struct Entry
        {
            long long performanceRowId = 0;
            long long backupRowId = 0;
            std::vector<std::string> oldProgramNames;
            std::vector<std::string> newProgramNames;
        };
        std::vector<Entry> entries;
    };

    /** Observer of a library. Every operation does nothing by default and is
        called on the thread that made the change (on the client, the thread
        that receives the instrument's notifications), with no lock of the
        library held: it may add or remove listeners and call the library. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void sampleCollectionsAdded(SoundLibraryBase& library, const UuidNameMap& collections);
        virtual void sampleCollectionsRemoved(SoundLibraryBase& library, const UuidNameMap& collections);
        virtual void sampleCollectionPreloadChanged(SoundLibraryBase& library, const Poco::UUID& collection,
                                                    bool preload);
        virtual void soundsAdded(SoundLibraryBase& library, const RowIds& rows);
        virtual void soundsRemoved(SoundLibraryBase& library, const RowIds& rows);
        virtual void soundsChanged(SoundLibraryBase& library, const RowIds& rows);
        /** The library is being destroyed; only addListener and removeListener
            may be used from here, and nothing of it after the call returns. */
        virtual void soundLibraryDeleted(SoundLibraryBase& library);
        /** One record was rewritten: metadataOnly true when only its metadata
            changed (objects made from it refresh their information), false
            when its stored data was replaced (objects made from it reload). */
        virtual void soundUpdated(SoundLibraryBase& library, long long rowId, bool metadataOnly);
    };

    SoundLibraryBase() = default;
    /** Tells every listener still registered soundLibraryDeleted, then frees
        the lists. */
    virtual ~SoundLibraryBase();

    SoundLibraryBase(const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator=(const SoundLibraryBase&) = delete;

    // --- The process's own library ------------------------------------------------
    // How code below the library reaches the instrument's library: the
    // library installs its two accessors at start-up (SoundLibrary.cpp).
    using LocalAccessor = SoundLibraryBase* (*)();
    /** Installs the accessors of getLocal and getExistingLocal. */
    static void setLocalAccessors(LocalAccessor get, LocalAccessor getExisting);
    /** Made on first use; null while no accessor is installed. */
    static SoundLibraryBase* getLocal();
    /** Null while there is none. */
    static SoundLibraryBase* getExistingLocal();

    /** The library's own database; null for a library without one (a remote
        library, or before initialisation). */
    virtual SoundDatabase* getDatabase() const { return nullptr; }
    /** Where the object of uuid is stored; an empty path when the library
        does not know. */
    virtual Poco::Path classifyObjectUuid(const Poco::UUID&) const { return Poco::Path(); }

    // --- Operations ----------------------------------------------------------------
    /** A new database view that the caller owns. */
    virtual std::unique_ptr<SoundDatabaseViewBase> createView(const google::protobuf::RepeatedField<int>& readColumns,
                                                              const SortCondition& sortCondition,
                                                              const SearchCondition& searchCondition) = 0;
    /** A new view with no read columns and default conditions. */
    virtual std::unique_ptr<SoundDatabaseViewBase> createView() = 0;
    /** Imports every file of the folder options.path. */
    virtual bool importFolder(const ImportOptions& options, ImportResult& result) = 0;
    /** Imports the one file options.path. */
    virtual bool importFile(const ImportOptions& options, ImportResult& result) = 0;
    /** Imports one object delivered as stored-object bytes. */
    virtual bool importFromBufferAndFinalize(const std::string& buffer, const ImportOptions& options,
                                             ImportResult& result) = 0;
    /** Rewrites the metadata of one object; rowId receives the smallest row id
        updated, 0 when none. */
    virtual bool updateObjectInfoTotal(const ObjectInfo& info, long long& rowId) = 0;
    /** Imports several objects delivered as stored-object bytes. */
    virtual bool importFromBuffer(const std::vector<std::string>& buffers, const ImportOptions& options,
                                  ImportResult& result, int batchSize) = 0;
    /** One exported object per row id, in order. */
    virtual bool exportManyToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers,
                                     bool excludeRating, int batchSize) = 0;
    /** Rewrites the metadata of several objects; updatedRows receives the rows changed. */
    virtual bool updateObjectInfo(const std::vector<ObjectInfo>& infos, RowIds& updatedRows, int batchSize) = 0;
    /** Copies sounds under new UUIDs. A source that cannot be copied is
        listed in failedIds; when the call fails as a whole, every source is,
        and false is returned. */
    virtual bool duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions& options,
                                DuplicateResult& result, int batchSize) = 0;
    virtual bool deleteSounds(const std::vector<long long>& rowIds, int batchSize) = 0;
    virtual bool deleteSound(const RowIds& rows) = 0;
    /** Deletes every sound of the listed data types. */
    virtual bool deleteAllSoundsForType(const std::vector<DataType>& dataTypes) = 0;
    /** Copies the listed columns of the example record into every listed record. */
    virtual bool updateMetadata(const RowIds& rows, std::set<Column> columns, const Record& example) = 0;
    virtual bool addTag(const RowIds& rows, const std::vector<std::string>& tags) = 0;
    virtual bool removeTag(const RowIds& rows, const std::vector<std::string>& tags) = 0;
    /** Rescans the library files into a new table, in one transaction with
        the drop of the old one: false, with the old table kept, when a folder
        cannot be walked or the table cannot be written; a missing folder
        holds nothing. */
    virtual bool rebuildDatabase(const ImportOptions& options, ImportResult& result) = 0;
    virtual bool readRecordByUuid(const Poco::UUID& uuid, Record& record) = 0;
    virtual bool readRecord(long long rowId, Record& record) = 0;
    /** One record per row id of the set. */
    virtual bool readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>& records) = 0;
    /** A record of the values common to every listed record; columns holds the
        wanted columns and receives those that have one common value. */
    virtual bool getExampleRecord(const RowIds& rows, std::set<Column>& columns, Record& example) = 0;
    /** The row ids whose data type is listed. */
    virtual bool getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIds& rows) = 0;
    /** One row id per UUID, in order. */
    virtual bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) = 0;
    /** The multisamples (UUID, name) of the named sample collections. */
    virtual bool getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                              const std::set<std::string>& collectionNames) = 0;
    /** Points multisample references at multisamples of the target
        collections; appends what it did to log and returns the number of
        references changed. */
    virtual int32_t remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                               const std::set<std::string>& targetCollectionNames,
                                               std::string& log) = 0;
    /** Which target multisample would replace each source multisample. */
    virtual bool getMultiSampleRemapTable(const UuidNameMap& multiSamples,
                                          const std::set<std::string>& targetCollectionNames,
                                          std::map<Poco::UUID, Poco::UUID>& remapTable, std::string& log) = 0;
    /** The names of the collections holding those data types. */
    virtual bool getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names) = 0;
    /** The distinct values of a text column among the records of a data type. */
    virtual bool getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType) = 0;
    /** Sets whether a collection is loaded at start-up. By default: when the
        collection is in the table with another flag, stores the flag and tells
        the listeners sampleCollectionPreloadChanged; true in every case. */
    virtual bool setSampleCollectionPreload(const Poco::UUID& collection, bool preload);
    /** Bytes of wave-motion data in the library. */
    virtual uint64_t getTotalWaveMotionDataSize() = 0;
    /** The object of one row as stored-object bytes. */
    virtual bool exportToBuffer(long long rowId, std::string& buffer, bool excludeRating) = 0;
    /** The storage bytes of the listed objects. */
    virtual bool getStorageSize(const RowIds& rows, uint64_t& totalBytes) = 0;

    // --- Wrappers --------------------------------------------------------------------
    /** duplicateSound of the set's row ids in ascending order, one per request. */
    bool duplicateSounds(const RowIds& rows, const DuplicateOptions& options, DuplicateResult& result);
    /** updateMetadata of the one row (of no row for the largest row id). */
    bool updateMetadataForRow(long long rowId, const std::set<Column>& columns, const Record& example);
    /** readMultipleRecords of the set of the ids (duplicates merge; the largest
        row id is skipped). */
    bool readRecords(const std::vector<long long>& rowIds, google::protobuf::RepeatedPtrField<Record>& records);
    /** getRowIdsForUuids of the one UUID: true, with rowId stored, only when
        exactly one row id comes back. */
    bool getRowIdForUuid(const Poco::UUID& uuid, long long& rowId);
    /** readRecord of the row; on success uuid receives the record's UUID (the
        null UUID unless it has 16 bytes). */
    bool getUuidForRowId(long long rowId, Poco::UUID& uuid);

    // --- Listeners -------------------------------------------------------------------
    /** Registers a listener (not owned) unless it is registered already. It
        is first told of the changes that begin after this call. */
    void addListener(Listener* listener);
    /** Unregisters a listener; one that is not registered changes nothing.
        Returns once a call to it running on another thread has ended, unless
        the caller is itself inside a listener call. */
    void removeListener(Listener* listener);

    // --- Sample collections ----------------------------------------------------------
    /** A copy of the sample-collection table, ordered by UUID. */
    SampleCollectionTable getSampleCollections() const;
    /** Copies the entry of the collection into info; false (info untouched)
        when the collection is not in the table. */
    bool getSampleCollection(const Poco::UUID& collection, SampleCollectionInfo& info) const;

protected:
    /** Calls (listener->*operation)(*this, args...) on every listener, with no
        lock held. A listener that throws ends the walk and the exception
        passes on, the list left usable. */
    template <class... Params, class... Args>
    void callListeners(void (Listener::*operation)(SoundLibraryBase&, Params...), const Args&... args)
    {
        listeners.call([&](Listener* listener) { (listener->*operation)(*this, args...); });
    }

    /** Unregisters every listener, so that none is told of anything later
        (not even of the library's destruction). */
    void clearListeners() { listeners.clear(); }

    /** Runs change(entry) on the collection's entry under the table's mutex,
        first adding a default entry when addIfMissing is set; false when
        there is no entry and none was added. change only edits the entry: it
        must not call out or use the table. */
    template <class Change>
    bool changeSampleCollection(const Poco::UUID& collection, bool addIfMissing, Change&& change)
    {
        std::lock_guard<std::mutex> guard(collectionLock);
        auto found = collections.find(collection);
        if (found == collections.end())
        {
            if (!addIfMissing)
                return false;
            found = collections.emplace(collection, SampleCollectionInfo()).first;
        }
        change(found->second);
        return true;
    }

    /** Adds or replaces the entry of the collection. */
    void setSampleCollection(const Poco::UUID& collection, const SampleCollectionInfo& info);
    /** Removes the entry of the collection; false when there was none. */
    bool removeSampleCollection(const Poco::UUID& collection);
    /** Replaces the whole table. */
    void setSampleCollections(SampleCollectionTable table);

private:
    // A view's cache removes itself and is deleted on a client's thread while
    // an import notifies on another: removal waits for that call to end.
    ListenerList<Listener, ListenerListRules::standardWalkWaitForRunningCalls> listeners;
    mutable std::mutex collectionLock;
    SampleCollectionTable collections;
};

} // namespace Calypter

// The view type that createView answers (it needs this header first).
#include "Database/SoundDatabaseViewBase.h"
