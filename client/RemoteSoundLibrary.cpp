/*
 * Runs a sound library that lives in a server process: each operation packs its arguments into a
 * protobuf request, sends it through the Client and copies the reply into the caller's objects.
 * Blocking methods go through invoke(), which also records the outcome for getLastOutcome(), while
 * the overloads with a completion use client.startCall() and report through that function alone.
 * Long lists are cut up by forEachBatch(), so a failure part way leaves the earlier batches done
 * on the server. The one piece of library data kept on this side is the sample collection table,
 * which the constructor loads and handleServerMessage() then keeps up to date while it passes
 * server messages on to the listeners.
 */
#include "RemoteSoundLibrary.h"

#include "Client.h"
#include "RemoteSoundDatabaseView.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Object/Object.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/Path.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;
using Stub = pb::SoundLibraryService_Stub;

namespace
{

// The constructor and the destructor must use the same id, or the listener would stay registered
// after the object is gone.
constexpr uint64_t serverObjectId = 1;
// Lower bound for the blocking getMultiSampleRemapTable() call, which takes the larger of this and
// the normal request timeout: 5000 ms becomes 30000 ms, while 60000 ms stays as it is.
constexpr int32_t remapTableMinimumTimeoutMs = 30000;

// Paths travel as text, so they are written with forward slashes on whatever platform the client
// runs. A Windows path such as kits\drums is sent as kits/drums.
std::string unixPath(const Poco::Path& path)
{
    return path.toString(Poco::Path::PATH_UNIX);
}

/** Calls batch(first, end) for each run of at most batchSize items; false at the first failing batch. */
template <class Batch>
bool forEachBatch(std::size_t count, int batchSize, Batch&& batch)
{
    // The clamp comes before the cast. A batchSize of 0 would otherwise keep first from advancing
    // and loop without end, and a negative one would turn into a huge unsigned size. Both now mean
    // one item per batch.
    const std::size_t size = static_cast<std::size_t>(std::max(1, batchSize));
    // With count 10 and size 4 the calls are (0, 4), (4, 8) and (8, 10). The end is exclusive, and
    // the last batch is cut to what is left.
    for (std::size_t first = 0; first < count; first += size)
        if (!batch(first, std::min(count, first + size)))
            return false;
    // Also reached when count is 0: no batch runs, so the methods built on this send no request
    // for an empty list and report success.
    return true;
}

void readImportedRecord(const pb::ImportedRecord& from, SoundLibraryBase::ImportedRecord& to)
{
    // The return value is not used, so a record with malformed uuid bytes still reaches the result
    // with its other fields filled in.
    uuidFromBytes(from.uuid(), to.uuid);
    to.rowId = from.row_id();
    to.files.assign(from.file().begin(), from.file().end());
    to.fileDifferences.assign(from.file_difference().begin(), from.file_difference().end());
    to.name = from.name();
    to.hasVariation = from.has_variation();
    to.isUpdated = from.is_updated();
    to.alreadyExisted = from.already_existed();
}

// Adds to the list without clearing it, which lets importFromBuffer() gather the records of
// several replies. Callers that want a fresh list clear the result first.
template <class Records>
void appendImportedRecords(const Records& from, std::vector<SoundLibraryBase::ImportedRecord>& to)
{
    for (const auto& record : from)
    {
        // The element is created in place and then filled, which saves copying its strings and
        // file lists.
        to.emplace_back();
        readImportedRecord(record, to.back());
    }
}

// Shared by the blocking and the asynchronous importFolder(). It clears the result before filling
// it, so nothing from an earlier import is mixed in.
void readImportFolderResponse(const pb::ImportFolderResponse& response, SoundLibraryBase::ImportResult& result)
{
    result.clear();
    result.numFilesImported = response.num_files_imported();
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    result.numObjectInfosUpdated = response.num_object_infos_updated();
    result.numPcmBankFilesImported = response.num_pcm_bank_files_imported();
    appendImportedRecords(response.imported_record(), result.importedRecords);
    result.skippedFiles.assign(response.skipped_file().begin(), response.skipped_file().end());
}

// Both importFolder() overloads build their request here, so an option added to folder imports has
// to be copied in this one place. importFile() fills its own request type separately.
pb::ImportFolderRequest importFolderRequest(const SoundLibraryBase::ImportOptions& options)
{
    pb::ImportFolderRequest request;
    request.set_path(unixPath(options.path));
    request.set_make_unique(options.makeUnique);
    request.set_sound_list_name_to_create(options.soundListNameToCreate);
    request.set_dry_run(options.dryRun);
    request.set_ignore_rating(options.ignoreRating);
    return request;
}

// A template because the two requests that use it, for the remap table and for the remapping
// itself, are unrelated protobuf types that merely share these field names.
template <class Request>
void writeUuidNames(const SoundLibraryBase::UuidNameMap& multiSamples, const std::set<std::string>& targets,
                    Request& request)
{
    for (const auto& entry : multiSamples)
    {
        pb::UuidName* uuidName = request.add_source_uuid_name();
        uuidToBytes(entry.first, *uuidName->mutable_uuid());
        uuidName->set_name(entry.second);
    }
    for (const std::string& name : targets)
        request.add_target_bank_name(name);
}

// Adds to the table and leaves entries already there in place. A pair is dropped if either of its
// uuids is malformed, and if the same source uuid occurs twice the later target wins.
void readRemapTable(const pb::GetMultiSampleRemapTableResponse& response, std::map<Poco::UUID, Poco::UUID>& table)
{
    for (const pb::RemapUuid& remap : response.remap_uuid())
    {
        Poco::UUID from;
        Poco::UUID to;
        if (uuidFromBytes(remap.from_uuid(), from) && uuidFromBytes(remap.to_uuid(), to))
            table[from] = to;
    }
}

// Appends to the list in reply order and skips entries whose uuid bytes cannot be read, so the
// list may grow by fewer entries than the reply holds.
void appendMultiSamples(const pb::GetCollectionMultiSampleListResponse& response,
                        std::vector<std::pair<Poco::UUID, std::string>>& multiSamples)
{
    for (const pb::UuidName& entry : response.uuid_name())
    {
        Poco::UUID uuid;
        if (uuidFromBytes(entry.uuid(), uuid))
            multiSamples.emplace_back(uuid, entry.name());
    }
}

/** The 36-character text form: groups of 8, 4, 4, 4 and 12 hexadecimal digits. */
bool parseUuidText(const std::string& text, Poco::UUID& uuid)
{
    // The shape is checked here first, so that just the exact hyphenated form gets as far as
    // tryParse(), whatever other spellings that function may accept.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // The positions follow from the group lengths: 8 digits put the first hyphen at 8, and
        // each further group of 4 plus its hyphen adds 5, giving 13, 18 and 23. The last 12 digits
        // fill 24 to 35.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // The cast matters because isxdigit() is undefined for negative values, which a plain char
        // can hold for bytes of 0x80 and above.
        if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return uuid.tryParse(text);
}

// Builds the entry from what is known of a collection by uuid and name alone. The sizes and the
// preload flag keep their defaults; the constructor fills them in from the server's list, while an
// entry made for an added collection is stored without them.
SoundLibraryBase::SampleCollectionInfo collectionInfo(const Poco::UUID& uuid, const std::string& name)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    SoundLibraryBase::SampleCollectionInfo info;
    info.name = name;
    // The vendor is looked up from the fifth byte of the uuid. The cast keeps the value in 0 to
    // 255: where char is signed, a byte of 0x8A would otherwise arrive as -118 instead of 138.
    info.vendorName = vendorName(static_cast<unsigned char>(bytes[4]));
    return info;
}

} // namespace

