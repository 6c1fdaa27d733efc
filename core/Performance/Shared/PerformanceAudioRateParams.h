#pragma once

#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfoRateState.h"
#include "SubRate/Mixer/ChannelStrip.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** The record of one engine slot: what the performance that occupies the
    slot hands to the slot's output stage at each sub-rate tick. The
    sound-transition manager keeps one per slot; the occupant writes it on
    the engine's processing thread, the output stage reads it on the audio
    thread of the following blocks. */
struct PerformanceAudioRateParams
{
    static constexpr int maxInputChannels = 4;
    static constexpr int maxOutputChannels = MixerDsp::maxOutputChannels;

    /** Rate of one of the performance's two common effect LFOs, as the
        LFO computes it per sub-rate block. */
    using LfoRateState = CommonFxLfoRateState;

    /** The layer rotate's trigger block and rotation state of the slot. */
    struct LayerRotateState
    {
        LayerRotateState() = default;
        /** Copies the rotation and the trigger's lane vectors (the block's
            seeds and outputs stay its own). */
        LayerRotateState(const LayerRotateState& other) { *this = other; }
        LayerRotateState& operator=(const LayerRotateState& other)
        {
            triggerBlock.laneMask = other.triggerBlock.laneMask;
            triggerBlock.triggered = other.triggerBlock.triggered;
            triggerBlock.lastValue = other.triggerBlock.lastValue;
            triggerBlock.lastNoteState = other.triggerBlock.lastNoteState;
            restart = other.restart;
            directionDown = other.directionDown;
            lastFirstLayer = other.lastFirstLayer;
            randomState = other.randomState;
            return *this;
        }

        ModulatorWithTriggerBaseSubRateParams triggerBlock;
        bool restart = true;
        bool directionDown = false;
        int32_t lastFirstLayer = 0;
        uint32_t randomState = 0;
    };

    /** The slot must fall silent from the end of this block on. */
    bool cutRequested = false;
    /** "Hold" as the performance's last block saw it. */
    bool holdState = false;
    /** Target gain of the slot, 0 to 1. */
    float gain = 0.0f;
    std::array<LfoRateState, 2> lfoRates{};
    int8_t inputCount = 0;
    int8_t outputCount = 0;
    std::array<ChannelStripAudioRateParams, maxOutputChannels> outputParams{};
    std::array<uint8_t, maxInputChannels> inputParams{};
    LayerRotateState layerRotate;

    /** The slot gain of a transition level (0 to 2^30): the level as a
        float, squared, times 2^-60. */
    static float gainOfLevel(int32_t level)
    {
        const float value = static_cast<float>(level);
        return value * value * 0x1p-60f;
    }
};

} // namespace Calypter
