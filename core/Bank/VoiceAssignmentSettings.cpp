/*
 * Holds a program's voice assignment as a tree of parameters and copies it to and from a protobuf
 * message. The parameters are data members that the constructor hooks into the tree and the
 * destructor takes out again. A change of the mode arrives through onParameterChanged, which works
 * out anew which parameters are enabled. That depends on isMono, which combines the program's own
 * mode with a chord switch found by name in the enclosing performance.
 */
#include "Bank/VoiceAssignmentSettings.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"

namespace Calypter
{

namespace
{
// Modulations are children of their parameter, so setting a value does not replace this step. A
// parameter without children is left alone.
void clearModulations(ServerObject& parameter)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
}
} // namespace

VoiceAssignmentSettings::VoiceAssignmentSettings(const std::string& name)
    : ServerObject(name), chordProcessor("Chord Processor"), holdRange("Hold Range")
{
    // The integer 0 serves as the starting value of the switches, of the unison amounts and of the
    // note limit, where it shows as "Dynamic".
    const ParameterValue off(int32_t(0));
    addParameter(&stealingPriority, "Stealing Priority", &NamedDescriptors::boolNonModulatable(), off, 1);
    addParameter(&mode, "Voice Assign Mode", &NamedDescriptors::voiceAssignMode(), ParameterValue(int32_t(ModePoly)),
                 1);
    addParameter(&singleTrigger, "Single Trigger", &NamedDescriptors::boolNonModulatable(), off, 1);
    addParameter(&maxNumNotes, "Max # of Notes", &NamedDescriptors::voiceAssignMaxNumNotes(), off, 1);
    addParameter(&monoLegato, "Mono Legato", &NamedDescriptors::boolNonModulatable(), off, 1);
    // The parameter starts with the descriptor that setDuoAvailable(false) would choose, so "Duo"
    // has to be offered explicitly.
    addParameter(&monoPriority, "Mono Priority", &NamedDescriptors::monoPriority(),
                 ParameterValue(int32_t(MonoPriorityLast)), 1);
    addParameter(&numUnisonVoices, "# of Unison Voices", &NamedDescriptors::numUnisonVoices(),
                 ParameterValue(int32_t(1)), 1);
    addParameter(&unisonDetune, "Unison Detune", &NamedDescriptors::unisonDetune(), off, 1);
    addParameter(&unisonThickness, "Unison Thickness", &NamedDescriptors::percentUnsigned(), off, 1);
    addParameter(&unisonStereoSpread, "Unison Stereo Spread", &NamedDescriptors::percentUnsigned(), off, 1);
    appendChild(&chordProcessor);
    addParameter(&hold, "Hold", &NamedDescriptors::boolNonModulatable(), off, 1);
    holdRange.initialize("Bottom Key", "Top Key", &NamedDescriptors::nonModulatableStandardMidiKey());
    appendChild(&holdRange);
    // This comes last because it reads the mode set above. Starting from Poly, it leaves the note
    // limit enabled and the two mono parameters disabled, and isMono does not need to search the
    // tree.
    updateEnablement();
}

VoiceAssignmentSettings::~VoiceAssignmentSettings()
{
    // Members are destroyed after this body but before the base class destructor, so they have to
    // leave the child list now; otherwise the base would be left with children that no longer
    // exist.
    removeChildren(0, getNumChildren(), false);
}

// Calling a mutable accessor marks its field as present even when the value is a default. Data
// written here therefore has a mono priority, and readFromMessage does not fall back to Last. The
// older chord-mode switch is not written.
void VoiceAssignmentSettings::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(stealingPriority, *message.mutable_stealing_priority());
    ParameterBase::getIntValueInto(mode, *message.mutable_mode());
    ParameterBase::getBoolValueInto(singleTrigger, *message.mutable_single_trigger());
    ParameterBase::getIntValueInto(maxNumNotes, *message.mutable_max_num_notes());
    ParameterBase::getBoolValueInto(monoLegato, *message.mutable_mono_legato());
    ParameterBase::getIntValueInto(monoPriority, *message.mutable_mono_priority());
    ParameterBase::getIntValueInto(numUnisonVoices, *message.mutable_num_unison_voices());
    ParameterBase::getFloatValueInto(unisonDetune, *message.mutable_unison_detune_cents());
    ParameterBase::getFloatValueInto(unisonThickness, *message.mutable_unison_thickness_percent());
    ParameterBase::getFloatValueInto(unisonStereoSpread, *message.mutable_unison_stereo_spread_unsigned_percent());
    chordProcessor.writeToMessage(*message.mutable_chord_processor());
    ParameterBase::getBoolValueInto(hold, *message.mutable_hold());
    holdRange.writeToMessage(*message.mutable_hold_range());
}

