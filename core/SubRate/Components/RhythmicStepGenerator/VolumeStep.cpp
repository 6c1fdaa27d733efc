#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

VolumeStep::VolumeStep(const std::string& name) : StorableServerObject(name)
{
    addParameter(&volume, "Volume", &NamedDescriptors::volumeStepVolume(), ParameterValue(int32_t(0)), 1);
}

VolumeStep::~VolumeStep() = default;

void VolumeStep::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(volume, *message.mutable_volume_db());
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
}

void VolumeStep::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(volume, message.volume_db());
    if (&message != &Message::default_instance() && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
}

float VolumeStep::getLinearGain(const ModulationSourceData* voices, int voice) const
{
    return getModulatedLinearGain(volume, voices)[static_cast<size_t>(voice & 3)];
}

} // namespace Calypter
