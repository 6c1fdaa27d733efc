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
        const uint8_t bytes[3] = {static_cast<uint8_t>(0x80 | (it->channel & 0x0F)),
                                  static_cast<uint8_t>(it->sentNote & 0x7F),
                                  static_cast<uint8_t>(velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity))};
        if (output != nullptr)
            output->sendMessage(MidiMessage(bytes, 3));
        ++released;
    }
    notes.erase(range.first, range.second);
    return released;
}

} // namespace Calypter