// --- Construction -----------------------------------------------------------------------------

RemoteSoundLibrary::RemoteSoundLibrary(Client& owner)
    : client(owner)
{
    client.addServerMessageListener(serverObjectId, this);

    pb::GetAllSampleCollectionInfoRequest request;
    pb::GetAllSampleCollectionInfoResponse response;
    const CallOutcome outcome = invoke(&Stub::GetAllSampleCollectionInfo, request, response, requestTimeoutMs());
    // Without a reply the table is left unset, and construction still succeeds. The failure can be
    // read from getLastOutcome(), since this call too went through invoke().
    if (!outcome.replied())
        return; // the reply's result is not examined
    // The table is built up locally and handed over in one step once it is complete.
    SampleCollectionTable table;
    for (const auto& entry : response.collection_info())
    {
        Poco::UUID uuid;
        // Malformed uuids are skipped, and when a uuid is repeated the first entry is kept.
        if (!uuidFromBytes(entry.uuid(), uuid) || table.count(uuid) != 0)
            continue;
        SampleCollectionInfo info = collectionInfo(uuid, entry.name());
        info.storageSizeBytes = entry.storage_size_bytes();
        info.ramSizeBytes = entry.ram_size_bytes();
        info.preload = entry.preload();
        table.emplace(uuid, std::move(info));
    }
    setSampleCollections(std::move(table));
}

// Unregistering keeps the client from delivering messages to an object that no longer exists.
RemoteSoundLibrary::~RemoteSoundLibrary()
{
    client.removeServerMessageListener(serverObjectId, this);
}

// Gives what invoke() recorded. It lets a caller tell a missing reply from a reply with a failing
// result, which the bool methods both report as false. Asynchronous calls and calls made by views
// do not show up here.
CallOutcome RemoteSoundLibrary::getLastOutcome() const
{
    return lastOutcome.get();
}

// Read from the client anew for each call, and so for each batch too: a changed setting takes
// effect with the next request. Used mostly for lookups and small edits.
int32_t RemoteSoundLibrary::requestTimeoutMs() const
{
    return client.requestTimeoutMs.load();
}

// The counterpart for calls that move or rewrite more data, such as imports, batched exports and
// metadata updates. It is read afresh for each call in the same way.
int32_t RemoteSoundLibrary::dataTimeoutMs() const
{
    return client.dataTimeoutMs.load();
}

// The single way out for blocking calls. Request and Response are deduced from the stub method as
// well as from the arguments, so pairing a method with the wrong message type does not compile.
template <class ServiceStub, class Request, class Response>
CallOutcome RemoteSoundLibrary::invoke(
    void (ServiceStub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*), const Request& request,
    Response& response, int32_t deadlineMs)
{
    CallOutcome outcome = client.call(entry, request, response, deadlineMs);
    // Recorded for success and failure alike, so a later good call replaces an earlier error. In a
    // batched method the outcome that remains is that of the last batch sent.
    lastOutcome.record(outcome);
    return outcome;
}


// --- Views --------------------------------------------------------------------------------------

std::unique_ptr<SoundDatabaseViewBase> RemoteSoundLibrary::createView(
    const google::protobuf::RepeatedField<int>& readColumns, const SortCondition& sortCondition,
    const SearchCondition& searchCondition)
{
    // The view is given the client rather than this library, so its requests do not pass through
    // invoke() and leave getLastOutcome() unchanged.
    return std::make_unique<RemoteSoundDatabaseView>(client, nullptr, readColumns, sortCondition, searchCondition);
}

std::unique_ptr<SoundDatabaseViewBase> RemoteSoundLibrary::createView()
{
    return std::make_unique<RemoteSoundDatabaseView>(client, nullptr);
}

// --- Import and export --------------------------------------------------------------------------

bool RemoteSoundLibrary::importFolder(const ImportOptions& options, ImportResult& result)
{
    pb::ImportFolderResponse response;
    // On failure the caller's result keeps its old contents, since it is cleared only while a good
    // reply is being read. importFile() differs: it clears before sending.
    if (!invoke(&Stub::ImportFolder, importFolderRequest(options), response, dataTimeoutMs()).isOk())
        return false;
    readImportFolderResponse(response, result);
    return true;
}

