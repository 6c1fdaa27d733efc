#pragma once

#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Database/SoundLibraryBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ZarvProtocolMessage
{
class ServerPublishMessage;
}

namespace Calypter
{

class Server;
class SoundLibrary;

/** The sound library service on the instrument: clients browse the
    process's sound library through database views that the service keeps
    for them, read records and collection facts, import and export sounds and
    edit metadata, tags and collections. Every handler converts the request,
    calls the library (or a view) once and answers once; an exception
    answers RESULT_GENERIC_FAILURE. ExportSoundList and ExportSoundListBundle
    keep the generated base's RPC error -5.

    Views: a view id is taken from the object-id sequence (never reused, never
    0); at most maxViews live views exist at once, for all clients together.
    The view-table mutex serialises the view handlers and is held from the
    look-up of the view until the reply has gone, so no call uses a view that
    another deletes.

    Peer input: row-id ranges are intersected with the table's rows before
    any work; column, sort-key and order values outside their enumerations
    answer RESULT_WRONG_PARAMETER; UUIDs must be 16 bytes; paths go through
    the storage root's resolver.

    Notifications: as a listener of the library and of every view it made,
    the service publishes sound_library_* (object_id 1) and
    sound_database_view_updated (object_id = the view id) through the server,
    on the thread that made the change, taking no lock of its own.

    Handlers run on RPC worker threads, several at a time. */
class SoundLibraryServiceImpl : public ZarvProtocolMessage::SoundLibraryService, public SoundLibraryBase::Listener
{
public:
    using RowIds = SoundLibraryBase::RowIds;
    using UuidNameMap = SoundLibraryBase::UuidNameMap;

    static constexpr std::int64_t libraryObjectId = 1;

    /** server is not owned and outlives the service. Registers with the
        process's sound library (made when missing). */
    SoundLibraryServiceImpl(Server& server, int maxViews);
    /** Leaves the library (when it still exists), then deletes every view. */
    ~SoundLibraryServiceImpl() override;

    SoundLibraryServiceImpl(const SoundLibraryServiceImpl&) = delete;
    SoundLibraryServiceImpl& operator=(const SoundLibraryServiceImpl&) = delete;

    // --- Views --------------------------------------------------------------------------
    void CreateView(const ZarvProtocolMessage::CreateViewRequest& request,
                    rpcz::reply<ZarvProtocolMessage::CreateViewResponse> reply) override;
    void DeleteView(const ZarvProtocolMessage::DeleteViewRequest& request,
                    rpcz::reply<ZarvProtocolMessage::DeleteViewResponse> reply) override;
    void SetReadColumns(const ZarvProtocolMessage::SetReadColumnsRequest& request,
                        rpcz::reply<ZarvProtocolMessage::SetReadColumnsResponse> reply) override;
    void SetSortCondition(const ZarvProtocolMessage::SetSortConditionRequest& request,
                          rpcz::reply<ZarvProtocolMessage::SetSortConditionResponse> reply) override;
    void SetSearchCondition(const ZarvProtocolMessage::SetSearchConditionRequest& request,
                            rpcz::reply<ZarvProtocolMessage::SetSearchConditionResponse> reply) override;
    void CountResults(const ZarvProtocolMessage::CountResultsRequest& request,
                      rpcz::reply<ZarvProtocolMessage::CountResultsResponse> reply) override;
    void ReadRecords(const ZarvProtocolMessage::ReadRecordsRequest& request,
                     rpcz::reply<ZarvProtocolMessage::ReadRecordsResponse> reply) override;
    void GetIndexOfRowID(const ZarvProtocolMessage::GetIndexOfRowIDRequest& request,
                         rpcz::reply<ZarvProtocolMessage::GetIndexOfRowIDResponse> reply) override;
    void GetRowIDOfIndex(const ZarvProtocolMessage::GetRowIDOfIndexRequest& request,
                         rpcz::reply<ZarvProtocolMessage::GetRowIDOfIndexResponse> reply) override;
    void GetRowIDVectorOfIndex(const ZarvProtocolMessage::GetRowIDVectorOfIndexRequest& request,
                               rpcz::reply<ZarvProtocolMessage::GetRowIDVectorOfIndexResponse> reply) override;

