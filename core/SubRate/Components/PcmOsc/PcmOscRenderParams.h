#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

class StreamingBuffer;

/** The block that a PCM oscillator fills for the audio-rate renderer, four
    lanes each: where the lane's frames are, its loop, increment, gains,
    channel choice, stream and decoding. Written by the synthesis thread
    that runs the vector, read by the renderer of the same vector. */
struct PcmOscRenderParams
{
    static constexpr int numLanes = 4;
    template <typename T>
    using Lanes = std::array<T, numLanes>;

    /** Encoded data, per played channel (up to 2): the data source's two
        values, then the sample's two at the start point. */
    Lanes<std::array<int16_t, 8>> decoderStates{};
    /** First frame of playback in the cached start; null: silent. */
    Lanes<const uint8_t*> dataPointer{};
    /** Frames readable from the data pointer without streaming. */
    Lanes<int32_t> framesAvailable{};
    /** Relative to the start frame. */
    Lanes<int32_t> loopStart{};
    Lanes<int32_t> end{};
    /** end - loop start + 1; 0 for a one-shot sample. */
    Lanes<int32_t> loopLength{};
    /** 6.26, frequency offset included. */
    Lanes<int32_t> increment{};
    Lanes<int32_t> startIncrement{};
    /** All ones while the increment follows a moving pitch. */
    Lanes<int32_t> pitchMoving{};
    /** 2^(loop tune cents / 1200); 1.0 for one-shot samples. */
    Lanes<float> loopTune{};
    Lanes<float> gainLeft{};
    Lanes<float> gainRight{};
    Lanes<int32_t> bytesPerSample{};
    /** PcmOscChannelSelectType. */
    Lanes<int32_t> channelSelect{};
    /** The stream when the sample is longer than its cached start. */
    Lanes<StreamingBuffer*> stream{};
    /** The sample scramble mask when the data is scrambled, else 0. */
    Lanes<uint16_t> scrambleMask{};
    Lanes<uint8_t> oneShot{};
    /** A wave sequence drives the lane: the sample's end does not end the voice. */
    Lanes<uint8_t> drivenBySequence{};
    Lanes<uint8_t> encoded{};
    Lanes<uint8_t> bothChannels{};
};

} // namespace Calypter
