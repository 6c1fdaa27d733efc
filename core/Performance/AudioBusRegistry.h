#pragma once

#include "Utility/SlotAllocator.h"

#include <cstdint>

namespace Calypter
{

/** The engine's mixer channels (and later its audio buses): one channel per
    sounding track of the two performances that may sound at once. So far it
    hands out the channel numbers; the channel records and buses come with
    the mixer.

    Its users take and give back channels under the sound-transition lock;
    the sound-transition manager credits the channels of the transitions it
    ends to the allocator's first reservation counter ("reserved"). */
class AudioBusRegistry
{
public:
    static constexpr int maxMixerChannels = 36;
    using ChannelAllocator = SlotAllocator<maxMixerChannels, -1>;

    /** Channels for twice the nominal tracks of a performance (36 when that
        is not from 1 to 36). */
    AudioBusRegistry();

    /** The lowest free channel, or -1 when all are taken; lowers "pending". */
    int32_t allocateMixerChannel();
    /** Gives a taken channel back and lowers "reserved"; other numbers are ignored. */
    void releaseMixerChannel(int32_t channel);

    ChannelAllocator& getChannelAllocator() { return channels; }
    /** Counters of channels promised or about to come free. */
    int32_t getReserved() const { return channels.getReserved(reservedCounter); }
    int32_t getPending() const { return channels.getReserved(pendingCounter); }

    static constexpr int reservedCounter = 0;
    static constexpr int pendingCounter = 1;

private:
    ChannelAllocator channels;
};

} // namespace Calypter
