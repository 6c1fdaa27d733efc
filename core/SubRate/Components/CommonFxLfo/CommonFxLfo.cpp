#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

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

void resetParameter(ServerObject& parameter, int32_t value)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

} // namespace

CommonFxLfo::CommonFxLfo() : TypedStorableObjectBase(std::string())
{
}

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
}

void CommonFxLfo::resetToDefaults()
{
    resetParameter(frequency, initialFrequency);
    resetParameter(tempoSync, initialTempoSync);
    resetParameter(bpm, initialBpm);
    resetParameter(baseNote, initialBaseNote);
    resetParameter(times, initialTimes);
    resetParameter(resetTriggerSource, 0);
    resetParameter(resetTriggerThreshold, initialThreshold);
}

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
