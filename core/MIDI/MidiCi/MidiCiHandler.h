#pragma once

#include "MIDI/MidiCi/CiDevice.h"
#include "MIDI/MidiMessage.h"

#include <cstdint>
#include <vector>

namespace Calypter
{
class Context;
}

namespace Calypter::Midi::MidiCi
{

class MidiCiProductInterface;
class MIDI_CI_DeviceManager;

/** The replies to one incoming MIDI-CI message (the bytes after F0, up to
    and with its F7), each a complete system-exclusive message, in the order
    they are to be sent. The instrument answers as a responder: Discovery,
    Property Exchange capabilities, Get, Set and Subscription inquiries; it
    follows Invalidate MUID and Reply to Discovery; everything else (and
    any message not addressed to the own MUID or broadcast, or sent from
    the own MUID) gets no reply.

    The bytes come from outside: a message shorter than its type needs, or
    with a byte >= 0x80 before its F7, is dropped without reply. Messages are
    handled one at a time (the device manager's handler mutex), on whichever
    thread delivers them. Nothing without the context's device manager. */
std::vector<MidiMessage> handlePropertyExchangeMessage(const uint8_t* body, int32_t size, Context& context,
                                                       MidiCiProductInterface& product);

/** Enters a device that sent Discovery or Reply to Discovery. True when its
    MUID was new (the caller may answer); otherwise the entry stays and an
    Invalidate MUID for the remote MUID is appended to replies; a new MUID
    that the full table cannot take gives false and no reply. For the own
    MUID (a collision): before the own MUID was announced a new one is drawn
    and the result is true; afterwards an Invalidate MUID of the own MUID is
    appended, a new one drawn, and the result is false. */
bool handleDiscoveryMessage(std::vector<MidiMessage>& replies, MIDI_CI_DeviceManager& devices, int32_t remoteMuid,
                            const CiDevice& device);

} // namespace Calypter::Midi::MidiCi
