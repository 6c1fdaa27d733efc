#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

ParameterDescriptor* RhythmicStepGenerator::getStepTimeDescriptor() const
{
    return &NamedDescriptors::rsgStepTime();
}

} // namespace Calypter
