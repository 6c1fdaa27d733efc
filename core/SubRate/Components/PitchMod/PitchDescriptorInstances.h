#pragma once

#include "Parameter/CentsParameterDescriptorTemplate.h"
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchParameterDescriptors.h"
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of the oscillators, XR9 steps, pitch modulation and
// the piano voice model (conventions of ParameterDescriptorInstances.h).

// Oscillator and XR9 steps.
LinearFrequencyParameterDescriptor<10>& xr9FreqOffset();                                 // "XR-9 Freq Offset"
CentsParameterDescriptorTemplate<1>& xr9StepTune();                                      // "XR9 Step Tune"
PitchModParamDescriptors::TransposeSemitonesParameterDescriptor& xr9StepTranspose();     // "Pitch Transpose"
ParameterDescriptorFixedPitchSelect& fixedPitchSelect();                                 // "Fixed Pitch Select"
VolumeParameterDescriptor& volumeDecibel();                                              // "Volume Decibel"
PitchModParamDescriptors::TransposeOctaveParameterDescriptor& pitchOctave();             // "Pitch Octave"

// Pitch modulation.
PitchBendRangeSemitonesParameterDescriptor& pitchBendRange();                            // "Pitch Bend Range"
SlopeParameterDescriptor& pitchSlope();                                                  // "Pitch Slope"
PitchModParamDescriptors::TransposeSemitonesParameterDescriptor& pitchTranspose();       // "Pitch Transpose", modulatable
PitchModParamDescriptors::TuneParameterDescriptor& pitchModTune();                       // "Pitch Mod Tune"

// Piano voice model.
ParameterDescriptorKeybedSize& tqpKeybedSize();       // "Tqp Keybed Size"
ParameterDescriptorOutputSelect& tqpOutputSelect();   // "Tqp Output Select"
MidiKeyParameterDescriptor& lastDamperNote();         // "Last Damper Note"
GainDecibelParameterDescriptor& pianoTrim();          // "Trim"

} // namespace NamedDescriptors
} // namespace Calypter
