#pragma once

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Scale": y = (Scale Source Amount x S + Main Input Amount) x x, S being the value of
    "Scale Source" (the amounts in hundredths of a percent, -100.00 % to
    +100.00 %); no state. */
class ModulationProcessScale : public ModulationProcessBase
{
public:
    /** scopeObject: the object whose modulation context the source selector
        uses (the step; may be null). */
    explicit ModulationProcessScale(ServerObject* scopeObject);
    ~ModulationProcessScale() override;

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeScale; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    bool usesVoiceSources() const override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getMainInputAmount() { return mainInputAmount; }
    ModulationSourceSelector& getScaleSource() { return source; }
    IntParameter& getScaleSourceAmount() { return sourceAmount; }

private:
    IntParameter mainInputAmount;
    ModulationSourceSelector source;
    IntParameter sourceAmount;
};

} // namespace Calypter
