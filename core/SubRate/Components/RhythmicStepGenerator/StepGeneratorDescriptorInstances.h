#pragma once

#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorParameterDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of the step generator's timing lane and of the
// classic vector EG (conventions of ParameterDescriptorInstances.h).

// Timing lane.
SpeedRatioParameterDescriptor& speedRatio();                            // "Speed Ratio"
TimingLane::SpeedScaleParameterDescriptor& speedScaling();             // "Speed Scaling"
PercentParameterDescriptor& swingPercent();                             // "Swing Percent"
ParameterDescriptorSequenceMode& timingLaneMode();                      // "Modes" (sequence mode)
TempoResolutionParameterDescriptor& swingResolution();                  // "Swing Resolution"
ParameterDescriptorXFadeType& xFadeType();                              // "Modes" (crossfade type)
RhythmicStepGeneratorDurationParameterDescriptor& rsgStepTime();        // "RSG Step Time", 0..10 s

// Vector EG.
RhythmicStepGeneratorDurationParameterDescriptor& vectorEGStepTime();   // "RSG Step Time", 0..60 s
LoopCountParameterDescriptor& loopRepeat();                             // "Loop Repeat"
ParameterDescriptorClassicVEGLoopType& vectorEGLoopType();              // "Loop Type"
ParameterDescriptorClassicVEGVolumeMode& vectorEGVolumeMode();          // "Volume Mode"
ParameterDescriptorSequenceMode& vectorEGTimeTempoMode();               // "Modes" (sequence mode)

} // namespace NamedDescriptors
} // namespace Calypter
