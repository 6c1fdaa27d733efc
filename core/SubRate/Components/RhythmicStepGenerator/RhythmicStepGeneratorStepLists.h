#pragma once

#include "SubRate/Components/RhythmicStepGenerator/PitchSequencerStep.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

namespace Calypter
{

// The step lists of the value lanes, one per step class.
using PulseWidthStepList = RhythmicStepGeneratorStepList<PulseWidthStep>;
using PitchSequencerStepList = RhythmicStepGeneratorStepList<PitchSequencerStep>;
using PitchStepList = RhythmicStepGeneratorStepList<PitchStep>;
using StepSeqStepList = RhythmicStepGeneratorStepList<StepSeqStep>;
using ShapeStepList = RhythmicStepGeneratorStepList<ShapeStep>;
using VectorEGStepList = RhythmicStepGeneratorStepList<VectorEGStep>;
using VolumeStepList = RhythmicStepGeneratorStepList<VolumeStep>;

} // namespace Calypter
