#pragma once

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessWithSource.h"

namespace Calypter
{

/** The process "Scale": y = (Scale Source Amount x S + Main Input Amount) x x, S being the value of
    "Scale Source"; no state. */
class ModulationProcessScale : public ModulationProcessWithSource
{
public:
    /** scopeObject: the object whose modulation context the source selector
        uses (the step; may be null). */
    explicit ModulationProcessScale(ServerObject* scopeObject);

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeScale; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    ModulationSourceSelector& getScaleSource() { return source; }
    IntParameter& getScaleSourceAmount() { return sourceAmount; }
};

} // namespace Calypter
