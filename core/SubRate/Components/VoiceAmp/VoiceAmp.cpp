#include "SubRate/Components/VoiceAmp/VoiceAmp.h"

#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Modulation/BuiltInModulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

/** Rises monotonically from 240 / 65536 (about -48.7 dB) to 1.0; fixed, so
    that a stored sound keeps sounding the same. */
constexpr std::array<float, VoiceAmp::velocityCurveSize> velocityCurve = {
0.003662109375f, 0.003662109375f, 0.003662109375f, 0.003876f, 0.004103f, 0.004342f, 0.004595f, 0.004863f,
0.005146f, 0.005445f, 0.005762f, 0.006097f, 0.006452f, 0.006827f, 0.007224f, 0.007644f,
0.008089f, 0.008560f, 0.009059f, 0.009587f, 0.010146f, 0.010739f, 0.011366f, 0.012032f,
0.012737f, 0.013485f, 0.014277f, 0.015118f, 0.016010f, 0.016956f, 0.017960f, 0.019025f,
0.020157f, 0.021367f, 0.022670f, 0.024071f, 0.025577f, 0.027194f, 0.028930f, 0.030790f,
0.032782f, 0.034912f, 0.037189f, 0.039620f, 0.042210f, 0.044968f, 0.047900f, 0.051012f,
0.054310f, 0.057799f, 0.061484f, 0.065367f, 0.069451f, 0.073738f, 0.078225f, 0.082913f,
0.087796f, 0.092868f, 0.098121f, 0.103545f, 0.109125f, 0.114846f, 0.120689f, 0.126631f,
0.132647f, 0.138784f, 0.145109f, 0.151624f, 0.158331f, 0.165233f, 0.172331f, 0.179627f,
0.187125f, 0.194826f, 0.202733f, 0.210847f, 0.219173f, 0.227712f, 0.236466f, 0.245441f,
0.254637f, 0.264060f, 0.273711f, 0.283596f, 0.293718f, 0.304082f, 0.314691f, 0.325552f,
0.336670f, 0.348050f, 0.359698f, 0.371622f, 0.383828f, 0.396323f, 0.409116f, 0.422215f,
0.435630f, 0.449328f, 0.463271f, 0.477463f, 0.491905f, 0.506601f, 0.521554f, 0.536769f,
0.552250f, 0.568002f, 0.584030f, 0.600340f, 0.616939f, 0.633834f, 0.651032f, 0.668542f,
0.686372f, 0.704534f, 0.723036f, 0.741891f, 0.761111f, 0.780708f, 0.800697f, 0.821093f,
0.841911f, 0.863169f, 0.884884f, 0.907077f, 0.929767f, 0.952977f, 0.976730f, 1.000000f,
1.000000f
};

/** The curve read at velocity moved by intensity. */
inline float velocityGainOf(int32_t velocity, float intensity)
{
    const float v = static_cast<float>(velocity);
    float x = intensity > 0.0f ? (v - 127.0f) * intensity + 127.0f : v * intensity + 127.0f;
    x = std::min(std::max(x, 0.0f), 127.0f);
    const auto n = static_cast<size_t>(x);
    return velocityCurve[n] + (velocityCurve[n + 1] - velocityCurve[n]) * (x - static_cast<float>(n));
}

float limit2(float value)
{
    return std::min(std::max(value, 0.0f), 2.0f);
}

float limit1(float value)
{
    return std::min(std::max(value, 0.0f), 1.0f);
}

} // namespace

VoiceAmp::VoiceAmp(ModulationContext* owner, const std::string& name, float defaultLevel, bool withIntensity)
    : StorableServerObject(name), withVelocityIntensity(withIntensity)
{
    addParameter(&level, "Level", &NamedDescriptors::percentUnsigned(),
                 ParameterValue(static_cast<int32_t>(std::lround(defaultLevel))), 1);
    if (withVelocityIntensity)
        addParameter(&velocityIntensity, "Velocity Intensity", &NamedDescriptors::percentSigned(),
                     ParameterValue(int32_t(0)), 1);
    else
        velocityIntensity.initialise("Velocity Intensity", &NamedDescriptors::percentSigned(),
                                     ParameterValue(int32_t(0)), 1);
    keyTrack = std::make_unique<BuiltInModulation>("Level Key Track Modulation", &level, owner, 3);
    lfo = std::make_unique<BuiltInModulation>("Level LFO Modulation", &level, owner, 2);
    appendChild(keyTrack.get());
    appendChild(lfo.get());
    if (owner != nullptr)
    {
        owner->getModulationMatrix().addModulationRow(*keyTrack, level, owner);
        owner->getModulationMatrix().addModulationRow(*lfo, level, owner);
    }
}

VoiceAmp::~VoiceAmp()
{
    removeChildren(0, getNumChildren(), false);
}