    // --- Records and collection queries ------------------------------------------------
    void ReadRecord(const ZarvProtocolMessage::ReadRecordRequest& request,
                    rpcz::reply<ZarvProtocolMessage::ReadRecordResponse> reply) override;
    void ReadMultipleRecords(const ZarvProtocolMessage::ReadMultipleRecordsRequest& request,
                             rpcz::reply<ZarvProtocolMessage::ReadMultipleRecordsResponse> reply) override;
    void GetExampleRecord(const ZarvProtocolMessage::GetExampleRecordRequest& request,
                          rpcz::reply<ZarvProtocolMessage::GetExampleRecordResponse> reply) override;
    void GetUniqueStringValues(const ZarvProtocolMessage::GetUniqueStringValuesRequest& request,
                               rpcz::reply<ZarvProtocolMessage::GetUniqueStringValuesResponse> reply) override;
    void GetIdsMatchingDataTypes(const ZarvProtocolMessage::GetIdsMatchingDataTypesRequest& request,
                                 rpcz::reply<ZarvProtocolMessage::GetIdsMatchingDataTypesResponse> reply) override;
    void GetRowIdsForUuids(const ZarvProtocolMessage::GetRowIdsForUuidsRequest& request,
                           rpcz::reply<ZarvProtocolMessage::GetRowIdsForUuidsResponse> reply) override;
    void GetStorageSize(const ZarvProtocolMessage::GetStorageSizeRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GetStorageSizeResponse> reply) override;
    void GetInstruments(const ZarvProtocolMessage::GetInstrumentsRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GetInstrumentsResponse> reply) override;
    void GetCollectionNames(const ZarvProtocolMessage::GetCollectionNamesRequest& request,
                            rpcz::reply<ZarvProtocolMessage::GetCollectionNamesResponse> reply) override;
    void GetSampleCollectionUuid(const ZarvProtocolMessage::GetSampleCollectionUuidRequest& request,
                                 rpcz::reply<ZarvProtocolMessage::GetSampleCollectionUuidResponse> reply) override;
    void GetAllSampleCollectionInfo(
        const ZarvProtocolMessage::GetAllSampleCollectionInfoRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetAllSampleCollectionInfoResponse> reply) override;
    void GetCollectionMultiSampleList(
        const ZarvProtocolMessage::GetCollectionMultiSampleListRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetCollectionMultiSampleListResponse> reply) override;
    void GetTotalWaveMotionDataSize(
        const ZarvProtocolMessage::GetTotalWaveMotionDataSizeRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetTotalWaveMotionDataSizeResponse> reply) override;

    // --- Import and export ---------------------------------------------------------------
    void ImportFile(const ZarvProtocolMessage::ImportFileRequest& request,
                    rpcz::reply<ZarvProtocolMessage::ImportFileResponse> reply) override;
    void ImportFolder(const ZarvProtocolMessage::ImportFolderRequest& request,
                      rpcz::reply<ZarvProtocolMessage::ImportFolderResponse> reply) override;
    void ImportFromBuffer(const ZarvProtocolMessage::ImportFromBufferRequest& request,
                          rpcz::reply<ZarvProtocolMessage::ImportFromBufferResponse> reply) override;
    void UpdateObjectInfo(const ZarvProtocolMessage::UpdateObjectInfoRequest& request,
                          rpcz::reply<ZarvProtocolMessage::UpdateObjectInfoResponse> reply) override;
    void RebuildDatabase(const ZarvProtocolMessage::RebuildDatabaseRequest& request,
                         rpcz::reply<ZarvProtocolMessage::RebuildDatabaseResponse> reply) override;
    void ExportAll(const ZarvProtocolMessage::ExportAllRequest& request,
                   rpcz::reply<ZarvProtocolMessage::ExportAllResponse> reply) override;
    void ExportLibrary(const ZarvProtocolMessage::ExportLibraryRequest& request,
                       rpcz::reply<ZarvProtocolMessage::ExportLibraryResponse> reply) override;
    void ExportToBuffer(const ZarvProtocolMessage::ExportToBufferRequest& request,
                        rpcz::reply<ZarvProtocolMessage::ExportToBufferResponse> reply) override;

