#pragma once

#include "Bank/PerformanceAssignableMacroParameterModulation.h"
#include "Parameter/FixedSizeObjectGroupWithStorage.h"
#include "Parameter/Modulation/AssignableMacroParameterModulationList.h"
#include "Performance/Mixer/AudioBusChannelList.h"
#include "Performance/Mixer/AudioInputChannel.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Calypter
{

class BoolParameter;
class BusList;
class ChannelValues;
class ChordProcessor;
class CommonModulatorList;
class Context;
class DynamicArpeggiator;
class IntParameter;
class LayerRotate;
class PerformancePhysicsBlock;
class PerformanceSoundServices;
class QftStateMachine;
class TrackList;
struct PerformanceModulationOutputs;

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

/** The members of a performance that its note path and slot life cycle
    work on: made before them by the performance that holds all three, and
    kept as long. Plain references, so the per-event and per-block paths
    reach them as directly as the performance itself does. */
struct PerformanceParts
{
    Context& context;
    /** What the context's vector-EG pool knows the performance by. */
    PerformanceSoundServices& services;
    /** The performance's sound-transition state. */
    QftStateMachine& transition;
    TrackList& trackList;
    BusList& busList;
    PerformanceAudioInputs& audioInputs;
    PerformanceAudioOutputs& audioOutputs;
    /** Value set 0, from MIDI. */
    ChannelValues& inputValues;
    /** Value set 1, for processing. */
    ChannelValues& processingValues;
    DynamicArpeggiator& arpeggiator;
    ChordProcessor& chordProcessor;
    PerformancePhysicsBlock& physicsBlock;
    CommonModulatorList& modulators;
    PerformanceMacroList& macroModifiers;
    PerformanceCommonFxLfos& commonFxLfos;
    IntParameter& tempo;
    BoolParameter& hold;
    PerformanceModulationOutputs& modulationOutputs;
    /** Suspensions of the per-block work: while not 0 it does nothing. */
    const std::atomic<int32_t>& suspendCount;
    /** "Layer Rotate", made in the performance's constructor body. */
    const std::unique_ptr<LayerRotate>& layerRotate;
};

} // namespace Calypter