bool RemoteSoundLibrary::importFile(const ImportOptions& options, ImportResult& result)
{
    // Cleared before the call, so a failed import leaves an empty result rather than the numbers
    // of an earlier one.
    result.clear();
    pb::ImportFileRequest request;
    request.set_path(unixPath(options.path));
    request.set_make_unique(options.makeUnique);
    request.set_sound_list_name_to_create(options.soundListNameToCreate);
    request.set_dry_run(options.dryRun);
    request.set_ignore_rating(options.ignoreRating);
    pb::ImportFileResponse response;
    if (!invoke(&Stub::ImportFile, request, response, dataTimeoutMs()).isOk())
        return false;
    // Set here and not taken from the reply. Any successful call counts as one file, even a dry
    // run or one that added no records.
    result.numFilesImported = 1;
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    result.numObjectInfosUpdated = response.num_object_infos_updated();
    result.numPcmBankFilesImported = response.num_pcm_bank_files_imported();
    appendImportedRecords(response.imported_record(), result.importedRecords);
    return true;
}

namespace
{
// Just the three flags are sent. A buffer has no path, and soundListNameToCreate from the options
// is not passed on for buffer imports.
pb::ImportFromBufferRequest importFromBufferRequest(const SoundLibraryBase::ImportOptions& options)
{
    pb::ImportFromBufferRequest request;
    request.set_make_unique(options.makeUnique);
    request.set_dry_run(options.dryRun);
    request.set_ignore_rating(options.ignoreRating);
    return request;
}
} // namespace

// Imports a single buffer. A false return can also mean that the server did its work but answered
// with more than one record; the result is then empty although the library may have changed.
bool RemoteSoundLibrary::importFromBufferAndFinalize(const std::string& buffer, const ImportOptions& options,
                                                     ImportResult& result)
{
    result.clear();
    pb::ImportFromBufferRequest request = importFromBufferRequest(options);
    request.add_buffer(buffer);
    pb::ImportFromBufferResponse response;
    // Samples, multisamples and repeats give no record: at most one comes back.
    if (!invoke(&Stub::ImportFromBuffer, request, response, dataTimeoutMs()).isOk() ||
        response.imported_record_size() > 1)
        return false;
    // The file counters stay at their cleared values, as nothing was read from a file.
    result.numRecordsImported = response.num_records_imported();
    result.numRecordsUpdated = response.num_records_updated();
    appendImportedRecords(response.imported_record(), result.importedRecords);
    return true;
}

// Counts and records are added to what the result already holds, so several calls can be gathered
// in one result, and a caller wanting the totals of one call passes in a cleared one. After a
// failure it still holds the batches that went through.
bool RemoteSoundLibrary::importFromBuffer(const std::vector<std::string>& buffers, const ImportOptions& options,
                                          ImportResult& result, int batchSize)
{
    return forEachBatch(buffers.size(), batchSize, [&](std::size_t first, std::size_t end) {
        // Each batch needs a request of its own, because the buffers of the previous batch would
        // otherwise be sent a second time.
        pb::ImportFromBufferRequest request = importFromBufferRequest(options);
        for (std::size_t i = first; i < end; ++i)
            request.add_buffer(buffers[i]);
        pb::ImportFromBufferResponse response;
        // A buffer yields at most one record, so a batch of 4 may return 0 to 4 of them. A larger
        // count is treated as a failure, and nothing from that reply is added.
        if (!invoke(&Stub::ImportFromBuffer, request, response, dataTimeoutMs()).isOk() ||
            static_cast<std::size_t>(response.imported_record_size()) > end - first)
            return false;
        result.numRecordsImported += response.num_records_imported();
        result.numRecordsUpdated += response.num_records_updated();
        appendImportedRecords(response.imported_record(), result.importedRecords);
        return true;
    });
}

// The single-object form of updateObjectInfo(). rowId becomes 0 when the server accepted the call
// but updated no row, and is left alone when the call fails.
bool RemoteSoundLibrary::updateObjectInfoTotal(const ObjectInfo& info, long long& rowId)
{
    RowIds updated;
    if (!updateObjectInfo(std::vector<ObjectInfo> { info }, updated, 1))
        return false;
    rowId = updated.isEmpty() ? 0 : updated.getRange(0).first;
    return true;
}

bool RemoteSoundLibrary::exportManyToBuffers(const std::vector<long long>& rowIds, std::vector<std::string>& buffers,
                                             bool excludeRating, int batchSize)
{
    // Cleared once, ahead of the batches, because each batch appends. If a later batch fails, the
    // buffers already received stay in the list, so the list is complete only when the method
    // returns true.
    buffers.clear();
    return forEachBatch(rowIds.size(), batchSize, [&](std::size_t first, std::size_t end) {
        pb::ExportToBufferRequest request;
        for (std::size_t i = first; i < end; ++i)
            request.add_row_id(rowIds[i]);
        request.set_exclude_rating(excludeRating);
        pb::ExportToBufferResponse response;
        // One buffer per requested row is required. With a shorter or longer reply the list could
        // no longer be matched to rowIds by position, so the batch fails before anything from it
        // is appended.
        if (!invoke(&Stub::ExportToBuffer, request, response, dataTimeoutMs()).isOk() ||
            static_cast<std::size_t>(response.buffer_size()) != end - first)
            return false;
        // The strings are moved out of the reply, which is about to be discarded, so large exports
        // are not copied again.
        for (std::string& buffer : *response.mutable_buffer())
            buffers.push_back(std::move(buffer));
        return true;
    });
}

bool RemoteSoundLibrary::updateObjectInfo(const std::vector<ObjectInfo>& infos, RowIds& updatedRows, int batchSize)
{
    // The caller gets the rows of this call alone, and after a failure the rows of the batches
    // that succeeded.
    updatedRows.clear();
    return forEachBatch(infos.size(), batchSize, [&](std::size_t first, std::size_t end) {
        pb::UpdateObjectInfoRequest request;
        for (std::size_t i = first; i < end; ++i)
            *request.add_object_info() = infos[i];
        pb::UpdateObjectInfoResponse response;
        if (!invoke(&Stub::UpdateObjectInfo, request, response, dataTimeoutMs()).isOk())
            return false;
        // The reply is decoded into a set of its own and then merged range by range, so the rows
        // of earlier batches survive whatever fromRangeList() does with existing contents.
        RowIds batch;
        batch.fromRangeList(response.updated_row_id_sparse_set());
        for (const auto range : batch)
            updatedRows.insertRange(range.first, range.end);
        return true;
    });
}