void VoiceAmp::writeToMessage(ZarvProtocolMessage::VoiceAmp& message) const
{
    ParameterBase::getFloatValueInto(level, *message.mutable_level_percent());
    if (withVelocityIntensity)
        ParameterBase::getFloatValueInto(velocityIntensity, *message.mutable_velocity_intensity_percent());
    keyTrack->writeToMessage(*message.mutable_level_key_track_modulation());
    lfo->writeToMessage(*message.mutable_level_lfo_modulation());
}

void VoiceAmp::readFromMessage(const ZarvProtocolMessage::VoiceAmp& message)
{
    ParameterBase::setValueFromFloat(level, message.level_percent());
    if (withVelocityIntensity)
        ParameterBase::setValueFromFloat(velocityIntensity, message.velocity_intensity_percent());
    keyTrack->readFromMessage(message.level_key_track_modulation());
    lfo->readFromMessage(message.level_lfo_modulation());
}

float VoiceAmp::getStartGain(const VoiceAmpVoiceRecord& voice) const
{
    return voice.startGain;
}

// --- Gains ------------------------------------------------------------------------------------

const float* VoiceAmp::getVelocityCurve()
{
    return velocityCurve.data();
}

float VoiceAmp::getVelocityGain(int32_t velocity, float intensity)
{
    return velocityGainOf(velocity, intensity);
}

FourFloats VoiceAmp::builtInValue(const BuiltInModulation& modulation, const ModulationSourceData* voices)
{
    if (modulation.getSourceSelector().getSourceId() == 0)
        return fourFloats(0.0f);
    return modulation.computeModulation(voices, fourFloats(1.0f));
}

FourFloats VoiceAmp::getModulatedLevel(const ModulationSourceData* voices) const
{
    FourFloats result = fourFloats(static_cast<float>(level.getStoredValue()) * 0.01f);
    if (!level.isModulated())
        return result;
    const ChildArrayPtr children = level.getChildArray();
    if (!children)
        return result;
    const FourFloats unit = fourFloats(1.0f);
    for (ServerObject* child : *children)
        if (const auto* modulation = dynamic_cast<const ModulationBase*>(child))
        {
            const FourFloats m = modulation->computeModulation(voices, unit);
            for (size_t lane = 0; lane < 4; ++lane)
                result[lane] = limit2((1.0f + m[lane]) * result[lane]);
        }
    return result;
}

FourFloats VoiceAmp::getVelocityIntensities(const ModulationSourceData* voices) const
{
    if (!velocityIntensity.isModulated())
        return fourFloats(static_cast<float>(velocityIntensity.getStoredValue()) * 0.01f);
    return velocityIntensity.getModulatedValue(voices, fourFloats(1.0f));
}

FourFloats VoiceAmp::computeGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                 const VoiceAmpLanes& lanes, bool withFade, const FourFloats& q) const
{
    typedef float Vec4 __attribute__((vector_size(16)));
    const auto load = [](const FourFloats& lanesOf) {
        Vec4 v;
        std::memcpy(&v, lanesOf.data(), sizeof(v));
        return v;
    };
    const auto limit = [](Vec4 v) {
        const Vec4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        v = v > zero ? v : zero;
        return v < 2.0f ? v : zero + 2.0f;
    };

    Vec4 g = load(lanes.startGain) * load(getModulatedLevel(voices));
    if (withFade)
        g *= load(lanes.fadeLevel);
    if (withVelocityIntensity)
    {
        FourFloats velocityGains;
        for (size_t lane = 0; lane < 4; ++lane)
            velocityGains[lane] = velocityGainOf(inputs.velocity[lane], lanes.velocityIntensity[lane]);
        g *= load(velocityGains);
    }
    const Vec4 envelope = lanes.envelope != nullptr ? load(*lanes.envelope) : g * 0.0f + 1.0f;
    g = limit((load(q) + 1.0f) * (envelope * g));
    if (keyTrack->getSourceSelector().getSourceId() != 0)
        g = limit((load(builtInValue(*keyTrack, voices)) + 1.0f) * g);
    if (lfo->getSourceSelector().getSourceId() != 0)
        g = limit((load(builtInValue(*lfo, voices)) + 1.0f) * g);
    FourFloats gain;
    std::memcpy(gain.data(), &g, sizeof(g));
    return gain;
}

float VoiceAmp::computeLaneGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                const VoiceAmpLanes& lanes, int lane, bool withFade, float q) const
{
    return computeGain(voices, inputs, lanes, withFade, fourFloats(q))[static_cast<size_t>(lane & 3)];
}

