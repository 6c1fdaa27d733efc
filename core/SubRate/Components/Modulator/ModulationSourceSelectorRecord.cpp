/*
 * Puts saved source ids back by looking each selector's path up again from the server root, so no
 * selector pointer is kept that could dangle.
 */
#include "SubRate/Components/Modulator/ModulationSourceSelectorRecord.h"

#include "Context/Context.h"
#include "Object/ServerObject.h"

#include <utility>

namespace Calypter
{

ModulationSourceSelectorRecord::ModulationSourceSelectorRecord(Context* owner,
                                                               ModulationSourceSelectorList::Snapshot record)
    : context(owner), snapshot(std::move(record))
{
}

bool ModulationSourceSelectorRecord::restore() const
{
    // A null context or server gives a null root: no entry is then found, and the result is false
    // unless the snapshot is empty.
    ServerObject* root = context != nullptr ? context->getServer() : nullptr;
    bool allFound = true;
    for (const auto& entry : snapshot.entries)
    {
        Object* selector = root != nullptr ? root->resolvePath(entry.path) : nullptr;
        if (selector == nullptr)
        {
            allFound = false;
            continue;
        }
        selector->setValue(ParameterValue(entry.sourceId), Object::ChangedInternally);
    }
    return allFound;
}

} // namespace Calypter
