/*
 * Turns incoming notes into chords and remembers, per incoming key, what was sent. processNote
 * picks a chord by trigger note or falls back to chord mode, playCurrentChord sends the notes and
 * fills the key's record, and endChord later sends note-offs from that record. Because the record
 * and not the chord settings drives the release, editing a chord while it sounds leaves no note
 * hanging. The selected chord and last trigger carry over from one press to the next.
 */
#include "Bank/ChordProcessor.h"

#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Midi/MidiNotes.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

ChordProcessor::ChordProcessor(const std::string& name) : TypedStorableObjectBase(name), chords("Chords")
{
    appendChild(&chords);
    addParameter(&chordMode, "Chord Mode", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&fixedVelocity, "Fixed Velocity", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)),
                 1);
    // Key 0 is a valid note, so an empty slot is marked with -1.
    for (Produced& record : produced)
        record.notes.fill(-1);
}

ChordProcessor::~ChordProcessor()
{
    // The children are members of this object, so they are detached before the members are
    // destroyed.
    removeChildren(0, getNumChildren(), false);
}

ChordWithTrigger* ChordProcessor::chordAt(int index) const
{
    // Gives null for a missing child or one of another type; callers test for it.
    return dynamic_cast<ChordWithTrigger*>(chords.getChild(index));
}

void ChordProcessor::writeToMessage(Message& message) const
{
    const int count = chords.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const ChordWithTrigger* chord = chordAt(i))
            chord->writeToMessage(*message.add_chord());
    ParameterBase::getBoolValueInto(chordMode, *message.mutable_enable_chord_mode());
    ParameterBase::getBoolValueInto(fixedVelocity, *message.mutable_fixed_velocity());
}

void ChordProcessor::readFromMessage(const Message& message)
{
    chords.resize(std::min(message.chord_size(), maxChords));
    // Takes the smaller count, so neither the list nor the message is read past its end.
    const int count = std::min(chords.getNumChildren(), message.chord_size());
    for (int i = 0; i < count; ++i)
        if (ChordWithTrigger* chord = chordAt(i))
            chord->readFromMessage(message.chord(i));
    ParameterBase::setValueFromBool(chordMode, message.enable_chord_mode());
    ParameterBase::setValueFromBool(fixedVelocity, message.fixed_velocity());
}

bool ChordProcessor::playCurrentChord(const MidiMessageContext& midiContext, int32_t n, int32_t v, int32_t channel,
                                      bool transposed, Output& output)
{
    // Edits do not reset currentChord, so it can point past the end of a list that has since
    // become shorter.
    ChordWithTrigger* chord = currentChord >= 0 && currentChord < chords.getNumChildren() ? chordAt(currentChord)
                                                                                           : nullptr;
    if (chord == nullptr)
        return false;
    ChordWithTrigger::NoteList& notes = chord->getNotes();
    const int count = notes.getNumChildren();
    int32_t lowest = MidiNote::count;
    for (int i = 0; i < count; ++i)
        if (const auto* note = dynamic_cast<const NoteAndVelocity*>(notes.getChild(i)); note != nullptr && note->isActive())
            lowest = std::min(lowest, note->getNote());
    // Filed under the incoming key, not the chord, so that key's note-off finds it.
    Produced& record = produced[static_cast<size_t>(n)];
    int sent = 0;
    // "Fixed Velocity" modulated for the performance's voice data, lane 0.
    const ModulationSourceData* data = output.getModulationData();
    // Without voice data or modulations the switch's plain setting decides.
    const bool fixed = data != nullptr && fixedVelocity.getNumChildren() > 0
                           ? fixedVelocity.getModulatedIntValues(data)[0] != 0
                           : fixedVelocity.isOn();
    for (int i = 0; i < count && sent < ChordWithTrigger::maxNotes; ++i)
    {
        const auto* note = dynamic_cast<const NoteAndVelocity*>(notes.getChild(i));
        if (note == nullptr || !note->isActive())
            continue;
        const int32_t stored = note->getVelocity();
        // Scales the stored velocity by the played one: stored 100 played at 64 gives 50.39, so
        // 50.
        int32_t velocity = fixed ? stored : static_cast<int32_t>(std::lround(static_cast<float>(stored) * v / 127.0f));
        // A velocity of 0 would be a note-off: the softest note-on instead.
        velocity = std::clamp(velocity, 1, MidiData::maxValue);
        // Moves the chord so that its lowest active note lands on the played key: 60, 64, 67
        // played from key 62 becomes 62, 66, 69.
        const int32_t number = transposed ? MidiNote::foldNote(n + note->getNote() - lowest) : note->getNote();
        output.sendChordNote(midiContext, MidiMessage::noteOn(channel, number, velocity));
        record.notes[static_cast<size_t>(sent++)] = static_cast<int8_t>(MidiData::bitsOf(number));
    }
    if (sent > 0)
    {
        record.active = true;
        record.channel = channel;
        record.origin = midiContext;
        // Stops at 255; wrapping to 0 would let the key's note-offs through unconsumed.
        if (record.presses < UINT8_MAX)
            ++record.presses;
    }
    return sent > 0;
}

