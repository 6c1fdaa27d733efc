#pragma once

#include "SubRate/Components/EQ/ThreeBandEQSubRateParams.h"
#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** Audio-rate parameters of a channel strip, written by the channel at its
    sub-rate tick: the insert rack with its EQ, the level and the chain
    after the level; and the effect processing slots before and after the
    level (255 for none) with the equaliser's record. */
struct ChannelStripAudioRateParams
{
    EffectRackAudioRateParams rack;
    /** Target level, linear gain. */
    float level = 0.0f;
    EffectChainAudioRateParams postChain;
    std::array<uint8_t, 4> preFaderSlots{255, 255, 255, 255};
    ThreeBandEQSubRateParams eq;
    std::array<uint8_t, 4> postFaderSlots{255, 255, 255, 255};
};

/** Audio-side state of a channel strip, kept by its caller. */
struct ChannelStripState
{
    EffectRackState rack;
    /** The smoothed level. */
    double level = 0.0;
    EffectChainState postChain;
    /** Left and right peak of the last block. */
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};

/** Sets the strip up from its parameters: the rack's enabled gain (1 or 0),
    when enabled its start value and cleared filter memories; the level
    starts at its target, without a ramp. */
void initChannelStrip(ChannelStripState& state, const ChannelStripAudioRateParams& params);

/** One block of the strip: the input (silence when it holds no signal)
    through the rack with its EQ, then the level, smoothed per frame by
    1/256 of the distance to its target, then the post-level chain; the
    result lands in buffers.output and its left and right peaks in the
    state. Audio thread; allocates nothing (a stack work buffer). */
void processChannelStrip(ChannelStripState& state, const ChannelStripAudioRateParams& params,
                         MixerDsp::ChannelBuffers& buffers);

} // namespace Calypter
