/*
 * Runs an envelope with delay, hold, looping and selectable curve shapes on four voice lanes at
 * once. Parameters are edited and stored as integers; readSettings turns them into per-lane
 * levels, curve values and times in seconds, and the block object does the actual segment
 * arithmetic. For a voice, initVoice seeds its time variation, startVoice clears the lane and
 * tests the trigger, and processSubRateBlock then reads the settings afresh for each block and
 * passes them on with the detected trigger crossings. Note-off and retrigger act on the lane's
 * gate. The amplitude flag, fixed at construction, selects unipolar levels and a release level of
 * zero.
 */
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

#include <algorithm>

namespace Calypter
{
namespace
{

/** Attack, decay and release curve values of the presets (all but "Custom"). */
struct PresetCurves
{
    float attack;
    float decay;
    float release;
};

// Indexed by the stored preset value, so the rows must stay in the order of EGPreset, and the
// clamp in readSettings must follow the number of rows. Row 0 only fills the place of "Custom",
// for which readSettings reads the curve parameters instead.
constexpr PresetCurves presetCurves[9] = {
    {0.0f, 0.0f, 0.0f},    // "Custom": the parameters
    {1.3f, 10.0f, 10.0f},  // "Stellan"
    {10.0f, 10.0f, 10.0f}, // "Brell EG 1"
    {1.2f, 10.0f, 10.0f},  // "Brell EG 2"
    {3.0f, 10.0f, 10.0f},  // "Marivel ADSR"
    {10.0f, 10.0f, 10.0f}, // "Marivel AR"
    {1.2f, 10.0f, 10.0f},  // "Mini" (1.8 for amplitude)
    {2.2f, 10.0f, 10.0f},  // "Pro"
    {0.0f, 0.0f, 0.0f},    // "Linear"
};

// Replaces the attack value 1.2 of "Mini" when the envelope was built for amplitude.
constexpr float miniAmplitudeAttack = 1.8f;

// Deletes the children of a parameter, which hold its modulations; a parameter without children is
// left untouched.
void clearModulations(ServerObject& parameter)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
}

FourFloats scaled(const FourFloats& values, float factor)
{
    return {values[0] * factor, values[1] * factor, values[2] * factor, values[3] * factor};
}

} // namespace

AnalogAdsr::AnalogAdsr(ServerObject* slot, bool perVoice, const std::string& name, bool amplitudeFlag)
    : TypedStorableObjectBase(name, 1, slot, perVoice), amplitude(amplitudeFlag)
{
    const auto value = [](int32_t v) { return ParameterValue(v); };
    ParameterDescriptor* level = amplitude
                                     ? static_cast<ParameterDescriptor*>(&NamedDescriptors::egLevelUnipolarExtended())
                                     : static_cast<ParameterDescriptor*>(&NamedDescriptors::egLevelBipolar());
    // The preset has to be the first parameter added: the destructor detaches everything from its
    // index to the end.
    addParameter(&preset, "Preset", &NamedDescriptors::egPreset(), value(presetCustom), 1);
    addParameter(&loop, "Loop", &NamedDescriptors::boolModulatable(), value(0), 1);
    addParameter(&startFrom, "Start From", &NamedDescriptors::egStartFrom(), value(1), 1);
    addParameter(&delayTime, "Delay Time", &NamedDescriptors::analogAdsrTimeFromZero(), value(0), 1);
    addParameter(&attackTime, "Attack Time", &NamedDescriptors::analogAdsrTime(), value(1), 1);
    addParameter(&holdTime, "Hold Time", &NamedDescriptors::analogAdsrTimeFromZero(), value(0), 1);
    addParameter(&decayTime, "Decay Time", &NamedDescriptors::analogAdsrTime(), value(1), 1);
    addParameter(&sustainLevel, "Sustain Level", level, value(100), 1);
    addParameter(&releaseTime, "Release Time", &NamedDescriptors::analogAdsrTime(), value(1), 1);
    // The amplitude variant still initialises the release level, so that getReleaseLevel returns a
    // usable parameter, but does not make it a child. Storage skips it and readSettings uses zero
    // in its place.
    if (amplitude)
        releaseLevel.initialise("Release Level", level, value(0), 1);
    else
        addParameter(&releaseLevel, "Release Level", level, value(0), 1);
    addParameter(&attackCurve, "Attack Curve", &NamedDescriptors::egCurveTenths(), value(30), 1);
    addParameter(&decayCurve, "Decay Curve", &NamedDescriptors::egCurveTenths(), value(100), 1);
    addParameter(&releaseCurve, "Release Curve", &NamedDescriptors::egCurveTenths(), value(100), 1);
    addParameter(&attackOvershoot, "Attack Overshoot", &NamedDescriptors::analogAdsrAttackOvershoot(), value(0), 1);
    // Brings the enabled state of the curves in line with the initial preset, before any change
    // notification arrives.
    updateCurveEnablement();
}