void ChordProcessor::endChord(Produced& record, Output& output)
{
    // The notes end where they started, whatever sent the note-off.
    for (int8_t& note : record.notes)
    {
        if (note < 0)
            continue;
        const MidiMessage off = MidiMessage::noteOff(record.channel, note, 0);
        // The slot is emptied before the send, so the same note cannot be ended twice.
        note = -1;
        output.sendChordNote(record.origin, off);
    }
    record.active = false;
}

bool ChordProcessor::processNote(const MidiMessageContext& midiContext, const MidiMessage& message, Output& output)
{
    const bool noteOff = message.isNoteOff();
    if (!noteOff && !message.isNoteOn())
        return false;
    const int32_t n = message.noteNumber();
    const int32_t v = message.velocity();

    Produced& record = produced[static_cast<size_t>(n)];
    if (noteOff)
    {
        // A note-off ends one consumed press; the chord sounds until the last.
        if (record.presses == 0)
            return false;
        if (--record.presses == 0)
            endChord(record, output);
        return true;
    }
    // Ends the old notes before the record is overwritten, but keeps the press count: after two
    // presses the first note-off is consumed silently and the second ends the chord.
    if (record.active)
        endChord(record, output);

    const int32_t channel = message.channel();
    const int count = chords.getNumChildren();
    for (int i = 0; i < count; ++i)
    {
        ChordWithTrigger* chord = chordAt(i);
        // A trigger that is off holds -1 and matches no key. With duplicate triggers the first
        // playable chord in the list wins.
        if (chord == nullptr || chord->getTriggerNote().getStoredValue() != n || !chord->hasActiveNote())
            continue;
        const int32_t group = chord->getTriggerAdvanceGroup().getStoredValue();
        if (i == lastTriggerChord && group != 0)
        {
            // Searches onward from the chord now playing, wrapping round. With groups 1, 2, 1 and
            // the trigger on chord 0, repeated presses play chords 0, 2, 0. If no other chord
            // qualifies, the current one repeats.
            for (int step = 1; step < count; ++step)
            {
                const int j = (currentChord + step) % count;
                ChordWithTrigger* next = chordAt(j);
                if (j != currentChord && next != nullptr && next->getTriggerAdvanceGroup().getStoredValue() == group
                    && next->hasActiveNote())
                {
                    currentChord = j;
                    break;
                }
            }
        }
        else
            currentChord = i;
        // Stores the chord whose trigger matched, not the one stepped to, so the next press of
        // this key still counts as a repeat.
        lastTriggerChord = i;
        if (playCurrentChord(midiContext, n, v, channel, false, output))
            return true;
    }
    // Before any trigger has matched, this plays the first chord. A false result leaves the note
    // to the caller.
    return chordMode.isOn() && playCurrentChord(midiContext, n, v, channel, true, output);
}

} // namespace Calypter
