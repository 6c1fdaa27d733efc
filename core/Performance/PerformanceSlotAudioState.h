#pragma once

#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "SubRate/Mixer/ChannelStrip.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
struct MixerResources;
struct AudioBusResources;

/** The output stage of one engine slot: once per block it advances the
    phases of the occupant's two common effect LFOs, runs the slot's bus
    chain, passes each audio output channel through its channel strip and
    mixes the strip's output, with the slot gain ramped linearly across the
    block, into the engine output of the same index. The first slot to
    write an output in a block overwrites it, the next adds to it.

    Idle until start; sounding until stop, or until latchCut sees a cut the
    occupant requested, after which it stays silent until start.

    Threads: processBlock and latchCut run on the audio thread that mixes the
    block; start and stop run as engine jobs, or on the caller's thread when
    no driver runs blocks. start publishes the state by its last store
    (active, release); the audio side reads active and cut latched with
    acquire. Allocates nothing. */
class PerformanceSlotAudioState
{
public:
    static constexpr int numLfos = 2;
    static constexpr int blockFrames = MixerDsp::blockFrames;

    /** Phase of one common effect LFO, advanced per block from its rate. */
    struct LfoPhaseState
    {
        int32_t blockStartPhase = 0;
        int32_t blockIncrement = 0;
        /** 2^32 is one cycle; arithmetic wraps. */
        int32_t phase = 0;
        bool previousReset = true;
        /** Phase after each sample of the block. */
        std::array<int32_t, blockFrames> samplePhases{};
    };

    /** engine gives the mixer's buffers (none: the stage mixes nothing). */
    PerformanceSlotAudioState(Context* engine, int slotIndex);
    PerformanceSlotAudioState(const PerformanceSlotAudioState&) = delete;
    PerformanceSlotAudioState& operator=(const PerformanceSlotAudioState&) = delete;

    /** The occupant starts sounding, its record filled: the gain jumps to
        the record's, the LFO phases restart, each output channel's strip
        starts at its parameters; last the slot becomes active, uncut. */
    void start(const PerformanceAudioRateParams& record);
    /** The occupant stops sounding: inactive (cut latched stays). */
    void stop();
    /** One block of 64 frames into the engine outputs; call it only while
        the slot is sounding. */
    void processBlock(const PerformanceAudioRateParams& record);
    /** End of block: a cut the record requests is latched. */
    void latchCut(const PerformanceAudioRateParams& record);

    /** Active and no cut latched: the stage runs. */
    bool isSounding() const { return isActive() && !isCutLatched(); }
    bool isActive() const { return active.load(std::memory_order_acquire); }
    bool isCutLatched() const { return cutLatched.load(std::memory_order_acquire); }

    int getSlotIndex() const { return slotIndex; }
    /** The gain reached at the end of the last block. */
    float getGain() const { return gain; }
    const LfoPhaseState& getLfoPhase(int index) const { return lfoPhases[static_cast<size_t>(index)]; }
    const ChannelStripState& getStripState(int channel) const { return strips[static_cast<size_t>(channel)]; }

private:
    void advanceLfoPhase(LfoPhaseState& lfo, const PerformanceAudioRateParams::LfoRateState& rate);

    Context* engine;
    /** The engine's roles (none without an engine), taken once. */
    const MixerResources* mixerResources;
    const AudioBusResources* audioBusResources;
    int8_t slotIndex;
    std::atomic<bool> active{false};
    std::atomic<bool> cutLatched{false};
    float gain = 0.0f;
    std::array<LfoPhaseState, numLfos> lfoPhases{};
    /** One per audio input channel; the input hooks do nothing yet. */
    std::array<uint8_t, PerformanceAudioRateParams::maxInputChannels> inputHookStates{};
    std::array<ChannelStripState, MixerDsp::maxOutputChannels> strips{};
};

} // namespace Calypter
