/*
 * Supplies the macro curve and the depth bound for a macro-controlled modulation of a tune.
 * getMacroAmount sends the block's pitch LFO frequency macro through mapMacro, giving 0 without
 * source data, while getMaximumIntensity works from the target's descriptor alone.
 */
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"

#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"

#include <cmath>

namespace Calypter
{

BuiltInTuneLfoModulation::BuiltInTuneLfoModulation(const std::string& name, ParameterBase* target,
                                                   ModulationContext* owner, int32_t kind)
    : BuiltInMacroControlledModulation(name, target, owner, kind)
{
}

BuiltInTuneLfoModulation::~BuiltInTuneLfoModulation() = default;

// The two upper pieces meet at 0.3, where both give about 0.02, so the curve has no jump. For
// example 0.15 gives about 0.01, 0.65 about 0.51 and 1 about 1.
float BuiltInTuneLfoModulation::mapMacro(float x)
{
    if (x < 0.0f)
        return x;
    if (x < 0.3f)
        return x * 0.06666666f;
    return (x - 0.3f) * 1.4000001f + 0.02f;
}

float BuiltInTuneLfoModulation::getMacroAmount(const ModulationSourceData* data) const
{
    return data != nullptr ? mapMacro(data->getPitchLfoFrequencyMacro()) : 0.0f;
}

float BuiltInTuneLfoModulation::getMaximumIntensity() const
{
    // 1200 cents in the units of the target's modulation intensity.
    float step = 0.0f;
    // Without a target, or with another kind of descriptor, step stays 0 and the result is just
    // |Intensity|.
    if (const ParameterBase* target = getParameter())
        if (const auto* intensity = dynamic_cast<const ModulationIntensityParameterDescriptor*>(
                target->getParameterDescriptor()->getModulationIntensityDescriptor()))
            step = static_cast<float>(intensity->getReciprocal());
    return std::fabs(getScaledIntensity()) + 1200.0f * step;
}

} // namespace Calypter
