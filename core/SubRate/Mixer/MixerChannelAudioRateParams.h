#pragma once

namespace Calypter
{

/** The engine's audio-rate record of one mixer channel. So far it names the
    choice of input channels. */
struct MixerChannelAudioRateParams
{
    /** Which channels of the input a channel takes. */
    enum InputChannelSelect
    {
        InputChannelSelectOriginal = 0,
        InputChannelSelectLeft = 1,
        InputChannelSelectRight = 2
    };
};

} // namespace Calypter
