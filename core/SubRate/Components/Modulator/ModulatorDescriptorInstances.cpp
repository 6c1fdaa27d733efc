/*
 * Defines the shared parameter descriptors of the modulators, each reached through a function
 * without arguments that gives access to one instance. The initialiser at the end calls every one
 * of these functions during static initialisation, then does the same for the LFO wave tables.
 * Construction work is thus done before the program's normal code runs, and later callers, among
 * them threads that must not allocate, find the objects ready. A descriptor therefore has two
 * places here, its definition and its call in that list, and both must be kept in step.
 */
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

// --- LFO -----------------------------------------------------------------------

FrequencyParamDescriptor& lfoFrequency()
{
    // A function-local static is built on the first call, so code in another source file that asks
    // for it during its own static initialisation still gets a finished object, whatever the order
    // of the files. The language also guarantees a single construction when several threads make
    // the first call together.
    static FrequencyParamDescriptor descriptor;
    return descriptor;
}

// The macro takes the descriptor type, the name of the access function, the display text and then
// further arguments that depend on the type. The text need not be unique: two entries below share
// "Analog ADSR Time" and two share "Note Length", so the function name, not the text, tells
// instances apart.
CALYPTER_NAMED_INSTANCE(ParameterDescriptorLfoWaveform, lfoWaveform, "LFO Waveform", true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorLfoShapeMode, lfoShapeMode, "LFO Shape Mode")
CALYPTER_NAMED_INSTANCE(LfoParamDesc, lfoShape, "LFO Shape")
CALYPTER_NAMED_INSTANCE(LfoParamDesc, lfoOffset, "LFO Offset")
CALYPTER_NAMED_INSTANCE(PhaseDegreesParameterDescriptorTemplate<1>, lfoPhase, "Phase", true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorLfoSyncNotesMode, lfoSyncNotesMode, "LFO Sync Notes Mode")

// --- Envelopes -------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGPreset, egPreset, "EG Preset")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGStartFrom, egStartFrom, "EG Start From")
CALYPTER_NAMED_INSTANCE(AnalogAdsrTimeParameterDescriptor, analogAdsrTimeFromZero, "Analog ADSR Time", 0.0f, 90.0f,
                        0.0f, 90.0f, 0.001f, 1000.0f, true)
CALYPTER_NAMED_INSTANCE(AnalogAdsrTimeParameterDescriptor, analogAdsrTime, "Analog ADSR Time", 0.001f, 90.0f, 0.001f,
                        90.0f, 0.001f, 1000.0f, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGLevelBase, analogAdsrAttackOvershoot, "Analog ADSR Attack Overshoot",
                        0.0f, 20.0f, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGBipolarLevel, egLevelBipolar, "EG Level Bipolar")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGUnipolarLevelWithExtendedModulationRange, egLevelUnipolarExtended,
                        "EG Level Unipolar Extended")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGCurve, egCurveInteger, "EG Curve Integer")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorEGCurveTenths, egCurveTenths, "EG Curve Tenths")

// --- Key tracking, number generator, voice modulators, MIDI sync ------------------

CALYPTER_NAMED_INSTANCE(KeyTrackSlopeParameterDescriptor, keyTrackSlope, "KeyTrack Slope", 12.01f)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<100>, numberGeneratorValue, "NumberGenerator Value", -100.0f,
                        100.0f, true, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorVoiceModulatorType, voiceModulatorType, "Voice Modulator Type")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorCommonModulatorType, commonModulatorType, "Common Modulator Type")
CALYPTER_NAMED_INSTANCE(SyncNoteLengthParameterDescriptor, midiSyncNoteLength, "Note Length", true)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, midiSyncNoteLengthMultiplier, "MidiSync Note Length Multiplier", 1,
                        32, nullptr, true)
CALYPTER_NAMED_INSTANCE(StringParameterDescriptor, modulationNote, "Modulation Note", modulationNoteMaxLength)

// --- Modulation processor ----------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ModulationProcessTypeParameterDescriptor, modulationProcessType, "Modulation Process Type")
CALYPTER_NAMED_INSTANCE(GateControlSourceModeParameterDescriptor, modulationProcessGateControlSourceMode,
                        "Modulation Process Gate Control Source Mode")
CALYPTER_NAMED_INSTANCE(GateOutputModeParameterDescriptor, modulationProcessGateOutputMode,
                        "Modulation Process Gate Output Mode")
CALYPTER_NAMED_INSTANCE(PercentHundredthsParameterDescriptor, modulationProcessOffsetOffset,
                        "Modulation Process Offset Offset", -200.0f, 200.0f, false, true)
CALYPTER_NAMED_INSTANCE(PercentHundredthsParameterDescriptor, modulationProcessOffsetLevel,
                        "Modulation Process Offset Level", -200.0f, 200.0f, false, true)
CALYPTER_NAMED_INSTANCE(PercentHundredthsParameterDescriptor, modulationProcessScaleAmount,
                        "Modulation Process Scale Amount", -100.0f, 100.0f, false, true)
