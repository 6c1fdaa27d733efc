#pragma once

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessStateMemory.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class ModulationProcessBaseSubRateParams;

/** The modulation processor's block for one voice group: the modulator
    block and one record per step position, holding the state block of the
    process kind it was built for, in its own 48 bytes. Sub-rate threads;
    nothing here allocates. */
class ModulationProcessorSubRateParams : public ModulatorBaseSubRateParams
{
public:
    static constexpr int numSteps = 5;

    /** One step position's state. */
    struct StepRecord
    {
        /** The process kind whose state the record holds; 0 when built. */
        int32_t kind = 0;
        /** The process the state was built for (its serial); 0: none. */
        uint32_t serial = 0;
        /** The state block, in storage; null when built. */
        ModulationProcessBaseSubRateParams* state = nullptr;
        ModulationProcessStateMemory storage;
    };

    ModulationProcessorSubRateParams();
    /** Destroys the state blocks. */
    ~ModulationProcessorSubRateParams() override;

    /** The modulator part of the lane, then the state of every step
        position that holds the same process kind in both blocks. */
    void copyLane(int destinationLane, int sourceLane, const ModulatorBaseSubRateParams& source) override;

    /** Destroys the record's state block (kind 0, no state). */
    static void clearRecord(StepRecord& record);

    std::array<StepRecord, numSteps> steps{};
};

} // namespace Calypter
