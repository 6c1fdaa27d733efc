#include "MIDI/MidiCi/MidiCiHandler.h"

namespace Calypter::Midi::MidiCi
{

std::vector<MidiMessage> handlePropertyExchangeMessage(const uint8_t*, int32_t, Context&)
{
    return {};
}

} // namespace Calypter::Midi::MidiCi
