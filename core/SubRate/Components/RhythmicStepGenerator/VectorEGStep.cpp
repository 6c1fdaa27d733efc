/*
 * Holds one X/Y point of the vector envelope as two integer parameters, both starting at 0, and
 * moves them and the step's probability to and from the stored message.
 */
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"

#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

VectorEGStep::VectorEGStep(const std::string& name) : StorableServerObject(name)
{
    addParameter(&xPosition, "X Position", &NamedDescriptors::vectorEGStepPosition(), ParameterValue(int32_t(0)), 1);
    addParameter(&yPosition, "Y Position", &NamedDescriptors::vectorEGStepPosition(), ParameterValue(int32_t(0)), 1);
}

VectorEGStep::~VectorEGStep() = default;

void VectorEGStep::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(xPosition, *message.mutable_x_position());
    ParameterBase::getIntValueInto(yPosition, *message.mutable_y_position());
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
}

void VectorEGStep::readFromMessage(const Message& message)
{
    // A position missing from the message is read from its default sub-message, so both parameters
    // are set on each read.
    ParameterBase::setValueFromInt(xPosition, message.x_position());
    ParameterBase::setValueFromInt(yPosition, message.y_position());
    // Probability differs: when the message does not carry it, the step keeps the value it has.
    if (&message != &Message::default_instance() && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
}

} // namespace Calypter
