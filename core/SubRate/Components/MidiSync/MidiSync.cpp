/*
 * Registers three tempo-sync parameters as children and copies them to and from a stored message.
 * Both directions go field by field; the note length is the one field whose absence is handled
 * apart, because it falls back to 12 and not to what an unset field would give.
 */
#include "SubRate/Components/MidiSync/MidiSync.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

namespace Calypter
{

MidiSync::MidiSync(const std::string& name) : TypedStorableObjectBase(name)
{
    addParameter(&tempoSync, "Tempo Sync", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&noteLength, "Note Length", &NamedDescriptors::midiSyncNoteLength(),
                 ParameterValue(defaultNoteLength), 1);
    addParameter(&multiplier, "Note Length Multiplier", &NamedDescriptors::midiSyncNoteLengthMultiplier(),
                 ParameterValue(int32_t(1)), 1);
}

MidiSync::~MidiSync()
{
    // The parameters are members, so they leave the child list before they are destroyed.
    removeChildren(0, getNumChildren(), false);
}

void MidiSync::writeToMessage(ZarvProtocolMessage::MidiSync& message) const
{
    ParameterBase::getBoolValueInto(tempoSync, *message.mutable_midi_sync_on());
    ParameterBase::getIntValueInto(noteLength, *message.mutable_duration());
    ParameterBase::getIntValueInto(multiplier, *message.mutable_times());
}

void MidiSync::readFromMessage(const ZarvProtocolMessage::MidiSync& message)
{
    ParameterBase::setValueFromBool(tempoSync, message.midi_sync_on());
    const bool isDefault = &message == &ZarvProtocolMessage::MidiSync::default_instance();
    if (!isDefault && message.has_duration())
        ParameterBase::setValueFromInt(noteLength, message.duration());
    else
    {
        // The reset sets the value and then deletes the parameter's children, so that modulations
        // from before the load do not act on the default.
        noteLength.setValue(ParameterValue(defaultNoteLength), ChangedInternallyDirect);
        if (noteLength.getNumChildren() > 0)
            noteLength.deleteChildren(0, noteLength.getNumChildren(), ChangedInternallyDirect);
    }
    ParameterBase::setValueFromInt(multiplier, message.times());
}

} // namespace Calypter