AnalogAdsr::~AnalogAdsr()
{
    // The parameters are members; the trigger goes with the base.
    const int first = indexOfChild(&preset);
    // Members are destroyed before the base class destructor runs, so they must leave the child
    // list here, or the base would find children that no longer exist. If the preset is at index 1
    // of 15 children, the 14 from there on are removed and the one before it stays.
    if (first >= 0)
        removeChildren(first, getNumChildren() - first, false);
}

// The curve parameters count only for "Custom", since the other presets take their curves from the
// table; they are disabled whenever they would have no effect.
void AnalogAdsr::updateCurveEnablement()
{
    const bool custom = preset.getStoredValue() == presetCustom;
    attackCurve.setEnabled(custom);
    decayCurve.setEnabled(custom);
    releaseCurve.setEnabled(custom);
}

void AnalogAdsr::onParameterChanged(ServerObject* child)
{
    // The base handles the change first; only a change of the preset affects which curves are
    // enabled.
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &preset)
        updateCurveEnablement();
}

// --- Storage ------------------------------------------------------------------------------

void AnalogAdsr::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(attackTime, *message.mutable_attack_time_secs());
    ParameterBase::getFloatValueInto(decayTime, *message.mutable_decay_time_secs());
    ParameterBase::getFloatValueInto(sustainLevel, *message.mutable_sustain_level_percent());
    ParameterBase::getFloatValueInto(releaseTime, *message.mutable_release_time_secs());
    ParameterBase::getFloatValueInto(attackCurve, *message.mutable_attack_curve());
    ParameterBase::getFloatValueInto(decayCurve, *message.mutable_decay_curve());
    ParameterBase::getFloatValueInto(releaseCurve, *message.mutable_release_curve());
    getTrigger().writeToMessage(*message.mutable_trigger());
    ParameterBase::getFloatValueInto(attackOvershoot, *message.mutable_attack_overshoot_percent());
    ParameterBase::getFloatValueInto(delayTime, *message.mutable_delay_time_secs());
    ParameterBase::getFloatValueInto(holdTime, *message.mutable_hold_time_secs());
    if (!amplitude)
        ParameterBase::getFloatValueInto(releaseLevel, *message.mutable_release_level_percent());
    ParameterBase::getBoolValueInto(loop, *message.mutable_loop());
    ParameterBase::getIntValueInto(startFrom, *message.mutable_start_from());
    ParameterBase::getIntValueInto(preset, *message.mutable_preset());
}

// Fields are read without testing for presence, except "Start From". For an absent submessage the
// protobuf getter returns its default instance, so the parameter takes that value instead of
// keeping its old one.
void AnalogAdsr::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(attackTime, message.attack_time_secs());
    ParameterBase::setValueFromFloat(decayTime, message.decay_time_secs());
    ParameterBase::setValueFromFloat(sustainLevel, message.sustain_level_percent());
    ParameterBase::setValueFromFloat(releaseTime, message.release_time_secs());
    ParameterBase::setValueFromFloat(attackCurve, message.attack_curve());
    ParameterBase::setValueFromFloat(decayCurve, message.decay_curve());
    ParameterBase::setValueFromFloat(releaseCurve, message.release_curve());
    getTrigger().readFromMessage(message.trigger());
    ParameterBase::setValueFromFloat(attackOvershoot, message.attack_overshoot_percent());
    ParameterBase::setValueFromFloat(delayTime, message.delay_time_secs());
    ParameterBase::setValueFromFloat(holdTime, message.hold_time_secs());
    if (!amplitude)
        ParameterBase::setValueFromFloat(releaseLevel, message.release_level_percent());
    ParameterBase::setValueFromBool(loop, message.loop());
    // Presence is tested because the default instance could not be told apart from a stored
    // choice. The fallback 1 is also the value the constructor gives.
    if (message.has_start_from())
        ParameterBase::setValueFromInt(startFrom, message.start_from());
    else
    {
        startFrom.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
        // Modulations left from the earlier state would otherwise still act on the fallback value.
        clearModulations(startFrom);
    }
    ParameterBase::setValueFromInt(preset, message.preset());
    // Called directly, so the enabled state fits the loaded preset without depending on a
    // notification from the setter.
    updateCurveEnablement();
}

