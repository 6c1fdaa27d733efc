/*
 * Makes a type change undoable by storing the surrounding object's state before the change and
 * reading it back on undo. Objects are kept as paths and looked up at each use, since the change
 * replaces part of the tree. perform fills the saved bytes, undo consumes them, and coalesce moves
 * them into a merged action.
 */
#include "Object/TypeChangeAction.h"

#include "Object/ServerObject.h"

namespace Calypter
{

TypeChangeAction::TypeChangeAction(ServerObject& typeParameter, ServerObject& container, const ParameterValue& newType)
    : ValueChangeAction(typeParameter, newType), containerPath(container.getFullPath()), dataPath(containerPath)
{
}

// For A to B followed by B to C, the bytes saved under A are kept, so one undo skips B.
TypeChangeAction::TypeChangeAction(TypeChangeAction&& first, const ValueChangeAction& following)
    : ValueChangeAction(first, following), containerPath(std::move(first.containerPath)),
      dataPath(std::move(first.dataPath)), savedData(std::move(first.savedData)), hasSavedData(first.hasSavedData)
{
    // Without its bytes, first must refuse an undo.
    first.hasSavedData = false;
}

ServerObject* TypeChangeAction::getObject() const
{
    return findObject(containerPath);
}

ServerObject* TypeChangeAction::getDataObject() const
{
    return findObject(dataPath);
}

ServerObject* TypeChangeAction::getTypedObject() const
{
    ServerObject* container = getObject();
    return container != nullptr ? dynamic_cast<ServerObject*>(container->findChildByName("Object")) : nullptr;
}

bool TypeChangeAction::perform()
{
    // A redo keeps the state saved by the undo before it.
    bool result = hasSavedData;
    if (!hasSavedData)
    {
        ServerObject* data = getDataObject();
        if (data == nullptr)
            return false;
        result = saveAfterQueuedEdits(*data, savedData);
        if (!result)
        {
            if (ServerObject* ancestor = storableAncestorAbove(*data))
            {
                // The path stays on the ancestor, so undo reads the bytes into the object that
                // wrote them.
                dataPath = ancestor->getFullPath();
                result = saveAfterQueuedEdits(*ancestor, savedData);
            }
        }
        hasSavedData = result;
    }

    ServerObject* container = getObject();
    if (container == nullptr)
        return false;
    runStructuralEdit(*container, [&] {
        if (!ValueChangeAction::perform())
        {
            result = false;
            return;
        }
        // Looked up only after the value change, because an earlier pointer would name the
        // replaced child.
        if (ServerObject* typed = getTypedObject())
            typed->recallDefaultSettings();
    });
    return result;
}

bool TypeChangeAction::undo()
{
    ServerObject* data = getDataObject();
    if (data == nullptr || !hasSavedData)
        return false;
    bool result = false;
    runStructuralEdit(*data, [&] { result = data->readFromBuffer(savedData); });
    // A later redo saves the state afresh.
    savedData.clear();
    // Cleared even when reading failed: a second undo without a perform between returns false.
    hasSavedData = false;
    return result;
}

UndoableAction* TypeChangeAction::coalesce(UndoableAction* next)
{
    auto* following = dynamic_cast<TypeChangeAction*>(next);
    if (following == nullptr || following->getObjectPath() != getObjectPath())
        return nullptr;
    // Empties this action's saved state; next is only read.
    return new TypeChangeAction(std::move(*this), *following);
}

} // namespace Calypter
