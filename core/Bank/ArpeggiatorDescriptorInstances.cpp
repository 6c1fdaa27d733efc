/*
 * Defines the accessors through which the chord triggers and the arpeggiator slot reach their
 * shared descriptors. Each returns a reference to one object, so parameters of the same kind can
 * point at the same description. The initialiser at the end calls the accessors once, so that the
 * descriptors are built during static initialisation and not in the middle of later work.
 */
#include "Bank/ArpeggiatorDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

using namespace ArpeggiatorSlotDescriptors;

// --- Chord triggers --------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(TriggerAdvanceGroupDescriptor, triggerAdvanceGroup, "NoteWithOffDescriptor")
CALYPTER_NAMED_INSTANCE(NoteWithOffDescriptor, triggerNote, "NoteWithOffDescriptor")

NoteWithOffDescriptor& noteWithOff()
{
    // Takes the constructor's default name, the same text that the two instances above pass, so
    // the name alone does not tell the three objects apart.
    static NoteWithOffDescriptor descriptor;
    return descriptor;
}

// --- Arpeggiator -----------------------------------------------------------------------

CALYPTER_NAMED_INSTANCE(ArpModeParameterDescriptor, arpMode, "Arp Mode")
CALYPTER_NAMED_INSTANCE(ArpOctaveParameterDescriptor, arpOctave, "Arp Octave")
CALYPTER_NAMED_INSTANCE(TempoResolutionParameterDescriptor, arpResolution, "Arp Resolution", true)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, arpStepMod, "Arp Step Mod", -64.0f, 64.0f, true, true)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, arpVelocity, "Arp Velocity", 0.0f, 127.0f, true, true)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, arpVelocityNonMod, "Arp Velocity Non Mod", 0.0f, 127.0f,
                        false, true)
CALYPTER_NAMED_INSTANCE(ArpFixedMotionParameterDescriptor, arpFixedMotion, "Arp Fixed Motion")
CALYPTER_NAMED_INSTANCE(ArpOctaveMotionParameterDescriptor, arpOctaveMotion, "Arp Octave Motion")
CALYPTER_NAMED_INSTANCE(ArpStepsPerBeatParameterDescriptor, arpStepsPerBeat, "Arp Steps Per Beat")
CALYPTER_NAMED_INSTANCE(ArpToneModeParameterDescriptor, arpToneMode, "Arp Tone Mode")
CALYPTER_NAMED_INSTANCE(ArpTypeParameterDescriptor, arpType, "Arp Type")
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, arpFlam, "Arp Flam", -99.0f, 99.0f, false, true)
CALYPTER_NAMED_INSTANCE(ScaledValueParameterDescriptor<1>, arpLength, "Arp Length", 1.0f, 64.0f, true, true)
CALYPTER_NAMED_INSTANCE(PitchTuneParameterDescriptorTemplate<1>, arpStepPitch, "Arp Step Pitch", -4800, 4800, -4800,
                        4800, false, 0.0f, 0)


namespace
{
// Static initialisation runs this lambda once; the constant only carries the calls. Descriptors
// are built in the order listed, except that one already requested by another file's initialiser
// exists by then and is simply returned. An accessor left out of this list would be built on its
// first use instead.
[[maybe_unused]] const bool builtAtStartUp = [] {
    triggerAdvanceGroup();
    triggerNote();
    noteWithOff();
    arpMode();
    arpOctave();
    arpResolution();
    arpStepMod();
    arpVelocity();
    arpVelocityNonMod();
    arpFixedMotion();
    arpOctaveMotion();
    arpStepsPerBeat();
    arpToneMode();
    arpType();
    arpFlam();
    arpLength();
    arpStepPitch();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
