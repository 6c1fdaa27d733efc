#pragma once

#include "Bank/PerformanceAssignableMacroParameterModulation.h"
#include "Parameter/FixedSizeObjectGroupWithStorage.h"
#include "Parameter/Modulation/AssignableMacroParameterModulationList.h"
#include "Performance/Mixer/AudioBusChannelList.h"
#include "Performance/Mixer/AudioInputChannel.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Calypter
{

using PerformanceAudioInputs = AudioBusChannelList<AudioInputChannel, AudioBusRegistry::Inputs>;
using PerformanceAudioOutputs = AudioBusChannelList<AudioOutputChannel, AudioBusRegistry::Outputs>;
using PerformanceCommonFxLfos = FixedSizeObjectGroupWithStorage<CommonFxLfo, 2>;
using PerformanceMacroList =
    AssignableMacroParameterModulationList<PerformanceAssignableMacroParameterModulation, 12, 259>;

/** Runs a step on the engine's processing thread (directly while no blocks run). */
class ProcessingThreadRunner
{
public:
    virtual void runOnProcessingThread(const std::function<void()>& step) = 0;

protected:
    ~ProcessingThreadRunner() = default;
};

/** What a performance's note path and slot life cycle use of its layer
    rotation: the layers of a new note while it is enabled, and its
    activation with the slot record's state and sub-rate tick. None
    allocates. */
class LayerRotation
{
public:
    static constexpr int maxLayers = 3;
    using State = PerformanceAudioRateParams::LayerRotateState;

    /** Up to three layer numbers (instrument-track numbers) of one note. */
    struct Selection
    {
        std::array<int32_t, maxLayers> layers{};
        int32_t count = 0;
    };

    /** "Enable" is on. */
    virtual bool isEnabled() const = 0;
    /** The layers of a new note from the performance's enabled instrument
        tracks (the first 16 count). */
    virtual void selectLayers(Selection& result, State& state) const = 0;
    /** The performance starts sounding with the slot record state. */
    virtual void activate(State& state) = 0;
    virtual void deactivate() = 0;
    /** Once per sub-rate tick of the performance: a firing of "Reset"
        restarts the rotation. */
    virtual void updateTick() = 0;

protected:
    ~LayerRotation() = default;
};

} // namespace Calypter
