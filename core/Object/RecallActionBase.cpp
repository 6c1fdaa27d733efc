/*
 * Performs and undoes a whole-content change: the old state is saved, then the content is replaced
 * inside a structural edit.
 */
#include "Object/RecallActionBase.h"

#include "Object/ServerObject.h"

namespace Calypter
{

RecallActionBase::RecallActionBase(ServerObject& object) : ObjectEditAction(object)
{
}

bool RecallActionBase::perform()
{
    ServerObject* object = findObject();
    if (object == nullptr)
        return false;
    // A failed save leaves the flag unset, so the next perform tries to save again.
    if (!hasSavedState)
        hasSavedState = saveAfterQueuedEdits(*object, savedState);
    runStructuralEdit(*object, [&] { recallResult = recall(*object); });
    return recallResult && hasSavedState;
}

bool RecallActionBase::undo()
{
    ServerObject* object = findObject();
    if (object == nullptr || !hasSavedState)
        return false;
    bool result = false;
    runStructuralEdit(*object, [&] { result = object->readFromBuffer(savedState); });
    return result;
}

} // namespace Calypter
