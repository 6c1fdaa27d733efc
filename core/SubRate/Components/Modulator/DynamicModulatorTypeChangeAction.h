#pragma once

#include "Object/TypeChangeAction.h"
#include "SubRate/Components/Modulator/ModulationSourceSelectorRecord.h"

#include <memory>

namespace Calypter
{

/** A type change of a modulator slot that also records the routings to the
    slot (its selectors with their own ids) on its first perform and puts
    them back after undoing the change. Size and coalescing are those of
    TypeChangeAction: merged with a following type change it becomes a plain
    one, without routings. */
class DynamicModulatorTypeChangeAction : public TypeChangeAction
{
public:
    DynamicModulatorTypeChangeAction(ServerObject& typeParameter, ServerObject& slot, const ParameterValue& newType);
    ~DynamicModulatorTypeChangeAction() override;

    /** False when the slot is not found. */
    bool perform() override;
    /** False when the type change cannot be undone or a recorded selector
        is not found (the others are still set). */
    bool undo() override;

    bool hasRoutingRecord() const { return record != nullptr; }

private:
    std::unique_ptr<ModulationSourceSelectorRecord> record;
};

} // namespace Calypter
