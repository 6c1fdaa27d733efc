#pragma once

#include "Bank/ArpeggiatorParameterDescriptors.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchParameterDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of the chord triggers and the arpeggiator slot
// (conventions of ParameterDescriptorInstances.h).

// Chord triggers: all three are named "NoteWithOffDescriptor".
TriggerAdvanceGroupDescriptor& triggerAdvanceGroup();
NoteWithOffDescriptor& triggerNote();
NoteWithOffDescriptor& noteWithOff();

// Arpeggiator.
ArpeggiatorSlotDescriptors::ArpModeParameterDescriptor& arpMode();                 // "Arp Mode"
ArpeggiatorSlotDescriptors::ArpOctaveParameterDescriptor& arpOctave();             // "Arp Octave"
TempoResolutionParameterDescriptor& arpResolution();                               // "Arp Resolution"
ScaledValueParameterDescriptor<1>& arpStepMod();                                   // "Arp Step Mod"
ScaledValueParameterDescriptor<1>& arpVelocity();                                  // "Arp Velocity"
ScaledValueParameterDescriptor<1>& arpVelocityNonMod();                            // "Arp Velocity Non Mod"
ArpeggiatorSlotDescriptors::ArpFixedMotionParameterDescriptor& arpFixedMotion();   // "Arp Fixed Motion"
ArpeggiatorSlotDescriptors::ArpOctaveMotionParameterDescriptor& arpOctaveMotion(); // "Arp Octave Motion"
ArpeggiatorSlotDescriptors::ArpStepsPerBeatParameterDescriptor& arpStepsPerBeat(); // "Arp Steps Per Beat"
ArpeggiatorSlotDescriptors::ArpToneModeParameterDescriptor& arpToneMode();         // "Arp Tone Mode"
ArpeggiatorSlotDescriptors::ArpTypeParameterDescriptor& arpType();                 // "Arp Type"
ScaledValueParameterDescriptor<1>& arpFlam();                                      // "Arp Flam"
ScaledValueParameterDescriptor<1>& arpLength();                                    // "Arp Length"
PitchTuneParameterDescriptorTemplate<1>& arpStepPitch();                           // "Arp Step Pitch"

} // namespace NamedDescriptors
} // namespace Calypter
