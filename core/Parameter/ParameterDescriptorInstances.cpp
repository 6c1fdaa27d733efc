/*
 * Hands out shared descriptor objects, one per function, each with its name and range fixed where
 * it is constructed. Repeated calls to a function return the same object, so descriptors can be
 * compared by address, as ParameterBase does, and a listener added to one is attached for
 * everybody who uses it. The objects live until static destruction. The initialiser of
 * builtAtStartUp calls the functions in turn, so that construction does not wait for the first
 * parameter that needs one.
 */
#include "Parameter/ParameterDescriptorInstances.h"

#include "Parameter/SlopedDiscreteRange.h"

namespace Calypter
{
namespace NamedDescriptors
{

// Each instance is a function-local static, so that a caller from any
// source file finds it built; the list at the end of the file builds them
// all before the program's entry, in this order.

// --- Effects and mixer -------------------------------------------------------

PanParameterDescriptor& pan()
{
    // Pan and its counterpart below carry the same name, so only the object, not the name, tells
    // whether modulation is allowed.
    static PanParameterDescriptor descriptor("Pan", true);
    return descriptor;
}

PanParameterDescriptor& panNonModulatable()
{
    static PanParameterDescriptor descriptor("Pan", false);
    return descriptor;
}

MinusInfinityGainDecibelParameterDescriptor& panOutputLevel()
{
    static MinusInfinityGainDecibelParameterDescriptor descriptor("PanOutput Level", 0.0f, true);
    return descriptor;
}

// --- Equaliser ---------------------------------------------------------------

LinearFrequencyParameterDescriptor<1>& threeBandEQMidFreq()
{
    // Runs from 100 to 10000, narrower than the 20 to 20000 of eqMajorFrequency; the variant below
    // repeats both range and name.
    static LinearFrequencyParameterDescriptor<1> descriptor("3 Band EQ Mid Freq", 100.0f, 10000.0f, true);
    return descriptor;
}

LinearFrequencyParameterDescriptor<1>& threeBandEQMidFreqNonModulatable()
{
    static LinearFrequencyParameterDescriptor<1> descriptor("3 Band EQ Mid Freq", 100.0f, 10000.0f, false);
    return descriptor;
}

MinusInfinityGainDecibelParameterDescriptor& eqTrimMajorRange()
{
    static MinusInfinityGainDecibelParameterDescriptor descriptor("EQ Trim Major Range", 0.0f, true);
    return descriptor;
}

MinusInfinityGainDecibelParameterDescriptor& eqTrimMajorRangeNonMod()
{
    static MinusInfinityGainDecibelParameterDescriptor descriptor("EQ Trim Major Range Non-Mod", 0.0f, false);
    return descriptor;
}

LinearFrequencyParameterDescriptor<1>& eqMajorFrequency()
{
    static LinearFrequencyParameterDescriptor<1> descriptor("EQ Major Frequency", 20.0f, 20000.0f, true);
    return descriptor;
}

LinearFrequencyParameterDescriptor<1>& eqMajorFrequencyNonMod()
{
    // Differs from eqMajorFrequency in name and last argument only. The limits are written out in
    // both places, so a change to one range does not reach the other.
    static LinearFrequencyParameterDescriptor<1> descriptor("EQ Major Frequency Non-Mod", 20.0f, 20000.0f, false);
    return descriptor;
}

GainDecibelParameterDescriptor& eqGainMajorRange()
{
    static GainDecibelParameterDescriptor descriptor("EQ Gain Major Range", -18.0f, 18.0f, true);
    return descriptor;
}

GainDecibelParameterDescriptor& eqGainMajorRangeNonMod()
{
    static GainDecibelParameterDescriptor descriptor("EQ Gain Major Range Non-Mod", -18.0f, 18.0f, false);
    return descriptor;
}

// --- Shared note, channel and text descriptors -------------------------------

MidiKeyParameterDescriptor& nonModulatableStandardMidiKey()
{
    static MidiKeyParameterDescriptor descriptor("Non-Modulatable Standard Midi Key", 0, 127, false);
    return descriptor;
}

MidiKeyParameterDescriptor& standardMidiKey()
{
    static MidiKeyParameterDescriptor descriptor("Standard Midi Key", 0, 127, true);
    return descriptor;
}

MidiChannelParameterDescriptor& midiChannel()
{
    // Channels count from 0, so the range holds 16 of them.
    static MidiChannelParameterDescriptor descriptor("MIDI Channel", 0, 15);
    return descriptor;
}

MidiChannelParameterDescriptor& nullableMidiChannel()
{
    // The extra -1 lies below the 16 channel numbers and gives the range 17 values.
    static MidiChannelParameterDescriptor descriptor("Nullable MIDI Channel", -1, 15);
    return descriptor;
}

VelocityParameterDescriptor& modulatableVelocity()
{
    static VelocityParameterDescriptor descriptor("Modulatable Velocity", true);
    return descriptor;
}

VelocityParameterDescriptor& nonModulatableVelocity()
{
    static VelocityParameterDescriptor descriptor("Non-Modulatable Velocity", false);
    return descriptor;
}

StringParameterDescriptor& soundListNotes()
{
    static StringParameterDescriptor descriptor("Sound List Notes", soundListNotesMaxLength);
    return descriptor;
}

KeySignatureParameterDescriptor& nonModulatableKeySignature()
{
    static KeySignatureParameterDescriptor descriptor("Non-Modulatable Key Signature", false);
    return descriptor;
}

// --- System preferences ------------------------------------------------------

IntegerParameterDescriptor& globalOctaveShift()
{
    // The IntegerParameterDescriptor ranges in this file that reach below 0 get this shared text
    // converter; those that start at 0 or higher are built without one.
    static IntegerParameterDescriptor descriptor("Global Octave Shift", -4, 4,
                                                 &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    return descriptor;
}

IntegerParameterDescriptor& globalTranspose()
{
    static IntegerParameterDescriptor descriptor("Global Transpose", -12, 12,
                                                 &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    return descriptor;
}

// The template argument is the number of steps per second, so 60 seconds give 120 steps.
LinearTimeParameterDescriptor<2>& qftHoldTime()
{
    // 0 to 60 seconds in half seconds.
    static LinearTimeParameterDescriptor<2> descriptor("QFT Hold Time", 0.0f, 60.0f);
    return descriptor;
}

IntegerParameterDescriptor& cmtId()
{
    static IntegerParameterDescriptor descriptor("CMT ID", 0, 255);
    return descriptor;
}

IntegerParameterDescriptor& networkNode()
{
    // Both ends of the byte range, 0 and 255, are left out, whereas cmtId just above allows them.
    static IntegerParameterDescriptor descriptor("Network Node", 1, 254);
    return descriptor;
}

// --- Debug settings ----------------------------------------------------------

IntegerParameterDescriptor& keyContactIntervalBias()
{
    // 256 is included, which makes 257 values, so the number does not fit in an unsigned byte as
    // that of keyContactInterval does.
    static IntegerParameterDescriptor descriptor("Key Contact Interval Bias", 0, 256);
    return descriptor;
}

IntegerParameterDescriptor& keyContactInterval()
{
    static IntegerParameterDescriptor descriptor("Key Contact Interval", 0, 255);
    return descriptor;
}

IntegerParameterDescriptor& keyContactIntervalOffset()
{
    // Here 128 is included as well as -128, so a signed byte cannot hold the full range.
    static IntegerParameterDescriptor descriptor("Key Contact Interval Offset", -128, 128,
                                                 &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    return descriptor;
}

IntegerParameterDescriptor& maxNumberOfVoicesToStart()
{
    static IntegerParameterDescriptor descriptor("Max Number of Voices to Start", 1, 8);
    return descriptor;
}

IntegerParameterDescriptor& synthesisThread()
{
    static IntegerParameterDescriptor descriptor("Synthesis Thread", -1, 2,
                                                 &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    return descriptor;
}

PercentParameterDescriptor& totalSynthesisThreshold()
{
    // The limit is 300, so values above 100 percent are within range.
    static PercentParameterDescriptor descriptor("TotalSynthesisThresholdParameterDescriptor", 0.0f, 300.0f, false,
                                                 true);
    return descriptor;
}

ScaledValueParameterDescriptor<10>& temperatureSlopeFactor()
{
    // With ten steps to each whole number, 0 to 5 is divided into 50 steps of 0.1.
    static ScaledValueParameterDescriptor<10> descriptor("Temperature Slope Factor", 0.0f, 5.0f, false, true);
    return descriptor;
}

// --- System meters, activity monitor and test-signal generator ---------------

BPMParameterDescriptors::BPMParameterDescriptor& systemTempo()
{
    // 0 is part of the range, so code that divides by the tempo has to handle it.
    static BPMParameterDescriptors::BPMParameterDescriptor descriptor("System Tempo", 0.0f, 1000.0f, false, false);
    return descriptor;
}

IntegerParameterDescriptor& cpuAssignment()
{
    static IntegerParameterDescriptor descriptor("CPU Assignment", -3, 3,
                                                 &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    return descriptor;
}

IntegerParameterDescriptor& numPatchSlots()
{
    static IntegerParameterDescriptor descriptor("# Patch Slots", 0, 320);
    return descriptor;
}

IntegerParameterDescriptor& numVoiceVectors()
{
    static IntegerParameterDescriptor descriptor("# Voice Vectors", 0, 128);
    return descriptor;
}

IntegerParameterDescriptor& activityMonitorUpdateInterval()
{
    // Starts at 10, so neither 0 nor a negative interval is within range.
    static IntegerParameterDescriptor descriptor("Activity Monitor Update Interval", 10, 1000);
    return descriptor;
}

MinusInfinityGainDecibelParameterDescriptor& testSignalGeneratorLevel()
{
    static MinusInfinityGainDecibelParameterDescriptor descriptor("Test Signal Generator Level", 0.0f, true);
    return descriptor;
}

FixedStringListParameterDescriptor& testSignalGeneratorChannelSelect()
{
    // Static because the descriptor is given a pointer to the array, which has to live as long as
    // the descriptor. The count 3 must match the number of texts.
    static const char* const channels[3] = {"Stereo", "Left", "Right"};
    static FixedStringListParameterDescriptor descriptor("Test Signal Generator Channel Select", channels, 3);
    return descriptor;
}

namespace
{
// Built before the program's entry, in catalogue order.
[[maybe_unused]] const bool builtAtStartUp = [] {
    // Each call constructs its object unless other static initialisation has asked for it earlier;
    // in that case the object was built ahead of this order and the call changes nothing. A new
    // function works without an entry here, but its object is then built at first use.
    pan();
    panNonModulatable();
    panOutputLevel();
    threeBandEQMidFreq();
    threeBandEQMidFreqNonModulatable();
    eqTrimMajorRange();
    eqTrimMajorRangeNonMod();
    eqMajorFrequency();
    eqMajorFrequencyNonMod();
    eqGainMajorRange();
    eqGainMajorRangeNonMod();
    // The one entry whose object comes from another class; it keeps its place between the
    // equaliser and the note descriptors.
    SlopedDiscreteRange::getCurveTypeDescriptor();
    nonModulatableStandardMidiKey();
    standardMidiKey();
    midiChannel();
    nullableMidiChannel();
    modulatableVelocity();
    nonModulatableVelocity();
    soundListNotes();
    nonModulatableKeySignature();
    globalOctaveShift();
    globalTranspose();
    qftHoldTime();
    cmtId();
    networkNode();
    keyContactIntervalBias();
    keyContactInterval();
    keyContactIntervalOffset();
    maxNumberOfVoicesToStart();
    synthesisThread();
    totalSynthesisThreshold();
    temperatureSlopeFactor();
    systemTempo();
    cpuAssignment();
    numPatchSlots();
    numVoiceVectors();
    activityMonitorUpdateInterval();
    testSignalGeneratorLevel();
    testSignalGeneratorChannelSelect();
    // The value is never read; the variable exists so that its initialiser runs the calls above.
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
