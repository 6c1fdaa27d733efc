#pragma once

#include "SubRate/Components/ComponentResources.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlState.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLaneState.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneVoiceState.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;
class PulseWidthLane;
class RhythmicStepGenerator;
class RhythmicStepGeneratorLaneBase;
class TempoClockReader;

/** A generator's value lanes as one block's work reads them, compiled from
    the lane list's slots (RhythmicStepGeneratorLaneList::compiledLanes) and
    compiled again whenever the list's change count has moved since or the
    block meets another list. */
struct CompiledLanes
{
    static constexpr int maxLanes = 6;

    /** The serial of the list compiled from (unique to it, also against a
        later list at the same address); 0: nothing compiled yet. */
    uint64_t listSerial = 0;
    /** The list's change count when compiled. */
    uint32_t changes = 0;
    /** A slot paused its lane: no lanes compiled, the slots are asked as they stand. */
    bool pausing = false;
    int32_t count = 0;
    /** Every typed lane, in visiting order. */
    std::array<RhythmicStepGeneratorLaneBase*, maxLanes> lanes{};
    /** Whether a lane ticks only while its switch is on (ticksThisBlock asks it). */
    bool switched = false;
    /** Without switches: the lanes that tick every block, in visiting order,
        and whether every one of them ticks voices in turn. */
    bool tickingInTurn = false;
    int32_t tickingCount = 0;
    std::array<RhythmicStepGeneratorLaneBase*, maxLanes> ticking{};
    /** The lane of the first Gate slot in list order (null: none, or no gate lane in it). */
    PulseWidthLane* gate = nullptr;
};

/** The run-time block of one voice vector of one step generator: the
    trigger modulator's part (lane mask, outputs, random states, triggered
    flags), the eight sequence-control records (value lanes 0..5, master 6,
    timing lane 7), the timing lane's state and the value lanes' state. The step machine draws from
    the first lane seed.

    Threads: touched only by the thread that processes the voice vector;
    reset and copyVoice by the owner while the block is not processed. */
class RhythmicStepGeneratorSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
public:
    static constexpr int numRecords = 8;
    static constexpr int masterRecord = 6;
    static constexpr int timingRecord = 7;

    /** Every record as new, then reset with no context. */
    RhythmicStepGeneratorSubRateParams();
    /** Gives its shuffle rows back. */
    ~RhythmicStepGeneratorSubRateParams() override;

    /** Back to the state of a block taken into use: every shuffle row in use
        goes back to the context's pool (when a context is given), every record and the
        timing state are cleared; the new context is kept and its tempo
        clocks are followed. */
    void reset(Context* newContext);
    /** The trigger part's lane of the source voice, then every field from
        started to the end of the timing state from other; each record keeps
        its own shuffle row. */
    void copyVoice(int voice, int sourceVoice, const RhythmicStepGeneratorSubRateParams& other);

    /** The next value of the first random state, in [-1, 1). */
    float drawRandom();
    /** The context's shuffle pool (null without a context or pool). */
    ShufflePool* getShufflePool() const { return components != nullptr ? components->shufflePool : nullptr; }

    Context* context = nullptr;
    /** The context's component role, taken when reset binds the block to a
        new context. */
    const ComponentResources* components = nullptr;
    uint8_t started = 0;
    int32_t startFrame = 0;
    RhythmicStepGenerator* owner = nullptr;
    int32_t clockIndex = 0;
    /** The tempo clocks the timing lane follows: the context's musical clock
        after reset (null: no tempo, 0 clocks per tick). */
    const TempoClockReader* clocks = nullptr;
    RhythmicStepGeneratorSubRateParams* syncSource = nullptr;
    RhythmicStepGeneratorSubRateParams* shuffleSource = nullptr;
    RhythmicStepGeneratorSubRateParams* self = nullptr;
    std::array<SequenceControlState, numRecords> records{};
    TimingLaneState timing;
    /** The value lanes' state and targets. */
    ValueLaneVoiceState lanes;
    /** The owner's lanes as this block reads them (reset forgets them). */
    CompiledLanes compiledLanes;
    /** Set once by a derived block that serves a wave sequence's note (reset leaves it). */
    bool waveSequenceBlock = false;
};

} // namespace Calypter
