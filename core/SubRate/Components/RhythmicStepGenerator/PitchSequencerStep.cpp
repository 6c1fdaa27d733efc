/*
 * Extends the common pitch step with a step type, kept in the same message as the base class
 * fields. The constructor gives the base its descriptors and starts the type at 0, and reading and
 * writing both let the base go first.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchSequencerStep.h"

#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

PitchSequencerStep::PitchSequencerStep(const std::string& name)
    : PitchStepBase(name, &NamedDescriptors::pitchSequencerStepTranspose(), &NamedDescriptors::pitchModTune(),
                    &NamedDescriptors::pitchSequencerStepTypes())
{
    stepType.initialise(std::string(), nullptr, ParameterValue(int32_t(0)), 1);
}

PitchSequencerStep::~PitchSequencerStep() = default;

void PitchSequencerStep::writeToMessage(Message& message) const
{
    PitchStepBase::writeToMessage(message);
    ParameterBase::getIntValueInto(stepType, *message.mutable_step_type());
}

void PitchSequencerStep::readFromMessage(const Message& message)
{
    PitchStepBase::readFromMessage(message);
    // An absent step type leaves the present value alone, so reading into a used step does not
    // reset it.
    if (&message != &Message::default_instance() && message.has_step_type())
        ParameterBase::setValueFromInt(stepType, message.step_type());
}

} // namespace Calypter
