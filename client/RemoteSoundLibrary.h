#pragma once

#include "CallOutcome.h"
#include "ServerMessageListener.h"

#include "Database/SoundLibraryBase.h"
#include "Object/ObjectReference.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rpcz
{
class closure;
class rpc;
} // namespace rpcz

namespace Calypter
{

class Client;
class Object;

/** Proxy of the sound library of the client's connected instrument: every
    operation of SoundLibraryBase becomes calls of the instrument's
    sound-library service, and the instrument's sound-library notifications
    (object id 1) become listener calls. Made when a connection comes up and
    deleted when it closes; the client outlives it.

    Blocking operations run on the caller's thread and wait at most the
    client's request time-out, or its data time-out for the operations that
    move many objects or much data; any thread may call them. Their false, 0
    or untouched output covers every failure (failed or timed-out call, a
    result other than RESULT_OK, a reply that breaks a count rule);
    getLastOutcome tells the calling thread why.

    The collection table is filled at construction and changed only by the
    notifications, which run on the client's "Client" thread with their
    listeners.

    Asynchronous operations return at once; their completion runs exactly
    once, on a worker thread of the RPC runtime (ok: the call ended with a
    RESULT_OK reply), with ok false when the connection closes or the runtime
    stops first, and with ok false on the calling thread before the operation
    returns when the call cannot be started. They carry no deadline and do
    not refer to the library, which may go while they are pending; objects
    passed by pointer belong to the caller and must live until the completion
    has run. A completion must not be empty. */
class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener
{
public:
    /** Registers for object id 1 and reads the sample collections (request
        time-out; a failure leaves the table empty). */
    explicit RemoteSoundLibrary(Client& client);
    ~RemoteSoundLibrary() override;

