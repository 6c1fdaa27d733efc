#pragma once

#include "SubRate/Mixer/MixerChannelAudioRateParams.h"

namespace Calypter
{

/** The mixer's signal-processing state of one mixer channel: made ready
    from the channel's record when the channel is taken, cleared when it is
    given back. So far it keeps whether the channel is live and the level it
    starts from. Allocates nothing. */
struct MixerChannelProcessingState
{
    bool live = false;
    float level = 0.0f;

    void initialise(const MixerChannelAudioRateParams& record)
    {
        live = true;
        level = record.level;
    }

    void clear() { *this = MixerChannelProcessingState{}; }
};

} // namespace Calypter