CALYPTER_NAMED_INSTANCE(ShapeModeParameterDescriptor, modulationProcessShapeMode, "Modulation Process Shape Mode")
CALYPTER_NAMED_INSTANCE(PercentHundredthsParameterDescriptor, modulationProcessSumAmount,
                        "Modulation Process Sum Amount", -100.0f, 100.0f, false, true)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, modulationProcessQuantizeSteps, "Modulation Process Quantize Steps",
                        1, 32)

// --- Common effect LFO ----------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ScalableLinearLfoFrequencyParameterDescriptor<1000>, commonEffectLfoFrequency,
                        "Common Effect Lfo Frequency", 0.02f, 20.0f, true)
CALYPTER_NAMED_INSTANCE(BPMParameterDescriptors::SyncSwitchParameterDescriptor, bpmMidiSwitch, "BPM Midi Switch")
CALYPTER_NAMED_INSTANCE(NoteLengthParameterDescriptor, noteLength, "Note Length", 1, true)
CALYPTER_NAMED_INSTANCE(BPMParameterDescriptors::TimesParameterDescriptor, times, "Times", 1.0f, 32.0f, true, true)
CALYPTER_NAMED_INSTANCE(BPMParameterDescriptors::BPMParameterDescriptor, commonEffectLfoBpm, "Common Effect Lfo BPM", 40.0f,
                        300.0f, true, false)
CALYPTER_NAMED_INSTANCE(PercentParameterDescriptor, resetTriggerThreshold, "Reset Trigger Threshold", 0.0f, 100.0f, true)

// --- Physics modulator ---------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(FrameRateParameterDescriptor, physicsTime, "Time", 0.0f, 1.0f, true)
CALYPTER_NAMED_INSTANCE(LagTimeParameterDescriptor, whirlaPhysicsLagTime, "Whirla Physics Lag Time", 0.0f, 10.0f,
                        true)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, degrees, "Degrees", 0.0f, 360.0f, false, false)
CALYPTER_NAMED_INSTANCE(BasicParameterDescriptor, position, "Position", 0, 100, nullptr,
                        ParameterDescriptor::TypeNumericInt, &ScaledFloatParameterStorageConverter<100>::getSharedInstance(),
                        true, true)
CALYPTER_NAMED_INSTANCE(BasicParameterDescriptor, nonModPosition, "Non-mod Position", 0, 100, nullptr,
                        ParameterDescriptor::TypeNumericInt, &ScaledFloatParameterStorageConverter<100>::getSharedInstance(),
                        false, false)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorGravityContour, gravityContour, "Gravity Contour")


namespace
{
// The variable exists only for its initialiser, whose calls are the purpose; nothing reads the
// value, hence maybe_unused. The returned references are dropped on purpose. An access function
// that another file's initialiser has already called simply returns here. If an entry were left
// out of the list, its first call would come from whichever code uses it first, possibly in the
// middle of a sub-rate block.
[[maybe_unused]] const bool builtAtStartUp = [] {
    lfoFrequency();
    lfoWaveform();
    lfoShapeMode();
    lfoShape();
    lfoOffset();
    lfoPhase();
    lfoSyncNotesMode();
    egPreset();
    egStartFrom();
    // Differs from analogAdsrTime in its first and third numbers, 0 here against 0.001 there; the
    // text and the other arguments are equal.
    analogAdsrTimeFromZero();
    analogAdsrTime();
    analogAdsrAttackOvershoot();
    egLevelBipolar();
    egLevelUnipolarExtended();
    egCurveInteger();
    egCurveTenths();
    keyTrackSlope();
    numberGeneratorValue();
    voiceModulatorType();
    commonModulatorType();
    // Has the text "Note Length" in common with noteLength, but is of another descriptor type, so
    // the two are not interchangeable.
    midiSyncNoteLength();
    midiSyncNoteLengthMultiplier();
    modulationNote();
    modulationProcessType();
    modulationProcessGateControlSourceMode();
    modulationProcessGateOutputMode();
    // Offset and level pass the same limits, -200 and 200, and the same flags; scale and sum pass
    // -100 and 100. They remain separate instances with their own texts.
    modulationProcessOffsetOffset();
    modulationProcessOffsetLevel();
    modulationProcessScaleAmount();
    modulationProcessShapeMode();
    modulationProcessSumAmount();
    modulationProcessQuantizeSteps();
    commonEffectLfoFrequency();
    bpmMidiSwitch();
    noteLength();
    times();
    commonEffectLfoBpm();
    resetTriggerThreshold();
    physicsTime();
    whirlaPhysicsLagTime();
    degrees();
    // Position and nonModPosition use the same shared storage converter and the same limits, 0 and
    // 100. Apart from their texts, only the last two flags differ: true here, false there.
    position();
    nonModPosition();
    gravityContour();
    // The LFO's wave tables are filled before the program's entry as well.
    LfoWaveformTables::sine();
    // As with the descriptors, the table calls are made for their effect alone and their results
    // are dropped.
    LfoWaveformTables::hump();
    LfoWaveformTables::exponentialRise();
    LfoWaveformTables::exponentialFall();
    LfoWaveformTables::exponentialTriangle();
    // The constant only gives the variable something to hold; the call brackets after the lambda
    // are what run the list.
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
