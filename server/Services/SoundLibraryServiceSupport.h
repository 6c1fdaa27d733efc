#pragma once

// Request checks and conversions shared by the handler files of the sound
// library service.

#include "API/Message/QueryResult.pb.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <Poco/Exception.h>
#include <Poco/UUID.h>

#include <google/protobuf/repeated_field.h>

#include <exception>
#include <string>

namespace Calypter
{
namespace SoundLibraryService
{

using RowIds = SoundLibraryBase::RowIds;

/** Runs work(response) and sends the response once; an exception of the
    standard family answers RESULT_GENERIC_FAILURE, keeping the fields set
    before it. */
template <typename Response, typename Reply, typename Work>
void answer(Reply& reply, Work&& work)
{
    Response response;
    try
    {
        work(response);
    }
    catch (const std::exception&)
    {
        response.set_result(ZarvProtocolMessage::RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

/** The process's library; throws when there is none. */
inline SoundLibrary& library()
{
    SoundLibrary* library = SoundLibrary::getInstance();
    if (library == nullptr)
        throw Poco::IllegalStateException("No sound library");
    return *library;
}

/** The library's sound table; throws before the library is initialised. */
inline SoundDatabase& table()
{
    SoundDatabase* database = library().getDatabase();
    if (database == nullptr)
        throw Poco::IllegalStateException("The sound library is not initialized");
    return *database;
}

/** The rows of a peer's range list that the table holds; requested gets
    the whole list. */
template <class Field>
RowIds existingRows(const Field& rangeList, RowIds& requested)
{
    requested.fromRangeList(rangeList);
    RowIds rows;
    if (!requested.isEmpty())
        table().intersectRowIds(requested, rows);
    return rows;
}

template <class Field>
RowIds existingRows(const Field& rangeList)
{
    RowIds requested;
    return existingRows(rangeList, requested);
}

/** Whether every value is a column of the sound table's enumeration. */
inline bool areColumns(const google::protobuf::RepeatedField<int>& columns)
{
    for (const int column : columns)
        if (!ZarvProtocolMessage::SoundDatabase::Column_IsValid(column))
            return false;
    return true;
}

/** Whether every sort key and order is one of its enumeration. */
inline bool isSortCondition(const ZarvProtocolMessage::SoundDatabase::SortCondition& condition)
{
    using Sort = ZarvProtocolMessage::SoundDatabase::SortCondition;
    for (const auto& keyOrder : condition.sort_key_order())
        if (!Sort::Key_IsValid(keyOrder.key()) || !Sort::Order_IsValid(keyOrder.order()))
            return false;
    return true;
}

/** The UUID of exactly 16 bytes; false for any other length. */
inline bool uuidOf(const std::string& bytes, Poco::UUID& uuid)
{
    return bytes.size() == 16 && uuidFromBytes(bytes, uuid);
}

inline std::string uuidBytes(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

} // namespace SoundLibraryService
} // namespace Calypter
