/*
 * Defines the shared descriptor instances that pitch, step and piano parameters refer to, each
 * reached through an accessor function that returns a reference. An initialiser at the end of the
 * file calls every one of these accessors, and then the piano registry's, while static objects are
 * being initialised. An instance added above therefore needs its own call in that list to be
 * requested at the same moment.
 */
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

using PitchModParamDescriptors::TransposeOctaveParameterDescriptor;
using PitchModParamDescriptors::TransposeSemitonesParameterDescriptor;
using PitchModParamDescriptors::TuneParameterDescriptor;

// --- Oscillator and XR9 steps -----------------------------------------------------------

CALYPTER_NAMED_INSTANCE(LinearFrequencyParameterDescriptor<10>, xr9FreqOffset, "XR-9 Freq Offset", -10.0f, 10.0f, true)
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<1>, xr9StepTune, "XR9 Step Tune", -99.0f, 99.0f, false, true)
CALYPTER_NAMED_INSTANCE(TransposeSemitonesParameterDescriptor, xr9StepTranspose, "Pitch Transpose", -12, 12, false)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorFixedPitchSelect, fixedPitchSelect, "Fixed Pitch Select")
CALYPTER_NAMED_INSTANCE(VolumeParameterDescriptor, volumeDecibel, "Volume Decibel", 0.0f, true)
CALYPTER_NAMED_INSTANCE(TransposeOctaveParameterDescriptor, pitchOctave, "Pitch Octave", -2, 2, true)

// --- Pitch modulation ---------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(PitchBendRangeSemitonesParameterDescriptor, pitchBendRange, "Pitch Bend Range", -60, 60, false)
CALYPTER_NAMED_INSTANCE(SlopeParameterDescriptor, pitchSlope, "Pitch Slope", -1.0f, 2.0f, true)
CALYPTER_NAMED_INSTANCE(TransposeSemitonesParameterDescriptor, pitchTranspose, "Pitch Transpose", -12, 12, true)
CALYPTER_NAMED_INSTANCE(TuneParameterDescriptor, pitchModTune, "Pitch Mod Tune")

// --- Piano voice model --------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ParameterDescriptorKeybedSize, tqpKeybedSize, "Tqp Keybed Size", true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorOutputSelect, tqpOutputSelect, "Tqp Output Select")
CALYPTER_NAMED_INSTANCE(MidiKeyParameterDescriptor, lastDamperNote, "Last Damper Note", 83, 108, false)
CALYPTER_NAMED_INSTANCE(GainDecibelParameterDescriptor, pianoTrim, "Trim", -48.0f, 6.0f, true)


namespace
{
// The value is never read; the constant exists for the calls its initialiser makes, hence the
// maybe_unused mark. C++ leaves the order of static initialisation between source files open, so
// code in another file's static initialiser may reach an accessor before this runs.
[[maybe_unused]] const bool builtAtStartUp = [] {
    xr9FreqOffset();
    xr9StepTune();
    // Shares the text "Pitch Transpose" with pitchTranspose below, but this one is built with
    // modulation off, so the two can't stand in for each other.
    xr9StepTranspose();
    fixedPitchSelect();
    volumeDecibel();
    pitchOctave();
    pitchBendRange();
    pitchSlope();
    pitchTranspose();
    pitchModTune();
    tqpKeybedSize();
    tqpOutputSelect();
    lastDamperNote();
    pianoTrim();
    // The piano registry and its lock live for the whole run from here on.
    TqpPianoRegistry::getMutex();
    TqpPianoRegistry::getEntries();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
