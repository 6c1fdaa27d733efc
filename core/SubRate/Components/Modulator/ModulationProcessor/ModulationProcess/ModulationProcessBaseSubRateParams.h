#pragma once

namespace Calypter
{

/** A step's per-voice state block for the four lanes of a voice group,
    built in a step record's storage (ModulationProcessStateMemory). The
    base holds nothing. Sub-rate threads; no allocation. */
class ModulationProcessBaseSubRateParams
{
public:
    ModulationProcessBaseSubRateParams() = default;
    virtual ~ModulationProcessBaseSubRateParams() = default;
    ModulationProcessBaseSubRateParams(const ModulationProcessBaseSubRateParams&) = delete;
    ModulationProcessBaseSubRateParams& operator=(const ModulationProcessBaseSubRateParams&) = delete;

    /** The destination lane takes the source lane's state from a block of
        the same kind; nothing here. */
    virtual void copyLane(int /*destinationLane*/, int /*sourceLane*/,
                          const ModulationProcessBaseSubRateParams& /*source*/)
    {
    }
};

} // namespace Calypter
