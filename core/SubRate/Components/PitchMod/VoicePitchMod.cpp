/*
 * Turns a voice's key into its sounding pitch, four lanes at a time, and stores the settings this
 * depends on. A note start derives the key pitch and then runs a full update; a legato key change
 * only records the difference, which reaches the pitch at the next updatePitch. Each update
 * rebuilds the pitch from the key pitch plus the legato change, adds tuning, variation, modulation
 * and bend, and adds the offset term last. The lane methods are const and keep their state in the
 * caller's VoicePitchLanes, so one object can serve many vectors.
 */
#include "SubRate/Components/PitchMod/VoicePitchMod.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "SubRate/Components/PitchMod/VoiceVariationCurves.h"
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

namespace
{
/** Slope 1.00 in hundredths. */
constexpr int32_t defaultSlope = 100;
} // namespace

VoicePitchMod::VoicePitchMod(ModulationContext* owner, float maximum, bool pitchBend, const std::string& name)
    : PitchModBase(name, 0.0f, 0), withPitchBend(pitchBend)
{
    setMaximumPitch(maximum);
    addParameter(&slope, "Slope", &NamedDescriptors::pitchSlope(), ParameterValue(defaultSlope), 1);
    if (!withPitchBend)
    {
        // Initialised without addParameter, these two never become children, and the getParent()
        // tests in writeToMessage and readFromMessage rely on that to skip them.
        bendUp.initialise("Pitch Bend Range Up (unused)", nullptr, ParameterValue(int32_t(0)), 1);
        bendDown.initialise("Pitch Bend Range Down (unused)", nullptr, ParameterValue(int32_t(0)), 1);
        return;
    }
    addParameter(&bendUp, "Pitch Bend Range Up", &NamedDescriptors::pitchBendRange(), ParameterValue(int32_t(2)), 1);
    addParameter(&bendDown, "Pitch Bend Range Down", &NamedDescriptors::pitchBendRange(),
                 ParameterValue(int32_t(-2)), 1);
    tuneLfo = std::make_unique<BuiltInTuneLfoModulation>("Tune LFO Modulation", &tune, owner, 2);
    tuneEg = std::make_unique<BuiltInModulation>("Tune EG Modulation", &tune, owner, 1);
    appendChild(tuneLfo.get());
    appendChild(tuneEg.get());
    // Without an owner only the matrix rows are left out; the two modulations still exist and
    // computePitch still applies them.
    if (owner != nullptr)
    {
        owner->getModulationMatrix().addModulationRow(*tuneLfo, tune, owner);
        owner->getModulationMatrix().addModulationRow(*tuneEg, tune, owner);
    }
}

VoicePitchMod::~VoicePitchMod()
{
    // Children are detached first because they are members of this object: the two modulations are
    // destroyed in this body and the parameters right after it.
    removeChildren(0, getNumChildren(), false);
    // The EG modulation goes first.
    tuneEg.reset();
    tuneLfo.reset();
}

float VoicePitchMod::getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                                      int32_t voiceIndex) const
{
    if (&child != &tune)
        return PitchModBase::getModulatedChildControlPosition(child, voices, voiceIndex);
    const size_t lane = static_cast<size_t>(voiceIndex & 3);
    // The factor is 1 here, whereas computePitch passes the variation factor, so the reported
    // position leaves voice variation out.
    const FourFloats unit = fourFloats(1.0f);
    float normalised = tune.getModulatedValue(voices, unit)[lane];
    if (tuneLfo)
        normalised += tuneLfo->computeModulation(voices, unit)[lane];
    if (tuneEg)
        normalised += tuneEg->computeModulation(voices, unit)[lane];
    // The cast cuts toward zero, so at 1200 cents per unit a sum of 0.1234 (148.08 cents) becomes
    // 148 and -0.1234 becomes -148.
    const auto cents = static_cast<int32_t>(getTuneCentsPerUnit() * normalised);
    return tuneDescriptor.convertValueToControlPosition(ParameterValue(cents));
}

void VoicePitchMod::writeToMessage(ZarvProtocolMessage::Pitch& message) const
{
    PitchModBase::writeToMessage(message);
    ParameterBase::getFloatValueInto(slope, *message.mutable_slope());
    if (tuneLfo)
        tuneLfo->writeToMessage(*message.mutable_tune_lfo_modulation());
    if (tuneEg)
        tuneEg->writeToMessage(*message.mutable_tune_eg_modulation());
    if (bendUp.getParent() == this)
        ParameterBase::getIntValueInto(bendUp, *message.mutable_pitch_bend_range_up());
    if (bendDown.getParent() == this)
        ParameterBase::getIntValueInto(bendDown, *message.mutable_pitch_bend_range_down());
}

