#pragma once

#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/MidiChannelParameterDescriptor.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "Parameter/PanParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/VelocityParameterDescriptor.h"

namespace Calypter
{

/** The named descriptor instances that model classes point their
    parameters at. Every accessor returns the one instance of its name (the
    descriptor's name in the comment); all instances of a source file are
    built before the program's entry, in the order of that file, and
    destroyed at exit. Instances never change; any thread. */
namespace NamedDescriptors
{

/** Maximum text length of "Sound List Notes", in bytes. */
constexpr int32_t soundListNotesMaxLength = 1024;

// Effects and mixer.
PanParameterDescriptor& pan();                                 // "Pan", modulatable
PanParameterDescriptor& panNonModulatable();                   // "Pan"
MinusInfinityGainDecibelParameterDescriptor& panOutputLevel(); // "PanOutput Level"

// Equaliser.
LinearFrequencyParameterDescriptor<1>& threeBandEQMidFreq();                // "3 Band EQ Mid Freq", modulatable
LinearFrequencyParameterDescriptor<1>& threeBandEQMidFreqNonModulatable();  // "3 Band EQ Mid Freq"
MinusInfinityGainDecibelParameterDescriptor& eqTrimMajorRange();            // "EQ Trim Major Range"
MinusInfinityGainDecibelParameterDescriptor& eqTrimMajorRangeNonMod();      // "EQ Trim Major Range Non-Mod"
LinearFrequencyParameterDescriptor<1>& eqMajorFrequency();                  // "EQ Major Frequency"
LinearFrequencyParameterDescriptor<1>& eqMajorFrequencyNonMod();            // "EQ Major Frequency Non-Mod"
GainDecibelParameterDescriptor& eqGainMajorRange();                         // "EQ Gain Major Range"
GainDecibelParameterDescriptor& eqGainMajorRangeNonMod();                   // "EQ Gain Major Range Non-Mod"

// Shared note, channel and text descriptors ("SlopedDiscreteRange Curve
// Type" is reached through SlopedDiscreteRange::getCurveTypeDescriptor).
MidiKeyParameterDescriptor& nonModulatableStandardMidiKey(); // "Non-Modulatable Standard Midi Key"
MidiKeyParameterDescriptor& standardMidiKey();               // "Standard Midi Key"
MidiChannelParameterDescriptor& midiChannel();               // "MIDI Channel"
MidiChannelParameterDescriptor& nullableMidiChannel();       // "Nullable MIDI Channel"
VelocityParameterDescriptor& modulatableVelocity();          // "Modulatable Velocity"
VelocityParameterDescriptor& nonModulatableVelocity();       // "Non-Modulatable Velocity"
StringParameterDescriptor& soundListNotes();                 // "Sound List Notes"
KeySignatureParameterDescriptor& nonModulatableKeySignature(); // "Non-Modulatable Key Signature"

// System preferences.
IntegerParameterDescriptor& globalOctaveShift();      // "Global Octave Shift"
IntegerParameterDescriptor& globalTranspose();        // "Global Transpose"
LinearTimeParameterDescriptor<2>& qftHoldTime();      // "QFT Hold Time"
IntegerParameterDescriptor& cmtId();                  // "CMT ID"
IntegerParameterDescriptor& networkNode();            // "Network Node"

// Debug settings.
IntegerParameterDescriptor& keyContactIntervalBias();         // "Key Contact Interval Bias"
IntegerParameterDescriptor& keyContactInterval();             // "Key Contact Interval"
IntegerParameterDescriptor& keyContactIntervalOffset();       // "Key Contact Interval Offset"
IntegerParameterDescriptor& maxNumberOfVoicesToStart();       // "Max Number of Voices to Start"
IntegerParameterDescriptor& synthesisThread();                // "Synthesis Thread"
PercentParameterDescriptor& totalSynthesisThreshold();        // "TotalSynthesisThresholdParameterDescriptor"
ScaledValueParameterDescriptor<10>& temperatureSlopeFactor(); // "Temperature Slope Factor"

// System meters, activity monitor and test-signal generator.
BPMParameterDescriptors::BPMParameterDescriptor& systemTempo();          // "System Tempo"
IntegerParameterDescriptor& cpuAssignment();                             // "CPU Assignment"
IntegerParameterDescriptor& numPatchSlots();                             // "# Patch Slots"
IntegerParameterDescriptor& numVoiceVectors();                           // "# Voice Vectors"
IntegerParameterDescriptor& activityMonitorUpdateInterval();             // "Activity Monitor Update Interval"
MinusInfinityGainDecibelParameterDescriptor& testSignalGeneratorLevel(); // "Test Signal Generator Level"
FixedStringListParameterDescriptor& testSignalGeneratorChannelSelect();  // "Test Signal Generator Channel Select"

} // namespace NamedDescriptors
} // namespace Calypter
