// The sound library service: its life, its notifications, the database views
// and the read-only queries. Import, export and editing are in
// SoundLibraryServiceEditing.cpp.
#include "Services/SoundLibraryServiceImpl.h"

#include "API/Message/ServerMessages.pb.h"
#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Database/SoundDatabaseViewBase.h"
#include "Server.h"
#include "Services/ContextLock.h"
#include "Services/SoundLibraryServiceSupport.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

using namespace ZarvProtocolMessage;

namespace Calypter
{

using namespace SoundLibraryService;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** One view of the table with its id: relays the view's updates as
    notifications under that id. The view goes before the relay. */
class SoundLibraryServiceImpl::LiveView : public SoundDatabaseViewBase::Listener
{
public:
    // Leaves view null. CreateView fills it in before the object enters the table, since the view
    // can only be made once the relay and its id exist.
    LiveView(SoundLibraryServiceImpl& owner, std::int64_t viewId) : service(owner), id(viewId) {}

    // The argument is ignored because the id already says which view changed. This path does not
    // take viewTableLock and must not start to: answerWithView holds that non-recursive mutex
    // while it calls the view's setters, so an update raised from inside a setter would lock the
    // same thread out.
    void viewUpdated(SoundDatabaseViewBase&) override { service.publishViewUpdated(id); }

    SoundLibraryServiceImpl& service;
    // The same number is the key in the views table and the object id of the published
    // notifications, so it must not change once the view is entered.
    const std::int64_t id;
    // Declared last, so it is the first member destroyed. The service also resets it by hand
    // before dropping a LiveView, so that a view going away still has a complete listener behind
    // it.
    std::unique_ptr<SoundDatabaseViewBase> view;
};

// The limit is clamped to zero because CreateView compares it as std::size_t: a limit of -1 would
// turn into a huge number and lift the limit. With 0, each well-formed CreateView request is
// answered with RESULT_MEMORY_ERROR.
SoundLibraryServiceImpl::SoundLibraryServiceImpl(Server& owner, int maximumViews)
    : server(owner), maxViews(std::max(0, maximumViews))
{
    // Without a library instance the service still starts, but it is not registered for the
    // collection and sound notifications.
    if (SoundLibrary* library = SoundLibrary::getInstance())
        library->addListener(this);
}

SoundLibraryServiceImpl::~SoundLibraryServiceImpl()
{
    // Unregisters before anything is torn down, so that the library does not keep a pointer to a
    // service that is ending. A null instance leaves nothing to unregister from.
    if (SoundLibrary* library = SoundLibrary::getExistingInstance())
        library->removeListener(this);
    // The table is emptied by a swap under the mutex, and the views are destroyed afterwards from
    // this local map. Tearing down a view therefore runs without viewTableLock held.
    std::map<std::int64_t, std::unique_ptr<LiveView>> gone;
    {
        std::lock_guard<std::mutex> guard(viewTableLock);
        gone.swap(views);
    }
    // Only the views go in this loop. The LiveView objects are still alive in the local map and
    // are destroyed when it leaves scope, so each view loses its listener after itself, not
    // before.
    for (auto& entry : gone)
        entry.second->view.reset();
}

// --- Notifications ----------------------------------------------------------------------------

void SoundLibraryServiceImpl::publish(const ServerPublishMessage& message)
{
    // The exception stops here because publish is called from listener callbacks, and a failed
    // send should not unwind into the library or view that raised the event. The message is not
    // kept or sent again.
    try
    {
        server.publish(message);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "Sound library notification dropped: %s\n", error.what());
    }
}

void SoundLibraryServiceImpl::publishViewUpdated(std::int64_t viewId)
{
    ServerPublishMessage message;
    message.set_object_id(viewId);
    // Looks like a call without effect, but in protobuf taking the mutable sub-message marks it as
    // present. That is what tells the receiver which notification this is, as the object id is the
    // only data it carries.
    message.mutable_sound_database_view_updated();
    publish(message);
}

