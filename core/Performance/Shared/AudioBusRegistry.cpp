/*
 * Hands out mixer channels and resets their records, so that a reused channel starts with nothing
 * left from its last user. A channel goes from allocateMixerChannel through the chain of a
 * performance slot, which processBusChain runs on the mixer, to releaseMixerChannel. The channel
 * number indexes the records, links and bus DSP records alike.
 */
#include "Performance/Shared/AudioBusRegistry.h"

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
    outputs.append(std::move(main));
    for (size_t i = 0; i < busDsp.size(); ++i)
    {
        // Runs over the whole array, not just the capacity, so each record knows its own position
        // before any channel is taken.
        busDsp[i].index = static_cast<uint8_t>(i);
        MixerDsp::clearBusDsp(busDsp[i]);
    }
}

int32_t AudioBusRegistry::allocateMixerChannel()
{
    const int32_t channel = channels.takeSlot();
    // Leaves before any record is touched, since the invalid slot is -1 and would index outside
    // the arrays.
    if (channel == ChannelAllocator::invalidSlot)
        return channel;
    ChannelRecord& record = records[static_cast<size_t>(channel)];
    ++record.generation;
    record.flag = 0;
    record.clearRouting();
    record.processing = ChannelRecord::Processing{};
    record.level = 1.0f;
    record.rack = EffectRackParams{};
    // Comes last because it is given the record, which must already hold its reset values.
    MixerDsp::initBus(busDsp[static_cast<size_t>(channel)], record);
    return channel;
}

void AudioBusRegistry::releaseMixerChannel(int32_t channel)
{
    // Also makes a second release of the same channel harmless to the arrays and the allocator.
    if (!channels.isTaken(channel))
        return;
    ChannelRecord& record = records[static_cast<size_t>(channel)];
    MixerDsp::stopBus(busDsp[static_cast<size_t>(channel)]);
    record.clearRouting();
    record.processing.index = -1;
    // Must stay the last step: once given back, the channel can be taken again, and the clean-up
    // above would then hit its new user.
    channels.giveBackSlot(channel);
}

void AudioBusRegistry::processBusChain(MixerDsp& mixer, int32_t performanceSlot)
{
    if (!isSlot(performanceSlot))
        return;
    mixer.processBusChain(records.data(), links.data(), busDsp.data(), getCapacity(),
                          chains[static_cast<size_t>(performanceSlot)].first, performanceSlot);
}

bool AudioBusRegistry::addInput(const std::string& name, const std::string& displayName)
{
    return inputs.append(std::make_unique<AudioInput>(name, displayName));
}

int32_t AudioBusRegistry::findInput(const std::string& name) const
{
    // Compares the whole name exactly, unlike findOutput, which leaves matching to isNamed. With
    // duplicate names the lowest index wins.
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
