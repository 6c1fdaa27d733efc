#pragma once

#include "Parameter/Modulation/SmoothedQuad.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"

namespace Calypter
{

/** The Smooth's per-voice state: the follower's value per lane in double
    precision (zero when built). */
class ModulationProcessSmoothSubRateParams : public ModulationProcessBaseSubRateParams
{
public:
    void copyLane(int destinationLane, int sourceLane, const ModulationProcessBaseSubRateParams& source) override
    {
        state[static_cast<size_t>(destinationLane & 3)] =
            static_cast<const ModulationProcessSmoothSubRateParams&>(source).state[static_cast<size_t>(sourceLane & 3)];
    }

    FourDoubles state{};
};

} // namespace Calypter
