#pragma once

#include "MIDI/MidiMessage.h"

#include <cstdint>
#include <vector>

namespace Calypter
{
class Context;
}

namespace Calypter::Midi::MidiCi
{

/** The replies to one MIDI-CI message (the bytes after F0) addressed to the
    instrument's own MUID or broadcast. The handler answers nothing yet: it
    returns no reply for any message. Runs on the receiving device's thread. */
std::vector<MidiMessage> handlePropertyExchangeMessage(const uint8_t* body, int32_t size, Context& context);

} // namespace Calypter::Midi::MidiCi
