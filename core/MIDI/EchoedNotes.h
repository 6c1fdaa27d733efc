#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace Calypter
{

class MidiOutputDevice;

/** The notes the engine echoed to the external MIDI output: for each the
    received note, the note sent (transposed) and the channel, ordered by the
    received note, so that a note off finds the notes to end even when the
    transpose or the channel changed meanwhile. The caller guards it (the
    engine's notes mutex). */
class EchoedNotes
{
public:
    struct Entry
    {
        int32_t receivedNote = 0;
        int32_t sentNote = 0;
        int32_t channel = 0;

        bool operator<(const Entry& other) const { return receivedNote < other.receivedNote; }
    };

    /** Remembers an echoed note.
        @throws std::length_error beyond the multiset's maximum size */
    void insert(const Entry& entry);

    /** Sends a note off for the oldest echoed entry of the received note
        (one note off ends one note on) to output (null: nothing sent): its
        channel limited to 0..15, its note masked to 7 bits, the velocity
        limited to 0..127; then forgets the entry. Returns the number
        released (0 or 1). */
    int release(MidiOutputDevice* output, int32_t receivedNote, int32_t velocity);

    std::size_t size() const { return notes.size(); }
    bool empty() const { return notes.empty(); }

private:
    std::multiset<Entry> notes;
};

} // namespace Calypter
