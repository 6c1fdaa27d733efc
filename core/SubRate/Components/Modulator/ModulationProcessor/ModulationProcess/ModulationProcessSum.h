#pragma once

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessWithSource.h"

namespace Calypter
{

/** The process "Sum": y = Main Input Amount x x + Sum Source Amount x S, S being the value of
    "Sum Source"; no state. */
class ModulationProcessSum : public ModulationProcessWithSource
{
public:
    /** scopeObject: the object whose modulation context the source selector
        uses (the step; may be null). */
    explicit ModulationProcessSum(ServerObject* scopeObject);

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeSum; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    ModulationSourceSelector& getSumSource() { return source; }
    IntParameter& getSumSourceAmount() { return sourceAmount; }
};

} // namespace Calypter
