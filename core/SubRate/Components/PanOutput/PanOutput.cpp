/*
 * Holds the level, pan, mute and solo parameters at the end of a voice path and computes the
 * channel gains of four voices at once. The parameters are child objects of this one and are
 * stored to and read from a protocol message. For gains, getLevelFactors and getPanValues produce
 * one value per lane, and computeVoiceGains combines them with mute, solo and the sounding mask.
 * computeLaneGains and computeGains narrow the same calculation to one voice, so the pan laws
 * exist in one place.
 */
#include "SubRate/Components/PanOutput/PanOutput.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{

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
        // Not attached as a child, so hasRandomPan is false. Its value still reaches getPanValues,
        // so it is fixed at 0 without modulations and the pan parameter is used.
        randomPan.setValue(zero, ChangedInternallyDirect);
        randomPan.deleteChildren(0, randomPan.getNumChildren(), ChangedInternallyDirect);
    }
    addParameter(&pan, "Pan", &NamedDescriptors::pan(), zero, 1);
    addParameter(&mute, "Mute", &NamedDescriptors::boolModulatable(), zero, 1);
    addParameter(&solo, "Solo", &NamedDescriptors::boolNonModulatable(), zero, 1);
}

PanOutput::~PanOutput()
{
    // The parameters are members of this object and are destroyed before the base destructor runs,
    // so they are detached while they still exist.
    removeChildren(0, getNumChildren(), false);
}

void PanOutput::writeToMessage(ZarvProtocolMessage::PanOutput& message) const
{
    ParameterBase::getFloatValueInto(level, *message.mutable_level_db());
    ParameterBase::getFloatValueInto(pan, *message.mutable_pan()->mutable_pan_signed_percent());
    // The field stays untouched for an object built without Random Pan.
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
    // The gains don't depend on this: getPanValues decides by the Random Pan value per voice, and
    // a modulated switch can differ between voices.
    if (child == &randomPan)
        pan.setEnabled(!randomPan.isOn());
}

void PanOutput::clearModulations()
{
    // The casts give the list one element type. A detached Random Pan is included as well.
    for (IntParameter* parameter : {static_cast<IntParameter*>(&level), &pan, static_cast<IntParameter*>(&randomPan),
                                    static_cast<IntParameter*>(&mute), static_cast<IntParameter*>(&solo)})
        parameter->deleteChildren(0, parameter->getNumChildren(), ChangedInternallyDirect);
}

// --- Gains ----------------------------------------------------------------------------------

FourInts PanOutput::switchValues(const BoolParameter& parameter, const ModulationSourceData* voices)
{
    // An unmodulated switch is the same for all voices, so the stored value fills the four lanes.
    // Callers treat nonzero as on.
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
    // -60 (-6.0 dB) gives about 0.5 and 0 gives 1. This path serves only an unmodulated level.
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
        // Spread is added to either pan source. A pan of 0.8 with spread 0.5 gives 1.3 on one
        // side, clamped to 1, and 0.3 on the other. The pan laws below rely on the -1..1 range.
        const float value = (random[lane] != 0 ? inputs.randomPan[lane] : own[lane])
                            + inputs.spreadAmount * inputs.spreadSign[lane];
        values[lane] = std::min(std::max(value, -1.0f), 1.0f);
    }
    return values;
}

