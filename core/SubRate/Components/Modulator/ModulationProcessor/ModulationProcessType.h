#pragma once

#include <cstdint>

namespace Calypter
{

/** The process kinds of a modulation processor's step (the values of
    "Modulation Process Type"). */
enum ModulationProcessType : int32_t
{
    ModulationProcessTypeOff = 0,
    ModulationProcessTypeGate = 1,
    ModulationProcessTypeOffset = 2,
    ModulationProcessTypeScale = 3,
    ModulationProcessTypeShape = 4,
    ModulationProcessTypeSmooth = 5,
    ModulationProcessTypeSum = 6,
    ModulationProcessTypeQuantize = 7
};

} // namespace Calypter
