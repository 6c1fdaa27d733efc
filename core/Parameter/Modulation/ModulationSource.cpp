#include "Parameter/Modulation/ModulationSource.h"

namespace Calypter
{

ModulationSource::ModulationSource(std::string name) : displayName(std::move(name))
{
}

ModulationSource::~ModulationSource() = default;

bool ModulationSource::isActive(const ModulationSourceData*) const
{
    return true;
}

std::string ModulationSource::getName(int32_t) const
{
    return displayName;
}

int32_t ModulationSource::getCategory() const
{
    return CategoryOther;
}

ServerObject* ModulationSource::getSourceObject() const
{
    return nullptr;
}

} // namespace Calypter
