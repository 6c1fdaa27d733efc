/*
 * Defines the accessors behind the named parameters of the step generator and the vector EG, each
 * macro line tying one accessor to a descriptor type, a display name and that type's constructor
 * arguments. Ranges and flags are chosen here, while choice texts and their numbers come from the
 * descriptor classes. The durations share one tick rate, 48000 / 64 = 750 per second, so changing
 * that constant affects them together. A start-up initializer at the end calls each accessor once,
 * in the order of the definitions.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

/** Sub-rate ticks per second: 64 samples at 48 kHz. */
constexpr float subRateTicksPerSecond = 750.0f;

// --- Timing lane -----------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(SpeedRatioParameterDescriptor, speedRatio, "Speed Ratio", true)
CALYPTER_NAMED_INSTANCE(TimingLane::SpeedScaleParameterDescriptor, speedScaling, "Speed Scaling")
CALYPTER_NAMED_INSTANCE(PercentParameterDescriptor, swingPercent, "Swing Percent", -300.0f, 300.0f, true, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorSequenceMode, timingLaneMode, "Modes")
CALYPTER_NAMED_INSTANCE(TempoResolutionParameterDescriptor, swingResolution, "Swing Resolution", true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorXFadeType, xFadeType, "Modes")
CALYPTER_NAMED_INSTANCE(RhythmicStepGeneratorDurationParameterDescriptor, rsgStepTime, "RSG Step Time", 0.0f, 10.0f,
                        subRateTicksPerSecond, 10, true)

// --- Vector EG -------------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(RhythmicStepGeneratorDurationParameterDescriptor, vectorEGStepTime, "RSG Step Time", 0.0f,
                        60.0f, subRateTicksPerSecond, 60, true)
CALYPTER_NAMED_INSTANCE(LoopCountParameterDescriptor, loopRepeat, "Loop Repeat", 127, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorClassicVEGLoopType, vectorEGLoopType, "Loop Type")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorClassicVEGVolumeMode, vectorEGVolumeMode, "Volume Mode")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorSequenceMode, vectorEGTimeTempoMode, "Modes")

// --- Sequence control and timing steps ------------------------------------------------

CALYPTER_NAMED_INSTANCE(LoopCountParameterDescriptor, sequenceLoopRepeat, "Loop Repeat", 101, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorLoopType, loopTypes, "Loop Types")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, soloStepIndex, "Solo Step Index", -1, 64,
                        &IntegerNumberParameterTextConverter<1>::getSharedInstance())
CALYPTER_NAMED_INSTANCE(ParameterDescriptorStepType, stepTypes, "Step Types")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, baseNoteMultiplier, "Base Note Multiplier", 1, 32, nullptr, true)
CALYPTER_NAMED_INSTANCE(NoteLengthParameterDescriptor, xFadeNoteLength, "Note Length", 0, true)
CALYPTER_NAMED_INSTANCE(NoteLengthParameterDescriptor, durationNoteLength, "Note Length", 1, true)
CALYPTER_NAMED_INSTANCE(RhythmicStepGeneratorDurationParameterDescriptor, durationSeconds, "Duration seconds", 0.0f,
                        10.0f, subRateTicksPerSecond, 10, true)
CALYPTER_NAMED_INSTANCE(CrossfadeShapeParameterDescriptor, crossfadeShape, "Crossfade Shape")

// --- Master control ------------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ParameterDescriptorGeneratorMasterMode, masterModes, "Master Modes")
CALYPTER_NAMED_INSTANCE(RhythmicStepGeneratorDurationParameterDescriptor, masterDurationMs, "Master Duration ms",
                        1.0f / subRateTicksPerSecond, 120.0f, subRateTicksPerSecond, 120, true)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, masterBaseNoteMultiplier, "Base Note Multiplier", 1, 32, nullptr,
                        true)

// --- Lanes ------------------------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(LaneLevelStepTransitionTypeParameterDescriptor, quoxPitchLaneTypes, "Types")
CALYPTER_NAMED_INSTANCE(LaneLevelStepTransitionTypeParameterDescriptor, quoxSequenceLaneTypes, "Types")
CALYPTER_NAMED_INSTANCE(LaneLevelStepTransitionTypeParameterDescriptor, fixedModPitchLaneTypes, "Types")
CALYPTER_NAMED_INSTANCE(LaneLevelStepTransitionTypeParameterDescriptor, fixedModStepSeqLaneTypes, "Types")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorScaleTypes, quoxPitchLaneScaleType, "Scale Type")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorScaleTypes, fixedModPitchLaneScaleType, "Scale Type")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorScaleTypes, pitchLaneScaleType, "Scale Type")

