/*
 * Supplies the fallback behaviour of a source that has one output, is active for whatever data it
 * is given and keeps no record of its selectors or users. A derived class must still provide
 * getValue, on which the default value-and-delta pair is built.
 */
#include "Parameter/Modulation/ModulationSource.h"

namespace Calypter
{

ModulationSource::ModulationSource(std::string name) : displayName(std::move(name))
{
}

ModulationSource::~ModulationSource() = default;

ModulationSource::ValueAndDelta ModulationSource::getValueAndDelta(const ModulationSourceData* data,
                                                                  int32_t outputIndex) const
{
    // A source whose value moves within a block has to override this, or its movement is reported
    // as none.
    return {getValue(data, outputIndex), FourFloats{}};
}

bool ModulationSource::isActive(const ModulationSourceData*) const
{
    return true;
}

bool ModulationSource::hasOutput(int32_t outputIndex) const
{
    return outputIndex == 0;
}

void ModulationSource::addSelector(ModulationSourceSelector*)
{
}

void ModulationSource::removeSelector(ModulationSourceSelector*)
{
}

void ModulationSource::addUser()
{
}

void ModulationSource::removeUser()
{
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
