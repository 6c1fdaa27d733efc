#pragma once

#include "Object/ObjectEditAction.h"
#include "Object/ParameterValue.h"

#include <vector>

namespace Calypter
{

/** A change of one linked value (a child of a LinkedValueGroup): perform
    sets the new value and lets the group's constraints move the siblings;
    undo restores the values of all children of the group, as they were
    before the first perform, with linking off. Both change with change type
    1 and find the object by its path, as every object edit does.

    Never merges with the next action; size 10.
*/
class LinkedValueChangeAction : public ObjectEditAction
{
public:
    LinkedValueChangeAction(ServerObject& object, const ParameterValue& newValue);

    /** False when the object is gone. The first perform saves the values of
        all children of the object's parent, in child order. */
    bool perform() override;
    /** False when the object is gone or its parent's child count differs from
        the number of saved values. */
    bool undo() override;

    const ParameterValue& getNewValue() const { return newValue; }
    const std::vector<ParameterValue>& getSavedValues() const { return savedValues; }

private:
    ParameterValue newValue;
    std::vector<ParameterValue> savedValues;
};

} // namespace Calypter
