/*
 * Treats a source as active whatever data it gets, null included, unless overridden.
 */
#include "Modulation/ModulationSource.h"

namespace Calypter
{

ModulationSource::~ModulationSource() = default;

bool ModulationSource::isActive(const ModulationSourceData*) const
{
    return true;
}

} // namespace Calypter
