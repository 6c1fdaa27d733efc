/*
 * Turns the settings of a low-frequency oscillator into a phase increment and a reset flag, which
 * computeRate writes into a state the caller keeps. initialise must run first to register the
 * member parameters with their descriptors and first values; after that a change of tempo sync
 * updates which of them are enabled. The rate comes either from a frequency or from a tempo with a
 * note length. The tempo path carries its rounding remainder from call to call, so each oscillator
 * needs a state of its own.
 */
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

constexpr int32_t initialFrequency = 700;
constexpr int32_t initialTempoSync = 0;
constexpr int32_t initialBpm = 4000;
constexpr int32_t initialBaseNote = 12;
constexpr int32_t initialTimes = 1;
constexpr int32_t initialThreshold = 50;
/** The reset gives "1/16", not the constructor's "1/4". */
constexpr int32_t defaultBaseNote = 6;

constexpr int32_t syncOff = 0;
constexpr int32_t syncSystemTempo = 1;
constexpr int32_t syncBpm = 2;

void resetParameter(ServerObject& parameter, int32_t value)
{
    // Children go first, so that none of them outlasts the reset.
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

} // namespace

CommonFxLfo::CommonFxLfo() : TypedStorableObjectBase(std::string())
{
}

// Detaches the parameters while they still exist: members are destroyed before the base class,
// which would otherwise be left with children already gone.
CommonFxLfo::~CommonFxLfo()
{
    // The parameters are members.
    removeChildren(0, getNumChildren(), false);
}

void CommonFxLfo::initialise(int32_t lfoIndex, ModulationContext* owner)
{
    index = lfoIndex;
    addParameter(&frequency, "Frequency", &NamedDescriptors::commonEffectLfoFrequency(),
                 ParameterValue(initialFrequency), 1);
    addParameter(&tempoSync, "Tempo Sync", &NamedDescriptors::bpmMidiSwitch(), ParameterValue(initialTempoSync), 1);
    addParameter(&bpm, "BPM", &NamedDescriptors::commonEffectLfoBpm(), ParameterValue(initialBpm), 1);
    addParameter(&baseNote, "Base Note", &NamedDescriptors::noteLength(), ParameterValue(initialBaseNote), 1);
    addParameter(&times, "Times", &NamedDescriptors::times(), ParameterValue(initialTimes), 1);
    ParameterDescriptor* sources =
        owner != nullptr ? &owner->getSourceDescriptor() : &ModulationSourceSelector::getDefaultDescriptor();
    addParameter(&resetTriggerSource, "Reset Trigger Source", sources, ParameterValue(int32_t(0)), 1);
    addParameter(&resetTriggerThreshold, "Reset Trigger Threshold", &NamedDescriptors::resetTriggerThreshold(),
                 ParameterValue(initialThreshold), 1);
    updateEnablement();
}

void CommonFxLfo::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &tempoSync)
        updateEnablement();
}

void CommonFxLfo::updateEnablement()
{
    const int32_t sync = tempoSync.getStoredValue();
    // An unknown mode leaves the enabled flags as they were; computeRate treats it as free
    // running.
    if (sync != syncOff && sync != syncSystemTempo && sync != syncBpm)
        return;
    frequency.setEnabled(sync == syncOff);
    bpm.setEnabled(sync == syncBpm);
    baseNote.setEnabled(sync != syncOff);
    times.setEnabled(sync != syncOff);
}

// Answers the advance per call in units of 1 / 4294967296 clock: 40 BPM gives 91625969, about
// 0.0213 clock.
int64_t CommonFxLfo::clockAdvanceOfBpm(float bpm)
{
    return std::llround(static_cast<double>(bpm) * 2290649.2245333334);
}

