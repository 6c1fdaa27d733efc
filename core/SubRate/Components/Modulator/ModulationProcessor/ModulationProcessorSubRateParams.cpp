/*
 * Manages the per-step state blocks inside one voice group's block. A state lives in its record's
 * own storage, so it is ended by an explicit destructor call and no memory is freed.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessorSubRateParams.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"

namespace Calypter
{

ModulationProcessorSubRateParams::ModulationProcessorSubRateParams() = default;

ModulationProcessorSubRateParams::~ModulationProcessorSubRateParams()
{
    for (StepRecord& record : steps)
        clearRecord(record);
}

void ModulationProcessorSubRateParams::clearRecord(StepRecord& record)
{
    // The null test lets an empty record be cleared again without harm.
    if (record.state != nullptr)
        record.state->~ModulationProcessBaseSubRateParams();
    record.state = nullptr;
    record.kind = 0;
    record.serial = 0;
}

void ModulationProcessorSubRateParams::copyLane(int destinationLane, int sourceLane,
                                                const ModulatorBaseSubRateParams& source)
{
    ModulatorBaseSubRateParams::copyLane(destinationLane, sourceLane, source);
    const auto& other = static_cast<const ModulationProcessorSubRateParams&>(source);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        StepRecord& own = steps[i];
        const StepRecord& theirs = other.steps[i];
        // Lane state has the same layout only between equal kinds. On a mismatch or a missing
        // state this step's lane stays as it was.
        if (own.state != nullptr && theirs.state != nullptr && own.kind == theirs.kind)
            own.state->copyLane(destinationLane, sourceLane, *theirs.state);
    }
}

} // namespace Calypter
