/*
 * Holds one chord's notes and trigger settings and moves them to and from the stored message. The
 * chord processor asks hasActiveNote before it accepts a trigger, then reads the notes to play
 * them. The trigger is stored as a type plus a value, while in memory a single number covers both,
 * with a reserved value for off.
 */
#include "Bank/ChordWithTrigger.h"

#include "Bank/ArpeggiatorDescriptorInstances.h"

#include <algorithm>

namespace Calypter
{

ChordWithTrigger::ChordWithTrigger() : TypedStorableObjectBase(std::string()), notes("Notes")
{
    appendChild(&notes);
    // A new chord starts with its trigger off, so no key plays it until one is assigned.
    addParameter(&triggerNote, "Trigger Note", &NamedDescriptors::triggerNote(),
                 ParameterValue(int32_t(NoteAndVelocity::noteOff)), 1);
    addParameter(&triggerAdvanceGroup, "Trigger Advance Group", &NamedDescriptors::triggerAdvanceGroup(),
                 ParameterValue(int32_t(0)), 1);
}

ChordWithTrigger::~ChordWithTrigger()
{
    // Detaches the member children while they still exist.
    removeChildren(0, getNumChildren(), false);
}

void ChordWithTrigger::writeToMessage(Message& message) const
{
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const auto* note = dynamic_cast<const NoteAndVelocity*>(notes.getChild(i)))
            note->writeToMessage(*message.add_notes());
    const int32_t trigger = triggerNote.getStoredValue();
    // Off is written as a type alone, so the reserved number never reaches the stored value.
    if (trigger == NoteAndVelocity::noteOff)
        message.set_trigger_type(Message::TRIGGER_TYPE_OFF);
    else
    {
        message.set_trigger_type(Message::TRIGGER_TYPE_NOTE);
        ParameterBase::getIntValueInto(triggerNote, *message.mutable_trigger_value());
    }
    ParameterBase::getIntValueInto(triggerAdvanceGroup, *message.mutable_trigger_advance_group());
}

void ChordWithTrigger::readFromMessage(const Message& message)
{
    // Surplus notes in the message are dropped; the list shrinks or grows to fit the rest.
    notes.resize(std::min(message.notes_size(), maxNotes));
    const int count = std::min(notes.getNumChildren(), message.notes_size());
    for (int i = 0; i < count; ++i)
        if (auto* note = dynamic_cast<NoteAndVelocity*>(notes.getChild(i)))
            note->readFromMessage(message.notes(i));
    // The value counts only when the type says note; otherwise an earlier trigger is explicitly
    // switched off.
    if (message.trigger_type() == Message::TRIGGER_TYPE_NOTE)
        ParameterBase::setValueFromInt(triggerNote, message.trigger_value());
    else
        triggerNote.setValue(ParameterValue(int32_t(NoteAndVelocity::noteOff)), ChangedInternallyDirect);
    ParameterBase::setValueFromInt(triggerAdvanceGroup, message.trigger_advance_group());
}

bool ChordWithTrigger::hasActiveNote() const
{
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const auto* note = dynamic_cast<const NoteAndVelocity*>(notes.getChild(i)); note != nullptr && note->isActive())
            return true;
    // An empty list and one with only inactive notes both end here.
    return false;
}

} // namespace Calypter
