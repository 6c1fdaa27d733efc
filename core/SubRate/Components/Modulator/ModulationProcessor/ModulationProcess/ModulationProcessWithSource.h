#pragma once

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

#include <string>

namespace Calypter
{

/** A stateless process that combines its input with one source: "Main Input
    Amount", the source selector and its amount (both amounts in hundredths
    of a percent, -100.00 % to +100.00 %). Scale and Sum differ only in how
    they combine the two and in their stored message. */
class ModulationProcessWithSource : public ModulationProcessBase
{
public:
    ~ModulationProcessWithSource() override;

    bool usesVoiceSources() const override;

    IntParameter& getMainInputAmount() { return mainInputAmount; }

protected:
    /** scopeObject: the object whose modulation context the source selector
        uses (the step; may be null); prefix: the process's word in its
        children's names ("Scale Source", "Scale Source Amount"). */
    ModulationProcessWithSource(ServerObject* scopeObject, const std::string& prefix,
                                ParameterDescriptor& amountDescriptor);

    /** The two amounts as gains. */
    float inputGain() const { return static_cast<float>(mainInputAmount.getStoredValue()) * 0.0001f; }
    float sourceGain() const { return static_cast<float>(sourceAmount.getStoredValue()) * 0.0001f; }

    IntParameter mainInputAmount;
    ModulationSourceSelector source;
    IntParameter sourceAmount;
};

} // namespace Calypter
