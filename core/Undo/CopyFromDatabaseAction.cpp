/*
 * Reads the object again from the remembered row whenever the recall runs, and returns that read's
 * result as the recall's own.
 */
#include "Undo/CopyFromDatabaseAction.h"

#include "API/Message/ObjectMessages.pb.h"
#include "Object/ServerObject.h"

namespace Calypter
{

CopyFromDatabaseAction::CopyFromDatabaseAction(ServerObject& object, int64_t row)
    : RecallActionBase(object), rowId(row)
{
}

bool CopyFromDatabaseAction::recall(ServerObject& object)
{
    return object.copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY);
}

} // namespace Calypter