void AnalogAdsr::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_analog_adsr());
}

void AnalogAdsr::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.analog_adsr());
}

// --- Sub-rate -----------------------------------------------------------------------------------

FourFloats AnalogAdsr::variationAmount(const ModulationSourceData* data)
{
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    return voices != nullptr ? voices->getEnvelopeVariation() : FourFloats{};
}

// Gathers the values of all four lanes in one pass. It only reads the block, for the variation
// seeded by initVoice, and leaves storing any state to the caller.
void AnalogAdsr::readSettings(const ModulationSourceData* data, const AnalogAdsrSubRateParams& block,
                              AnalogAdsrSettings& settings) const
{
    using namespace ModulationDataReads;
    const FourInts loops = modulatedInts(loop, data);
    // Lane flags are masks, -1 (all bits set) for true and 0 for false, so they can be combined
    // with bitwise operators.
    for (size_t i = 0; i < 4; ++i)
        settings.loop[i] = loops[i] != 0 ? -1 : 0;
    ModulatorTrigger& trigger = getTrigger();
    // A trigger without a note-on parameter counts as note triggered; startVoice applies the same
    // rule.
    settings.noteTriggered = !trigger.hasNoteOnParameter() || trigger.getNoteOnParameter().isOn();

    // The stored value is used, so modulation does not switch presets. The clamp to 0 to 8 keeps
    // the index inside the nine rows of the table.
    const int32_t presetIndex = std::min(std::max(preset.getStoredValue(), 0), 8);
    if (presetIndex == presetCustom)
    {
        // Tenths: the normalised value times 10 is the curve value.
        settings.attackCurve = scaled(modulatedValues(attackCurve, data), 10.0f);
        settings.decayCurve = scaled(modulatedValues(decayCurve, data), 10.0f);
        settings.releaseCurve = scaled(modulatedValues(releaseCurve, data), 10.0f);
    }
    else
    {
        const PresetCurves& curves = presetCurves[presetIndex];
        const float attackValue = presetIndex == presetMini && amplitude ? miniAmplitudeAttack : curves.attack;
        settings.attackCurve = fourFloats(attackValue);
        settings.decayCurve = fourFloats(curves.decay);
        settings.releaseCurve = fourFloats(curves.release);
    }

    // Scaling by the descriptor's largest integer turns the normalised value into percent. An
    // overshoot of 20 gives an attack target of 1.0 + 20 * 0.01 = 1.2; with 0 the attack heads for
    // exactly 1.0.
    const float overshootScale = static_cast<float>(NamedDescriptors::analogAdsrAttackOvershoot().getMaxIntValue());
    const FourFloats overshoot = scaled(modulatedValues(attackOvershoot, data), overshootScale);
    for (size_t i = 0; i < 4; ++i)
        settings.attackTarget[i] = 1.0f + overshoot[i] * 0.01f;
    settings.sustainLevel = modulatedValues(sustainLevel, data);
    settings.releaseLevel = amplitude ? FourFloats{} : modulatedValues(releaseLevel, data);

    const FourFloats v = variationAmount(data);
    // This order sets the index k of settings.seconds and must agree with that of block.variation
    // and with the time indices of AnalogAdsrSubRateParams; onTrigger, for example, picks the
    // delay by such an index.
    const IntParameter* times[5] = {&delayTime, &attackTime, &holdTime, &decayTime, &releaseTime};
    for (size_t k = 0; k < 5; ++k)
    {
        const FourFloats ms = MultiplicativelyModulatedTimeParameterDescriptor::timesForVector(*times[k], data);
        // Milliseconds become seconds, stretched or shortened by the voice's variation. With 500
        // ms, an amount of 0.5 and a variation value of 1 the result is 0.5 * (1 + 0.2 * 0.5 * 1)
        // = 0.55 s. Each of the five times has its own variation value per lane.
        for (size_t i = 0; i < 4; ++i)
            settings.seconds[k][i] = ms[i] * 0.001f * (1.0f + 0.2f * v[i] * block.variation[k][i]);
    }
}

