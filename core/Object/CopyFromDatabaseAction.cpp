/*
 * Fixes a library row at construction and passes it to the object's own copy operation, whose
 * success becomes the recall's result.
 */
#include "Object/CopyFromDatabaseAction.h"

#include "API/Message/ObjectMessages.pb.h"
#include "Object/ServerObject.h"

namespace Calypter
{

CopyFromDatabaseAction::CopyFromDatabaseAction(ServerObject& object, int64_t row)
    : RecallActionBase(object), sourceRowId(row)
{
}

bool CopyFromDatabaseAction::recall(ServerObject& object)
{
    return object.copyFromDatabase(sourceRowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY);
}

} // namespace Calypter
