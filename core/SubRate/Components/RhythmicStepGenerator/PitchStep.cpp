/*
 * Hands the shared pitch step its descriptors for transpose, tune and transition type; storage,
 * default recall and the pitch arithmetic come from the base template.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"

#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

namespace Calypter
{

PitchStep::PitchStep(const std::string& name)
    : PitchStepBase(name, &NamedDescriptors::pitchStepTranspose(), &NamedDescriptors::pitchModTune(),
                    &NamedDescriptors::pitchStepTypes())
{
}

PitchStep::~PitchStep() = default;

} // namespace Calypter