// Appends to the lists in result without clearing them. If a batch fails, the sounds copied by
// earlier batches stay on the server, and their ids are in result for the caller to act on.
bool RemoteSoundLibrary::duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions& options,
                                        DuplicateResult& result, int batchSize)
{
    return forEachBatch(rowIds.size(), batchSize, [&](std::size_t first, std::size_t end) {
        pb::DuplicateSoundRequest request;
        for (std::size_t i = first; i < end; ++i)
            request.add_source_id(rowIds[i]);
        request.set_should_rename(options.shouldRename);
        request.set_should_clear_write_protect(options.shouldClearWriteProtect);
        pb::DuplicateSoundResponse response;
        if (!invoke(&Stub::DuplicateSound, request, response, dataTimeoutMs()).isOk())
            return false;
        // The server can succeed as a whole and still refuse single sounds, so a true return does
        // not mean that failedIds is empty.
        result.resultIds.insert(result.resultIds.end(), response.result_id().begin(), response.result_id().end());
        result.failedIds.insert(result.failedIds.end(), response.failed_id().begin(), response.failed_id().end());
        for (const std::string& bytes : response.result_uuid())
        {
            Poco::UUID uuid; // the null UUID for a malformed value keeps the lists aligned
            uuidFromBytes(bytes, uuid);
            result.resultUuids.push_back(uuid);
        }
        return true;
    });
}

// --- Editing --------------------------------------------------------------------------------------

bool RemoteSoundLibrary::deleteSounds(const std::vector<long long>& rowIds, int batchSize)
{
    // Deletes batch by batch, so a false return can leave part of the sounds gone: with 250 ids in
    // batches of 100, a failure in the second batch means that the first 100 were already deleted.
    return forEachBatch(rowIds.size(), batchSize, [&](std::size_t first, std::size_t end) {
        RowIds rows;
        // A row is stored as a half-open range, so id 5 becomes 5 to 6 with 6 excluded. The
        // largest long long has no successor, and adding 1 would overflow, so that value is passed
        // over.
        for (std::size_t i = first; i < end; ++i)
            if (rowIds[i] != std::numeric_limits<long long>::max())
                rows.insertRange(rowIds[i], rowIds[i] + 1);
        return deleteSound(rows);
    });
}

// Sends the whole set in one request. No listener is called from here: soundsRemoved is raised by
// handleServerMessage() when the server announces the removal.
bool RemoteSoundLibrary::deleteSound(const RowIds& rows)
{
    pb::DeleteSoundRequest request;
    rows.toRangeList(*request.mutable_id_range());
    pb::DeleteSoundResponse response;
    return invoke(&Stub::DeleteSound, request, response, requestTimeoutMs()).isOk();
}

// Uses the longer data timeout, as one request can cover a large part of the library. The types go
// out as given, and an empty list is sent as such, not caught here.
bool RemoteSoundLibrary::deleteAllSoundsForType(const std::vector<DataType>& dataTypes)
{
    pb::DeleteAllSoundsForTypeRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type(type);
    pb::DeleteAllSoundsForTypeResponse response;
    return invoke(&Stub::DeleteAllSoundsForType, request, response, dataTimeoutMs()).isOk();
}

// The values to write come from example, and columns tells the server which of them to apply to
// the given rows. The example is sent whole, so columns is what marks the fields that are meant.
bool RemoteSoundLibrary::updateMetadata(const RowIds& rows, std::set<Column> columns, const Record& example)
{
    pb::UpdateMetadataRequest request;
    rows.toRangeList(*request.mutable_id_range());
    for (const Column column : columns)
        request.add_column_to_update(column);
    *request.mutable_example_record() = example;
    pb::UpdateMetadataResponse response;
    return invoke(&Stub::UpdateMetadata, request, response, dataTimeoutMs()).isOk();
}

// The same tags go to every row in the set with one request, so there are no partial batches to
// account for.
bool RemoteSoundLibrary::addTag(const RowIds& rows, const std::vector<std::string>& tags)
{
    pb::AddTagRequest request;
    rows.toRangeList(*request.mutable_id_range());
    for (const std::string& tag : tags)
        request.add_tag(tag);
    pb::AddTagResponse response;
    return invoke(&Stub::AddTag, request, response, requestTimeoutMs()).isOk();
}

bool RemoteSoundLibrary::removeTag(const RowIds& rows, const std::vector<std::string>& tags)
{
    pb::RemoveTagRequest request;
    rows.toRangeList(*request.mutable_id_range());
    for (const std::string& tag : tags)
        request.add_tag(tag);
    pb::RemoveTagResponse response;
    return invoke(&Stub::RemoveTag, request, response, requestTimeoutMs()).isOk();
}

// The import options are not used by this call. The reply supplies just the two counts below, and
// the other fields of result keep their cleared values.
bool RemoteSoundLibrary::rebuildDatabase(const ImportOptions&, ImportResult& result)
{
    result.clear();
    pb::RebuildDatabaseRequest request;
    pb::RebuildDatabaseResponse response;
    if (!invoke(&Stub::RebuildDatabase, request, response, requestTimeoutMs()).isOk())
        return false;
    result.numFilesImported = response.num_files_imported();
    result.numRecordsImported = response.num_records_imported();
    return true;
}

// --- Reading --------------------------------------------------------------------------------------

bool RemoteSoundLibrary::readRecordByUuid(const Poco::UUID& uuid, Record& record)
{
    pb::ReadRecordRequest request;
    uuidToBytes(uuid, *request.mutable_uuid());
    pb::ReadRecordResponse response;
    if (!invoke(&Stub::ReadRecord, request, response, requestTimeoutMs()).isOk())
        return false;
    // Swapping takes over the contents without a deep copy, and the caller's old record goes away
    // with the response. On failure the method has already returned and record is unchanged.
    record.Swap(response.mutable_record());
    return true;
}

