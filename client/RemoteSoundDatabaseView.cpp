/*
 * Turns each view operation into one request that carries the view's handle, sends it through
 * Client::call and unpacks the response only if a reply came. Both constructors let the base class
 * take the settings first, because CreateView is filled from its getters. The same handle is the
 * id under which the view listens for update notices, so it ties together creation, calls, notices
 * and deletion.
 */
#include "RemoteSoundDatabaseView.h"

#include "Client.h"
#include "RemoteSoundLibrary.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Object/Object.h"

#include <algorithm>
#include <limits>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;
using Stub = pb::SoundLibraryService_Stub;


RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client& owner, ObjectReference<Object> list)
    : client(owner),
      soundList(std::move(list))
{
    createInstrumentView();
}

RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client& owner, ObjectReference<Object> list,
                                                 const Columns& readColumns, const SortCondition& sortCondition,
                                                 const SearchCondition& searchCondition)
    : SoundDatabaseViewBase(readColumns, sortCondition, searchCondition),
      client(owner),
      soundList(std::move(list))
{
    createInstrumentView();
}

RemoteSoundDatabaseView::~RemoteSoundDatabaseView()
{
    deleteCache();
    // A handle of 0 means that no listener was ever registered. Leaving the listeners comes before
    // DeleteView, so the view is no longer registered for notices while it waits for that call.
    if (handle != 0)
        client.removeServerMessageListener(static_cast<uint64_t>(handle), this);
    pb::DeleteViewRequest request;
    request.set_view_id(handle);
    pb::DeleteViewResponse response;
    client.call(&Stub::DeleteView, request, response, deleteViewTimeoutMs);
}

// Loads the client's setting anew for each call, so a changed time-out applies from the next
// request on.
int32_t RemoteSoundDatabaseView::requestTimeoutMs() const
{
    return client.requestTimeoutMs.load();
}

void RemoteSoundDatabaseView::createInstrumentView()
{
    pb::CreateViewRequest request;
    for (const int column : getReadColumns())
        request.add_read_column(static_cast<pb::SoundDatabase::Column>(column));
    *request.mutable_sort_condition() = getSortCondition();
    *request.mutable_search_condition() = getSearchCondition();
    request.set_sound_list_object_id(soundList ? soundList->getId() : 0);
    pb::CreateViewResponse response;
    // A reply with view id 0 counts as a failure too. The handle then stays 0 and nothing is
    // registered, which the destructor relies on.
    if (!client.call(&Stub::CreateView, request, response, requestTimeoutMs()).replied() || response.view_id() == 0)
        return;
    handle = response.view_id();
    // The handle is stored before registering, since a notice may arrive on the "Client" thread as
    // soon as the listener is in place.
    client.addServerMessageListener(static_cast<uint64_t>(handle), this);
}

SoundLibraryBase* RemoteSoundDatabaseView::getSoundLibrary() const
{
    return client.getSoundLibrary();
}

int RemoteSoundDatabaseView::countResults()
{
    pb::CountResultsRequest request;
    request.set_view_id(handle);
    pb::CountResultsResponse response;
    if (!client.call(&Stub::CountResults, request, response, requestTimeoutMs()).replied())
        return 0;
    // Limits the count to what int can hold: with a 32-bit int, 3000000000 becomes 2147483647, and
    // a negative count becomes 0.
    return static_cast<int>(
        std::clamp<int64_t>(response.count(), 0, static_cast<int64_t>(std::numeric_limits<int>::max())));
}

bool RemoteSoundDatabaseView::readRecords(Records& records, int count, int offset)
{
    pb::ReadRecordsRequest request;
    request.set_view_id(handle);
    request.set_offset(offset);
    request.set_limit(count);
    pb::ReadRecordsResponse response;
    if (!client.call(&Stub::ReadRecords, request, response, requestTimeoutMs()).replied())
        return false;
    // The swap puts the former contents of records into the local response, which discards them on
    // return, so records ends up with just this answer. After a failed call it is left untouched.
    records.Swap(response.mutable_record());
    return true;
}

