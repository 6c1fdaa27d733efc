#pragma once

#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/AttackDecayTimeParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

#include <memory>

namespace Calypter
{

/** The process "Smooth": a one-pole follower with separate rise ("Attack")
    and fall ("Decay") times in ticks of its processor; with T ticks it
    covers about 95.9 % of a step of its input in T ticks; a time of 0
    follows at once. Its state (double precision) starts at the input when a
    voice starts. Both times use the Smooth's own "Time" descriptor, built
    for the processor's rate divider. */
class ModulationProcessSmooth : public ModulationProcessBase
{
public:
    explicit ModulationProcessSmooth(int32_t rateDivider);
    ~ModulationProcessSmooth() override;

    /** 1 - 2^(-4.6051702 / T) for the rise and fall times (in ticks) in
        lanes 0 and 1, from one four-lane power; 1 for a time of 0. */
    static FourFloats coefficients(float attackTicks, float decayTicks);

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeSmooth; }
    ModulationProcessBaseSubRateParams* createSubRateParams(ModulationProcessStateMemory& memory) const override;
    void resetLanes(const FourFloats& input, const ModulationSourceData* data,
                    ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getAttack() { return attack; }
    IntParameter& getDecay() { return decay; }
    const AttackDecayTimeParameterDescriptor& getTimeDescriptor() const { return *timeDescriptor; }

private:
    std::unique_ptr<AttackDecayTimeParameterDescriptor> timeDescriptor;
    IntParameter attack;
    IntParameter decay;
};

} // namespace Calypter
