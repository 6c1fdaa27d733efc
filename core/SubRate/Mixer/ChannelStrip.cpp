/*
 * Runs one block through the pre-fader rack, the smoothed level and the post-fader slots, then
 * measures the result. Level and rack state carry over between blocks in the caller's state;
 * without initChannelStrip first, the level would fade in from 0.
 */
#include "SubRate/Mixer/ChannelStrip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace
{

constexpr double levelCoefficient = 1.0 / 256.0;

/** Largest absolute left and right sample, two frames (four samples) a step. */
void findPeaks(const float* block, float& left, float& right)
{
    float left0 = 0.0f;
    float right0 = 0.0f;
    float left1 = 0.0f;
    float right1 = 0.0f;
    // Each step reads four samples, so the block length must be a multiple of 4.
    for (int i = 0; i < MixerDsp::blockSamples; i += 4)
    {
        left0 = std::max(left0, std::fabs(block[i]));
        right0 = std::max(right0, std::fabs(block[i + 1]));
        left1 = std::max(left1, std::fabs(block[i + 2]));
        right1 = std::max(right1, std::fabs(block[i + 3]));
    }
    left = std::max(left0, left1);
    right = std::max(right0, right1);
}

} // namespace

void initChannelStrip(ChannelStripState& state, const ChannelStripAudioRateParams& params)
{
    state.preFader.eq.startEnabled(params.preFader.eqParams);
    state.level = static_cast<double>(params.level);
}

void processChannelStrip(ChannelStripState& state, Context* context, EffectSlotManager* slots,
                         const ChannelStripAudioRateParams& params, MixerDsp::ChannelBuffers& buffers)
{
    const float* input = buffers.input.hasSignal ? buffers.input.frames.data() : MixerDsp::getSilentBlock();
    alignas(64) float work[MixerDsp::blockSamples];
    processEffectRack(state.preFader, context, slots, params.preFader, input, work);

    const double target = static_cast<double>(params.level);
    double level = state.level;
    for (int i = 0; i < MixerDsp::blockSamples; i += 2)
    {
        // From 0 towards 1, the first frame reaches 1/256 and 256 frames cover about 63% of the
        // way.
        level = level + (target - level) * levelCoefficient;
        const float gain = static_cast<float>(level);
        work[i] *= gain;
        work[i + 1] *= gain;
    }
    state.level = level;

    EffectChainBuffers chain;
    chain.rackInput = work;
    chain.currentInput = work;
    chain.rackOutput = buffers.output.data();
    chain.currentOutput = buffers.output.data();
    processEffectChain(context, slots, params.postFaderSlots.data(), chain);
    // The chain's result is wherever currentInput points; when that is still the work buffer, as
    // when the slots pass through, it has to be copied to reach the output.
    if (chain.currentInput != buffers.output.data())
        std::memcpy(buffers.output.data(), chain.currentInput, sizeof(work));
    findPeaks(buffers.output.data(), state.peakLeft, state.peakRight);
}

} // namespace Calypter
