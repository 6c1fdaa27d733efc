#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"

namespace Calypter
{

/** The Gate's per-voice state: the control value latched at each lane's
    start (zero when built). */
class ModulationProcessGateSubRateParams : public ModulationProcessBaseSubRateParams
{
public:
    void copyLane(int destinationLane, int sourceLane, const ModulationProcessBaseSubRateParams& source) override
    {
        latchedControl[static_cast<size_t>(destinationLane & 3)] =
            static_cast<const ModulationProcessGateSubRateParams&>(source).latchedControl[static_cast<size_t>(sourceLane & 3)];
    }

    FourFloats latchedControl{};
};

} // namespace Calypter
