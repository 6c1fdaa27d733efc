/*
 * Holds a chord as two switches and a list of notes, and converts it to and from its message.
 * Reading takes one of two paths: a message with relative notes is upgraded by readOldForm, others
 * are copied field by field. Writing uses only the current form, so an upgraded chord is saved
 * with absolute notes. The queries walk the list on each call and keep no cached count, so they
 * follow edits to the notes.
 */
#include "Bank/ProgramChordProcessor.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

ProgramChordProcessor::ProgramChordProcessor(const std::string& name)
    : TypedStorableObjectBase(name), notes("Notes")
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&fixedVelocity, "Fixed Velocity", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 1);
    appendChild(&notes);
}

ProgramChordProcessor::~ProgramChordProcessor()
{
    // The children are members of this object, so they are detached here, before the members
    // themselves are destroyed.
    removeChildren(0, getNumChildren(), false);
}

const NoteAndVelocity* ProgramChordProcessor::noteAt(int index) const
{
    return dynamic_cast<const NoteAndVelocity*>(notes.getChild(index));
}

void ProgramChordProcessor::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable());
    ParameterBase::getBoolValueInto(fixedVelocity, *message.mutable_fixed_velocity());
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const NoteAndVelocity* note = noteAt(i))
            note->writeToMessage(*message.add_note_and_velocity());
}

// The older relative notes are marked deprecated: they are only read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

bool ProgramChordProcessor::isOldForm(const Message& message)
{
    // A single relative note is enough to select the older path; the current fields of such a
    // message are then ignored.
    return message.note_size() > 0;
}

void ProgramChordProcessor::readFromMessage(const Message& message)
{
    if (isOldForm(message))
    {
        readOldForm(message);
        return;
    }
    ParameterBase::setValueFromBool(enable, message.enable());
    ParameterBase::setValueFromBool(fixedVelocity, message.fixed_velocity());
    // The group's limit of index names bounds what a message can make it create.
    notes.resize(std::min(message.note_and_velocity_size(), DynamicSizeObjectGroupBase::numIndexNames));
    // Counted after the resize, so the index stays within both the list and the message even if
    // the list came out shorter.
    const int count = std::min(notes.getNumChildren(), message.note_and_velocity_size());
    for (int i = 0; i < count; ++i)
        if (auto* note = const_cast<NoteAndVelocity*>(noteAt(i)))
            note->readFromMessage(message.note_and_velocity(i));
}

void ProgramChordProcessor::readOldForm(const Message& message)
{
    enable.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    fixedVelocity.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    const int oldCount = message.note_size();
    notes.resize(std::min(oldCount, DynamicSizeObjectGroupBase::numIndexNames));
    bool hasBaseNote = false;
    const int count = std::min(notes.getNumChildren(), oldCount);
    for (int i = 0; i < count; ++i)
    {
        const auto& old = message.note(i);
        // Offsets count from note 60, so 7 becomes note 67. The sum is clamped in 64 bits before
        // it is narrowed to int32_t.
        const int64_t offset = old.note_offset().value();
        hasBaseNote = hasBaseNote || offset == 0;
        // The scale is a percentage capped at 100: 100 gives velocity 127, and 50 gives about
        // 63.5, cut to 63. NaN passes through std::min and is caught by the isfinite test, which
        // yields 1.
        const float scale = std::min(old.velocity_scale().value(), 100.0f);
        const float velocity = scale * 1.27f;
        // Out-of-range numbers are clipped by the parameters.
        const int32_t noteValue = static_cast<int32_t>(std::clamp<int64_t>(offset + oldFormBaseNote, -1000, 1000));
        const int32_t velocityValue =
            std::isfinite(velocity) ? static_cast<int32_t>(std::clamp(velocity, -1000.0f, 1000.0f)) : 1;
        auto* note = const_cast<NoteAndVelocity*>(noteAt(i));
        note->getNoteParameter().setValue(ParameterValue(noteValue), ChangedInternallyDirect);
        note->getVelocityParameter().setValue(ParameterValue(velocityValue), ChangedInternallyDirect);
    }
    if (hasBaseNote)
        return;
    // No entry had offset 0, so note 60 at velocity 127 is inserted in front. If no entry can be
    // created, the chord stays without it.
    if (notes.createChildren(0, 1, ChangedInternallyDirect) != 1)
        return;
    auto* base = const_cast<NoteAndVelocity*>(noteAt(0));
    base->getNoteParameter().setValue(ParameterValue(int32_t(oldFormBaseNote)), ChangedInternallyDirect);
    base->getVelocityParameter().setValue(ParameterValue(int32_t(127)), ChangedInternallyDirect);
}

#pragma GCC diagnostic pop

int ProgramChordProcessor::getActiveNoteCount() const
{
    int active = 0;
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const NoteAndVelocity* note = noteAt(i); note != nullptr && note->isActive())
            ++active;
    return active;
}

const NoteAndVelocity* ProgramChordProcessor::getActiveNote(int n) const
{
    const int count = notes.getNumChildren();
    if (n < 0 || n >= count)
        return nullptr;
    // n is lowered only at an active note, because && stops earlier for the others. With entries
    // off, on, on and n = 1, the third is returned.
    for (int i = 0; i < count; ++i)
        if (const NoteAndVelocity* note = noteAt(i); note != nullptr && note->isActive() && n-- == 0)
            return note;
    return nullptr;
}

int32_t ProgramChordProcessor::getLowestActiveNote() const
{
    // Starts above the MIDI range of 0 to 127, so an active note in that range replaces it;
    // without one it is returned unchanged.
    int32_t lowest = noActiveNote;
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const NoteAndVelocity* note = noteAt(i); note != nullptr && note->isActive())
            lowest = std::min(lowest, note->getNote());
    return lowest;
}

} // namespace Calypter
