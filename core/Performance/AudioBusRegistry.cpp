#include "Performance/AudioBusRegistry.h"

#include "Context/SynthLimits.h"

namespace Calypter
{

AudioBusRegistry::AudioBusRegistry() : channels(2 * SynthLimits::getNominalMaxPerformanceTracks())
{
}

int32_t AudioBusRegistry::allocateMixerChannel()
{
    const int32_t channel = channels.takeSlot();
    if (channel != ChannelAllocator::invalidSlot)
        channels.lowerReserved(pendingCounter);
    return channel;
}

void AudioBusRegistry::releaseMixerChannel(int32_t channel)
{
    if (channels.giveBackSlot(channel))
        channels.lowerReserved(reservedCounter);
}

} // namespace Calypter
