#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Calypter
{

ModulatorBase::ModulatorBase(const std::string& name, int32_t divider) : ServerObject(name), tickDivider(divider)
{
}

} // namespace Calypter
