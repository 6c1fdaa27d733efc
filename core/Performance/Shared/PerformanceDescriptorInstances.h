#pragma once

#include "Parameter/CentsParameterDescriptorTemplate.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/Modulation/MacroDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of the performance, its tracks and mixer, its layer
// rotation, modulators, macros and arpeggiator slots (conventions of
// ParameterDescriptorInstances.h); the comment gives the descriptor's name.

// Performance.
IntegerParameterDescriptor& keyboardOctaveShift();                  // "Keyboard Octave Shift"
CentsParameterDescriptorTemplate<10>& performanceRandomPitch();     // "Performance Random Pitch"
IntegerParameterDescriptor& keyboardTranspose();                    // "Keyboard Transpose"
BPMParameterDescriptors::BPMParameterDescriptor& bpm();             // "BPM"

// Tracks and mixer.
SendRoutingDescriptor& sendRouting();                               // "Send Routing"
IntegerParameterDescriptor& keyFadeRange();                         // "Key Fade Range"
IntegerParameterDescriptor& velocityFadeRange();                    // "Velocity Fade Range"
MinusInfinityGainDecibelParameterDescriptor& trackVolume();         // "Track Volume"
MinusInfinityGainDecibelParameterDescriptor& volume();              // "Volume"
ParameterDescriptorTrackType& trackType();                          // "Track Type"
IntegerParameterDescriptor& trackOctaveShift();                     // "Track Octave Shift"
CentsParameterDescriptorTemplate<1>& trackTune();                   // "Track Tune"
ParameterDescriptorVectorEGOutputSelect& vegOutputSelect();         // "VEG Output Select"
ParameterDescriptorDirection& layerRotateDirection();               // "Layer Rotate Direction"
IntegerParameterDescriptor& layerRotateLayersPerNote();             // "Layer Rotate Layers Per Note"

// Modulators, macros and arpeggiator.
ParameterDescriptorArpeggiatorType& arpeggiatorType();              // "Arpeggiator Type"

} // namespace NamedDescriptors
} // namespace Calypter