float VoiceAmp::getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                                 int32_t voiceIndex) const
{
    if (&child != &level)
        return StorableServerObject::getModulatedChildControlPosition(child, voices, voiceIndex);
    const size_t lane = static_cast<size_t>(voiceIndex & 3);
    const FourFloats unit = fourFloats(1.0f);
    const float l = getModulatedLevel(voices)[lane];
    const float k = keyTrack->computeModulation(voices, unit)[lane];
    const float f = lfo->computeModulation(voices, unit)[lane];
    float b = limit2(limit2((1.0f + k) * l) * (1.0f + f));
    if (voices != nullptr && voices->getVoiceState() != nullptr)
    {
        if (withVelocityIntensity)
        {
            FourInts velocities;
            voices->getVelocity(velocities);
            b *= getVelocityGain(velocities[lane], getVelocityIntensities(voices)[lane]);
        }
        // The voice's owner names the source of its amplitude; "Off" when it names none.
        const ModulationSource* amplitude = voices->getAmplitudeSource();
        b *= (amplitude != nullptr ? *amplitude : getModulationSourceOff()).getValue(voices, 0)[lane];
    }
    return level.getParameterDescriptor()->convertValueToControlPosition(
        ParameterValue(static_cast<int32_t>(100.0f * b)));
}

// --- Lanes ------------------------------------------------------------------------------------

void VoiceAmp::initLane(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                        int lane) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    lanes.fadeFloor[i] = 1.0f;
    lanes.fadeLevel[i] = 1.0f;
    lanes.fadeStep[i] = 0.0f;
    lanes.endTime[i] = 0;
    lanes.velocityIntensity[i] = 0.0f;
    lanes.startGain[i] = getStartGain(inputs.voices[i]);
    lanes.outputs[0][i] = 0.0f;
    lanes.outputs[1][i] = 0.0f;
    if (withVelocityIntensity)
        lanes.velocityIntensity[i] = getVelocityIntensities(voices)[i];
}

void VoiceAmp::startLane(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                         int lane) const
{
    initLane(voices, inputs, lanes, lane);
    lanes.outputs[0][static_cast<size_t>(lane & 3)] = limit1(computeLaneGain(voices, inputs, lanes, lane, true, 0.0f));
}

float VoiceAmp::startLaneWithIntensityOffset(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                             VoiceAmpLanes& lanes, int lane, float extra, float q) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    initLane(voices, inputs, lanes, lane);
    const float intensity = lanes.velocityIntensity[i];
    lanes.velocityIntensity[i] = extra > 0.0f ? intensity + (1.0f - intensity) * extra : intensity + intensity * extra;
    lanes.outputs[0][i] = lanes.fadeLevel[i];
    lanes.lastGain[i] = computeLaneGain(voices, inputs, lanes, lane, false, q);
    return lanes.lastGain[i];
}

void VoiceAmp::refreshStartGain(const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes, int lane) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    lanes.startGain[i] = getStartGain(inputs.voices[i]);
}

void VoiceAmp::startFade(VoiceAmpLanes& lanes, int8_t velocity, int lane)
{
    const size_t i = static_cast<size_t>(lane & 3);
    const float w = static_cast<float>(velocity) / 127.0f;
    const float target = ((1.0f - w) * 0.666f + w) * lanes.fadeLevel[i];
    lanes.fadeFloor[i] = std::min(target, lanes.fadeFloor[i]);
    // 2^-24: the step of floats just below 1.
    lanes.fadeStep[i] = std::max(5.9604645e-8f, (lanes.fadeLevel[i] - lanes.fadeFloor[i]) * lanes.fadeRate);
}

void VoiceAmp::stepFade(const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes)
{
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const float previous = lanes.fadeLevel[lane];
        const float next = std::max(previous - lanes.fadeStep[lane], lanes.fadeFloor[lane]);
        lanes.fadeLevel[lane] = next;
        if (previous != 0.0f && next == 0.0f)
            lanes.endTime[lane] = inputs.sampleTime + lanes.endTimeOffset;
    }
}

void VoiceAmp::updateFade(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                          bool refresh) const
{
    if (refresh && withVelocityIntensity)
        lanes.velocityIntensity = getVelocityIntensities(voices);
    stepFade(inputs, lanes);
}

void VoiceAmp::updateFadeAndGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                 VoiceAmpLanes& lanes, FourFloats& output, bool refresh) const
{
    updateFade(voices, inputs, lanes, refresh);
    const FourFloats gain = computeGain(voices, inputs, lanes, true, fourFloats(0.0f));
    for (size_t lane = 0; lane < 4; ++lane)
        output[lane] = limit1(gain[lane]);
}

void VoiceAmp::updateFadeAndLimit(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                  VoiceAmpLanes& lanes, FourFloats& output, const FourFloats& q) const
{
    stepFade(inputs, lanes);
    output = lanes.fadeLevel;
    const FourFloats gain = computeGain(voices, inputs, lanes, false, q);
    for (size_t lane = 0; lane < 4; ++lane)
        lanes.limitedGain[lane] = std::min(gain[lane], 1.0f);
}

bool VoiceAmp::isLaneFinished(const VoiceAmpInputs& inputs, const VoiceAmpLanes& lanes, int lane)
{
    const size_t i = static_cast<size_t>(lane & 3);
    return lanes.fadeLevel[i] == 0.0f && static_cast<int32_t>(inputs.sampleTime - lanes.endTime[i]) >= 1;
}

} // namespace Calypter
