#pragma once

#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Mixer/MixerSignal.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** The engine's record of one mixer channel: the destination and gains of
    its output and four sends, and its level (its links in its performance
    slot's processing chain are MixerChannelLink, kept beside the records). The sounding track that holds the channel
    writes destinations, gains and level on the audio threads; the mixer
    processing owns the processing fields. A plain record, copied by value.
    Its output gains, stored whole every block, sit on a 16-byte boundary:
    new fields go where they keep it there (a shift of 4 bytes slowed the
    per-block path by several percent). */
struct alignas(16) MixerChannelAudioRateParams
{
    /** Which channels of the input a channel takes. */
    enum InputChannelSelect
    {
        InputChannelSelectOriginal = 0,
        InputChannelSelectLeft = 1,
        InputChannelSelectRight = 2
    };

    static constexpr int numSends = 4;

    /** A stereo gain matrix: left to left, left to right, right to left,
        right to right. */
    using GainMatrix = std::array<float, 4>;

    struct Send
    {
        MixerSignal destination;
        GainMatrix gains{};
    };

    /** What an audio track's channel takes in: the performance slot it
        sounds in, the source signal, which of its channels, and the gain
        (0 takes nothing in). */
    struct InputRouting
    {
        int32_t performanceSlot = -1;
        MixerSignal source;
        uint8_t channelSelect = InputChannelSelectOriginal;
        float gain = 0.0f;
    };

    /** What the mixer processing keeps in the record. */
    struct Processing
    {
        /** -1 while the channel is free or freshly taken. */
        int32_t index = -1;
        uint8_t flags = 0;
        float gain = 1.0f;
        float previousGain = 0.0f;
    };

    /** Raised each time the channel is taken. */
    uint32_t generation = 0;
    /** Set by the sounding data that uses the channel. */
    uint8_t flag = 0;
    /** The channel plays one more block, then stays silent. */
    bool release = false;
    Processing processing;
    MixerSignal outputDestination;
    alignas(16) GainMatrix outputGains{};
    std::array<Send, numSends> sends{};
    InputRouting input;
    float level = 1.0f;
    /** The channel's effect rack: its insert effects' slots (255 for none)
        and its equaliser. */
    EffectRackParams rack;

    /** Destinations and gains of the output and every send to none and 0,
        and no input. */
    void clearRouting()
    {
        release = false;
        input = InputRouting{};
        outputDestination = MixerSignal{};
        outputGains = GainMatrix{};
        sends = std::array<Send, numSends>{};
    }
};

static_assert(offsetof(MixerChannelAudioRateParams, outputGains) % 16 == 0,
              "the output gains are stored as one 16-byte block");

} // namespace Calypter
