#pragma once

#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

namespace Calypter
{

/** The number generator's block: the triggered modulator block, nothing added. */
class NumberGeneratorSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
};

} // namespace Calypter
