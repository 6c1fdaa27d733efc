/*
 * Holds the old and new value and carries out both directions through apply, which looks the
 * object up again on every call and reports failure when it can't be used.
 */
#include "Object/ValueChangeAction.h"

#include "Object/ServerObject.h"

namespace Calypter
{

ValueChangeAction::ValueChangeAction(ServerObject& object, const ParameterValue& value)
    : ObjectEditAction(object), oldValue(object.getValue()), newValue(value)
{
}

ValueChangeAction::ValueChangeAction(const ValueChangeAction& first, const ValueChangeAction& following)
    : ObjectEditAction(first.getContext(), first.getObjectPath()), oldValue(first.oldValue),
      newValue(following.newValue)
{
}

bool ValueChangeAction::apply(const ParameterValue& value)
{
    ServerObject* object = findObject();
    if (object == nullptr || !object->hasValue())
        return false;
    object->setValue(value, Object::ChangedInternally);
    return true;
}

bool ValueChangeAction::perform()
{
    return apply(newValue);
}

bool ValueChangeAction::undo()
{
    return apply(oldValue);
}

UndoableAction* ValueChangeAction::coalesce(UndoableAction* next)
{
    // The cast also gives null for a null next, so that case ends without a merge too.
    auto* following = dynamic_cast<ValueChangeAction*>(next);
    if (following == nullptr || following->getObjectPath() != getObjectPath())
        return nullptr;
    // Changes 3 to 5 and 5 to 9 give a new action 3 to 9; both inputs stay unchanged.
    return new ValueChangeAction(*this, *following);
}

} // namespace Calypter
