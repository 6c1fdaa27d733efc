/*
 * Replaces an object's content from a kept buffer, while the base class handles saving, undo and
 * redo.
 */
#include "Object/ReadFromBufferAction.h"

#include "Object/ServerObject.h"

namespace Calypter
{

ReadFromBufferAction::ReadFromBufferAction(ServerObject& object, const std::string& bytes)
    : RecallActionBase(object), buffer(bytes)
{
}

bool ReadFromBufferAction::recall(ServerObject& object)
{
    return object.readFromBuffer(buffer);
}

} // namespace Calypter
