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
    const auto range = notes.equal_range(Entry{receivedNote, 0, 0});
    int released = 0;
    for (auto it = range.first; it != range.second; ++it)
    {
        if (output != nullptr)
            output->sendMessage(MidiMessage::noteOff(it->channel, it->sentNote, velocity));
        ++released;
    }
    notes.erase(range.first, range.second);
    return released;
}

} // namespace Calypter