// Uses the same server call as readRecordByUuid(). What differs is which key field of the request
// is set, so exactly one of row id and uuid is filled in.
bool RemoteSoundLibrary::readRecord(long long rowId, Record& record)
{
    pb::ReadRecordRequest request;
    request.set_row_id(rowId);
    pb::ReadRecordResponse response;
    if (!invoke(&Stub::ReadRecord, request, response, requestTimeoutMs()).isOk())
        return false;
    record.Swap(response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>& records)
{
    pb::ReadMultipleRecordsRequest request;
    rows.toRangeList(*request.mutable_row_id());
    pb::ReadMultipleRecordsResponse response;
    // The reply must hold one record per requested row. If 3 rows are asked for and 2 records come
    // back, the call fails and records stays as it was, so a caller does not work with a silently
    // shortened list.
    if (!invoke(&Stub::ReadMultipleRecords, request, response, requestTimeoutMs()).isOk() ||
        static_cast<unsigned long long>(response.record_size()) != rows.count())
        return false;
    records.Swap(response.mutable_record());
    return true;
}

// columns works in both directions: it goes out as the columns to examine and comes back holding
// the ones named in the reply.
bool RemoteSoundLibrary::getExampleRecord(const RowIds& rows, std::set<Column>& columns, Record& example)
{
    pb::GetExampleRecordRequest request;
    rows.toRangeList(*request.mutable_id_range());
    for (const Column column : columns)
        request.add_column(column);
    pb::GetExampleRecordResponse response;
    const CallOutcome outcome = invoke(&Stub::GetExampleRecord, request, response, requestTimeoutMs());
    // Any reply empties the set, even one with a failing result, whereas without a reply the
    // caller's columns are kept. example is touched on success only.
    if (outcome.replied())
        columns.clear();
    if (!outcome.isOk())
        return false;
    for (const int column : response.column())
        columns.insert(static_cast<Column>(column));
    example.Swap(response.mutable_record());
    return true;
}

bool RemoteSoundLibrary::getIdsMatchingDataTypes(const std::vector<DataType>& dataTypes, RowIds& rows)
{
    pb::GetIdsMatchingDataTypesRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type(type);
    pb::GetIdsMatchingDataTypesResponse response;
    if (!invoke(&Stub::GetIdsMatchingDataTypes, request, response, requestTimeoutMs()).isOk())
        return false;
    rows.fromRangeList(response.row_id_sparse_set());
    return true;
}

// Results are matched to uuids by position, so the two lists must have equal length. A reply of
// another size is refused and rowIds keeps its old contents.
bool RemoteSoundLibrary::getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds)
{
    pb::GetRowIdsForUuidsRequest request;
    for (const Poco::UUID& uuid : uuids)
        uuidToBytes(uuid, *request.add_uuid());
    pb::GetRowIdsForUuidsResponse response;
    if (!invoke(&Stub::GetRowIdsForUuids, request, response, requestTimeoutMs()).isOk() ||
        static_cast<std::size_t>(response.row_id_size()) != uuids.size())
        return false;
    rowIds.assign(response.row_id().begin(), response.row_id().end());
    return true;
}

bool RemoteSoundLibrary::getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>& multiSamples,
                                                      const std::set<std::string>& collectionNames)
{
    pb::GetCollectionMultiSampleListRequest request;
    for (const std::string& name : collectionNames)
        request.add_from_bank_name(name);
    pb::GetCollectionMultiSampleListResponse response;
    if (!invoke(&Stub::GetCollectionMultiSampleList, request, response, requestTimeoutMs()).isOk())
        return false;
    // Adds to the caller's list, unlike getCollectionNames(), which replaces it. Calling twice
    // with the same list therefore gives repeated entries.
    appendMultiSamples(response, multiSamples);
    return true;
}

int32_t RemoteSoundLibrary::remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                                       const std::set<std::string>& targetCollectionNames,
                                                       std::string& log)
{
    pb::RemapMultiSampleReferencesRequest request;
    writeUuidNames(multiSamples, targetCollectionNames, request);
    pb::RemapMultiSampleReferencesResponse response;
    // A reply is enough here, even with a failing result, so that the log and the count still
    // reach the caller. A return of 0 can mean no reply or no changes; getLastOutcome() tells them
    // apart.
    if (!invoke(&Stub::RemapMultiSampleReferences, request, response, requestTimeoutMs()).replied())
        return 0;
    log = response.result_log();
    return response.num_multi_sample_references_changed();
}

bool RemoteSoundLibrary::getMultiSampleRemapTable(const UuidNameMap& multiSamples,
                                                  const std::set<std::string>& targetCollectionNames,
                                                  std::map<Poco::UUID, Poco::UUID>& remapTable, std::string& log)
{
    pb::GetMultiSampleRemapTableRequest request;
    writeUuidNames(multiSamples, targetCollectionNames, request);
    pb::GetMultiSampleRemapTableResponse response;
    // The floor applies to this call alone, so a short request timeout chosen for quick lookups
    // does not cut off the building of the table.
    if (!invoke(&Stub::GetMultiSampleRemapTable, request, response,
                std::max(requestTimeoutMs(), remapTableMinimumTimeoutMs))
             .isOk())
        return false;
    // New pairs are merged into the caller's table, while the log below is replaced. Both are left
    // alone if the call fails.
    readRemapTable(response, remapTable);
    log = response.result_log();
    return true;
}

bool RemoteSoundLibrary::getCollectionNames(const std::vector<DataType>& dataTypes, std::vector<std::string>& names)
{
    pb::GetCollectionNamesRequest request;
    for (const DataType type : dataTypes)
        request.add_data_type(type);
    pb::GetCollectionNamesResponse response;
    if (!invoke(&Stub::GetCollectionNames, request, response, requestTimeoutMs()).isOk())
        return false;
    names.assign(response.collection_name().begin(), response.collection_name().end());
    return true;
}

bool RemoteSoundLibrary::getUniqueStringValues(Column column, std::set<std::string>& values, DataType dataType)
{
    pb::GetUniqueStringValuesRequest request;
    request.set_column(column);
    request.set_data_type(dataType);
    pb::GetUniqueStringValuesResponse response;
    if (!invoke(&Stub::GetUniqueStringValues, request, response, requestTimeoutMs()).isOk())
        return false;
    // Cleared after the reply has been checked, so a failed call keeps the caller's earlier
    // values.
    values.clear();
    values.insert(response.value().begin(), response.value().end());
    return true;
}