void VoicePitchMod::readFromMessage(const ZarvProtocolMessage::Pitch& message)
{
    PitchModBase::readFromMessage(message);
    // An absent slope falls back to 100 hundredths, which leaves keys unchanged in getKeyPitch; a
    // slope of 0 would put every key at 60.
    if (&message == &ZarvProtocolMessage::Pitch::default_instance() || !message.has_slope())
        resetParameter(slope, defaultSlope);
    else
        ParameterBase::setValueFromFloat(slope, message.slope());
    if (tuneLfo)
        tuneLfo->readFromMessage(message.tune_lfo_modulation());
    if (tuneEg)
        tuneEg->readFromMessage(message.tune_eg_modulation());
    if (bendUp.getParent() == this)
        ParameterBase::setValueFromInt(bendUp, message.pitch_bend_range_up());
    if (bendDown.getParent() == this)
        ParameterBase::setValueFromInt(bendDown, message.pitch_bend_range_down());
}

// --- Lanes --------------------------------------------------------------------------------

float VoicePitchMod::getSlopeOf(const ModulationSourceData* voices, int lane) const
{
    if (!slope.isModulated())
        return static_cast<float>(slope.getStoredValue());
    // The modulated value is a fraction of the intensity descriptor's largest magnitude;
    // multiplying by that magnitude gives hundredths again, the unit the unmodulated path returns.
    const ModulationIntensityParameterDescriptor* intensity = slope.getIntensityDescriptor();
    const float scale = intensity != nullptr ? static_cast<float>(intensity->getLargestMagnitude()) : 0.0f;
    return slope.getModulatedValue(voices, fourFloats(1.0f))[static_cast<size_t>(lane & 3)] * scale;
}

float VoicePitchMod::getKeyOf(const VoicePitchInputs& inputs, int lane) const
{
    return static_cast<float>(inputs.keys[static_cast<size_t>(lane & 3)]);
}

float VoicePitchMod::getKeyPitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs, int lane,
                                 int32_t key) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    const float k = static_cast<float>(key);
    // Key 60 is the fixed point of the slope. With slope 50, key 72 gives (0.5 - 1) * 12 + 72 =
    // 66; with slope 100 the first term vanishes and the key stays 72.
    const float d = (getSlopeOf(voices, lane) * 0.01f - 1.0f) * (k - 60.0f) + k;
    // The scale is looked up by the sloped key with the shift taken out, so d = 66.7 with a shift
    // of 12 reads note 54. The clamp keeps the index inside the 128 offsets, while the returned
    // pitch keeps the shift and the fraction of d.
    const int32_t unshifted = static_cast<int32_t>(std::floor(d)) - inputs.keyShifts[i];
    const int32_t note = std::min(std::max(unshifted, 0), 127);
    const float tuning = inputs.scaleOffsets != nullptr ? inputs.scaleOffsets[note] : 0.0f;
    // The range is in tenths of a cent, hence 0.001 to reach semitones: a range of 500 with a
    // random value of 0.4 adds 0.2 semitones.
    return d + tuning + inputs.randomPitchRange * 0.001f * inputs.randomPitch[i];
}

void VoicePitchMod::startNote(const ModulationSourceData* voices, const VoicePitchInputs& inputs,
                              VoicePitchLanes& lanes, int lane) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    lanes.random[i] = 0.0f;
    lanes.pitch[i] = 69.0f;
    lanes.second[i] = 0.0f;
    lanes.change[i] = 0.0f;
    lanes.pending[i] = 0.0f;
    lanes.distance[i] = 0.0f;
    lanes.offsetTerm[i] = 0.0f;
    // getKeyOf is virtual, so a subclass may supply another start key; a fraction in it is cut off
    // because getKeyPitch takes whole keys.
    lanes.keyPitch[i] = getKeyPitch(voices, inputs, lane, static_cast<int32_t>(getKeyOf(inputs, lane)));
    // This is a side value: updatePitch starts from keyPitch, not from here. Octave -1 with
    // transpose 3 puts it 9 semitones below keyPitch.
    lanes.offsetKeyPitch[i] =
        lanes.keyPitch[i] + static_cast<float>(octave.getStoredValue() * 12 + transpose.getStoredValue());
    pickRandomValue(lanes, lane, inputs.randomIndex[i]);
    // Runs last because it reads the key pitch, change and random value set above. The mask holds
    // this lane only, so the other three voices of the vector keep their pitch.
    updatePitch(voices, inputs, lanes, 1u << i);
}

