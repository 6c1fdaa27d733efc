/*
 * Provides the modulator that does no work: its category and cost are 0, its processing is empty
 * and it never reports an active source.
 */
#include "SubRate/Components/Modulator/ModulatorOff.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

namespace Calypter
{

// The divider is fixed at 1, since there is no processing to thin out.
ModulatorOff::ModulatorOff() : ModulatorBase("Off", 1)
{
}

ModulatorBaseSubRateParams* ModulatorOff::createSubRateParams(ModulatorBlockMemory& memory) const
{
    return memory.construct<ModulatorBaseSubRateParams>();
}

std::string ModulatorOff::getTypeName() const
{
    return "Off";
}

int32_t ModulatorOff::getSourceCategory() const
{
    return 0;
}

void ModulatorOff::processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams&, const FourInts&)
{
}

bool ModulatorOff::isSourceActive(const ModulationSourceData*) const
{
    return false;
}

int32_t ModulatorOff::getFixedCost() const
{
    return 0;
}

} // namespace Calypter
