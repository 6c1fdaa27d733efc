/*
 * Keeps a gate step's value and probability as parameters and moves both to and from the message
 * as float percentages.
 */
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"

namespace Calypter
{

PulseWidthStep::PulseWidthStep(const std::string& name) : StorableServerObject(name)
{
    addParameter(&stepValue, "Step Value", &NamedDescriptors::percentUnsigned(), ParameterValue(int32_t(100)), 1);
}

PulseWidthStep::~PulseWidthStep() = default;

void PulseWidthStep::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(stepValue, *message.mutable_value_unsigned_percent());
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
}

void PulseWidthStep::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(stepValue, message.value_unsigned_percent());
    // Probability keeps its current setting when the field is missing or when the message is the
    // shared default instance that protobuf returns for an absent submessage. The value above is
    // overwritten in both cases.
    if (&message != &Message::default_instance() && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
}

} // namespace Calypter