float VoicePitchMod::changeKey(const ModulationSourceData* voices, const VoicePitchInputs& inputs,
                               VoicePitchLanes& lanes, int lane, int32_t key, int32_t otherKey) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    const float p = getKeyPitch(voices, inputs, lane, key);
    const float change = p - lanes.keyPitch[i];
    // keyPitch stays at the start note, so change is measured from there and only the difference
    // to the previous change is added to pending. From 60 to 64 pending becomes 4; going on to 67
    // makes it 7 if no update came between, or 3 if one did and cleared it.
    lanes.pending[i] += change - lanes.change[i];
    lanes.change[i] = change;
    lanes.distance[i] = getKeyPitch(voices, inputs, lane, otherKey) - p;
    return lanes.distance[i];
}

void VoicePitchMod::updatePitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs,
                                VoicePitchLanes& lanes, uint32_t laneMask) const
{
    // All four lanes are computed, but only those in laneMask are stored; the others keep their
    // pitch and their pending change for a later update.
    FourFloats pitch;
    for (size_t lane = 0; lane < 4; ++lane)
        pitch[lane] = lanes.keyPitch[lane] + lanes.change[lane];
    FourFloats second = lanes.pending;
    computePitch(voices, inputs, lanes, pitch, second);
    for (size_t lane = 0; lane < 4; ++lane)
        if ((laneMask >> lane) & 1u)
        {
            lanes.pitch[lane] = pitch[lane];
            lanes.second[lane] = second[lane];
            // The change has now been handed over in second; left in place, it would be reported
            // again by the next update.
            lanes.pending[lane] = 0.0f;
        }
    // Must follow the store above, since it adds to lanes.pitch in place. Each update overwrites
    // the pitch first, so the term does not pile up from one update to the next; calling
    // applyOffsetTerm twice without an update between adds it twice.
    applyOffsetTerm(inputs, lanes, laneMask);
}

void VoicePitchMod::applyOffsetTerm(const VoicePitchInputs& inputs, VoicePitchLanes& lanes, uint32_t laneMask) const
{
    const FourFloats factor = getVariationFactor(inputs, lanes.random);
    for (size_t lane = 0; lane < 4; ++lane)
        if ((laneMask >> lane) & 1u)
            lanes.pitch[lane] += factor[lane] * lanes.offsetTerm[lane];
}

void VoicePitchMod::computePitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs,
                                 const VoicePitchLanes& lanes, FourFloats& pitch, FourFloats& second) const
{
    const float masterTune = inputs.masterTuneCents * 0.01f;
    for (size_t lane = 0; lane < 4; ++lane)
        pitch[lane] += masterTune + inputs.engineOffset[lane];

    const FourFloats factor = getVariationFactor(inputs, lanes.random);

    if (inputs.variationCount != 0)
    {
        const float range = inputs.variationPitchRangeCents * 0.01f;
        for (size_t lane = 0; lane < 4; ++lane)
        {
            // A null curve contributes 0, which covers inactive lanes and index or count values
            // that have no curve, such as a count of 1.
            const int16_t* curve =
                (inputs.activeLanes >> lane) & 1u
                    ? getVoiceVariationCurve(inputs.variationIndex[lane], inputs.variationCount)
                    : nullptr;
            // With two variations, index 1 lies at +0.5, so a range of 20 cents and a factor of 1
            // raise the lane by 0.1 semitones.
            pitch[lane] += range * factor[lane] * interpolateVoiceVariationCurve(curve, inputs.variationPosition);
        }
    }

    if (withPitchBend)
    {
        // The constructor creates both modulations exactly when withPitchBend is set, so they are
        // used here without a null test.
        const ModulationBase::ValueAndDelta lfo = tuneLfo->computeModulationPair(voices, factor);
        const ModulationBase::ValueAndDelta eg = tuneEg->computeModulationPair(voices, factor);
        const float up = static_cast<float>(bendUp.getStoredValue());
        // The down range is stored as a negative number, -2 by default, and negated so that the
        // sign comes from the bend alone: a bend of -0.5 gives 2 * -0.5 = -1 semitone.
        const float down = -static_cast<float>(bendDown.getStoredValue());
        const float semitonesPerUnit = getTuneCentsPerUnit() * 0.01f;
        for (size_t lane = 0; lane < 4; ++lane)
        {
            pitch[lane] += semitonesPerUnit * lfo.value[lane] + semitonesPerUnit * eg.value[lane];
            // The modulations fill both halves of the pair, while the bend below goes into pitch
            // only and leaves second as it is.
            second[lane] += semitonesPerUnit * lfo.delta[lane] + semitonesPerUnit * eg.delta[lane];
            const float bend = inputs.bend[lane];
            pitch[lane] += (bend >= 0.0f ? up : down) * bend * factor[lane];
        }
    }

    applyBaseOffsets(voices, factor, pitch, second);
}

} // namespace Calypter