    // --- SoundLibraryBase ---------------------------------------------------------------
    std::unique_ptr<SoundDatabaseViewBase> createView(const google::protobuf::RepeatedField<int>& readColumns,
                                                      const SortCondition& sortCondition,
                                                      const SearchCondition& searchCondition) override;
    std::unique_ptr<SoundDatabaseViewBase> createView() override;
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
    bool duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions& options,
                        DuplicateResult& result, int batchSize) override;
    bool deleteSounds(const std::vector<long long>& rowIds, int batchSize) override;
    bool deleteSound(const RowIds& rows) override;
    bool deleteAllSoundsForType(const std::vector<DataType>& dataTypes) override;
    bool updateMetadata(const RowIds& rows, std::set<Column> columns, const Record& example) override;
    bool addTag(const RowIds& rows, const std::vector<std::string>& tags) override;
    bool removeTag(const RowIds& rows, const std::vector<std::string>& tags) override;
    /** The options are not sent. */
    bool rebuildDatabase(const ImportOptions& options, ImportResult& result) override;
    bool readRecordByUuid(const Poco::UUID& uuid, Record& record) override;
    bool readRecord(long long rowId, Record& record) override;
    bool readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>& records) override;
    bool getExampleRecord(const RowIds& rows, std::set<Column>& columns, Record& example) override;
    bool getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIds& rows) override;
    bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) override;
    bool getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                      const std::set<std::string>& collectionNames) override;
    int32_t remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                       const std::set<std::string>& targetCollectionNames,
                                       std::string& log) override;
    /** Waits the larger of the request time-out and 30000 ms. */
    bool getMultiSampleRemapTable(const UuidNameMap& multiSamples, const std::set<std::string>& targetCollectionNames,
                                  std::map<Poco::UUID, Poco::UUID>& remapTable, std::string& log) override;
    bool getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names) override;
    bool getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType) override;
    /** No call when the table's flag (false for an unknown collection)
        already equals preload; the table follows the instrument's notice. */
    bool setSampleCollectionPreload(const Poco::UUID& collection, bool preload) override;
    uint64_t getTotalWaveMotionDataSize() override;
    bool exportToBuffer(long long rowId, std::string& buffer, bool excludeRating) override;
    bool getStorageSize(const RowIds& rows, uint64_t& totalBytes) override;

    /** Appends (main category, sub category) per main category of the data
        type (an empty sub category where the reply has none) and sets
        presetCount; nothing is written on failure. */
    void getInstruments(DataType dataType, std::vector<std::pair<std::string, std::string>>& categories,
                        int32_t& presetCount);

    // --- Asynchronous operations --------------------------------------------------------
    using SoundListReference = ObjectReference<Object>;
    using RemapTable = std::map<Poco::UUID, Poco::UUID>;
    using MultiSampleList = std::vector<std::pair<Poco::UUID, std::string>>;

    /** Completion: ok, options.path, the result (cleared unless ok). */
    void importFolder(const ImportOptions& options,
                      std::function<void(bool ok, const Poco::Path& folder, const ImportResult& result)> completion);
    /** Completion: ok, the reply's file count (also when not ok). */
    void exportAll(const ExportOptions& options, std::function<void(bool ok, int32_t numFilesExported)> completion);
    void exportLibrary(const RowIds& rows, const ExportOptions& options,
                       std::function<void(bool ok, const RowIds& rows, int32_t numFilesExported)> completion);
    /** Null entries are not sent; the completion gets the whole vector. */
    void exportSoundList(const std::vector<SoundListReference>& soundLists, const ExportOptions& options,
                         std::function<void(bool ok, const std::vector<SoundListReference>& soundLists,
                                            int32_t numFilesExported)>
                             completion);
    /** soundList must not be null (a null one finishes with ok false). */
    void exportSoundListBundle(SoundListReference soundList, const ExportOptions& options,
                               std::function<void(bool ok, const SoundListReference& soundList,
                                                  int32_t numFilesExported)>
                                   completion);
    /** Completion: ok and one entry per reply record (built whatever ok is). */
    void updateProgramInPerformance(const RowIds& rows, bool makeBackup,
                                    std::function<void(bool ok, const UpdateProgramInPerformanceResult& result)>
                                        completion);
    /** When ok, *rows has become the reply's set; otherwise it is untouched. */
    void performSoundConversionTasks(RowIds* rows, int conversionType,
                                     std::function<void(bool ok, RowIds* rows)> completion);
    /** When ok, *report holds the generated report. */
    void generateReport(std::string* report, int reportType,
                        std::function<void(bool ok, std::string* report)> completion);
    /** When ok, every remap pair is entered into *remapTable and *log holds the log. */
    void getMultiSampleRemapTable(const UuidNameMap& multiSamples, const std::set<std::string>& targetCollectionNames,
                                  RemapTable* remapTable, std::string* log,
                                  std::function<void(bool ok, RemapTable* remapTable, std::string* log)> completion);
    /** When ok, one pair per reply entry has been appended to *multiSamples. */
    void getCollectionMultiSampleList(MultiSampleList* multiSamples, const std::set<std::string>& collectionNames,
                                      std::function<void(bool ok, MultiSampleList* multiSamples)> completion);
    /** Returns 0 at once; when ok, *log holds the log (the changed count is
        not passed on). */
    virtual int32_t remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                               const std::set<std::string>& targetCollectionNames, std::string* log,
                                               std::function<void(bool ok, std::string* log)> completion);

    // --- Notifications ------------------------------------------------------------------
    /** Cases 300 to 304 and 306; others are ignored. On the "Client" thread. */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

    Client& getClient() const { return client; }
    /** Why the calling thread's last blocking call ended as it did. */
    CallOutcome getLastOutcome() const;

private:
    int32_t requestTimeoutMs() const;
    int32_t dataTimeoutMs() const;
    template <class Stub, class Request, class Response>
    CallOutcome invoke(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                       const Request& request, Response& response, int32_t deadlineMs);

    Client& client;
    LastCallOutcome lastOutcome;
};

} // namespace Calypter