namespace
{

// Fills two parallel lists: the UUID at index i belongs to the name at index i, so both must be
// added in the same step. It is a template because the added and removed notifications are
// separate message types with the same two fields.
template <class Notification>
void fillCollections(Notification& notification, const SoundLibraryBase::UuidNameMap& collections)
{
    for (const auto& entry : collections)
    {
        notification.add_uuid(entry.first.toString());
        notification.add_name(entry.second);
    }
}

} // namespace

void SoundLibraryServiceImpl::sampleCollectionsAdded(SoundLibraryBase&, const UuidNameMap& collections)
{
    ServerPublishMessage message;
    // The library's notifications carry this shared object id, whereas a view's update carries the
    // id of that view. Receivers can tell the two sources apart by it.
    message.set_object_id(libraryObjectId);
    fillCollections(*message.mutable_sound_library_sample_collection_added(), collections);
    publish(message);
}

void SoundLibraryServiceImpl::sampleCollectionsRemoved(SoundLibraryBase&, const UuidNameMap& collections)
{
    ServerPublishMessage message;
    message.set_object_id(libraryObjectId);
    fillCollections(*message.mutable_sound_library_sample_collection_removed(), collections);
    publish(message);
}

void SoundLibraryServiceImpl::sampleCollectionPreloadChanged(SoundLibraryBase&, const Poco::UUID& collection,
                                                             bool preload)
{
    ServerPublishMessage message;
    message.set_object_id(libraryObjectId);
    auto* changed = message.mutable_sound_library_sample_collection_preload_changed();
    changed->set_uuid(uuidBytes(collection));
    changed->set_preload(preload);
    publish(message);
}

void SoundLibraryServiceImpl::soundsAdded(SoundLibraryBase&, const RowIds& rows)
{
    ServerPublishMessage message;
    message.set_object_id(libraryObjectId);
    // The rows are written straight into the message as ranges rather than one number per row. The
    // removed and changed notifications do the same.
    rows.toRangeList(*message.mutable_sound_library_sound_added()->mutable_id_range());
    publish(message);
}

void SoundLibraryServiceImpl::soundsRemoved(SoundLibraryBase&, const RowIds& rows)
{
    ServerPublishMessage message;
    message.set_object_id(libraryObjectId);
    rows.toRangeList(*message.mutable_sound_library_sound_removed()->mutable_id_range());
    publish(message);
}

void SoundLibraryServiceImpl::soundsChanged(SoundLibraryBase&, const RowIds& rows)
{
    ServerPublishMessage message;
    message.set_object_id(libraryObjectId);
    rows.toRangeList(*message.mutable_sound_library_sound_changed()->mutable_id_range());
    publish(message);
}

// --- Views ------------------------------------------------------------------------------------

