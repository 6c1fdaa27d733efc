#pragma once

#include "Parameter/Modulation/ModulationSourceSelectorList.h"

namespace Calypter
{

class Context;

/** The routings to one slot, kept by path so that they can be put back
    after the slot was deleted or changed type: each selector's full path
    with its own source id. Edit side. */
class ModulationSourceSelectorRecord
{
public:
    /** Selectors are looked up in context's tree when restored. */
    ModulationSourceSelectorRecord(Context* context, ModulationSourceSelectorList::Snapshot snapshot);

    /** Sets every recorded selector that is found back to its id (change
        type 1); true only when all were found. */
    bool restore() const;

    const ModulationSourceSelectorList::Snapshot& getSnapshot() const { return snapshot; }

private:
    Context* context;
    ModulationSourceSelectorList::Snapshot snapshot;
};

} // namespace Calypter