// --- Steps -------------------------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(PitchModParamDescriptors::TransposeSemitonesParameterDescriptor, pitchSequencerStepTranspose,
                        "Pitch Transpose", -24, 24, true)
CALYPTER_NAMED_INSTANCE(PitchModParamDescriptors::TransposeSemitonesParameterDescriptor, pitchStepTranspose,
                        "Pitch Transpose", -24, 24, true)
CALYPTER_NAMED_INSTANCE(StepTransitionTypeParameterDescriptor, pitchSequencerStepTypes, "Types")
CALYPTER_NAMED_INSTANCE(StepTransitionTypeParameterDescriptor, stepSequencerStepTypes, "Types")
CALYPTER_NAMED_INSTANCE(StepTransitionTypeParameterDescriptor, pitchStepTypes, "Types")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorValueMode, stepValueMode, "Value Mode")
CALYPTER_NAMED_INSTANCE(PhaseDegreesParameterDescriptorTemplate<1>, shapeStepPhase, "Phase", true, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorShape, shapeStepShape, "Shape")
CALYPTER_NAMED_INSTANCE(ShapeOffsetAndLevelParameterDescriptor, shapeLevel, "Shape Level", -2.0f, 2.0f)
CALYPTER_NAMED_INSTANCE(ShapeOffsetAndLevelParameterDescriptor, shapeOffset, "Shape Offset", -1.0f, 1.0f)
CALYPTER_NAMED_INSTANCE(VectorEGPositionParamDesc, vectorEGStepPosition, "Position", true)
CALYPTER_NAMED_INSTANCE(MinusInfinityGainDecibelParameterDescriptor, volumeStepVolume, "Volume", 6.0f, true)


namespace
{
// Runs in this translation unit's dynamic initialization for the effect of the calls alone: the
// returned references are dropped, and the bool exists to give the lambda something to initialize.
// A new instance needs a call here besides its definition, or this start-up pass leaves it out.
// C++ does not fix the order against initializers in other source files, so those cannot count on
// this pass having run.
[[maybe_unused]] const bool builtAtStartUp = [] {
    speedRatio();
    speedScaling();
    swingPercent();
    timingLaneMode();
    swingResolution();
    xFadeType();
    // With 750 ticks per second one tick lasts about 1.33 ms, and the 10 s upper limit equals 7500
    // ticks.
    rsgStepTime();
    // Carries the same display name as rsgStepTime but reaches 60 s, or 45000 ticks. The accessor
    // tells the two apart, not the name.
    vectorEGStepTime();
    loopRepeat();
    vectorEGLoopType();
    vectorEGVolumeMode();
    vectorEGTimeTempoMode();
    // Built with 101 where loopRepeat has 127. The top value reads as "Inf", so the largest finite
    // count is 100 here and 126 there.
    sequenceLoopRepeat();
    loopTypes();
    // The lower limit is -1, not 0, so code that uses the value as an array index must handle the
    // negative case first.
    soloStepIndex();
    stepTypes();
    baseNoteMultiplier();
    xFadeNoteLength();
    // Starts at entry 1, whereas xFadeNoteLength also admits entry 0; the two are otherwise built
    // alike.
    durationNoteLength();
    durationSeconds();
    crossfadeShape();
    masterModes();
    // The limits are passed in seconds although the name ends in ms. The lowest is 1 / 750 s,
    // exactly one tick, so the range excludes a zero duration; the highest is 120 s, or 90000
    // ticks.
    masterDurationMs();
    masterBaseNoteMultiplier();
    // The four lane accessors share the display name "Types" with the step accessors further down,
    // but their list has a fifth choice that defers to the step's own setting.
    quoxPitchLaneTypes();
    quoxSequenceLaneTypes();
    fixedModPitchLaneTypes();
    fixedModStepSeqLaneTypes();
    quoxPitchLaneScaleType();
    fixedModPitchLaneScaleType();
    pitchLaneScaleType();
    pitchSequencerStepTranspose();
    pitchStepTranspose();
    pitchSequencerStepTypes();
    stepSequencerStepTypes();
    pitchStepTypes();
    stepValueMode();
    shapeStepPhase();
    shapeStepShape();
    // Same class as shapeOffset with twice the range, -2 to 2 against -1 to 1.
    shapeLevel();
    shapeOffset();
    vectorEGStepPosition();
    // The top of +6 dB is a gain of about 2, since 10^(6/20) is 1.995.
    volumeStepVolume();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
