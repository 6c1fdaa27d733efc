// The sound library service: import and export, editing, remapping,
// conversion tasks and reports.
#include "Services/SoundLibraryServiceImpl.h"

#include "Context/Context.h"
#include "Server.h"
#include "Services/ContextLock.h"
#include "Services/SoundLibraryServiceSupport.h"
#include "Services/StoragePathResolver.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace ZarvProtocolMessage;

namespace Calypter
{

using namespace SoundLibraryService;

namespace
{

using ImportOptions = SoundLibraryBase::ImportOptions;
using ImportResult = SoundLibraryBase::ImportResult;

/** A file text of the library in the peer's form: a local absolute path
    becomes its path below the storage root; a relative text (below the
    imported folder) stays as it is. */
std::string peerForm(const StoragePathResolver& resolver, const std::string& text)
{
    return !text.empty() && text[0] == '/' ? resolver.toPeerPath(text) : text;
}

// Appends one message per imported record and moves the names out of result, so result must not be
// read for names afterwards. Both import handlers with a path pass the resolver that resolved the
// request, so paths go back out through the same root they came in by.
void copyImportedRecords(const StoragePathResolver& resolver, ImportResult& result,
                         google::protobuf::RepeatedPtrField<ImportedRecord>& out)
{
    for (SoundLibraryBase::ImportedRecord& entry : result.importedRecords)
    {
        ImportedRecord* record = out.Add();
        uuidToBytesIfSet(entry.uuid, *record->mutable_uuid());
        record->set_row_id(entry.rowId);
        for (const std::string& file : entry.files)
            record->add_file(peerForm(resolver, file));
        // The differences form a list of their own beside the files. Nothing here checks that the
        // two have the same length; both keep the order the library gave them.
        for (const bool differs : entry.fileDifferences)
            record->add_file_difference(differs);
        record->set_name(std::move(entry.name));
        record->set_has_variation(entry.hasVariation);
        record->set_is_updated(entry.isUpdated);
        record->set_already_existed(entry.alreadyExisted);
    }
}

/** A failed import answers RESULT_FILE_VERSION_ERROR when it refused an
    object of a version this instrument does not read, else
    RESULT_FILE_IO_ERROR; its reason goes to standard error. */
template <class Response>
void answerImportFailure(Response& response, const ImportResult& result, const char* call)
{
    // Also reached when the path was refused before the library ran. The result is then still as
    // constructed, so its initial state decides the answer and whether anything is printed.
    response.set_result(result.unreadableVersion ? RESULT_FILE_VERSION_ERROR : RESULT_FILE_IO_ERROR);
    if (!result.failure.empty())
        std::fprintf(stderr, "%s failed: %s\n", call, result.failure.c_str());
}

// A template because the three import requests are separate generated classes that merely share
// these accessor names. The path and the sound list name are not set here, as the buffer import
// has neither; the file and folder handlers add them.
template <class Request>
ImportOptions importOptionsOf(const Request& request, Context* context)
{
    ImportOptions options;
    options.context = context;
    options.makeUnique = request.make_unique();
    options.dryRun = request.dry_run();
    options.ignoreRating = request.ignore_rating();
    return options;
}

/** The export folder of a peer's folder text (trailing white space removed):
    empty for an empty text (the library's default folder), else the
    resolved folder; false when the resolver refuses it. */
bool exportFolderOf(const std::string& peerText, Poco::Path& folder)
{
    std::string text = peerText;
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    // Erases from just behind the last character that is not white space. In "Bank \n" that
    // character is at 3, so the erase starts at 4 and leaves "Bank"; a text of nothing but white
    // space finds npos, is erased from 0 and then counts as empty.
    text.erase(last == std::string::npos ? 0 : last + 1);
    if (text.empty())
    {
        // Assigned rather than left alone, so that a path already held by the caller's variable
        // cannot pass for the default folder.
        folder = Poco::Path();
        return true;
    }
    // Resolved for writing, whereas the import handlers resolve for reading, so the resolver knows
    // which kind of access the folder is meant for.
    return StoragePathResolver::forStorageRoot().resolve(text, StoragePathResolver::Use::write, folder);
}

/** The source map of a remap request; false when a UUID is not 16 bytes.
    The last entry of a UUID gives its name. */
bool sourceMapOf(const google::protobuf::RepeatedPtrField<UuidName>& entries, SoundLibraryBase::UuidNameMap& map)
{
    // A bad UUID stops the loop with the earlier entries already in the map, so a caller must drop
    // the map on false, as both remap handlers do by answering RESULT_WRONG_PARAMETER. An empty
    // list succeeds with nothing added.
    for (const UuidName& entry : entries)
    {
        Poco::UUID uuid;
        if (!uuidOf(entry.uuid(), uuid))
            return false;
        map[uuid] = entry.name();
    }
    return true;
}

} // namespace

// --- Import and export --------------------------------------------------------------------------

void SoundLibraryServiceImpl::ImportFile(const ImportFileRequest& request, rpcz::reply<ImportFileResponse> reply)
{
    answer<ImportFileResponse>(reply, [this, &request](ImportFileResponse& response) {
        const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
        ImportOptions options = importOptionsOf(request, server.getContext());
        options.soundListNameToCreate = request.sound_list_name_to_create();
        ImportResult result;
        // The order matters: resolve fills options.path, which importFile needs, and the short
        // circuit keeps the library from running with an unresolved path. A refused path and a
        // failed import share one answer, and neither reports counts or records.
        if (!resolver.resolve(request.path(), StoragePathResolver::Use::read, options.path)
            || !library().importFile(options, result))
        {
            answerImportFailure(response, result, "ImportFile");
            return;
        }
        response.set_num_records_imported(result.numRecordsImported);
        response.set_num_records_updated(result.numRecordsUpdated);
        response.set_num_object_infos_updated(result.numObjectInfosUpdated);
        response.set_num_pcm_bank_files_imported(result.numPcmBankFilesImported);
        copyImportedRecords(resolver, result, *response.mutable_imported_record());
    });
}

void SoundLibraryServiceImpl::ImportFolder(const ImportFolderRequest& request, rpcz::reply<ImportFolderResponse> reply)
{
    // Follows the same steps as ImportFile, with the number of files and the list of skipped files
    // added to the answer. The counts are set only after success, so a failed import does not tell
    // how far it came.
    answer<ImportFolderResponse>(reply, [this, &request](ImportFolderResponse& response) {
        const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
        ImportOptions options = importOptionsOf(request, server.getContext());
        options.soundListNameToCreate = request.sound_list_name_to_create();
        ImportResult result;
        if (!resolver.resolve(request.path(), StoragePathResolver::Use::read, options.path)
            || !library().importFolder(options, result))
        {
            answerImportFailure(response, result, "ImportFolder");
            return;
        }
        response.set_num_files_imported(result.numFilesImported);
        response.set_num_records_imported(result.numRecordsImported);
        response.set_num_records_updated(result.numRecordsUpdated);
        response.set_num_object_infos_updated(result.numObjectInfosUpdated);
        response.set_num_pcm_bank_files_imported(result.numPcmBankFilesImported);
        // Skipped files can be absolute or relative texts, so they pass through peerForm like the
        // files of the records and no local absolute path is sent as it stands.
        for (const std::string& skipped : result.skippedFiles)
            response.add_skipped_file(peerForm(resolver, skipped));
        copyImportedRecords(resolver, result, *response.mutable_imported_record());
    });
}

void SoundLibraryServiceImpl::ImportFromBuffer(const ImportFromBufferRequest& request,
                                               rpcz::reply<ImportFromBufferResponse> reply)
{
    // Takes the content from the request itself, so no path is resolved on the way in. The
    // resolver is made only at the end, to put the file texts of the records into the peer's form.
    answer<ImportFromBufferResponse>(reply, [this, &request](ImportFromBufferResponse& response) {
        const ImportOptions options = importOptionsOf(request, server.getContext());
        // Copies the buffers out of the request, so for the length of the import the content is
        // held twice. Their order is kept.
        const std::vector<std::string> buffers(request.buffer().begin(), request.buffer().end());
        ImportResult result;
        if (!library().importFromBuffer(buffers, options, result, 1))
        {
            answerImportFailure(response, result, "ImportFromBuffer");
            return;
        }
        response.set_num_records_imported(result.numRecordsImported);
        response.set_num_records_updated(result.numRecordsUpdated);
        copyImportedRecords(StoragePathResolver::forStorageRoot(), result, *response.mutable_imported_record());
    });
}

void SoundLibraryServiceImpl::UpdateObjectInfo(const UpdateObjectInfoRequest& request,
                                               rpcz::reply<UpdateObjectInfoResponse> reply)
{
    answer<UpdateObjectInfoResponse>(reply, [this, &request](UpdateObjectInfoResponse& response) {
        const std::vector<ZarvProtocolMessage::ObjectInfo> infos(request.object_info().begin(), request.object_info().end());
        RowIds updated;
        // Declared outside the block, as are the row ids, because both are read after the lock has
        // gone. The exclusive lock covers just the library's update; the range list is built once
        // other threads can use the context again.
        bool ok;
        {
            ContextLock lock(server.getContext(), ContextLock::exclusive);
            ok = library().updateObjectInfo(infos, updated, 1);
        }
        // The updated rows are reported on success only. After a failure the row ids gathered so
        // far are dropped and the client sees the result alone.
        if (ok)
            updated.toRangeList(*response.mutable_updated_row_id_sparse_set());
        else
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::RebuildDatabase(const RebuildDatabaseRequest&, rpcz::reply<RebuildDatabaseResponse> reply)
{
    answer<RebuildDatabaseResponse>(reply, [this](RebuildDatabaseResponse& response) {
        // The request carries nothing that is used here, so apart from the context the options
        // keep their initial values. The counts are filled in only when the rebuild succeeds.
        ImportOptions options;
        options.context = server.getContext();
        ImportResult result;
        if (!library().rebuildDatabase(options, result))
        {
            response.set_result(RESULT_FILE_IO_ERROR);
            return;
        }
        response.set_num_files_imported(result.numFilesImported);
        response.set_num_records_imported(result.numRecordsImported);
    });
}

void SoundLibraryServiceImpl::ExportAll(const ExportAllRequest& request, rpcz::reply<ExportAllResponse> reply)
{
    answer<ExportAllResponse>(reply, [this, &request](ExportAllResponse& response) {
        SoundLibraryBase::ExportOptions options;
        options.context = server.getContext();
        int32_t count = 0;
        // The folder is settled first, since exportAll reads it from the options. An empty or
        // blank folder text is not an error but selects the library's default folder; a refused
        // one ends here without an export, with the same result as a failed one.
        if (!exportFolderOf(request.folder_path(), options.folder) || !library().exportAll(options, count))
            response.set_result(RESULT_FILE_IO_ERROR);
        else
            response.set_num_files_exported(count);
    });
}

void SoundLibraryServiceImpl::ExportLibrary(const ExportLibraryRequest& request,
                                            rpcz::reply<ExportLibraryResponse> reply)
{
    answer<ExportLibraryResponse>(reply, [this, &request](ExportLibraryResponse& response) {
        SoundLibraryBase::ExportOptions options;
        options.context = server.getContext();
        options.writeObjectInfoOnly = request.write_object_info_only();
        int32_t count = 0;
        // The row set is worked out only after the folder has been accepted, because the right
        // side of the condition is skipped otherwise. The count is sent on success only.
        if (!exportFolderOf(request.folder_path(), options.folder)
            || !library().exportLibrary(existingRows(request.row_id_sparse_set()), options, count, true))
            response.set_result(RESULT_FILE_IO_ERROR);
        else
            response.set_num_files_exported(count);
    });
}

void SoundLibraryServiceImpl::ExportToBuffer(const ExportToBufferRequest& request,
                                             rpcz::reply<ExportToBufferResponse> reply)
{
    answer<ExportToBufferResponse>(reply, [&request](ExportToBufferResponse& response) {
        SoundLibrary& sounds = library();
        // The buffer is added before the export runs, so buffer n belongs to row id n of the
        // request. The first failure ends the loop: for rows 4, 5 and 6 with 5 failing, the answer
        // has two buffers, the second being whatever the failed call left, and 6 is not tried. A
        // client must look at the result before using the buffers.
        for (const std::int64_t rowId : request.row_id())
            if (!sounds.exportToBuffer(rowId, *response.add_buffer(), request.exclude_rating()))
            {
                response.set_result(RESULT_FILE_IO_ERROR);
                break;
            }
    });
}

// --- Editing ------------------------------------------------------------------------------------

void SoundLibraryServiceImpl::UpdateMetadata(const UpdateMetadataRequest& request,
                                             rpcz::reply<UpdateMetadataResponse> reply)
{
    answer<UpdateMetadataResponse>(reply, [this, &request](UpdateMetadataResponse& response) {
        // The numbers must be checked before the cast below, which would turn any integer into a
        // Column without complaint. This also comes before the lock, so a refused request does not
        // hold up the engine.
        if (!areColumns(request.column_to_update()))
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        // A set, so a column named twice counts once: 3, 3, 5 becomes 3 and 5.
        std::set<SoundLibraryBase::Column> columns;
        for (const int column : request.column_to_update())
            columns.insert(static_cast<SoundLibraryBase::Column>(column));
        // Held to the end of the lambda. The rows are looked up under it too, as an argument of
        // the update, so no other holder of the context's lock comes between the lookup and the
        // change. The tag and delete handlers below rely on the same order.
        ContextLock lock(server.getContext(), ContextLock::exclusive);
        if (!library().updateMetadata(existingRows(request.id_range()), columns, request.example_record()))
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::AddTag(const AddTagRequest& request, rpcz::reply<AddTagResponse> reply)
{
    answer<AddTagResponse>(reply, [this, &request](AddTagResponse& response) {
        // Copied before the lock is taken, so the exclusive time covers only the row lookup and
        // the library's work.
        const std::vector<std::string> tags(request.tag().begin(), request.tag().end());
        ContextLock lock(server.getContext(), ContextLock::exclusive);
        if (!library().addTag(existingRows(request.id_range()), tags))
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::RemoveTag(const RemoveTagRequest& request, rpcz::reply<RemoveTagResponse> reply)
{
    answer<RemoveTagResponse>(reply, [this, &request](RemoveTagResponse& response) {
        const std::vector<std::string> tags(request.tag().begin(), request.tag().end());
        ContextLock lock(server.getContext(), ContextLock::exclusive);
        if (!library().removeTag(existingRows(request.id_range()), tags))
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::DeleteSound(const DeleteSoundRequest& request, rpcz::reply<DeleteSoundResponse> reply)
{
    answer<DeleteSoundResponse>(reply, [this, &request](DeleteSoundResponse& response) {
        // Must come before existingRows is evaluated, or the set of rows could be out of date by
        // the time they are deleted.
        ContextLock lock(server.getContext(), ContextLock::exclusive);
        if (!library().deleteSound(existingRows(request.id_range())))
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::DeleteAllSoundsForType(const DeleteAllSoundsForTypeRequest& request,
                                                     rpcz::reply<DeleteAllSoundsForTypeResponse> reply)
{
    answer<DeleteAllSoundsForTypeResponse>(reply, [this, &request](DeleteAllSoundsForTypeResponse& response) {
        // An empty list is refused here instead of being left to the library to interpret, which
        // matters for a call that deletes by type. The check and the conversion both precede the
        // lock.
        if (request.data_type_size() == 0)
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        std::vector<SoundLibraryBase::DataType> types;
        for (const int type : request.data_type())
            types.push_back(static_cast<SoundLibraryBase::DataType>(type));
        ContextLock lock(server.getContext(), ContextLock::exclusive);
        if (!library().deleteAllSoundsForType(types))
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::DuplicateSound(const DuplicateSoundRequest& request,
                                             rpcz::reply<DuplicateSoundResponse> reply)
{
    // Passes the context in the options and takes no ContextLock here, unlike the editing handlers
    // above.
    answer<DuplicateSoundResponse>(reply, [this, &request](DuplicateSoundResponse& response) {
        SoundLibraryBase::DuplicateOptions options;
        options.context = server.getContext();
        options.shouldRename = request.should_rename();
        options.shouldClearWriteProtect = request.should_clear_write_protect();
        const std::vector<long long> sources(request.source_id().begin(), request.source_id().end());
        SoundLibraryBase::DuplicateResult result;
        if (!library().duplicateSound(sources, options, result, 1))
            response.set_result(RESULT_FILE_IO_ERROR);
        // The lists are copied whether or not the call succeeded, so a client can see from a
        // failed answer which sources were duplicated and which were not. Returning early on
        // failure would lose that.
        for (const long long id : result.resultIds)
            response.add_result_id(id);
        for (const long long id : result.failedIds)
            response.add_failed_id(id);
        for (const Poco::UUID& uuid : result.resultUuids)
            response.add_result_uuid(uuidBytes(uuid));
    });
}

void SoundLibraryServiceImpl::SetSampleCollectionPreload(const SetSampleCollectionPreloadRequest& request,
                                                         rpcz::reply<SetSampleCollectionPreloadResponse> reply)
{
    answer<SetSampleCollectionPreloadResponse>(reply, [&request](SetSampleCollectionPreloadResponse& response) {
        Poco::UUID collection;
        SoundLibraryBase::SampleCollectionInfo info;
        // The three cases depend on their order: the UUID must be decoded before it can be looked
        // up, and the collection must be found before its preload is set. The info is fetched just
        // to learn whether the collection exists and is then thrown away.
        if (!uuidOf(request.collection_uuid(), collection))
            response.set_result(RESULT_WRONG_PARAMETER);
        else if (!library().getSampleCollection(collection, info))
            response.set_result(RESULT_NO_OBJECT);
        else
            library().setSampleCollectionPreload(collection, request.preload());
    });
}

// --- Remapping, program updates, conversion tasks and reports ---------------------------------

void SoundLibraryServiceImpl::GetMultiSampleRemapTable(const GetMultiSampleRemapTableRequest& request,
                                                       rpcz::reply<GetMultiSampleRemapTableResponse> reply)
{
    // Works out the replacements and returns them without applying them;
    // RemapMultiSampleReferences takes the same two inputs and makes the change. Bad UUIDs are
    // refused in the same way by both.
    answer<GetMultiSampleRemapTableResponse>(reply, [&request](GetMultiSampleRemapTableResponse& response) {
        SoundLibraryBase::UuidNameMap sources;
        if (!sourceMapOf(request.source_uuid_name(), sources))
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        const std::set<std::string> banks(request.target_bank_name().begin(), request.target_bank_name().end());
        std::map<Poco::UUID, Poco::UUID> remapTable;
        std::string log;
        library().getMultiSampleRemapTable(sources, banks, remapTable, log);
        // The map is ordered by source UUID, so the entries leave in that order and a source
        // appears at most once.
        for (const auto& entry : remapTable)
        {
            RemapUuid* remap = response.add_remap_uuid();
            remap->set_from_uuid(uuidBytes(entry.first));
            remap->set_to_uuid(uuidBytes(entry.second));
        }
        response.set_result_log(std::move(log));
    });
}

void SoundLibraryServiceImpl::RemapMultiSampleReferences(const RemapMultiSampleReferencesRequest& request,
                                                         rpcz::reply<RemapMultiSampleReferencesResponse> reply)
{
    answer<RemapMultiSampleReferencesResponse>(reply, [this, &request](RemapMultiSampleReferencesResponse& response) {
        SoundLibraryBase::UuidNameMap sources;
        if (!sourceMapOf(request.source_uuid_name(), sources))
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        const std::set<std::string> banks(request.target_bank_name().begin(), request.target_bank_name().end());
        std::string log;
        // Left without a value until the block below assigns it, so the assignment must stay on
        // every path that reaches the response. The lock ends with the block, before the log and
        // the number are put into the answer.
        std::int32_t changed;
        {
            ContextLock lock(server.getContext(), ContextLock::exclusive);
            changed = library().remapMultiSampleReferences(sources, banks, log);
        }
        response.set_num_multi_sample_references_changed(changed);
        response.set_result_log(std::move(log));
    });
}

void SoundLibraryServiceImpl::UpdateProgramInPerformance(const UpdateProgramInPerformanceRequest& request,
                                                         rpcz::reply<UpdateProgramInPerformanceResponse> reply)
{
    answer<UpdateProgramInPerformanceResponse>(reply, [this, &request](UpdateProgramInPerformanceResponse& response) {
        // Lives outside the locked block so that the entries can be turned into messages after the
        // lock is released.
        SoundLibraryBase::UpdateProgramInPerformanceResult result;
        {
            ContextLock lock(server.getContext(), ContextLock::exclusive);
            if (!library().updateProgramInPerformance(server.getContext(), existingRows(request.id_range()),
                                                      request.make_backup(), result))
                response.set_result(RESULT_FILE_IO_ERROR);
        }
        // Runs after a failure as well, so entries the library did record still reach the client,
        // backup row ids included. The loop variable is not const because the program names are
        // moved out, which leaves result of no further use.
        for (auto& entry : result.entries)
        {
            auto* record = response.add_record();
            record->set_performance_row_id(entry.performanceRowId);
            record->set_backup_row_id(entry.backupRowId);
            for (std::string& name : entry.oldProgramNames)
                record->add_old_program_name(std::move(name));
            for (std::string& name : entry.newProgramNames)
                record->add_new_program_name(std::move(name));
        }
    });
}

void SoundLibraryServiceImpl::PerformSoundConversionTasks(const PerformSoundConversionTasksRequest& request,
                                                          rpcz::reply<PerformSoundConversionTasksResponse> reply)
{
    answer<PerformSoundConversionTasksResponse>(reply, [this, &request](PerformSoundConversionTasksResponse& response) {
        // A type the product has no task for changes nothing.
        if (!PerformSoundConversionTasksRequest::Type_IsValid(request.type()))
            return;
        RowIds changed;
        if (!library().performSoundConversionTasks(server.getContext(), changed, request.type()))
            response.set_result(RESULT_FILE_IO_ERROR);
        // Sent after a failure too, so the client learns of rows that had already changed. For an
        // unknown type the early return above leaves the range list unset.
        changed.toRangeList(*response.mutable_id_range());
    });
}

void SoundLibraryServiceImpl::GenerateReport(const GenerateReportRequest& request,
                                             rpcz::reply<GenerateReportResponse> reply)
{
    answer<GenerateReportResponse>(reply, [this, &request](GenerateReportResponse& response) {
        std::string report;
        if (!library().generateReport(server.getContext(), report, request.report_type()))
            response.set_result(RESULT_FILE_IO_ERROR);
        // Whatever text the library produced is returned even if it reported a failure, so the
        // result and not the presence of a report tells whether it is complete.
        response.set_generated_report(std::move(report));
    });
}

} // namespace Calypter