// Skips the request if the local table already shows the wanted state. On a real change the table
// is not touched here; it follows when the server's preload message reaches handleServerMessage().
bool RemoteSoundLibrary::setSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    SampleCollectionInfo info;
    // A collection missing from the table counts as not preloaded. Switching preload off for it
    // thus returns true without a request, while switching it on is sent to the server.
    const bool current = getSampleCollection(collection, info) && info.preload;
    if (current == preload)
        return true;
    pb::SetSampleCollectionPreloadRequest request;
    uuidToBytes(collection, *request.mutable_collection_uuid());
    request.set_preload(preload);
    pb::SetSampleCollectionPreloadResponse response;
    return invoke(&Stub::SetSampleCollectionPreload, request, response, requestTimeoutMs()).isOk();
}

uint64_t RemoteSoundLibrary::getTotalWaveMotionDataSize()
{
    pb::GetTotalWaveMotionDataSizeRequest request;
    pb::GetTotalWaveMotionDataSizeResponse response;
    // Any reply is accepted, whatever its result. The 0 returned without one looks the same as an
    // empty library, so a caller who needs the difference checks getLastOutcome().
    if (!invoke(&Stub::GetTotalWaveMotionDataSize, request, response, requestTimeoutMs()).replied())
        return 0;
    return response.size_bytes();
}

bool RemoteSoundLibrary::exportToBuffer(long long rowId, std::string& buffer, bool excludeRating)
{
    pb::ExportToBufferRequest request;
    request.add_row_id(rowId);
    request.set_exclude_rating(excludeRating);
    pb::ExportToBufferResponse response;
    // The size check protects the access to buffer 0 below, since a reply can succeed and yet
    // carry no data. This single export uses the request timeout, not the data timeout of the
    // batched one.
    if (!invoke(&Stub::ExportToBuffer, request, response, requestTimeoutMs()).isOk() || response.buffer_size() < 1)
        return false;
    buffer.swap(*response.mutable_buffer(0));
    return true;
}

bool RemoteSoundLibrary::getStorageSize(const RowIds& rows, uint64_t& totalBytes)
{
    pb::GetStorageSizeRequest request;
    rows.toRangeList(*request.mutable_row_id());
    pb::GetStorageSizeResponse response;
    const CallOutcome outcome = invoke(&Stub::GetStorageSize, request, response, requestTimeoutMs());
    if (outcome.isOk())
    {
        totalBytes = response.total_size_bytes();
        return true;
    }
    // There are three cases: success stores the size, a reply with a failing result stores 0, and
    // no reply at all leaves the caller's value as it was.
    if (outcome.replied())
        totalBytes = 0;
    return false;
}

// Has no return value: on failure both outputs stay unchanged, and the reason can be read from
// getLastOutcome(). New pairs are added after those already in categories.
void RemoteSoundLibrary::getInstruments(DataType dataType, std::vector<std::pair<std::string, std::string>>& categories,
                                        int32_t& presetCount)
{
    pb::GetInstrumentsRequest request;
    request.set_data_type(dataType);
    pb::GetInstrumentsResponse response;
    if (!invoke(&Stub::GetInstruments, request, response, requestTimeoutMs()).isOk())
        return;
    // The two lists are paired by index, and a missing sub category becomes an empty string. With
    // 3 main and 2 sub categories the third pair is its main category and an empty text.
    for (int i = 0; i < response.main_category_size(); ++i)
        categories.emplace_back(response.main_category(i),
                                i < response.sub_category_size() ? response.sub_category(i) : std::string());
    presetCount = response.num_presets();
}

// --- Notifications ----------------------------------------------------------------------------------

void RemoteSoundLibrary::handleServerMessage(const pb::ServerPublishMessage& message)
{
    // Messages about sounds are decoded and passed straight on, as no sound data is held here.
    // Messages about collections first update the local table and then inform the listeners, who
    // therefore find the new state when they query it.
    switch (message.server_message_type_case())
    {
    case pb::ServerPublishMessage::kSoundLibrarySoundAdded:
    {
        RowIds rows;
        rows.fromRangeList(message.sound_library_sound_added().id_range());
        callListeners(&Listener::soundsAdded, rows);
        break;
    }
    case pb::ServerPublishMessage::kSoundLibrarySoundRemoved:
    {
        RowIds rows;
        rows.fromRangeList(message.sound_library_sound_removed().id_range());
        callListeners(&Listener::soundsRemoved, rows);
        break;
    }
    case pb::ServerPublishMessage::kSoundLibrarySoundChanged:
    {
        RowIds rows;
        rows.fromRangeList(message.sound_library_sound_changed().id_range());
        callListeners(&Listener::soundsChanged, rows);
        break;
    }
    case pb::ServerPublishMessage::kSoundLibrarySampleCollectionAdded:
    {
        const auto& added = message.sound_library_sample_collection_added();
        // Names and uuids are two parallel lists joined by index. If their lengths differ the
        // pairing is unknown, so the whole message is dropped.
        if (added.name_size() != added.uuid_size())
            break;
        UuidNameMap collections;
        for (int i = 0; i < added.uuid_size(); ++i)
        {
            Poco::UUID uuid;
            // Added and removed messages carry uuids as text, while the preload message below
            // carries them as bytes, hence the different parsers. One bad uuid is skipped without
            // losing the rest.
            if (!parseUuidText(added.uuid(i), uuid))
                continue;
            collections.emplace(uuid, added.name(i));
            SampleCollectionInfo existing;
            // A collection already in the table keeps its entry, because the new one would have no
            // sizes or preload flag and would wipe out what the constructor loaded. It is still
            // reported to the listeners.
            if (!getSampleCollection(uuid, existing))
                setSampleCollection(uuid, collectionInfo(uuid, added.name(i)));
        }
        callListeners(&Listener::sampleCollectionsAdded, collections);
        break;
    }
    case pb::ServerPublishMessage::kSoundLibrarySampleCollectionRemoved:
    {
        const auto& removed = message.sound_library_sample_collection_removed();
        // The same pairing rule as for added collections: the names are needed for the listeners,
        // even though the table entry is removed by uuid alone.
        if (removed.name_size() != removed.uuid_size())
            break;
        UuidNameMap collections;
        for (int i = 0; i < removed.uuid_size(); ++i)
        {
            Poco::UUID uuid;
            if (!parseUuidText(removed.uuid(i), uuid))
                continue;
            collections.emplace(uuid, removed.name(i));
            // The entry goes before the listeners are called, and its name is passed along in the
            // map, as it can no longer be looked up in the table.
            removeSampleCollection(uuid);
        }
        callListeners(&Listener::sampleCollectionsRemoved, collections);
        break;
    }
    case pb::ServerPublishMessage::kSoundLibrarySampleCollectionPreloadChanged:
    {
        const auto& changed = message.sound_library_sample_collection_preload_changed();
        Poco::UUID uuid;
        if (!uuidFromBytes(changed.uuid(), uuid))
            break;
        const bool preload = changed.preload();
        // Stays false if the change function is not run for this uuid, in which case no listener
        // is called.
        bool differs = false;
        // Old and new value are compared before the assignment overwrites the old one. A message
        // that repeats the current state, say preload true on an entry already true, thus causes
        // no notification.
        changeSampleCollection(uuid, false, [&](SampleCollectionInfo& info) {
            differs = info.preload != preload;
            info.preload = preload;
        });
        // Listeners are called after changeSampleCollection() has returned, not from inside its
        // callback, so they do not run in the middle of the change.
        if (differs)
            callListeners(&Listener::sampleCollectionPreloadChanged, uuid, preload);
        break;
    }
    // Server messages on other subjects arrive here too and are ignored.
    default:
        break;
    }
}