template <typename Response, typename Work>
void SoundLibraryServiceImpl::answerWithView(std::int64_t viewId, rpcz::reply<Response>& reply, Work&& work)
{
    // The result starts out as RESULT_OK, so the work function sets it only when something goes
    // wrong. CreateView relies on the same default.
    Response response;
    // Held from the lookup until the reply has been sent, so DeleteView cannot destroy the view
    // while work is using it. It also means that requests on different views run one after
    // another, and that work must not call anything that takes viewTableLock again.
    std::lock_guard<std::mutex> guard(viewTableLock);
    try
    {
        // An unknown id and an entry whose view is null get the same answer, which is why work can
        // take the view by reference.
        const auto found = views.find(viewId);
        if (found == views.end() || !found->second->view)
            response.set_result(RESULT_NO_OBJECT);
        else
            work(*found->second->view, response);
    }
    catch (const std::exception&)
    {
        // Only the result is replaced. Fields that work filled in before it threw stay in the
        // response, so the result has to be read before the data.
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void SoundLibraryServiceImpl::CreateView(const CreateViewRequest& request, rpcz::reply<CreateViewResponse> reply)
{
    CreateViewResponse response;
    std::unique_ptr<LiveView> made;
    try
    {
        // Checked before an id is taken or a view built. The search condition is not checked here;
        // it goes to createView as it came.
        if (!areColumns(request.read_column()) || !isSortCondition(request.sort_condition()))
            response.set_result(RESULT_WRONG_PARAMETER);
        else
        {
            {
                // An early test that spares building a view when the table is full. The mutex is
                // let go again while the view is built, so passing here does not reserve a place.
                std::lock_guard<std::mutex> guard(viewTableLock);
                if (views.size() >= static_cast<std::size_t>(maxViews))
                    response.set_result(RESULT_MEMORY_ERROR);
            }
            // The response doubles as the state of this method: it is still RESULT_OK only if the
            // early test found room.
            if (response.result() == RESULT_OK)
            {
                // The id is taken before the view exists because the relay needs it at
                // construction. If the creation fails later, this method does not hand the number
                // back.
                made = std::make_unique<LiveView>(*this, CurrentObjectMap::takeId());
                {
                    // The tree holds still (shared side) while the view starts
                    // following a sound list and reads its items.
                    std::unique_ptr<ContextLock> treeLock;
                    // Stays null when the request names no sound list (id 0) or when there is no
                    // registry; createView is then called with null.
                    Object* soundList = nullptr;
                    if (request.sound_list_object_id() != 0)
                    {
                        // Declared outside this block so that it lasts until createView has
                        // returned. The pointer found below is used only while the lock is held,
                        // and the lock is released before the view table's mutex is taken.
                        treeLock = std::make_unique<ContextLock>(server.getContext(), ContextLock::shared);
                        if (CurrentObjectMap* registry = CurrentObjectMap::getInstance())
                            soundList = registry->findObjectById(request.sound_list_object_id());
                    }
                    made->view = library().createView(soundList, request.read_column(), request.sort_condition(),
                                                      request.search_condition());
                }
                // Attached before the view enters the table, so that updates caused by the first
                // requests on it already reach the relay.
                made->view->addListener(made.get());
                // Counts again, because other calls may have entered views while this one was
                // being built. With maxViews 2 and one view present, two simultaneous calls both
                // pass the early test; the first to get here makes it 2, and the second finds 2 >=
                // 2, answers RESULT_MEMORY_ERROR and discards its view below.
                std::lock_guard<std::mutex> guard(viewTableLock);
                if (views.size() >= static_cast<std::size_t>(maxViews))
                    response.set_result(RESULT_MEMORY_ERROR);
                else
                {
                    // Copied out first because made is empty after the move. The same emptiness
                    // makes the clean-up after the try block skip a view that was entered.
                    const std::int64_t id = made->id;
                    views.emplace(id, std::move(made));
                    response.set_view_id(id);
                }
            }
        }
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    // A view that was not entered goes here, outside the table's mutex.
    if (made)
        made->view.reset();
    // The relay goes after its view, which was given a pointer to it as listener.
    made.reset();
    reply.send(response);
}

void SoundLibraryServiceImpl::DeleteView(const DeleteViewRequest& request, rpcz::reply<DeleteViewResponse> reply)
{
    DeleteViewResponse response;
    // Held through the destruction of the view as well, so once the reply arrives no other request
    // can still be working on it. A second deletion of the same id gets RESULT_NO_OBJECT.
    std::lock_guard<std::mutex> guard(viewTableLock);
    try
    {
        const auto found = views.find(request.view_id());
        if (found == views.end())
            response.set_result(RESULT_NO_OBJECT);
        else
        {
            // Moved out before the erase, which would otherwise destroy the relay and make the
            // iterator unusable. The view can then be reset while its relay is still whole.
            std::unique_ptr<LiveView> gone = std::move(found->second);
            views.erase(found);
            gone->view.reset();
        }
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void SoundLibraryServiceImpl::SetReadColumns(const SetReadColumnsRequest& request,
                                             rpcz::reply<SetReadColumnsResponse> reply)
{
    // The columns are checked before the view is looked up, so a bad column on an unknown view
    // answers RESULT_WRONG_PARAMETER, not RESULT_NO_OBJECT. SetSortCondition keeps the same order.
    if (!areColumns(request.read_column()))
    {
        SetReadColumnsResponse response;
        response.set_result(RESULT_WRONG_PARAMETER);
        reply.send(response);
        return;
    }
    answerWithView(request.view_id(), reply, [&request](SoundDatabaseViewBase& view, SetReadColumnsResponse&) {
        view.setReadColumns(request.read_column());
    });
}

void SoundLibraryServiceImpl::SetSortCondition(const SetSortConditionRequest& request,
                                               rpcz::reply<SetSortConditionResponse> reply)
{
    if (!isSortCondition(request.sort_condition()))
    {
        SetSortConditionResponse response;
        response.set_result(RESULT_WRONG_PARAMETER);
        reply.send(response);
        return;
    }
    answerWithView(request.view_id(), reply, [&request](SoundDatabaseViewBase& view, SetSortConditionResponse&) {
        view.setSortCondition(request.sort_condition());
    });
}

void SoundLibraryServiceImpl::SetSearchCondition(const SetSearchConditionRequest& request,
                                                 rpcz::reply<SetSearchConditionResponse> reply)
{
    // Nothing is checked beforehand, unlike columns and sort conditions. If the view refuses the
    // condition by throwing a std::exception, answerWithView turns that into
    // RESULT_GENERIC_FAILURE.
    answerWithView(request.view_id(), reply, [&request](SoundDatabaseViewBase& view, SetSearchConditionResponse&) {
        view.setSearchCondition(request.search_condition());
    });
}

void SoundLibraryServiceImpl::CountResults(const CountResultsRequest& request, rpcz::reply<CountResultsResponse> reply)
{
    answerWithView(request.view_id(), reply, [](SoundDatabaseViewBase& view, CountResultsResponse& response) {
        response.set_count(view.countResults());
    });
}

void SoundLibraryServiceImpl::ReadRecords(const ReadRecordsRequest& request, rpcz::reply<ReadRecordsResponse> reply)
{
    // Both numbers count by their low 32 bits.
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(request.offset()));
    // An offset or limit of 4294967301 (2^32 + 5) counts as 5, while 2147483648 becomes negative
    // when read as a signed number and is refused below.
    const auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(request.limit()));
    if (offset < 0 || limit < 0)
    {
        ReadRecordsResponse response;
        response.set_result(RESULT_WRONG_PARAMETER);
        reply.send(response);
        return;
    }
    // Mind the order: readRecords takes the limit first and the offset second.
    answerWithView(request.view_id(), reply, [offset, limit](SoundDatabaseViewBase& view, ReadRecordsResponse& response) {
        view.readRecords(*response.mutable_record(), limit, offset);
    });
}

namespace
{

/** The view's rows in view order (positions past the end are not asked). */
std::vector<long long> allRowsOf(SoundDatabaseViewBase& view)
{
    // The index in this vector is the position in the view, which GetIndexOfRowID depends on.
    std::vector<long long> rows;
    const int count = view.countResults();
    // Positions are half-open, so (0, count) covers 0 to count - 1. An empty view is not asked at
    // all.
    if (count > 0)
        view.getRowIdVectorOfIndex(SoundDatabaseViewBase::Positions(0, count), rows);
    return rows;
}

/** The positions clipped to the view's rows. */
SoundDatabaseViewBase::Positions clippedPositions(SoundDatabaseViewBase& view,
                                                  const google::protobuf::RepeatedField<std::int32_t>& rangeList)
{
    // Putting the request into a Positions set first lets the loop below deal with ranges instead
    // of the raw number list.
    SoundDatabaseViewBase::Positions requested;
    requested.fromRangeList(rangeList);
    // The count and the later read of the rows fit together because both happen inside one
    // answerWithView call, under the table's mutex.
    const int count = view.countResults();
    SoundDatabaseViewBase::Positions positions;
    // With 10 rows, [2, 4) stays as it is, [8, 20) is cut to [8, 10), and [25, 30) starts past the
    // end and stops the loop. Stopping there instead of skipping depends on the set giving its
    // ranges in ascending order.
    for (const auto range : requested)
    {
        const int first = std::max(range.first, 0);
        const int end = std::min(range.end, count);
        if (first >= count)
            break;
        positions.insertRange(first, end);
    }
    return positions;
}

} // namespace

void SoundLibraryServiceImpl::GetIndexOfRowID(const GetIndexOfRowIDRequest& request,
                                              rpcz::reply<GetIndexOfRowIDResponse> reply)
{
    answerWithView(request.view_id(), reply, [&request](SoundDatabaseViewBase& view, GetIndexOfRowIDResponse& response) {
        // Works from row ids to positions, the reverse of GetRowIDOfIndex. Rows that the view does
        // not show are left out without an error, so the answer can cover fewer entries than were
        // asked for.
        RowIds wanted;
        wanted.fromRangeList(request.row_id());
        SoundDatabaseViewBase::Positions positions;
        // An empty request gives an empty answer without reading the view's rows.
        if (!wanted.isEmpty())
        {
            // One pass over the view's rows, whatever the size of the ranges.
            const std::vector<long long> rows = allRowsOf(view);
            // If the view shows rows 7, 3, 9 and the request wants 3 and 9, the positions are 1
            // and 2. As i only grows, the positions are appended in ascending order whatever the
            // sorting of the view.
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (wanted.contains(rows[i]))
                    positions.appendRowId(static_cast<int>(i));
        }
        positions.toRangeList(*response.mutable_index());
    });
}

void SoundLibraryServiceImpl::GetRowIDOfIndex(const GetRowIDOfIndexRequest& request,
                                              rpcz::reply<GetRowIDOfIndexResponse> reply)
{
    answerWithView(request.view_id(), reply, [&request](SoundDatabaseViewBase& view, GetRowIDOfIndexResponse& response) {
        std::vector<long long> found;
        view.getRowIdVectorOfIndex(clippedPositions(view, request.index()), found);
        // The answer is a set of rows, so the view's order is given up here and the ids are
        // appended in ascending order. Positions holding rows 9, 3, 4 are appended as 3, 4, 9;
        // GetRowIDVectorOfIndex answers 9, 3, 4 for the same request.
        std::sort(found.begin(), found.end());
        RowIds rows;
        for (const long long rowId : found)
            rows.appendRowId(rowId);
        rows.toRangeList(*response.mutable_row_id());
    });
}

void SoundLibraryServiceImpl::GetRowIDVectorOfIndex(const GetRowIDVectorOfIndexRequest& request,
                                                    rpcz::reply<GetRowIDVectorOfIndexResponse> reply)
{
    answerWithView(request.view_id(), reply,
                   [&request](SoundDatabaseViewBase& view, GetRowIDVectorOfIndexResponse& response) {
                       std::vector<long long> found;
                       view.getRowIdVectorOfIndex(clippedPositions(view, request.index()), found);
                       // Neither sorted nor packed into ranges, because the order of the ids is
                       // what this call is for. Positions beyond the view were clipped away, so
                       // the list can be shorter than the request.
                       for (const long long rowId : found)
                           response.add_row_id(rowId);
                   });
}

// --- Records and collection queries -----------------------------------------------------------

void SoundLibraryServiceImpl::ReadRecord(const ReadRecordRequest& request, rpcz::reply<ReadRecordResponse> reply)
{
    answer<ReadRecordResponse>(reply, [&request](ReadRecordResponse& response) {
        switch (request.id_type_case())
        {
        case ReadRecordRequest::kRowId:
            // A row id is looked up through the table's primary key column; a row that is not
            // found is reported as RESULT_NO_OBJECT.
            if (!table().selectRecordByRowId(table().getPrimaryKeyColumn(), request.row_id(),
                                             *response.mutable_record()))
                response.set_result(RESULT_NO_OBJECT);
            break;
        case ReadRecordRequest::kUuid:
        {
            Poco::UUID uuid;
            // Separates a malformed UUID (RESULT_WRONG_PARAMETER) from a well-formed one that no
            // record has (RESULT_NO_OBJECT). The request carries the UUID as bytes, but the column
            // is searched by its Base64 text, hence the conversion.
            if (!uuidOf(request.uuid(), uuid))
                response.set_result(RESULT_WRONG_PARAMETER);
            else if (!table().selectRecordWhere(Sound::COLUMN_UUID, uuidToBase64(uuid),
                                                *response.mutable_record()))
                response.set_result(RESULT_NO_OBJECT);
            break;
        }
        // Also reached when the request sets no id at all, since protobuf then reports the "not
        // set" case.
        default: response.set_result(RESULT_NOT_IMPLEMENTED); break;
        }
    });
}

void SoundLibraryServiceImpl::ReadMultipleRecords(const ReadMultipleRecordsRequest& request,
                                                  rpcz::reply<ReadMultipleRecordsResponse> reply)
{
    answer<ReadMultipleRecordsResponse>(reply, [&request](ReadMultipleRecordsResponse& response) {
        // Ids without a row are dropped first, so the answer may hold fewer records than were
        // asked for. If none is left, the library is not called and the reply is an empty list
        // with a successful result.
        const RowIds rows = existingRows(request.row_id());
        if (!rows.isEmpty())
            library().readMultipleRecords(rows, *response.mutable_record());
    });
}

void SoundLibraryServiceImpl::GetExampleRecord(const GetExampleRecordRequest& request,
                                               rpcz::reply<GetExampleRecordResponse> reply)
{
    answer<GetExampleRecordResponse>(reply, [&request](GetExampleRecordResponse& response) {
        if (!areColumns(request.column()))
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        // The set removes repeated columns. It goes into getExampleRecord as the columns asked
        // for, and what it holds afterwards is what the reply lists.
        std::set<SoundLibraryBase::Column> columns;
        for (const int column : request.column())
            columns.insert(static_cast<SoundLibraryBase::Column>(column));
        // A first row that cannot be read leaves no columns in common.
        RowIds requested;
        // Keeps two sets: rows holds the ids that exist, and requested holds the ids as they were
        // asked for. Both are needed to notice that the first one is missing.
        const RowIds rows = existingRows(request.id_range(), requested);
        // For a request of rows 5 to 7, a missing row 5 clears the columns and leaves the record
        // empty, still with a successful result. If only row 6 is missing, the example is made
        // from 5 and 7. The isEmpty test comes first because getRange(0) needs a range to return.
        if (!requested.isEmpty() && !rows.contains(requested.getRange(0).first))
            columns.clear();
        else
            library().getExampleRecord(rows, columns, *response.mutable_record());
        for (const SoundLibraryBase::Column column : columns)
            response.add_column(column);
    });
}

void SoundLibraryServiceImpl::GetUniqueStringValues(const GetUniqueStringValuesRequest& request,
                                                    rpcz::reply<GetUniqueStringValuesResponse> reply)
{
    answer<GetUniqueStringValuesResponse>(reply, [&request](GetUniqueStringValuesResponse& response) {
        if (!Sound::Column_IsValid(request.column()))
        {
            response.set_result(RESULT_WRONG_PARAMETER);
            return;
        }
        // Being a set, it yields each value once and in plain string order, which is the order of
        // the reply.
        std::set<std::string> values;
        library().getUniqueStringValues(request.column(), values, request.data_type());
        for (const std::string& value : values)
            response.add_value(value);
    });
}

namespace
{

std::vector<SoundLibraryBase::DataType> dataTypesOf(const google::protobuf::RepeatedField<int>& field)
{
    // Order and repeats are kept as sent. An empty field gives an empty vector, and what that
    // selects is decided by the library.
    std::vector<SoundLibraryBase::DataType> types;
    types.reserve(static_cast<std::size_t>(field.size()));
    for (const int type : field)
        types.push_back(static_cast<SoundLibraryBase::DataType>(type));
    return types;
}

} // namespace

void SoundLibraryServiceImpl::GetIdsMatchingDataTypes(const GetIdsMatchingDataTypesRequest& request,
                                                      rpcz::reply<GetIdsMatchingDataTypesResponse> reply)
{
    answer<GetIdsMatchingDataTypesResponse>(reply, [&request](GetIdsMatchingDataTypesResponse& response) {
        RowIds rows;
        library().getIdsMatchingDataTypes(dataTypesOf(request.data_type()), rows);
        rows.toRangeList(*response.mutable_row_id_sparse_set());
    });
}

void SoundLibraryServiceImpl::GetRowIdsForUuids(const GetRowIdsForUuidsRequest& request,
                                                rpcz::reply<GetRowIdsForUuidsResponse> reply)
{
    answer<GetRowIdsForUuidsResponse>(reply, [&request](GetRowIdsForUuidsResponse& response) {
        // Only 16-byte entries are asked; any other length answers row 0.
        std::vector<Poco::UUID> uuids;
        // Holds one flag per entry of the request, while uuids holds only the usable ones. The
        // flags are what lets the answers be put back in their original places.
        std::vector<bool> valid;
        valid.reserve(static_cast<std::size_t>(request.uuid_size()));
        for (const std::string& bytes : request.uuid())
        {
            Poco::UUID uuid;
            valid.push_back(uuidOf(bytes, uuid));
            if (valid.back())
                uuids.push_back(uuid);
        }
        std::vector<long long> found;
        if (!uuids.empty())
            library().getRowIdsForUuids(uuids, found);
        // For the entries A, a 3-byte string and B, the flags are true, false, true and the
        // library is asked for A and B. If it finds rows 10 and 20, the reply is 10, 0, 20. This
        // relies on one result per UUID in the order asked; if there are fewer, the remaining
        // entries get 0.
        std::size_t next = 0;
        for (const bool isValid : valid)
            response.add_row_id(isValid && next < found.size() ? found[next++] : 0);
    });
}

void SoundLibraryServiceImpl::GetStorageSize(const GetStorageSizeRequest& request,
                                             rpcz::reply<GetStorageSizeResponse> reply)
{
    answer<GetStorageSizeResponse>(reply, [this, &request](GetStorageSizeResponse& response) {
        // Keeps the shared side of the context lock for the whole calculation, including the
        // filtering of the rows.
        ContextLock lock(server.getContext(), ContextLock::shared);
        uint64_t total = 0;
        // A row that does not exist adds nothing; an existing row's missing file fails.
        const RowIds rows = existingRows(request.row_id());
        // The total is put in the reply only on success, so a partial sum is not sent along with
        // RESULT_FILE_IO_ERROR.
        if (library().getStorageSize(rows, total))
            response.set_total_size_bytes(total);
        else
            response.set_result(RESULT_FILE_IO_ERROR);
    });
}

void SoundLibraryServiceImpl::GetInstruments(const GetInstrumentsRequest& request,
                                             rpcz::reply<GetInstrumentsResponse> reply)
{
    answer<GetInstrumentsResponse>(reply, [&request](GetInstrumentsResponse& response) {
        std::vector<SoundDatabase::CategoryPair> pairs;
        int presets = 0;
        table().getInstruments(request.data_type(), pairs, presets);
        // The pairs are split into two parallel lists, so main category i belongs with sub
        // category i and both must be added together.
        for (const auto& pair : pairs)
        {
            response.add_main_category(pair.first);
            response.add_sub_category(pair.second);
        }
        response.set_num_presets(presets);
    });
}

void SoundLibraryServiceImpl::GetCollectionNames(const GetCollectionNamesRequest& request,
                                                 rpcz::reply<GetCollectionNamesResponse> reply)
{
    answer<GetCollectionNamesResponse>(reply, [&request](GetCollectionNamesResponse& response) {
        std::vector<std::string> names;
        library().getCollectionNames(dataTypesOf(request.data_type()), names);
        for (std::string& name : names)
            response.add_collection_name(std::move(name));
    });
}

void SoundLibraryServiceImpl::GetSampleCollectionUuid(const GetSampleCollectionUuidRequest& request,
                                                      rpcz::reply<GetSampleCollectionUuidResponse> reply)
{
    answer<GetSampleCollectionUuidResponse>(reply, [&request](GetSampleCollectionUuidResponse& response) {
        // Set in advance as the answer for a name that no collection has: 16 zero bytes and a
        // successful result, not an error. Callers have to compare the value to notice a miss.
        response.set_uuid(std::string(16, '\0'));
        for (const auto& entry : library().getSampleCollections())
            if (entry.second.name == request.name())
            {
                // The first match in the library's own order wins, so if two collections share a
                // name only one of them can be found this way.
                response.set_uuid(uuidBytes(entry.first));
                break;
            }
    });
}

void SoundLibraryServiceImpl::GetAllSampleCollectionInfo(const GetAllSampleCollectionInfoRequest&,
                                                         rpcz::reply<GetAllSampleCollectionInfoResponse> reply)
{
    answer<GetAllSampleCollectionInfoResponse>(reply, [](GetAllSampleCollectionInfoResponse& response) {
        // One entry is written per collection. With no collections the reply is an empty list, not
        // an error.
        for (const auto& entry : library().getSampleCollections())
        {
            auto* info = response.add_collection_info();
            info->set_name(entry.second.name);
            info->set_uuid(uuidBytes(entry.first));
            info->set_preload(entry.second.preload);
            info->set_storage_size_bytes(entry.second.storageSizeBytes);
            info->set_ram_size_bytes(entry.second.ramSizeBytes);
        }
    });
}

void SoundLibraryServiceImpl::GetCollectionMultiSampleList(const GetCollectionMultiSampleListRequest& request,
                                                           rpcz::reply<GetCollectionMultiSampleListResponse> reply)
{
    answer<GetCollectionMultiSampleListResponse>(reply, [&request](GetCollectionMultiSampleListResponse& response) {
        // Repeated bank names collapse in the set. An empty list is passed on as an empty set,
        // with no special case here.
        const std::set<std::string> banks(request.from_bank_name().begin(), request.from_bank_name().end());
        std::vector<std::pair<Poco::UUID, std::string>> multiSamples;
        library().getCollectionMultiSampleList(multiSamples, banks);
        for (auto& entry : multiSamples)
        {
            UuidName* item = response.add_uuid_name();
            item->set_uuid(uuidBytes(entry.first));
            // The name can be moved because the vector is local and is not read again after this
            // loop.
            item->set_name(std::move(entry.second));
        }
    });
}

void SoundLibraryServiceImpl::GetTotalWaveMotionDataSize(const GetTotalWaveMotionDataSizeRequest&,
                                                         rpcz::reply<GetTotalWaveMotionDataSizeResponse> reply)
{
    answer<GetTotalWaveMotionDataSizeResponse>(reply, [](GetTotalWaveMotionDataSizeResponse& response) {
        response.set_size_bytes(library().getTotalWaveMotionDataSize());
    });
}

} // namespace Calypter
