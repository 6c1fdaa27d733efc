#include "SubRate/Components/PanOutput/PanOutput.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

float panSine(float x)
{
    const float magnitude = std::fabs(x);
    const float turns = std::floor(magnitude);
    const auto quadrant = static_cast<int64_t>(turns);
    const float fraction = magnitude - turns;
    const float b = (quadrant & 1) != 0 ? 1.0f - fraction : fraction;
    const float b2 = b * b;
    float s = b * (1.5710428f + b2 * (-0.6460654f + b2 * (0.07970513f - 0.0046824883f * b2)));
    if ((quadrant & 2) != 0)
        s = -s;
    return x < 0.0f ? -s : s;
}

PanOutput::PanOutput(const std::string& name, bool withRandomPan) : StorableServerObject(name)
{
    const ParameterValue zero(int32_t(0));
    level.initialise("", nullptr, zero, 1);
    pan.initialise("", nullptr, zero, 1);
    randomPan.initialise("Pan random (unused)", &NamedDescriptors::boolModulatable(), zero, 1);
    mute.initialise("", nullptr, zero, 1);
    solo.initialise("", nullptr, zero, 1);

    addParameter(&level, "Level", &NamedDescriptors::panOutputLevel(), zero, 1);
    if (withRandomPan)
        addParameter(&randomPan, "Random Pan", &NamedDescriptors::boolModulatable(), zero, 1);
    else
    {
        randomPan.setValue(zero, ChangedInternallyDirect);
        randomPan.deleteChildren(0, randomPan.getNumChildren(), ChangedInternallyDirect);
    }
    addParameter(&pan, "Pan", &NamedDescriptors::pan(), zero, 1);
    addParameter(&mute, "Mute", &NamedDescriptors::boolModulatable(), zero, 1);
    addParameter(&solo, "Solo", &NamedDescriptors::boolNonModulatable(), zero, 1);
}

PanOutput::~PanOutput()
{
    removeChildren(0, getNumChildren(), false);
}

void PanOutput::writeToMessage(ZarvProtocolMessage::PanOutput& message) const
{
    ParameterBase::getFloatValueInto(level, *message.mutable_level_db());
    ParameterBase::getFloatValueInto(pan, *message.mutable_pan()->mutable_pan_signed_percent());
    if (hasRandomPan())
        ParameterBase::getBoolValueInto(randomPan, *message.mutable_pan()->mutable_random());
    ParameterBase::getBoolValueInto(mute, *message.mutable_mute());
    ParameterBase::getBoolValueInto(solo, *message.mutable_solo());
}

void PanOutput::readFromMessage(const ZarvProtocolMessage::PanOutput& message)
{
    ParameterBase::setValueFromFloat(level, message.level_db());
    ParameterBase::setValueFromFloat(pan, message.pan().pan_signed_percent());
    if (hasRandomPan())
        ParameterBase::setValueFromBool(randomPan, message.pan().random());
    ParameterBase::setValueFromBool(mute, message.mute());
    ParameterBase::setValueFromBool(solo, message.solo());
}

void PanOutput::onParameterChanged(ServerObject* child)
{
    StorableServerObject::onParameterChanged(child);
    if (child == &randomPan)
        pan.setEnabled(!randomPan.isOn());
}

void PanOutput::clearModulations()
{
    for (IntParameter* parameter : {static_cast<IntParameter*>(&level), &pan, static_cast<IntParameter*>(&randomPan),
                                    static_cast<IntParameter*>(&mute), static_cast<IntParameter*>(&solo)})
        parameter->deleteChildren(0, parameter->getNumChildren(), ChangedInternallyDirect);
}

// --- Gains ----------------------------------------------------------------------------------

FourInts PanOutput::switchValues(const BoolParameter& parameter, const ModulationSourceData* voices)
{
    if (!parameter.isModulated())
    {
        const int32_t value = parameter.getStoredValue();
        return {value, value, value, value};
    }
    return parameter.getModulatedIntValues(voices);
}

FourFloats PanOutput::getLevelFactors(const ModulationSourceData* voices) const
{
    if (level.isModulated())
        return getModulatedLinearGain(level, voices);
    const int32_t tenths = level.getStoredValue();
    // 10^(tenths / 200); -85.0 dB and below is silence.
    return fourFloats(tenths <= -850 ? 0.0f : std::exp(static_cast<float>(tenths) * 0.011512927f));
}

FourFloats PanOutput::getPanValues(const ModulationSourceData* voices, const VoiceInputs& inputs) const
{
    FourFloats values;
    const FourInts random = switchValues(randomPan, voices);
    const FourFloats own = pan.isModulated() ? pan.getModulatedValue(voices, fourFloats(1.0f))
                                             : fourFloats(static_cast<float>(pan.getStoredValue()) * 0.01f);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const float value = (random[lane] != 0 ? inputs.randomPan[lane] : own[lane])
                            + inputs.spreadAmount * inputs.spreadSign[lane];
        values[lane] = std::min(std::max(value, -1.0f), 1.0f);
    }
    return values;
}

void PanOutput::computeVoiceGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                                  int32_t channelMode, uint32_t soundingMask, bool soloActive,
                                  uint32_t laneMask) const
{
    const FourFloats factors = getLevelFactors(voices);
    const FourInts muted = switchValues(mute, voices);
    const bool soloed = solo.isOn();
    const FourFloats pans = getPanValues(voices, inputs);

    FourFloats levels;
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const bool silent = ((soundingMask >> lane) & 1u) == 0 || (soloActive && !soloed) || muted[lane] != 0;
        levels[lane] = silent ? 0.0f : factors[lane] * inputs.voiceGain[lane];
    }

    std::array<FourFloats, 4> gains;
    if (channelMode == stereoPair)
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const float p = pans[lane];
            const float a = p <= 0.0f ? p + 1.0f : p;
            const float c = levels[lane] * panCosine(a);
            const float s = levels[lane] * panSine(a);
            const bool right = p > 0.0f;
            gains[0][lane] = right ? c : levels[lane];
            gains[1][lane] = right ? s : 0.0f;
            gains[2][lane] = right ? 0.0f : c;
            gains[3][lane] = right ? levels[lane] : s;
        }
    else
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const float u = (pans[lane] + 1.0f) * 0.5f;
            gains[0][lane] = levels[lane] * panCosine(u);
            gains[1][lane] = levels[lane] * panSine(u);
            gains[2][lane] = 0.0f;
            gains[3][lane] = 0.0f;
        }

    for (size_t lane = 0; lane < 4; ++lane)
        if ((laneMask >> lane) & 1u)
        {
            for (size_t g = 0; g < 4; ++g)
                out.gains[g][lane] = gains[g][lane];
            out.level[lane] = levels[lane];
        }
}

void PanOutput::computeLaneGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                                 int32_t channelMode, bool sounding, bool soloActive, int lane) const
{
    const uint32_t mask = 1u << (lane & 3);
    computeVoiceGains(voices, inputs, out, channelMode, sounding ? mask : 0u, soloActive, mask);
}

float PanOutput::computeGains(const ModulationSourceData* voices, const VoiceInputs& inputs, int lane,
                              std::array<float, 4>& gains, float& panOut, int32_t channelMode, bool sounding,
                              bool soloActive) const
{
    VoiceGains out;
    computeLaneGains(voices, inputs, out, channelMode, sounding, soloActive, lane);
    const size_t i = static_cast<size_t>(lane & 3);
    for (size_t g = 0; g < 4; ++g)
        gains[g] = out.gains[g][i];
    panOut = getPanValues(voices, inputs)[i];
    return out.level[i];
}

} // namespace Calypter
