#pragma once

#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Quantize": with N = "Steps" (1 to 32), q = x (N + 1)
    truncated towards zero and limited to -N..N, y = q / N: [0, 1] is cut
    into N + 1 equal bands, negative inputs mirror positive ones and inputs
    beyond +-1 give +-1. The conversion saturates; NaN gives 0. No state. */
class ModulationProcessQuantize : public ModulationProcessBase
{
public:
    ModulationProcessQuantize();
    ~ModulationProcessQuantize() override;

    /** y of one lane for N steps. */
    static float quantize(float input, int32_t steps);

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeQuantize; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    /** A stored 0 (or any value below 1) reads as 1. */
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getSteps() { return steps; }

private:
    IntParameter steps;
};

} // namespace Calypter