// --- Asynchronous operations -------------------------------------------------------------------------

void RemoteSoundLibrary::importFolder(
    const ImportOptions& options,
    std::function<void(bool ok, const Poco::Path& folder, const ImportResult& result)> completion)
{
    // The folder is copied into the callback because options is a reference that may be gone by
    // the time the reply arrives. The copy also tells a caller with several imports running which
    // one has finished.
    client.startCall(&Stub::ImportFolder, importFolderRequest(options),
                 std::function<void(bool, pb::ImportFolderResponse&)>(
                     [completion = std::move(completion), folder = options.path](
                         bool ok, pb::ImportFolderResponse& response) {
                         ImportResult result;
                         // A failed call hands over a newly made, unfilled result, so completion
                         // should look at ok before it reads the numbers.
                         if (ok)
                             readImportFolderResponse(response, result);
                         completion(ok, folder, result);
                     }));
}

void RemoteSoundLibrary::exportAll(const ExportOptions& options,
                                   std::function<void(bool ok, int32_t numFilesExported)> completion)
{
    pb::ExportAllRequest request;
    request.set_folder_path(unixPath(options.folder));
    client.startCall(&Stub::ExportAll, request,
                 std::function<void(bool, pb::ExportAllResponse&)>(
                     [completion = std::move(completion)](bool ok, pb::ExportAllResponse& response) {
                         // The count is passed on as it stands in the response for failed calls
                         // too, so ok decides whether it means anything.
                         completion(ok, response.num_files_exported());
                     }));
}

void RemoteSoundLibrary::exportLibrary(
    const RowIds& rows, const ExportOptions& options,
    std::function<void(bool ok, const RowIds& rows, int32_t numFilesExported)> completion)
{
    pb::ExportLibraryRequest request;
    rows.toRangeList(*request.mutable_row_id_sparse_set());
    request.set_folder_path(unixPath(options.folder));
    request.set_write_object_info_only(options.writeObjectInfoOnly);
    // The callback owns a copy of rows, so the caller's set may change or be destroyed while the
    // export runs. The completion receives the set as it was at the time of the call.
    client.startCall(&Stub::ExportLibrary, request,
                 std::function<void(bool, pb::ExportLibraryResponse&)>(
                     [completion = std::move(completion), rows](bool ok, pb::ExportLibraryResponse& response) {
                         completion(ok, rows, response.num_files_exported());
                     }));
}

void RemoteSoundLibrary::exportSoundList(
    const std::vector<SoundListReference>& soundLists, const ExportOptions& options,
    std::function<void(bool ok, const std::vector<SoundListReference>& soundLists, int32_t numFilesExported)>
        completion)
{
    pb::ExportSoundListRequest request;
    // Empty references are left out of the request, as they have no id. The completion still gets
    // the list as passed in, so its length can exceed the number of lists requested.
    for (const SoundListReference& list : soundLists)
        if (list)
            request.add_sound_list_object_id(list->getId());
    request.set_folder_path(unixPath(options.folder));
    client.startCall(&Stub::ExportSoundList, request,
                 std::function<void(bool, pb::ExportSoundListResponse&)>(
                     [completion = std::move(completion), soundLists](bool ok, pb::ExportSoundListResponse& response) {
                         completion(ok, soundLists, response.num_files_exported());
                     }));
}

void RemoteSoundLibrary::exportSoundListBundle(
    SoundListReference soundList, const ExportOptions& options,
    std::function<void(bool ok, const SoundListReference& soundList, int32_t numFilesExported)> completion)
{
    // Without a sound list there is nothing to ask the server for. The completion then runs at
    // once, before this method returns, so a caller must not hold anything here that the
    // completion needs to acquire.
    if (!soundList)
    {
        completion(false, soundList, 0);
        return;
    }
    pb::ExportSoundListBundleRequest request;
    // The id has to be read before the callback below takes soundList over by move, after which
    // the parameter is empty.
    request.set_sound_list_object_id(soundList->getId());
    // The folder option serves as the path of the bundle file here, not as a directory for several
    // files as in the other exports.
    request.set_file_path(unixPath(options.folder));
    client.startCall(&Stub::ExportSoundListBundle, request,
                 std::function<void(bool, pb::ExportSoundListBundleResponse&)>(
                     [completion = std::move(completion), soundList = std::move(soundList)](
                         bool ok, pb::ExportSoundListBundleResponse& response) {
                         completion(ok, soundList, response.num_files_exported());
                     }));
}

