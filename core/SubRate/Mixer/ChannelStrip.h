#pragma once

#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;

/** Audio-rate parameters of a channel strip, written by the channel at its
    sub-rate tick: the pre-fader rack (effect slots and EQ), the level and
    the post-fader effect slots (255 for none). */
struct ChannelStripAudioRateParams
{
    EffectRackParams preFader;
    /** Target level, linear gain. */
    float level = 0.0f;
    std::array<uint8_t, EffectRackParams::maxSlots> postFaderSlots{255, 255, 255, 255};
};

/** Audio-side state of a channel strip, kept by its caller. */
struct ChannelStripState
{
    EffectRackDsp preFader;
    /** The smoothed level. */
    double level = 0.0;
    /** Left and right peak of the last block. */
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};

/** Sets the strip up from its parameters: an enabled EQ starts filtering
    at once, with cleared histories; the level starts at its target,
    without a ramp. */
void initChannelStrip(ChannelStripState& state, const ChannelStripAudioRateParams& params);

/** One block of the strip: the input (silence when it holds no signal)
    through the pre-fader rack with its EQ, then the level, smoothed per
    frame by 1/256 of the distance to its target, then the post-fader
    slots; the result lands in buffers.output and its left and right peaks
    in the state. slots: the engine's effect slots, run with context (none:
    the slots pass through). Audio thread; allocates nothing. */
void processChannelStrip(ChannelStripState& state, Context* context, EffectSlotManager* slots,
                         const ChannelStripAudioRateParams& params, MixerDsp::ChannelBuffers& buffers);

} // namespace Calypter
