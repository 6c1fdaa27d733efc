/*
 * Defines the shared descriptors for programs, patches, voice assignment and velocity zones, each
 * behind an accessor function that fixes its display name and settings. A constant at the end of
 * the unit calls nearly all of these accessors during static initialisation. Display names are not
 * unique, so code has to pick a descriptor by its accessor.
 */
#include "Bank/ProgramDescriptorInstances.h"
#include "Context/SynthLimits.h"
#include "Parameter/NamedDescriptorInstance.h"


namespace Calypter
{
namespace NamedDescriptors
{

namespace
{
// Text converter for the octave and transpose descriptors, whose ranges run below and above zero:
// -60 to 60, -4 to 4 and -12 to 12. All three receive the address of the same converter object.
const ParameterTextConverter* withPlus()
{
    return &IntegerNumberParameterTextConverter<1>::getSharedInstance();
}
} // namespace

// --- Program patch and program ------------------------------------------------------

CALYPTER_NAMED_INSTANCE(PercentParameterDescriptor, voiceVariationMaster, "Voice Variation Master", 0.0f, 200.0f, true,
                        true)
CALYPTER_NAMED_INSTANCE(SubRateMultiplicativelyModulatedQuantizedTimeParameterDescriptor, patchDelayTime,
                        "Patch Delay Time", 0.0f, 5.0f, 0.0f, 5.0f, 0.001f, 750.0f, false)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, patchTranspose, "Pitch Transpose", -60, 60, withPlus())
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, patchKeyFadeRange, "Key Fade Range", 0, 127)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, patchVelocityFadeRange, "Velocity Fade Range", 0, 126)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, triggerType, "TriggerType", 0, 2)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, programOctave, "Octave", -4, 4, withPlus())
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, programTranspose, "Pitch Transpose", -12, 12, withPlus())
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<10>, programRandomPitch, "Program Random Pitch", 0.0f, 50.0f,
                        false, true)
CALYPTER_NAMED_INSTANCE(MinusInfinityGainDecibelParameterDescriptor, programVolume, "Program Volume",
                        SynthLimits::getMaxProgramVolume(), false)

// --- Voice-model patch and voice assignment ---------------------------------------------

CALYPTER_NAMED_INSTANCE(ParameterDescriptorPatchVoiceType, patchVoiceType, "Patch Voice Type")
CALYPTER_NAMED_INSTANCE(VoiceAssignModeDescriptor, voiceAssignMode, "Voice Assign Mode")
CALYPTER_NAMED_INSTANCE(MonoPriorityDescriptor, monoPriorityWithDuo, "Mono Priority", 4)
CALYPTER_NAMED_INSTANCE(MonoPriorityDescriptor, monoPriority, "Mono Priority", 3)
CALYPTER_NAMED_INSTANCE(MaxNumNotesDescriptor, voiceAssignMaxNumNotes, "Voice Assign Max Num Notes")
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, numUnisonVoices, "Num Unison Voices", 1, 16, nullptr, true)
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<1>, unisonDetune, "Unison Detune", 0.0f, 200.0f, true, true)

// --- Multisample velocity zones -----------------------------------------------------------

CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, msVelocityFadeRange, "MS Velocity Fade Range", 0, 126)
CALYPTER_NAMED_INSTANCE(IntegerParameterDescriptor, msVelocityFadeStartRange, "MS Velocity Fade State Range", 0, 254)
CALYPTER_NAMED_INSTANCE(CentsParameterDescriptorTemplate<1>, velocityZoneDetune, "Velocity Zone Detune", -100.0f,
                        100.0f, false, true)
CALYPTER_NAMED_INSTANCE(ParameterDescriptorVelocityZoneType, velocityZoneTypes, "Velocity Zone Types")
CALYPTER_NAMED_INSTANCE(StereoChannelSelectParameterDescriptor, stereoChannelSelect,
                        "StereoChannelSelectParameterDescriptor")


namespace
{
// The lambda runs once, while this unit's static objects are initialised, and nothing reads its
// result. A new descriptor is not picked up by itself: its accessor has to be added to the list.
// programVolume is not in it; its maximum comes from SynthLimits::getMaxProgramVolume().
[[maybe_unused]] const bool builtAtStartUp = [] {
    voiceVariationMaster();
    patchDelayTime();
    patchTranspose();
    patchKeyFadeRange();
    patchVelocityFadeRange();
    triggerType();
    programOctave();
    programTranspose();
    programRandomPitch();
    patchVoiceType();
    voiceAssignMode();
    // This descriptor and the next are both named "Mono Priority"; this one is built with 4, the
    // other with 3.
    monoPriorityWithDuo();
    monoPriority();
    voiceAssignMaxNumNotes();
    // The range is 1 to 16; nullptr fills the converter position so that the flag after it can be
    // given.
    numUnisonVoices();
    unisonDetune();
    msVelocityFadeRange();
    msVelocityFadeStartRange();
    velocityZoneDetune();
    velocityZoneTypes();
    stereoChannelSelect();
    // Gives the constant a value to be initialised from, which is what makes the calls run.
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
