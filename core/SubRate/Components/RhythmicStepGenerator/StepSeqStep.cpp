/*
 * Holds the value mode, value and transition type of one step as child parameters and moves them
 * to and from the step's protobuf message. The probability belongs to the step base but travels in
 * the same message, and recallDefaultSettings resets it together with the other three.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

StepSeqStep::StepSeqStep(const std::string& name) : StorableServerObject(name)
{
    addParameter(&valueMode, "Value Mode", &NamedDescriptors::stepValueMode(), ParameterValue(int32_t(0)), 1);
    addParameter(&stepValue, "Step Value", &NamedDescriptors::percentSigned(), ParameterValue(int32_t(100)), 1);
    addParameter(&transitionType, "Step Transition Type", &NamedDescriptors::stepSequencerStepTypes(),
                 ParameterValue(int32_t(0)), 1);
}

StepSeqStep::~StepSeqStep() = default;

void StepSeqStep::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(stepValue, *message.mutable_value_signed_percent());
    message.set_value_mode(static_cast<ZarvProtocolMessage::StepSeqStep_ValueMode>(valueMode.getStoredValue()));
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
    ParameterBase::getIntValueInto(transitionType, *message.mutable_step_transition_type());
}

void StepSeqStep::readFromMessage(const Message& message)
{
    setDirect(valueMode, static_cast<int32_t>(message.value_mode()));
    ParameterBase::setValueFromFloat(stepValue, message.value_signed_percent());
    // The shared default instance resets the value mode and the step value above, while the
    // probability and the transition type keep what they had.
    if (&message == &Message::default_instance())
        return;
    // A message without this field leaves the parameter unchanged instead of giving it the field's
    // default; the same goes for the transition type below.
    if (message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
    if (message.has_step_transition_type())
        ParameterBase::setValueFromInt(transitionType, message.step_transition_type());
}

bool StepSeqStep::recallDefaultSettings()
{
    // The built-in values below are the fallback for when the base class has recalled nothing.
    if (ServerObject::recallDefaultSettings())
        return true;
    resetWithoutModulations(stepValue, 100);
    setDirect(valueMode, 0);
    setDirect(transitionType, 0);
    resetWithoutModulations(getProbability(), 100);
    return true;
}

} // namespace Calypter
