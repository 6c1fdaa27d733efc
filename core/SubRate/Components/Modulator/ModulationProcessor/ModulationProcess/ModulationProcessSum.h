#pragma once

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Sum": y = Main Input Amount x x + Sum Source Amount x S, S being the value of
    "Sum Source" (the amounts in hundredths of a percent, -100.00 % to
    +100.00 %); no state. */
class ModulationProcessSum : public ModulationProcessBase
{
public:
    /** scopeObject: the object whose modulation context the source selector
        uses (the step; may be null). */
    explicit ModulationProcessSum(ServerObject* scopeObject);
    ~ModulationProcessSum() override;

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeSum; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    bool usesVoiceSources() const override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getMainInputAmount() { return mainInputAmount; }
    ModulationSourceSelector& getSumSource() { return source; }
    IntParameter& getSumSourceAmount() { return sourceAmount; }

private:
    IntParameter mainInputAmount;
    ModulationSourceSelector source;
    IntParameter sourceAmount;
};

} // namespace Calypter
