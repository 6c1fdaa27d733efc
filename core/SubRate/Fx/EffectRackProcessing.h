#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

/** Audio-rate parameters of one band of a rack's three-band EQ: linear
    gain and two filter coefficients. */
struct EqBandAudioRateParams
{
    float gain = 1.0f;
    float coefficient1 = 0.0f;
    float coefficient2 = 0.0f;
};

/** Audio-rate parameters of an effect rack with its EQ, written by the
    rack's owner at its sub-rate tick. */
struct EffectRackAudioRateParams
{
    /** First insert-effect processor of the rack; -1 for none. */
    int32_t firstProcessor = -1;
    int32_t numProcessors = 0;
    bool enabled = false;
    float startValue = 1.0f;
    std::array<EqBandAudioRateParams, 3> eqBands{};
};

/** Audio-side state of an effect rack, kept by the rack's caller. */
struct EffectRackState
{
    /** 1 while the rack is enabled, else 0. */
    float enabledGain = 0.0f;
    double startValue = 0.0;
    /** Filter memories of the EQ. */
    alignas(16) std::array<std::array<float, 4>, 6> area{};
    std::array<double, 2> history{};
};

/** Audio-rate parameters of an effect chain after a channel's level. */
struct EffectChainAudioRateParams
{
    int32_t numProcessors = 0;
    int32_t flags = 0;
    /** First processor of the chain; -1 for none. */
    int32_t firstProcessor = -1;
};

/** Audio-side state of an effect chain. */
struct EffectChainState
{
    int32_t activeProcessors = 0;
};

/** The rack with its EQ processes one block of 64 interleaved stereo frames
    from input into output (distinct buffers). The effects have no
    processors yet: the rack passes its input through. Audio thread;
    allocates nothing. */
void processEffectRackWithEQ(EffectRackState& state, const EffectRackAudioRateParams& params, const float* input,
                             float* output);

/** The chain processes the block in place or into output; answers where the
    result is (block or output). With no processors yet it leaves the block
    as it is. Audio thread; allocates nothing. */
const float* processEffectChain(EffectChainState& state, const EffectChainAudioRateParams& params, float* block,
                                float* output);

} // namespace Calypter