namespace
{

// Compiler vector types of four lanes. Comparing them gives -1 or 0 per lane, and ?: then picks
// lane by lane with both sides computed.
typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Mask4 __attribute__((vector_size(16)));

Vec4 load(const FourFloats& lanes)
{
    Vec4 v;
    // Copying avoids any demand on the array's alignment.
    std::memcpy(&v, lanes.data(), sizeof(v));
    return v;
}

void store(FourFloats& lanes, Vec4 v)
{
    std::memcpy(lanes.data(), &v, sizeof(v));
}

/** A lane mask bit per lane as all-ones lanes. */
Mask4 maskOf(uint32_t bits)
{
    const Mask4 bit = {1, 2, 4, 8};
    // Bits 0b0101 set lanes 0 and 2 to -1 and leave lanes 1 and 3 at 0.
    return (static_cast<int32_t>(bits) & bit) != 0;
}

/** panSine of four lanes at once: one polynomial, lanes chosen by masks. */
Vec4 panSine4(Vec4 x)
{
    const Vec4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 one = zero + 1.0f;
    // The sine is odd, so the work is done on the magnitude and the sign is put back at the end.
    const Mask4 negative = x < zero;
    Vec4 magnitude = negative ? -x : x;
    // Far beyond any pan; keeps the conversion defined.
    magnitude = magnitude < 16777216.0f ? magnitude : zero + 16777216.0f;
    const Mask4 quadrant = __builtin_convertvector(magnitude, Mask4);
    const Vec4 fraction = magnitude - __builtin_convertvector(quadrant, Vec4);
    // Odd quarter turns run backwards and the third and fourth are negated: 1.5 folds to 0.5 and
    // gives 0.707, 2.5 also folds to 0.5 but gives -0.707.
    const Vec4 b = (quadrant & 1) != 0 ? one - fraction : fraction;
    const Vec4 b2 = b * b;
    // The coefficients match panSine in the header; change both together or the two will disagree.
    const Vec4 s = b * (1.5710428f + b2 * (-0.6460654f + b2 * (0.07970513f - 0.0046824883f * b2)));
    const Vec4 turned = (quadrant & 2) != 0 ? -s : s;
    return negative ? -turned : turned;
}

} // namespace

void PanOutput::computeVoiceGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                                  int32_t channelMode, uint32_t soundingMask, bool soloActive,
                                  uint32_t laneMask) const
{
    const Vec4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const FourInts muted = switchValues(mute, voices);
    Mask4 mutedLanes;
    std::memcpy(&mutedLanes, muted.data(), sizeof(mutedLanes));
    const bool silencedBySolo = soloActive && !solo.isOn();
    // One reason is enough to silence a lane: muted, not sounding, or another solo active while
    // this one is off.
    const Mask4 silent = (mutedLanes != 0) | (maskOf(soundingMask) == 0) | (silencedBySolo ? -1 : 0);
    // All gains below are multiples of this value, so a silent lane gets zeros throughout.
    const Vec4 levels = silent ? zero : load(getLevelFactors(voices)) * load(inputs.voiceGain);
    const Vec4 pans = load(getPanValues(voices, inputs));

    Vec4 gains[4];
    if (channelMode == stereoPair)
    {
        // One channel stays at full level while the other is turned toward it. Pan 0.5 gives
        // left-to-left and left-to-right 0.707 and right-to-right 1; pan -0.5 mirrors this. At pan
        // 0 both channels pass unchanged with no crossfeed.
        const Mask4 right = pans > zero;
        const Vec4 a = right ? pans : pans + 1.0f;
        // Adding 1 is a quarter turn, which makes this the cosine that belongs to s.
        const Vec4 c = levels * panSine4((a < zero ? -a : a) + 1.0f);
        const Vec4 s = levels * panSine4(a);
        gains[0] = right ? c : levels;
        gains[1] = right ? s : zero;
        gains[2] = right ? zero : c;
        gains[3] = right ? levels : s;
    }
    else
    {
        // Pan -1..1 becomes 0..1 of a quarter turn. The squares of the two gains add up to about
        // the squared level: the centre gives 0.707 each, pan -1 gives 1 and 0.
        const Vec4 u = (pans + 1.0f) * 0.5f;
        gains[0] = levels * panSine4(u + 1.0f);
        gains[1] = levels * panSine4(u);
        gains[2] = zero;
        gains[3] = zero;
    }

    const Mask4 written = maskOf(laneMask);
    // Lanes outside laneMask are read back and stored unchanged, so updating one voice leaves its
    // neighbours' gains intact.
    for (size_t g = 0; g < 4; ++g)
        store(out.gains[g], written ? gains[g] : load(out.gains[g]));
    store(out.level, written ? levels : load(out.level));
}

void PanOutput::computeLaneGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                                 int32_t channelMode, bool sounding, bool soloActive, int lane) const
{
    // The same bit serves as sounding and lane mask; without it in the sounding mask the lane is
    // written as silent.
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
    // The pan is evaluated again because the gains don't carry it, and it is reported even for a
    // silent voice.
    panOut = getPanValues(voices, inputs)[i];
    return out.level[i];
}

} // namespace Calypter