void CommonFxLfo::computeRate(const ModulationSourceData* data, CommonFxLfoRateState& state,
                              int64_t systemClockAdvance)
{
    const int32_t sync = tempoSync.getStoredValue();
    if (sync != syncSystemTempo && sync != syncBpm)
    {
        // The value counts thousandths: 700 is 0.7 Hz and gives an increment of 62634. The upper
        // bound is the largest float that still fits int32_t.
        const float hertz = static_cast<float>(ModulationDataReads::modulatedInts(frequency, data)[0]) * 0.001f;
        state.syncAccumulator = 0.0;
        state.phaseIncrement = static_cast<int32_t>(std::min(hertz * 89478.484375f, 2147483520.0f));
    }
    else
    {
        const int32_t multiple = ModulationDataReads::modulatedInts(times, data)[0];
        const int32_t note = ModulationDataReads::modulatedInts(baseNote, data)[0];
        // The system tempo arrives as a finished advance; the LFO's own tempo is held in
        // hundredths of a BPM, so 4000 means 40.
        const int64_t clocks =
            sync == syncSystemTempo
                ? systemClockAdvance
                : clockAdvanceOfBpm(static_cast<float>(ModulationDataReads::modulatedInts(bpm, data)[0]) * 0.01f);
        const double length =
            static_cast<double>(static_cast<float>(multiple) * LfoSubRateParams::noteLengthClocks(note));
        // A length of 0 would divide by zero, so the phase stands still instead; the negated test
        // also catches NaN.
        if (!(length > 0.0))
        {
            state.syncAccumulator = 0.0;
            state.phaseIncrement = 0;
        }
        else
        {
            // One length spans 67108864 phase units (0.03125 * 2147483648). At 40 BPM and a length
            // of 24 clocks, 0.0213333 / 24 of that is 59652.32, so the increment is 59652.
            const double accumulated = state.syncAccumulator + static_cast<double>(clocks) * (1.0 / 4294967296.0);
            const float increment = static_cast<float>(accumulated / length) * 0.03125f * 2147483648.0f;
            // The limits come before the cast, as converting a float outside the range of int32_t
            // is undefined.
            state.phaseIncrement = increment >= 2147483520.0f  ? INT32_MAX
                                   : increment <= -2147483648.0f ? INT32_MIN
                                                                 : static_cast<int32_t>(increment);
            // Subtracts the clocks that the whole-number increment covers and keeps the rest, 0.32
            // units' worth in the example above, for the next call; dropping it would let the
            // oscillator drift from the tempo.
            state.syncAccumulator =
                accumulated - static_cast<double>(state.phaseIncrement) * (1.0 / 67108864.0) * length;
        }
    }

    const float threshold = ModulationDataReads::modulatedValues(resetTriggerThreshold, data)[0];
    ModulationSource* source = resetTriggerSource.getCachedSource();
    // An id other than 0 names a source that is not cached yet, so it is requested and looked up
    // right away. If that finds nothing, the code below acts as if no source were chosen.
    if (source == nullptr && resetTriggerSource.getSourceId() != 0)
    {
        resetTriggerSource.requestResolve();
        source = resetTriggerSource.findSource();
    }
    // Without a source its value counts as 0. The comparison is strict and follows the level, not
    // an edge: the flag is set again on each call while the value stays above the threshold.
    if (source == nullptr)
        state.reset = threshold < 0.0f;
    else
        state.reset = threshold < source->getValue(data, resetTriggerSource.getOutputIndex())[0];
}

void CommonFxLfo::resetToDefaults()
{
    resetParameter(frequency, initialFrequency);
    resetParameter(tempoSync, initialTempoSync);
    resetParameter(bpm, initialBpm);
    resetParameter(baseNote, defaultBaseNote);
    resetParameter(times, initialTimes);
    resetParameter(resetTriggerSource, 0);
    resetParameter(resetTriggerThreshold, initialThreshold);
}

// Sync mode and base note travel as integers, the other numbers as floats; readFromMessage must
// pair the same fields with the same kinds.
void CommonFxLfo::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(frequency, *message.mutable_lfo_speed_hz());
    ParameterBase::getIntValueInto(tempoSync, *message.mutable_lfo_sync());
    ParameterBase::getFloatValueInto(bpm, *message.mutable_lfo_bpm());
    ParameterBase::getIntValueInto(baseNote, *message.mutable_lfo_base_note());
    ParameterBase::getFloatValueInto(times, *message.mutable_lfo_times());
    ParameterBase::getFloatValueInto(resetTriggerThreshold, *message.mutable_reset_threshold_unsigned_percent());
    resetTriggerSource.writeToMessage(*message.mutable_reset_trigger_source());
}

void CommonFxLfo::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(frequency, message.lfo_speed_hz());
    ParameterBase::setValueFromInt(tempoSync, message.lfo_sync());
    ParameterBase::setValueFromFloat(bpm, message.lfo_bpm());
    ParameterBase::setValueFromInt(baseNote, message.lfo_base_note());
    ParameterBase::setValueFromFloat(times, message.lfo_times());
    ParameterBase::setValueFromFloat(resetTriggerThreshold, message.reset_threshold_unsigned_percent());
    resetTriggerSource.readFromMessage(message.reset_trigger_source(), 0);
}

} // namespace Calypter