    // --- Editing, remapping, conversion tasks and reports -------------------------------
    void UpdateMetadata(const ZarvProtocolMessage::UpdateMetadataRequest& request,
                        rpcz::reply<ZarvProtocolMessage::UpdateMetadataResponse> reply) override;
    void AddTag(const ZarvProtocolMessage::AddTagRequest& request,
                rpcz::reply<ZarvProtocolMessage::AddTagResponse> reply) override;
    void RemoveTag(const ZarvProtocolMessage::RemoveTagRequest& request,
                   rpcz::reply<ZarvProtocolMessage::RemoveTagResponse> reply) override;
    void DeleteSound(const ZarvProtocolMessage::DeleteSoundRequest& request,
                     rpcz::reply<ZarvProtocolMessage::DeleteSoundResponse> reply) override;
    void DeleteAllSoundsForType(const ZarvProtocolMessage::DeleteAllSoundsForTypeRequest& request,
                                rpcz::reply<ZarvProtocolMessage::DeleteAllSoundsForTypeResponse> reply) override;
    void DuplicateSound(const ZarvProtocolMessage::DuplicateSoundRequest& request,
                        rpcz::reply<ZarvProtocolMessage::DuplicateSoundResponse> reply) override;
    void SetSampleCollectionPreload(
        const ZarvProtocolMessage::SetSampleCollectionPreloadRequest& request,
        rpcz::reply<ZarvProtocolMessage::SetSampleCollectionPreloadResponse> reply) override;
    void GetMultiSampleRemapTable(const ZarvProtocolMessage::GetMultiSampleRemapTableRequest& request,
                                  rpcz::reply<ZarvProtocolMessage::GetMultiSampleRemapTableResponse> reply) override;
    void RemapMultiSampleReferences(
        const ZarvProtocolMessage::RemapMultiSampleReferencesRequest& request,
        rpcz::reply<ZarvProtocolMessage::RemapMultiSampleReferencesResponse> reply) override;
    void UpdateProgramInPerformance(
        const ZarvProtocolMessage::UpdateProgramInPerformanceRequest& request,
        rpcz::reply<ZarvProtocolMessage::UpdateProgramInPerformanceResponse> reply) override;
    void PerformSoundConversionTasks(
        const ZarvProtocolMessage::PerformSoundConversionTasksRequest& request,
        rpcz::reply<ZarvProtocolMessage::PerformSoundConversionTasksResponse> reply) override;
    void GenerateReport(const ZarvProtocolMessage::GenerateReportRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GenerateReportResponse> reply) override;

    // --- SoundLibraryBase::Listener (any thread; publish at once) --------------------------
    void sampleCollectionsAdded(SoundLibraryBase& library, const UuidNameMap& collections) override;
    void sampleCollectionsRemoved(SoundLibraryBase& library, const UuidNameMap& collections) override;
    void sampleCollectionPreloadChanged(SoundLibraryBase& library, const Poco::UUID& collection,
                                        bool preload) override;
    void soundsAdded(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsRemoved(SoundLibraryBase& library, const RowIds& rows) override;
    void soundsChanged(SoundLibraryBase& library, const RowIds& rows) override;

private:
    class LiveView;

    /** The view handlers' pattern: under the view-table mutex, find the
        view (RESULT_NO_OBJECT without it), work, reply. */
    template <typename Response, typename Work>
    void answerWithView(std::int64_t viewId, rpcz::reply<Response>& reply, Work&& work);

    /** Sends the notification; a failed send is reported on standard error
        and dropped, so that it never fails the change that caused it. */
    void publish(const ZarvProtocolMessage::ServerPublishMessage& message);
    void publishViewUpdated(std::int64_t viewId);

    Server& server;
    const int maxViews;

    /** Guards views; held by view handlers until their reply has gone. */
    std::mutex viewTableLock;
    std::map<std::int64_t, std::unique_ptr<LiveView>> views;
};

} // namespace Calypter
