#pragma once

#include "Bank/ProgramParameterDescriptors.h"
#include "Parameter/CentsParameterDescriptorTemplate.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of programs and their patches, voice assignment and
// multisample velocity zones (conventions of ParameterDescriptorInstances.h).

// Program patch and program.
PercentParameterDescriptor& voiceVariationMaster();                                // "Voice Variation Master"
SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor& patchDelayTime(); // "Patch Delay Time"
IntegerParameterDescriptor& patchTranspose();                                      // "Pitch Transpose", -60..60
IntegerParameterDescriptor& patchKeyFadeRange();                                   // "Key Fade Range"
IntegerParameterDescriptor& patchVelocityFadeRange();                              // "Velocity Fade Range"
IntegerParameterDescriptor& triggerType();                                         // "TriggerType"
IntegerParameterDescriptor& programOctave();                                       // "Octave"
IntegerParameterDescriptor& programTranspose();                                    // "Pitch Transpose", -12..12
CentsParameterDescriptorTemplate<10>& programRandomPitch();                        // "Program Random Pitch"
MinusInfinityGainDecibelParameterDescriptor& programVolume();                      // "Program Volume"

// Voice-model patch and voice assignment.
ParameterDescriptorPatchVoiceType& patchVoiceType();          // "Patch Voice Type"
VoiceAssignModeDescriptor& voiceAssignMode();                 // "Voice Assign Mode"
MonoPriorityDescriptor& monoPriorityWithDuo();                // "Mono Priority", four entries
MonoPriorityDescriptor& monoPriority();                       // "Mono Priority", three entries
MaxNumNotesDescriptor& voiceAssignMaxNumNotes();              // "Voice Assign Max Num Notes"
IntegerParameterDescriptor& numUnisonVoices();                // "Num Unison Voices"
CentsParameterDescriptorTemplate<1>& unisonDetune();          // "Unison Detune"

// Multisample velocity zones.
IntegerParameterDescriptor& msVelocityFadeRange();                      // "MS Velocity Fade Range"
IntegerParameterDescriptor& msVelocityFadeStartRange();                 // "MS Velocity Fade State Range"
CentsParameterDescriptorTemplate<1>& velocityZoneDetune();              // "Velocity Zone Detune"
ParameterDescriptorVelocityZoneType& velocityZoneTypes();               // "Velocity Zone Types"
StereoChannelSelectParameterDescriptor& stereoChannelSelect();          // "StereoChannelSelectParameterDescriptor"

} // namespace NamedDescriptors
} // namespace Calypter
