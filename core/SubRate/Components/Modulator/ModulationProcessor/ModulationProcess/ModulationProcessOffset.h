#pragma once

#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Offset": y = Level x x + Offset ("Level" and "Offset" in
    hundredths of a percent, -200.00 % to +200.00 %); no state. */
class ModulationProcessOffset : public ModulationProcessBase
{
public:
    ModulationProcessOffset();
    ~ModulationProcessOffset() override;

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeOffset; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getLevel() { return level; }
    IntParameter& getOffset() { return offset; }

private:
    IntParameter level;
    IntParameter offset;
};

} // namespace Calypter