void VoiceAssignmentSettings::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(stealingPriority, message.stealing_priority());
    ParameterBase::setValueFromInt(mode, message.mode());
    ParameterBase::setValueFromBool(singleTrigger, message.single_trigger());
    ParameterBase::setValueFromInt(maxNumNotes, message.max_num_notes());
    ParameterBase::setValueFromBool(monoLegato, message.mono_legato());
    // Protobuf returns the default instance for a submessage that is absent, so the address test
    // recognises settings that were missing as a whole; the second test covers settings that lack
    // just this field.
    if (&message == &Message::default_instance() || !message.has_mono_priority())
    {
        monoPriority.setValue(ParameterValue(int32_t(MonoPriorityLast)), ChangedInternallyDirect);
        // Without this, modulations from the state before the read would stay attached to the new
        // value.
        clearModulations(monoPriority);
    }
    else
        ParameterBase::setValueFromInt(monoPriority, message.mono_priority());
    ParameterBase::setValueFromInt(numUnisonVoices, message.num_unison_voices());
    ParameterBase::setValueFromFloat(unisonDetune, message.unison_detune_cents());
    ParameterBase::setValueFromFloat(unisonThickness, message.unison_thickness_percent());
    ParameterBase::setValueFromFloat(unisonStereoSpread, message.unison_stereo_spread_unsigned_percent());
    // The chord processor has to be read before the older switch is applied, because the switch
    // overwrites the "Enable" read here. It does so only when it is present and the chord data has
    // the old form, so newer data keeps its own "Enable".
    chordProcessor.readFromMessage(message.chord_processor());
    // The older chord-mode switch is marked deprecated: it is only read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (message.has_chord_mode_on() && ProgramChordProcessor::isOldForm(message.chord_processor()))
        ParameterBase::setValueFromBool(chordProcessor.getEnable(), message.chord_mode_on());
#pragma GCC diagnostic pop
    ParameterBase::setValueFromBool(hold, message.hold());
    holdRange.readFromRangeMessage(&message.hold_range());
}

// Only the descriptor is exchanged; the parameter object and its place in the tree stay the same.
void VoiceAssignmentSettings::setDuoAvailable(bool available)
{
    monoPriority.notifyValueDescriptorReassigned(available ? &NamedDescriptors::monoPriorityWithDuo()
                                                           : &NamedDescriptors::monoPriority());
}

bool VoiceAssignmentSettings::isPerformanceChordModeOn() const
{
    // The cast is needed to call the lookup from a const method; the code here only searches and
    // reads.
    ServerObject* performance = const_cast<VoiceAssignmentSettings*>(this)->getEnclosingPerformance();
    if (performance == nullptr)
        return false;
    // The search goes by name, so renaming either object would make the switch read as off without
    // any error.
    Object* chord = performance->findChildByName("Chord Processor");
    Object* chordMode = chord != nullptr ? chord->findChildByName("Chord Mode") : nullptr;
    if (chordMode == nullptr)
        return false;
    const ParameterValue value = chordMode->getValue();
    // A value that is not an integer counts as off, like 0.
    return value.isInt() && value.toInt() != 0;
}

bool VoiceAssignmentSettings::isMono() const
{
    // The mode is compared first, so the tree is searched only when the mode is Mono. With Mono
    // selected and the performance's chord mode on, the result is false and the program is treated
    // as poly.
    return mode.getStoredValue() == ModeMono && !isPerformanceChordModeOn();
}

bool VoiceAssignmentSettings::holdsNote(int32_t note) const
{
    // Both ends belong to the range: with 48 to 60, notes 48 and 60 are held and 61 is not. If the
    // bottom lies above the top, no note is held.
    return hold.isOn() && note >= holdRange.getBottom().getStoredValue() && note <= holdRange.getTop().getStoredValue();
}

void VoiceAssignmentSettings::updateEnablement()
{
    const bool mono = isMono();
    maxNumNotes.setEnabled(!mono);
    monoLegato.setEnabled(mono);
    monoPriority.setEnabled(mono);
}

void VoiceAssignmentSettings::onParameterChanged(ServerObject* child)
{
    // Of the parameters held here, only the mode has a say in what is enabled, so changes to the
    // others need no update.
    if (child == &mode)
        updateEnablement();
}

} // namespace Calypter
