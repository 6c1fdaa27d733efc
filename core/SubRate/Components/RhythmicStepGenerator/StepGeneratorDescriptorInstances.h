#pragma once

#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/Descriptors/PhaseDegreesParameterDescriptorTemplate.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchParameterDescriptors.h"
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

// Sequence control and timing steps.
LoopCountParameterDescriptor& sequenceLoopRepeat();                         // "Loop Repeat", 0..101
ParameterDescriptorLoopType& loopTypes();                                   // "Loop Types"
IntegerParameterDescriptor& soloStepIndex();                                // "Solo Step Index"
ParameterDescriptorStepType& stepTypes();                                   // "Step Types"
IntegerParameterDescriptor& baseNoteMultiplier();                           // "Base Note Multiplier"
NoteLengthParameterDescriptor& xFadeNoteLength();                           // "Note Length", 0..24
NoteLengthParameterDescriptor& durationNoteLength();                        // "Note Length", 1..24
RhythmicStepGeneratorDurationParameterDescriptor& durationSeconds();        // "Duration seconds"
CrossfadeShapeParameterDescriptor& crossfadeShape();                        // "Crossfade Shape"

// Master control.
ParameterDescriptorGeneratorMasterMode& masterModes();                      // "Master Modes"
RhythmicStepGeneratorDurationParameterDescriptor& masterDurationMs();       // "Master Duration ms"
IntegerParameterDescriptor& masterBaseNoteMultiplier();                     // "Base Note Multiplier"

// Lanes: "Types" of the Quox pitch, Quox sequence, fixed-modulation pitch
// and fixed-modulation step-sequencer lanes; "Scale Type" of the Quox
// pitch, fixed-modulation pitch and pitch lanes.
LaneLevelStepTransitionTypeParameterDescriptor& quoxPitchLaneTypes();       // "Types"
LaneLevelStepTransitionTypeParameterDescriptor& quoxSequenceLaneTypes();    // "Types"
LaneLevelStepTransitionTypeParameterDescriptor& fixedModPitchLaneTypes();   // "Types"
LaneLevelStepTransitionTypeParameterDescriptor& fixedModStepSeqLaneTypes(); // "Types"
ParameterDescriptorScaleTypes& quoxPitchLaneScaleType();                    // "Scale Type"
ParameterDescriptorScaleTypes& fixedModPitchLaneScaleType();                // "Scale Type"
ParameterDescriptorScaleTypes& pitchLaneScaleType();                        // "Scale Type"

// Steps. The pitch-sequencer and pitch steps' "Tune" is "Pitch Mod Tune";
// the shape step's curves are the ShapeTables.
PitchModParamDescriptors::TransposeSemitonesParameterDescriptor& pitchSequencerStepTranspose(); // "Pitch Transpose"
PitchModParamDescriptors::TransposeSemitonesParameterDescriptor& pitchStepTranspose();          // "Pitch Transpose"
StepTransitionTypeParameterDescriptor& pitchSequencerStepTypes();   // "Types"
StepTransitionTypeParameterDescriptor& stepSequencerStepTypes();    // "Types"
StepTransitionTypeParameterDescriptor& pitchStepTypes();            // "Types"
ParameterDescriptorValueMode& stepValueMode();                      // "Value Mode"
PhaseDegreesParameterDescriptorTemplate<1>& shapeStepPhase();       // "Phase", continuous
ParameterDescriptorShape& shapeStepShape();                         // "Shape"
ShapeOffsetAndLevelParameterDescriptor& shapeLevel();               // "Shape Level", -2..2
ShapeOffsetAndLevelParameterDescriptor& shapeOffset();              // "Shape Offset", -1..1
VectorEGPositionParamDesc& vectorEGStepPosition();                  // "Position"
MinusInfinityGainDecibelParameterDescriptor& volumeStepVolume();    // "Volume", up to +6 dB

} // namespace NamedDescriptors
} // namespace Calypter
