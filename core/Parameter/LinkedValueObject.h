#pragma once

#include "Parameter/IntParameter.h"

namespace Calypter
{

/** An int parameter of a LinkedValueGroup. A user's change of it is recorded
    as a LinkedValueChangeAction, whose undo restores every child of the
    group, since the change may have moved the others too. Starts at 0. */
class LinkedValueObject : public IntParameter
{
public:
    explicit LinkedValueObject(const std::string& name = std::string());

    UndoableAction* createValueChangeAction(const ParameterValue& value) override;
};

} // namespace Calypter
