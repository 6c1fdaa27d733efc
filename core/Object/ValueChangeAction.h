#pragma once

#include "Object/ObjectEditAction.h"
#include "Object/ParameterValue.h"

namespace Calypter
{

/** A change of one object's value: perform sets the new value, undo the old
    one, both without recording another action (change type 1). Changes of
    the same object in one transaction coalesce into one action that goes
    back to the value from before the first of them. */
class ValueChangeAction : public ObjectEditAction
{
public:
    /** The old value is the object's current one. */
    ValueChangeAction(ServerObject& object, const ParameterValue& newValue);
    /** Stands for first followed by following: first's object and old value,
        following's new value. */
    ValueChangeAction(const ValueChangeAction& first, const ValueChangeAction& following);

    bool perform() override;
    bool undo() override;
    /** A new action when next is a value change (or derived) of the same path. */
    UndoableAction* coalesce(UndoableAction* next) override;

    const ParameterValue& getOldValue() const { return oldValue; }
    const ParameterValue& getNewValue() const { return newValue; }

protected:
    /** Finds the object and sets the value (change type 1); false when the
        object is gone or has no value. */
    bool apply(const ParameterValue& value);

private:
    ParameterValue oldValue;
    ParameterValue newValue;
};

} // namespace Calypter
