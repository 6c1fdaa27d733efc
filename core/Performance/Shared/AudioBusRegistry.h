#pragma once

#include "SubRate/Mixer/AudioBusList.h"
#include "SubRate/Mixer/AudioInput.h"
#include "SubRate/Mixer/AudioOutput.h"
#include "SubRate/Mixer/BusDspRecord.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"
#include "SubRate/Mixer/MixerChannelLink.h"
#include "Utility/SlotAllocator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Calypter
{

class MixerDsp;

/** The engine's mixer channels and audio buses. One channel mixes each
    sounding track of the two performances that may sound at once; the
    registry hands channels out, keeps their records, and per performance
    slot a chain of channels in processing order. It also holds the engine's
    audio inputs (none so far) and outputs (the main output).

    Channels are taken and given back under the sound-transition lock; their
    users raise "pending" for channels they wait for and the sound-transition
    manager credits the channels of the transitions it ends to "reserved".
    The chains change only on the engine's processing thread: their links
    sit in one dense table beside the records, and a bit mask per slot
    names the channels of its chain, so clearing and appending need no walk
    along the links. Nothing here allocates after construction. */
class AudioBusRegistry
{
public:
    static constexpr int maxMixerChannels = 36;
    static constexpr int numPerformanceSlots = 2;
    using ChannelAllocator = SlotAllocator<maxMixerChannels, -1>;
    using ChannelRecord = MixerChannelAudioRateParams;
    using ChannelLink = MixerChannelLink;
    using Inputs = Mixer::AudioBusList<AudioInput, 4>;
    using Outputs = Mixer::AudioBusList<AudioOutput, 4>;

    /** First and last channel of a slot's chain; -1 while it is empty. */
    struct ChannelChain
    {
        int16_t first = ChannelLink::none;
        int16_t last = ChannelLink::none;
    };

    /** Channels for twice the nominal tracks of a performance (36 when that
        is not from 1 to 36); the main output "Main" ("Main Out") with the
        aliases "Master" and "". */
    AudioBusRegistry();

    /** Takes the lowest free channel, lowers "pending", resets the channel's
        record and starts its bus DSP record at it; -1 when all are taken
        (then nothing changes). */
    int32_t allocateMixerChannel();
    /** Stops the channel's bus DSP record, clears its routing and gives it
        back, lowering "reserved"; a channel that is not taken is ignored. */
    void releaseMixerChannel(int32_t channel);

    /** Unlinks every channel of the slot's chain (next and previous -1)
        and empties the chain. */
    void clearChannelChain(int32_t performanceSlot)
    {
        if (!isSlot(performanceSlot))
            return;
        uint64_t& members = chainMembers[static_cast<size_t>(performanceSlot)];
        if (chainMembers[static_cast<size_t>(1 - performanceSlot)] == 0)
        {
            // Every channel outside this chain is unlinked already.
            links.fill(ChannelLink{});
        }
        else
        {
            for (uint64_t rest = members; rest != 0; rest &= rest - 1)
                links[static_cast<size_t>(__builtin_ctzll(rest))] = ChannelLink{};
        }
        members = 0;
        chains[static_cast<size_t>(performanceSlot)] = ChannelChain{};
    }
    /** Links the channel at the end of the slot's chain. A channel outside
        0..capacity - 1 or already in a chain, or a slot other than 0 and 1,
        is ignored, so no chain can form a cycle. */
    void appendToChannelChain(int32_t performanceSlot, int32_t channel)
    {
        appendToChannelChain(performanceSlot, 1, [channel](std::size_t) { return channel; });
    }
    /** appendToChannelChain of channelOf(0) .. channelOf(count - 1) in turn
        (a negative channel is skipped). Inline, the chain's end and members
        kept in registers until the last: the routing rebuild appends a
        whole chain at once. */
    template <class ChannelOf>
    void appendToChannelChain(int32_t performanceSlot, std::size_t count, ChannelOf channelOf)
    {
        if (!isSlot(performanceSlot))
            return;
        ChannelChain& chain = chains[static_cast<size_t>(performanceSlot)];
        uint64_t& chainOfSlot = chainMembers[static_cast<size_t>(performanceSlot)];
        const uint64_t otherChain = chainMembers[static_cast<size_t>(1 - performanceSlot)];
        // The channels in either chain, this one's joining as they come.
        uint64_t taken = chainOfSlot | otherChain;
        // Whether the channel may join; then it is taken.
        const auto joins = [&](int32_t channel)
        {
            if (!isInRange(channel) || ((taken >> channel) & 1u) != 0)
                return false;
            taken |= uint64_t{1} << static_cast<uint32_t>(channel);
            return true;
        };
        std::size_t i = 0;
        int16_t last = chain.last;
        // An empty chain: its first channel.
        for (; last == ChannelLink::none && i < count; ++i)
        {
            const int32_t channel = channelOf(i);
            if (joins(channel))
            {
                // A channel in no chain has both links none already.
                last = static_cast<int16_t>(channel);
                chain.first = last;
            }
        }
        // Unsigned indices: a channel in range needs no sign extension. A
        // last channel was in range when it was appended.
        for (; i < count; ++i)
        {
            const int32_t channel = channelOf(i);
            if (!joins(channel))
                continue;
            links[static_cast<uint32_t>(channel)].previous = last;
            links[static_cast<uint16_t>(last)].next = static_cast<int16_t>(channel);
            last = static_cast<int16_t>(channel);
        }
        chain.last = last;
        chainOfSlot = taken & ~otherChain;
    }
    /** An empty chain for a slot other than 0 and 1. */
    ChannelChain getChannelChain(int32_t performanceSlot) const
    {
        return isSlot(performanceSlot) ? chains[static_cast<size_t>(performanceSlot)] : ChannelChain{};
    }
    /** The channel's links; none outside 0..capacity - 1. */
    ChannelLink getChannelLink(int32_t channel) const
    {
        return isInRange(channel) ? links[static_cast<size_t>(channel)] : ChannelLink{};
    }

    /** The channel's record; null outside 0..capacity - 1. */
    ChannelRecord* getChannelRecord(int32_t channel)
    {
        return isInRange(channel) ? &records[static_cast<size_t>(channel)] : nullptr;
    }
    const ChannelRecord* getChannelRecord(int32_t channel) const
    {
        return isInRange(channel) ? &records[static_cast<size_t>(channel)] : nullptr;
    }
    /** The channel's bus DSP record (the mixer thread's); null outside 0..capacity - 1. */
    const BusDspRecord* getBusDsp(int32_t channel) const
    {
        return isInRange(channel) ? &busDsp[static_cast<size_t>(channel)] : nullptr;
    }
    /** Mixer thread: runs the buses of the slot's chain on the mixer. */
    void processBusChain(MixerDsp& mixer, int32_t performanceSlot);

    /** The index of the output that name finds (its name ignoring case, or
        one of its aliases), or -1. */
    int32_t findOutput(const std::string& name) const;
    const Inputs& getInputs() const { return inputs; }
    /** Appends an engine input at start-up, before any performance lists
        its channels; false when the list is full. */
    bool addInput(const std::string& name, const std::string& displayName);
    /** The index of the input named name, or -1. */
    int32_t findInput(const std::string& name) const;
    const Outputs& getOutputs() const { return outputs; }

    ChannelAllocator& getChannelAllocator() { return channels; }
    const ChannelAllocator& getChannelAllocator() const { return channels; }
    int32_t getCapacity() const { return channels.getSlotCount(); }
    /** Channels given out; any thread (the meter reads it). */
    int32_t getNumUsed() const { return channels.getNumUsed(); }
    int32_t getReserved() const { return channels.getReserved(); }
    int32_t getPending() const { return channels.getPending(); }

private:
    static bool isSlot(int32_t performanceSlot)
    {
        return performanceSlot >= 0 && performanceSlot < numPerformanceSlots;
    }
    /** One unsigned comparison: a negative channel wraps past the capacity. */
    bool isInRange(int32_t channel) const
    {
        return static_cast<uint32_t>(channel) < static_cast<uint32_t>(getCapacity());
    }

    Inputs inputs;
    Outputs outputs;
    ChannelAllocator channels;
    static_assert(maxMixerChannels <= 64 && numPerformanceSlots == 2, "one 64-bit member mask per slot");
    std::array<ChannelChain, numPerformanceSlots> chains{};
    /** Per slot, bit c set while channel c is in its chain; their union
        holds the linked channels. A channel in no chain has both links none. */
    std::array<uint64_t, numPerformanceSlots> chainMembers{};
    std::array<ChannelLink, maxMixerChannels> links{};
    std::array<ChannelRecord, maxMixerChannels> records{};
    std::array<BusDspRecord, maxMixerChannels> busDsp{};
};

} // namespace Calypter
