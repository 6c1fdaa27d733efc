#pragma once

#include "SubRate/Modulation/BuiltInMacroControlledModulation.h"

namespace Calypter
{

/** "Tune LFO Modulation": a macro-controlled modulation of a tune whose
    macro is the voices' "Pitch LFO Frequency" macro, and whose largest depth
    is |Intensity| plus one full tune range (1200 cents, in the normalised
    units of the target's modulation intensity). */
class BuiltInTuneLfoModulation : public BuiltInMacroControlledModulation
{
public:
    BuiltInTuneLfoModulation(const std::string& name, ParameterBase* target, ModulationContext* owner,
                             int32_t kind);
    ~BuiltInTuneLfoModulation() override;

    /** mapMacro of the block's macro value. */
    float getMacroAmount(const ModulationSourceData* data) const override;
    float getMaximumIntensity() const override;

    /** x below 0 as is; x x 0.06666666 below 0.3; (x - 0.3) x 1.4000001 + 0.02 from 0.3 on. */
    static float mapMacro(float x);
};

} // namespace Calypter