void AnalogAdsr::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& base,
                                     const FourInts& laneMask)
{
    auto& block = static_cast<AnalogAdsrSubRateParams&>(base);
    AnalogAdsrSettings settings;
    // Settings are read anew for each block, so edits and modulation reach lanes that are already
    // running.
    readSettings(data, block, settings);
    FourInts fire;
    FourInts release;
    getTrigger().detectOnOffCrossings(data, block, laneMask, fire, release);
    const bool voiceVector = data != nullptr && data->getVoiceVector() != nullptr;
    // Takes effect only where an override of canTriggerWhenNotHeld returns false: a crossing then
    // fires only in lanes whose gate is open or whose gate timer has not run out. Release
    // crossings are not filtered, and without a voice vector there is no gate to ask.
    if (voiceVector && !canTriggerWhenNotHeld())
        for (size_t i = 0; i < 4; ++i)
            fire[i] &= block.gate[i] != 0 || block.gateTimer[i] > 0.0f ? -1 : 0;
    block.processBlock(laneMask, fire, release, voiceVector, settings);
}

void AnalogAdsr::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& base, int lane)
{
    auto& block = static_cast<AnalogAdsrSubRateParams&>(base);
    const auto i = static_cast<size_t>(lane & 3);
    // The variation values belong to the voice and were seeded by initVoice, so they are saved
    // around the clearing of the lane. The copy covers all four lanes and is written back whole.
    const std::array<FourFloats, 5> variation = block.variation;
    block.clearLane(lane);
    block.variation = variation;
    // Set after clearLane, which would otherwise be free to wipe the mark.
    block.laneMask[i] = -1;
    getTrigger().primeLane(data, block, lane);
    if (block.startWithoutTriggerTest || getTrigger().isTriggered(data, lane))
        trigger(data, block, lane, false);
    // Only a voice has a note to hold the gate; without a voice vector the gate is not opened
    // here. A note that was released before the lane started is recorded, since the gate is opened
    // in either case.
    if (const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr)
    {
        block.releasedAtStart[i] = voices->isLaneNoteReleased(lane) ? -1 : 0;
        block.openGate(lane);
    }
    // Puts the note-on and loop flags into the block at the start, as the same masks and by the
    // same rules that readSettings uses.
    ModulatorTrigger& noteTrigger = getTrigger();
    block.noteTriggered[i] =
        !noteTrigger.hasNoteOnParameter() || noteTrigger.getNoteOnParameter().isOn() ? -1 : 0;
    block.loopFlag[i] = ModulationDataReads::modulatedInts(loop, data)[i] != 0 ? -1 : 0;
}

// Starts the lane with its delay time, variation included. The settings are read here because a
// trigger can also come from startVoice or retriggerVoice, outside processSubRateBlock.
void AnalogAdsr::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& base, int lane)
{
    auto& block = static_cast<AnalogAdsrSubRateParams&>(base);
    AnalogAdsrSettings settings;
    readSettings(data, block, settings);
    block.startLane(lane, settings.seconds[AnalogAdsrSubRateParams::delayTime][static_cast<size_t>(lane & 3)]);
}

void AnalogAdsr::releaseVoice(VoiceVectorView& /*voices*/, int lane, ModulatorBaseSubRateParams& block)
{
    static_cast<AnalogAdsrSubRateParams&>(block).closeGate(lane);
}

void AnalogAdsr::retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& base,
                                bool suppress)
{
    auto& block = static_cast<AnalogAdsrSubRateParams&>(base);
    // With suppress set (legato) the envelope continues where it is and only the gate is opened
    // again.
    if (!suppress)
    {
        // Cleared before the test, so a lane whose trigger does not hold is no longer marked as
        // running from its earlier note.
        block.running()[static_cast<size_t>(lane & 3)] = 0;
        if (getTrigger().isTriggered(&voices, lane))
            trigger(&voices, block, lane, true);
    }
    block.openGate(lane);
}

// The seed depends on the voice's key and the slot index, so two slots of one voice can differ in
// their times. The index is narrowed to 8 bits: slots 0 and 256 would pass the same value.
void AnalogAdsr::initVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, int slotIndex)
{
    static_cast<AnalogAdsrSubRateParams&>(block).seedVariation(lane, voices.getLaneIdentityKey(lane),
                                                               static_cast<uint8_t>(slotIndex));
}

} // namespace Calypter
