#pragma once

#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/Descriptors/PhaseDegreesParameterDescriptorTemplate.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"
#include "SubRate/Components/Modulator/EG/EnvelopeParameterDescriptors.h"
#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysicsParameterDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{

/** Maximum text length of "Modulation Note", in bytes. */
constexpr int32_t modulationNoteMaxLength = 256;

// The named instances of the modulators (conventions of
// ParameterDescriptorInstances.h); the comment gives the descriptor's name.

// LFO.
FrequencyParamDescriptor& lfoFrequency();                         // "LFO Frequency"
ParameterDescriptorLfoWaveform& lfoWaveform();                    // "LFO Waveform"
ParameterDescriptorLfoShapeMode& lfoShapeMode();                  // "LFO Shape Mode"
LfoParamDesc& lfoShape();                                         // "LFO Shape"
LfoParamDesc& lfoOffset();                                        // "LFO Offset"
PhaseDegreesParameterDescriptorTemplate<1>& lfoPhase();           // "Phase"
ParameterDescriptorLfoSyncNotesMode& lfoSyncNotesMode();          // "LFO Sync Notes Mode"

// Envelopes.
ParameterDescriptorEGPreset& egPreset();                                         // "EG Preset"
ParameterDescriptorEGStartFrom& egStartFrom();                                   // "EG Start From"
AnalogAdsrTimeParameterDescriptor& analogAdsrTimeFromZero();                     // "Analog ADSR Time", 0..90 s
AnalogAdsrTimeParameterDescriptor& analogAdsrTime();                             // "Analog ADSR Time", 1 ms..90 s
ParameterDescriptorEGLevelBase& analogAdsrAttackOvershoot();                     // "Analog ADSR Attack Overshoot"
ParameterDescriptorEGBipolarLevel& egLevelBipolar();                             // "EG Level Bipolar"
ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange& egLevelUnipolarExtended(); // "EG Level Unipolar Extended"
ParameterDescriptorEGCurve& egCurveInteger();                                    // "EG Curve Integer"
ParameterDescriptorEGCurveTenths& egCurveTenths();                               // "EG Curve Tenths"

// Key tracking, number generator, voice modulators, MIDI sync.
KeyTrackSlopeParameterDescriptor& keyTrackSlope();                   // "KeyTrack Slope"
ScaledValueParameterDescriptor<100>& numberGeneratorValue();         // "NumberGenerator Value"
ParameterDescriptorVoiceModulatorType& voiceModulatorType();         // "Voice Modulator Type"
ParameterDescriptorCommonModulatorType& commonModulatorType();       // "Common Modulator Type"
SyncNoteLengthParameterDescriptor& midiSyncNoteLength();             // "Note Length", 0..24
IntegerParameterDescriptor& midiSyncNoteLengthMultiplier();          // "MidiSync Note Length Multiplier"
StringParameterDescriptor& modulationNote();                         // "Modulation Note"

// Modulation processor.
ModulationProcessTypeParameterDescriptor& modulationProcessType();                 // "Modulation Process Type"
GateControlSourceModeParameterDescriptor& modulationProcessGateControlSourceMode(); // "... Gate Control Source Mode"
GateOutputModeParameterDescriptor& modulationProcessGateOutputMode();               // "... Gate Output Mode"
PercentHundredthsParameterDescriptor& modulationProcessOffsetOffset();              // "... Offset Offset"
PercentHundredthsParameterDescriptor& modulationProcessOffsetLevel();               // "... Offset Level"
PercentHundredthsParameterDescriptor& modulationProcessScaleAmount();               // "... Scale Amount"
ShapeModeParameterDescriptor& modulationProcessShapeMode();                         // "... Shape Mode"
PercentHundredthsParameterDescriptor& modulationProcessSumAmount();                 // "... Sum Amount"
IntegerParameterDescriptor& modulationProcessQuantizeSteps();                       // "... Quantize Steps"

// Common effect LFO.
ScalableLinearLfoFrequencyParameterDescriptor<1000>& commonEffectLfoFrequency(); // "Common Effect Lfo Frequency"
BPMParameterDescriptors::SyncSwitchParameterDescriptor& bpmMidiSwitch();        // "BPM Midi Switch"
NoteLengthParameterDescriptor& noteLength();                                     // "Note Length", 1..24
BPMParameterDescriptors::TimesParameterDescriptor& times();                      // "Times"
BPMParameterDescriptors::BPMParameterDescriptor& commonEffectLfoBpm();              // "Common Effect Lfo BPM"
PercentParameterDescriptor& resetTriggerThreshold();                              // "Reset Trigger Threshold"

// Physics modulator.
FrameRateParameterDescriptor& physicsTime();                 // "Time"
LagTimeParameterDescriptor& whirlaPhysicsLagTime();          // "Whirla Physics Lag Time"
ScaledValueParameterDescriptor<1>& degrees();                // "Degrees"
BasicParameterDescriptor& position();                        // "Position"
BasicParameterDescriptor& nonModPosition();                  // "Non-mod Position"
ParameterDescriptorGravityContour& gravityContour();         // "Gravity Contour"

} // namespace NamedDescriptors
} // namespace Calypter
