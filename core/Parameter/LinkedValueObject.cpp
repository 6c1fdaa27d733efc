/*
 * Supplies the group-wide undo action for a value change; each call allocates a new one and keeps
 * no pointer to it.
 */
#include "Parameter/LinkedValueObject.h"

#include "Parameter/LinkedValueChangeAction.h"

namespace Calypter
{

LinkedValueObject::LinkedValueObject(const std::string& name) : IntParameter(name, 0)
{
}

UndoableAction* LinkedValueObject::createValueChangeAction(const ParameterValue& value)
{
    return new LinkedValueChangeAction(*this, value);
}

} // namespace Calypter
