/*
 * Stores the parameter pointer without owning it, and ignores descriptor changes unless a subclass
 * overrides the hook.
 */
#include "Modulation/Modulation.h"

namespace Calypter
{

Modulation::Modulation(const std::string& name, ParameterBase* owner) : ServerObject(name), parameter(owner)
{
}

Modulation::~Modulation() = default;

std::string Modulation::getStorageTypeName() const
{
    return "Modulation";
}

void Modulation::parameterDescriptorChanged()
{
}

} // namespace Calypter
