#pragma once

#include <cstdint>

namespace Calypter
{

class ChannelValues;
class MidiMessage;

/** What an arpeggiator slot needs of its owner (a performance or an
    instrument track): the channel whose values it follows, the owner's
    receive switches, and the receiver of the notes it plays. The owner
    outlives its slot. */
class ArpeggiatorTarget
{
public:
    virtual ~ArpeggiatorTarget() = default;

    /** A note the arpeggiator plays or releases, with its sub-rate time
        stamp. Sub-rate side; must not allocate or block. */
    virtual void receiveArpeggiatorMessage(const MidiMessage& message, uint32_t timeStamp) = 0;
    /** The channel values of the owner's channel; null when it has none. */
    virtual const ChannelValues* getArpeggiatorChannelValues() const = 0;
    /** The owner's receive switches as a flag word: the damper switch in
        the low byte, the other controllers in the high byte. */
    virtual uint16_t getArpeggiatorReceiveFlags() const = 0;
};

} // namespace Calypter