void RemoteSoundDatabaseView::getIndexOfRowId(const RowIds& rows, Positions& positions)
{
    pb::GetIndexOfRowIDRequest request;
    request.set_view_id(handle);
    rows.toRangeList(*request.mutable_row_id());
    pb::GetIndexOfRowIDResponse response;
    if (client.call(&Stub::GetIndexOfRowID, request, response, requestTimeoutMs()).replied())
        positions.fromRangeList(response.index());
}

int RemoteSoundDatabaseView::getIndexOfRowId(long long rowId)
{
    // The range sent below needs rowId + 1, which would overflow for the largest value.
    if (rowId == std::numeric_limits<long long>::max())
        return -1; // cannot be sent as a range
    pb::GetIndexOfRowIDRequest request;
    request.set_view_id(handle);
    // One row travels as a range of its first id and the id after its last: row 42 is sent as 42,
    // 43.
    request.add_row_id(rowId);
    request.add_row_id(rowId + 1);
    pb::GetIndexOfRowIDResponse response;
    if (!client.call(&Stub::GetIndexOfRowID, request, response, requestTimeoutMs()).replied() ||
        response.index_size() == 0)
        return -1;
    // The answer is a range list as well, so its first entry is the start of the first range,
    // which is the row's position. An empty list was turned into -1 above.
    return response.index(0);
}

void RemoteSoundDatabaseView::getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& rows)
{
    pb::GetRowIDVectorOfIndexRequest request;
    request.set_view_id(handle);
    positions.toRangeList(*request.mutable_index());
    pb::GetRowIDVectorOfIndexResponse response;
    // This response holds plain row ids instead of ranges, so they are copied as they come and
    // replace the contents of rows.
    if (client.call(&Stub::GetRowIDVectorOfIndex, request, response, requestTimeoutMs()).replied())
        rows.assign(response.row_id().begin(), response.row_id().end());
}

void RemoteSoundDatabaseView::getRowIdOfIndex(const Positions& positions, RowIds& rows)
{
    pb::GetRowIDOfIndexRequest request;
    request.set_view_id(handle);
    positions.toRangeList(*request.mutable_index());
    pb::GetRowIDOfIndexResponse response;
    if (client.call(&Stub::GetRowIDOfIndex, request, response, requestTimeoutMs()).replied())
        rows.fromRangeList(response.row_id());
}

void RemoteSoundDatabaseView::readColumnsChanged()
{
    pb::SetReadColumnsRequest request;
    request.set_view_id(handle);
    // Sends the complete column list, not a difference. The plain cast requires the base's column
    // numbers to equal the protocol's enum values.
    for (const int column : getReadColumns())
        request.add_read_column(static_cast<pb::SoundDatabase::Column>(column));
    pb::SetReadColumnsResponse response;
    client.call(&Stub::SetReadColumns, request, response, requestTimeoutMs());
}

// Reads the condition back from the base class, which must therefore hold the new one before this
// is called.
void RemoteSoundDatabaseView::sortConditionChanged()
{
    pb::SetSortConditionRequest request;
    request.set_view_id(handle);
    *request.mutable_sort_condition() = getSortCondition();
    pb::SetSortConditionResponse response;
    client.call(&Stub::SetSortCondition, request, response, requestTimeoutMs());
}

void RemoteSoundDatabaseView::searchConditionChanged()
{
    pb::SetSearchConditionRequest request;
    request.set_view_id(handle);
    *request.mutable_search_condition() = getSearchCondition();
    pb::SetSearchConditionResponse response;
    client.call(&Stub::SetSearchCondition, request, response, requestTimeoutMs());
}

void RemoteSoundDatabaseView::handleServerMessage(const pb::ServerPublishMessage& message)
{
    // No handle is compared here because the view is registered under its own handle only; the
    // check just picks out the update notice among the message cases.
    if (message.server_message_type_case() == pb::ServerPublishMessage::kSoundDatabaseViewUpdated)
        refresh();
}

} // namespace Calypter
