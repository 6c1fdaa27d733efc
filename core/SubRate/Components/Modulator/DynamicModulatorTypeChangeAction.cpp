/*
 * Wraps the plain type change with the slot's routings: perform snapshots them before the type
 * changes, and undo restores them once the old type is back.
 */
#include "SubRate/Components/Modulator/DynamicModulatorTypeChangeAction.h"

#include "SubRate/Components/Modulator/DynamicModulator.h"

namespace Calypter
{

DynamicModulatorTypeChangeAction::DynamicModulatorTypeChangeAction(ServerObject& typeParameter, ServerObject& slot,
                                                                   const ParameterValue& newType)
    : TypeChangeAction(typeParameter, slot, newType)
{
}

DynamicModulatorTypeChangeAction::~DynamicModulatorTypeChangeAction() = default;

bool DynamicModulatorTypeChangeAction::perform()
{
    auto* slot = dynamic_cast<DynamicModulator*>(getObject());
    if (slot == nullptr)
        return false;
    if (record == nullptr)
        record = slot->snapshotRoutings();
    return TypeChangeAction::perform();
}

bool DynamicModulatorTypeChangeAction::undo()
{
    if (!TypeChangeAction::undo())
        return false;
    // Without a record there are no routings to put back, so undoing the type is enough.
    if (record == nullptr)
        return true;
    const bool restored = record->restore();
    // Dropped so that a redo records the routings as they are then.
    record.reset();
    return restored;
}

} // namespace Calypter
