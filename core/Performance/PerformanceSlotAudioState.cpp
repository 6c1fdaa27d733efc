/*
 * Turns one slot's strips into engine output, a block at a time, from a record that the caller
 * fills. The start method seeds gain, phases and strips and then publishes the slot as active;
 * processBlock then carries gain and LFO phases from block to block, so successive blocks join
 * without a jump. The active and cut flags are atomics, while the other state is plain and relies
 * on being written before active is stored.
 */
#include "Performance/PerformanceSlotAudioState.h"

#include "Context/Context.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include <algorithm>

namespace Calypter
{
namespace
{

/** 1/64: the ramp step per frame of a block. */
constexpr float rampPerFrame = 0.015625f;

/** The strip's block scaled by a gain ramp that starts one step after
    startGain: written over the output, or added when it holds signal. */
void mixRamped(const float* source, MixerDsp::StereoBlock& output, float startGain, float step)
{
    float* frames = output.frames.data();
    float g = startGain;
    if (output.hasSignal)
    {
        for (int i = 0; i < MixerDsp::blockSamples; i += 2)
        {
            // Stepped before use, so the end gain is reached within the block: from 0 to 1 the
            // step is 1/64, the first frame gets 0.015625 and the 64th gets 1. Both samples of a
            // frame share one gain.
            g += step;
            frames[i] += g * source[i];
            frames[i + 1] += g * source[i + 1];
        }
    }
    else
    {
        for (int i = 0; i < MixerDsp::blockSamples; i += 2)
        {
            g += step;
            frames[i] = g * source[i];
            frames[i + 1] = g * source[i + 1];
        }
    }
}

} // namespace

// Only the lowest bit of the slot is kept, so the index is 0 or 1 (2 becomes 0). Without an engine
// both role pointers stay null.
PerformanceSlotAudioState::PerformanceSlotAudioState(Context* engineContext, int slot)
    : engine(engineContext), mixerResources(engineContext != nullptr ? &engineContext->get<MixerResources>() : nullptr),
      audioBusResources(engineContext != nullptr ? &engineContext->get<AudioBusResources>() : nullptr),
      slotIndex(static_cast<int8_t>(slot & 1))
{
}

void PerformanceSlotAudioState::start(const PerformanceAudioRateParams& record)
{
    gain = record.gain;
    for (LfoPhaseState& lfo : lfoPhases)
    {
        lfo.blockStartPhase = 0;
        lfo.blockIncrement = 0;
        lfo.phase = 0;
        // Counts as already reset, so a reset that is on in the first block is no new edge.
        lfo.previousReset = true;
    }
    const int outputs = std::clamp<int>(record.outputCount, 0, MixerDsp::maxOutputChannels);
    for (int i = 0; i < outputs; ++i)
        initChannelStrip(strips[static_cast<size_t>(i)], record.outputParams[static_cast<size_t>(i)]);
    // Cleared before active is set, so a reader that sees the new active does not meet the old
    // cut.
    cutLatched.store(false, std::memory_order_release);
    active.store(true, std::memory_order_release);
}

void PerformanceSlotAudioState::stop()
{
    active.store(false, std::memory_order_release);
}

void PerformanceSlotAudioState::latchCut(const PerformanceAudioRateParams& record)
{
    // Only sets the latch: a record that withdraws its request does not bring the sound back.
    if (record.cutRequested)
        cutLatched.store(true, std::memory_order_release);
}

void PerformanceSlotAudioState::advanceLfoPhase(LfoPhaseState& lfo, const PerformanceAudioRateParams::LfoRateState& rate)
{
    // Only the change from off to on restarts the phase; a reset that stays on lets it run.
    if (!lfo.previousReset && rate.reset)
        lfo.phase = 0;
    lfo.previousReset = rate.reset;
    lfo.blockStartPhase = lfo.phase;
    lfo.blockIncrement = rate.phaseIncrement;
    // Unsigned, so that the phase wraps modulo 2^32.
    const uint32_t phase = static_cast<uint32_t>(lfo.phase);
    const uint32_t increment = static_cast<uint32_t>(rate.phaseIncrement);
    // Entry k lies k + 1 increments on, so the last entry equals the phase the next block starts
    // from. With an increment of 2^26, 64 frames make 2^32, and the phase returns to its start.
    for (int k = 0; k < blockFrames; ++k)
        lfo.samplePhases[static_cast<size_t>(k)] = static_cast<int32_t>(phase + static_cast<uint32_t>(k + 1) * increment);
    lfo.phase = static_cast<int32_t>(phase + static_cast<uint32_t>(blockFrames) * increment);
}

void PerformanceSlotAudioState::processBlock(const PerformanceAudioRateParams& record)
{
    for (int i = 0; i < numLfos; ++i)
        advanceLfoPhase(lfoPhases[static_cast<size_t>(i)], record.lfoRates[static_cast<size_t>(i)]);

    const float startGain = gain;
    const float endGain = record.gain;
    if (MixerDsp* mixer = mixerResources != nullptr ? mixerResources->mixerDsp : nullptr)
    {
        if (AudioBusRegistry* registry = audioBusResources->audioBusRegistry)
            registry->processBusChain(*mixer, slotIndex);
        const float step = (endGain - startGain) * rampPerFrame;
        const int outputs = std::clamp<int>(record.outputCount, 0, MixerDsp::maxOutputChannels);
        for (int i = 0; i < outputs; ++i)
        {
            MixerDsp::ChannelBuffers& buffers = mixer->getChannelBuffers(slotIndex, i);
            processChannelStrip(strips[static_cast<size_t>(i)], engine, mixer->getEffectSlotManager(),
                                record.outputParams[static_cast<size_t>(i)], buffers);
            MixerDsp::StereoBlock& output = mixer->getEngineOutput(i);
            mixRamped(buffers.output.data(), output, startGain, step);
            // Set after the mix, so that the next slot adds to this output instead of overwriting
            // it.
            output.hasSignal = true;
        }
    }
    // Kept even when there is no mixer, so a later ramp starts from the current gain.
    gain = endGain;
}

} // namespace Calypter