void RemoteSoundLibrary::updateProgramInPerformance(
    const RowIds& rows, bool makeBackup,
    std::function<void(bool ok, const UpdateProgramInPerformanceResult& result)> completion)
{
    pb::UpdateProgramInPerformanceRequest request;
    rows.toRangeList(*request.mutable_id_range());
    request.set_make_backup(makeBackup);
    client.startCall(&Stub::UpdateProgramInPerformance, request,
                 std::function<void(bool, pb::UpdateProgramInPerformanceResponse&)>(
                     [completion = std::move(completion)](bool ok, pb::UpdateProgramInPerformanceResponse& response) {
                         UpdateProgramInPerformanceResult result;
                         // The reply is turned into the library's own types, so that callers need
                         // not know the protobuf classes. The entries are copied without regard to
                         // ok, and the flag is passed along with them.
                         for (const auto& record : response.record())
                         {
                             UpdateProgramInPerformanceResult::Entry entry;
                             entry.performanceRowId = record.performance_row_id();
                             entry.backupRowId = record.backup_row_id();
                             entry.oldProgramNames.assign(record.old_program_name().begin(),
                                                          record.old_program_name().end());
                             entry.newProgramNames.assign(record.new_program_name().begin(),
                                                          record.new_program_name().end());
                             result.entries.push_back(std::move(entry));
                         }
                         completion(ok, result);
                     }));
}

void RemoteSoundLibrary::performSoundConversionTasks(RowIds* rows, int conversionType,
                                                     std::function<void(bool ok, RowIds* rows)> completion)
{
    pb::PerformSoundConversionTasksRequest request;
    request.set_type(static_cast<pb::PerformSoundConversionTasksRequest::Type>(conversionType));
    client.startCall(&Stub::PerformSoundConversionTasks, request,
                 std::function<void(bool, pb::PerformSoundConversionTasksResponse&)>(
                     [completion = std::move(completion), rows](bool ok,
                                                                pb::PerformSoundConversionTasksResponse& response) {
                         // The pointer is kept until the reply arrives, so the caller's set must
                         // outlive the call. It may be null, and it is written on success only;
                         // the completion gets the same pointer back in either case.
                         if (ok && rows != nullptr)
                             rows->fromRangeList(response.id_range());
                         completion(ok, rows);
                     }));
}

void RemoteSoundLibrary::generateReport(std::string* report, int reportType,
                                        std::function<void(bool ok, std::string* report)> completion)
{
    pb::GenerateReportRequest request;
    request.set_report_type(reportType);
    client.startCall(&Stub::GenerateReport, request,
                 std::function<void(bool, pb::GenerateReportResponse&)>(
                     [completion = std::move(completion), report](bool ok, pb::GenerateReportResponse& response) {
                         // The text is swapped in, not copied, since a report can be long. The
                         // string belongs to the caller and must stay alive until completion has
                         // run; after a failure it holds its old text.
                         if (ok && report != nullptr)
                             report->swap(*response.mutable_generated_report());
                         completion(ok, report);
                     }));
}

void RemoteSoundLibrary::getMultiSampleRemapTable(
    const UuidNameMap& multiSamples, const std::set<std::string>& targetCollectionNames, RemapTable* remapTable,
    std::string* log, std::function<void(bool ok, RemapTable* remapTable, std::string* log)> completion)
{
    pb::GetMultiSampleRemapTableRequest request;
    writeUuidNames(multiSamples, targetCollectionNames, request);
    client.startCall(&Stub::GetMultiSampleRemapTable, request,
                 std::function<void(bool, pb::GetMultiSampleRemapTableResponse&)>(
                     [completion = std::move(completion), remapTable, log](
                         bool ok, pb::GetMultiSampleRemapTableResponse& response) {
                         // Table and log are optional and checked one by one, so a caller can pass
                         // null for either. Both must stay valid until completion has run, and as
                         // in the blocking version the pairs are merged into existing entries.
                         if (ok && remapTable != nullptr)
                             readRemapTable(response, *remapTable);
                         if (ok && log != nullptr)
                             *log = response.result_log();
                         completion(ok, remapTable, log);
                     }));
}

void RemoteSoundLibrary::getCollectionMultiSampleList(MultiSampleList* multiSamples,
                                                      const std::set<std::string>& collectionNames,
                                                      std::function<void(bool ok, MultiSampleList* multiSamples)>
                                                          completion)
{
    pb::GetCollectionMultiSampleListRequest request;
    for (const std::string& name : collectionNames)
        request.add_from_bank_name(name);
    client.startCall(&Stub::GetCollectionMultiSampleList, request,
                 std::function<void(bool, pb::GetCollectionMultiSampleListResponse&)>(
                     [completion = std::move(completion), multiSamples](
                         bool ok, pb::GetCollectionMultiSampleListResponse& response) {
                         // Entries are appended to the caller's list, which must still exist when
                         // the reply comes. With a null pointer the call is made all the same, and
                         // completion learns just whether it succeeded.
                         if (ok && multiSamples != nullptr)
                             appendMultiSamples(response, *multiSamples);
                         completion(ok, multiSamples);
                     }));
}

int32_t RemoteSoundLibrary::remapMultiSampleReferences(const UuidNameMap& multiSamples,
                                                       const std::set<std::string>& targetCollectionNames,
                                                       std::string* log,
                                                       std::function<void(bool ok, std::string* log)> completion)
{
    pb::RemapMultiSampleReferencesRequest request;
    writeUuidNames(multiSamples, targetCollectionNames, request);
    client.startCall(&Stub::RemapMultiSampleReferences, request,
                 std::function<void(bool, pb::RemapMultiSampleReferencesResponse&)>(
                     [completion = std::move(completion), log](bool ok,
                                                               pb::RemapMultiSampleReferencesResponse& response) {
                         // The log is written on success only, whereas the blocking version takes
                         // it from any reply. The number of changed references is not handed to
                         // the completion.
                         if (ok && log != nullptr)
                             *log = response.result_log();
                         completion(ok, log);
                     }));
    // The count is not known when this returns, so the value is a fixed 0 and says nothing about
    // the outcome. Callers have to wait for completion.
    return 0;
}

} // namespace Calypter
