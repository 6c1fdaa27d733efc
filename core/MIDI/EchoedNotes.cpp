/*
 * Pairs each note off with what was really sent at note on, using a multiset ordered by the
 * received note alone.
 */
#include "MIDI/EchoedNotes.h"

#include "MIDI/MidiMessage.h"
#include "MIDI/MidiOutputDevice.h"

#include <stdexcept>

namespace Calypter
{

void EchoedNotes::insert(const Entry& entry)
{
    if (notes.size() >= notes.max_size())
        throw std::length_error("EchoedNotes: too many echoed notes");
    notes.insert(entry);
}

int EchoedNotes::release(MidiOutputDevice* output, int32_t receivedNote, int32_t velocity)
{
    // Equal entries keep their insertion order: the first is the oldest.
    const auto oldest = notes.lower_bound(Entry{receivedNote, 0, 0});
    // lower_bound may land on a higher note: with 60 and 64 stored, 62 finds 64.
    if (oldest == notes.end() || oldest->receivedNote != receivedNote)
        return 0;
    if (output != nullptr)
        output->sendMessage(MidiMessage::noteOff(oldest->channel, oldest->sentNote, velocity));
    // Erasing by value would drop all entries of this note.
    notes.erase(oldest);
    return 1;
}

} // namespace Calypter
