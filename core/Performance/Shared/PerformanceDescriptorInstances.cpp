/*
 * Defines the named parameter descriptors of performances, tracks, mixer and arpeggiator, each
 * with its range and text form, and calls every one of them once while the program's static
 * objects are initialised. Other code reaches a descriptor through the function of its name, so a
 * range is stated in one place.
 */
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

namespace
{
// Shared by the shifts that run either side of zero, such as -12 to 12 for the transpose; ranges
// that start at 0, such as the key fade, do without it.
const ParameterTextConverter* withPlus()
{
    return &IntegerNumberParameterTextConverter<1>::getSharedInstance();
}
} // namespace

// --- Performance -----------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, keyboardOctaveShift, "Keyboard Octave Shift", -2, 2, withPlus())
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<10>, performanceRandomPitch, "Performance Random Pitch", 0.0f,
                        50.0f, false, true)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, keyboardTranspose, "Keyboard Transpose", -12, 12, withPlus())
CALYPTER_NAMED_INSTANCE(BPMParameterDescriptors::BPMParameterDescriptor, bpm, "BPM", 40.0f, 300.0f, true, false)

// --- Tracks and mixer ----------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(SendRoutingDescriptor, sendRouting, "Send Routing")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, keyFadeRange, "Key Fade Range", 0, 127)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, velocityFadeRange, "Velocity Fade Range", 0, 126)
CALYPTER_NAMED_INSTANCE(MinusInfinityGainDecibelParameterDescriptor, trackVolume, "Track Volume", 6.0f, true)
CALYPTER_NAMED_INSTANCE(MinusInfinityGainDecibelParameterDescriptor, volume, "Volume", 6.0f, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorTrackType, trackType, "Track Type")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, trackOctaveShift, "Track Octave Shift", -3, 3, withPlus())
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<1>, trackTune, "Track Tune", -100.0f, 100.0f, false, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorVectorEGOutputSelect, vegOutputSelect, "VEG Output Select")
CALYPTER_NAMED_INSTANCE(ParameterDescriptorDirection, layerRotateDirection, "Layer Rotate Direction")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, layerRotateLayersPerNote, "Layer Rotate Layers Per Note", 1, 3)

// --- Modulators, macros and arpeggiator ----------------------------------------------

CALYPTER_NAMED_INSTANCE(ParameterDescriptorArpeggiatorType, arpeggiatorType, "Arpeggiator Type")


namespace
{
// Exists for the side effect of its initialiser: any construction that a first call brings about
// happens here rather than at a later use. It belongs below the definitions, because objects of
// one translation unit are initialised in the order they are defined. A descriptor added above
// needs its own call in this list to be covered.
[[maybe_unused]] const bool builtAtStartUp = [] {
    keyboardOctaveShift();
    performanceRandomPitch();
    keyboardTranspose();
    bpm();
    sendRouting();
    keyFadeRange();
    velocityFadeRange();
    trackVolume();
    volume();
    trackType();
    trackOctaveShift();
    trackTune();
    vegOutputSelect();
    layerRotateDirection();
    layerRotateLayersPerNote();
    arpeggiatorType();
    // The value carries no result; it only gives the constant something to be initialised with.
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
