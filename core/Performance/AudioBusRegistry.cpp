/*
 * Holds the lists of audio inputs and outputs and a pool of mixer channels, where one index leads
 * to both a channel's record and its DSP state. A channel is taken from the pool, appended to the
 * chain of a performance slot and reached from then on through that chain, whose first channel is
 * handed to the mixer. The links are channel indexes, stored in the records themselves, so
 * chaining allocates nothing.
 */
#include "Performance/AudioBusRegistry.h"

#include "Context/SynthLimits.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <memory>

namespace Calypter
{

AudioBusRegistry::AudioBusRegistry()
    : channels(SynthLimits::getSlotCapacity(SynthLimits::getNominalMaxPerformanceTracks(), maxMixerChannels))
{
    auto main = std::make_unique<AudioOutput>("Main", "Main Out");
    main->addAlias("Master");
    main->addAlias("");
    // The list is still empty here, so the main output comes first and findOutput tries it before
    // the others.
    outputs.append(std::move(main));
    for (size_t i = 0; i < busDsp.size(); ++i)
    {
        busDsp[i].index = static_cast<uint8_t>(i);
        MixerDsp::clearBusDsp(busDsp[i]);
    }
}

int32_t AudioBusRegistry::allocateMixerChannel()
{
    const int32_t channel = channels.takeSlot();
    // With no slot left the invalid value goes to the caller, and no record is touched.
    if (channel == ChannelAllocator::invalidSlot)
        return channel;
    ChannelRecord& record = records[static_cast<size_t>(channel)];
    // Counted up, not reset, so successive uses of one index carry different numbers.
    ++record.generation;
    record.flag = 0;
    record.clearRouting();
    record.processing = ChannelRecord::Processing{};
    record.level = 1.0f;
    record.rack = EffectRackParams{};
    // Receives the record, hence runs after the defaults are in place.
    MixerDsp::initBus(busDsp[static_cast<size_t>(channel)], record);
    return channel;
}

void AudioBusRegistry::releaseMixerChannel(int32_t channel)
{
    if (!channels.isTaken(channel))
        return;
    ChannelRecord& record = records[static_cast<size_t>(channel)];
    MixerDsp::stopBus(busDsp[static_cast<size_t>(channel)]);
    record.clearRouting();
    record.processing.index = -1;
    // Comes last because the index can be handed out again from here on.
    channels.giveBackSlot(channel);
}

void AudioBusRegistry::clearChannelChain(int32_t performanceSlot)
{
    if (performanceSlot < 0 || performanceSlot >= numPerformanceSlots)
        return;
    ChannelChain& chain = chains[static_cast<size_t>(performanceSlot)];
    // Appending admits no cycle; the bound only guards a corrupted record.
    int32_t channel = chain.first;
    for (int32_t steps = 0; isInRange(channel) && steps < maxMixerChannels; ++steps)
    {
        ChannelRecord& record = records[static_cast<size_t>(channel)];
        // Read before the link is erased, or the walk would stop at the first channel.
        channel = record.next;
        record.next = ChannelRecord::noChannel;
        record.previous = ChannelRecord::noChannel;
    }
    chain = ChannelChain{};
}

void AudioBusRegistry::appendToChannelChain(int32_t performanceSlot, int32_t channel)
{
    // The range test must precede isInChain, which indexes the records unchecked. A channel
    // already linked is refused, since relinking would overwrite its neighbours' order.
    if (performanceSlot < 0 || performanceSlot >= numPerformanceSlots || !isInRange(channel) || isInChain(channel))
        return;
    ChannelChain& chain = chains[static_cast<size_t>(performanceSlot)];
    ChannelRecord& record = records[static_cast<size_t>(channel)];
    record.next = ChannelRecord::noChannel;
    record.previous = chain.last;
    // Appending 4 to an empty chain makes it first and last; appending 7 then sets the next of 4
    // to 7 and the previous of 7 to 4, and first stays 4.
    if (isInRange(chain.last))
        records[static_cast<size_t>(chain.last)].next = static_cast<int16_t>(channel);
    else
        chain.first = static_cast<int16_t>(channel);
    chain.last = static_cast<int16_t>(channel);
}

AudioBusRegistry::ChannelChain AudioBusRegistry::getChannelChain(int32_t performanceSlot) const
{
    return performanceSlot >= 0 && performanceSlot < numPerformanceSlots ? chains[static_cast<size_t>(performanceSlot)]
                                                                          : ChannelChain{};
}

bool AudioBusRegistry::isInChain(int32_t channel) const
{
    // A linked channel has a predecessor, or heads a chain (its own first).
    if (records[static_cast<size_t>(channel)].previous != ChannelRecord::noChannel)
        return true;
    // A head has no predecessor to show that it is linked, so the heads of all slots are compared.
    for (const ChannelChain& chain : chains)
        if (chain.first == channel)
            return true;
    return false;
}

const BusDspRecord* AudioBusRegistry::getBusDsp(int32_t channel) const
{
    return isInRange(channel) ? &busDsp[static_cast<size_t>(channel)] : nullptr;
}

void AudioBusRegistry::processBusChain(MixerDsp& mixer, int32_t performanceSlot)
{
    if (performanceSlot < 0 || performanceSlot >= numPerformanceSlots)
        return;
    mixer.processBusChain(records.data(), busDsp.data(), getCapacity(), chains[static_cast<size_t>(performanceSlot)].first,
                          performanceSlot);
}

bool AudioBusRegistry::addInput(const std::string& name, const std::string& displayName)
{
    return inputs.append(std::make_unique<AudioInput>(name, displayName));
}

int32_t AudioBusRegistry::findInput(const std::string& name) const
{
    for (int i = 0; i < inputs.size(); ++i)
        if (inputs.get(i)->getName() == name)
            return i;
    return -1;
}

int32_t AudioBusRegistry::findOutput(const std::string& name) const
{
    for (int i = 0; i < outputs.size(); ++i)
        if (outputs.get(i)->isNamed(name))
            return i;
    return -1;
}

} // namespace Calypter
