#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/ParameterControlTaper.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Calypter
{

class RhythmicStepGenerator;
class VoiceVectorView;

/** The clock of a step generator: its steps say how long each step of the
    sequence lasts, whether it sounds, rests or holds, and how it crossfades
    into the next. In Time mode durations count sub-rate ticks scaled by the
    "Speed"; in Tempo mode they count clocks of the voice's tempo clock
    scaled by the "Speed Ratio", with swing. Every step it begins makes the
    generator's value lanes advance. Stored as ZarvProtocolMessage::TimingLane.

    Children: "Sequence Control" (record 7), "Step List", "Name", "Mode",
    "Swing", "Swing Resolution", "XFade Type", "Speed", "Speed Ratio".

    Threads: edits on the editing thread; the per-voice operations run on the
    sub-rate threads, touch only the block they are given and allocate nothing. */
class TimingLane
    : public TypedStorableObjectBase<
          ZarvProtocolMessage::TimingLane,
          DatabaseBoundObject<RhythmicStepGeneratorLaneWithStepList<TimingStepList, ZarvProtocolMessage::TimingLane>>>
{
public:
    using Message = ZarvProtocolMessage::TimingLane;

    enum SequenceMode : int32_t
    {
        modeTime = 0,
        modeTempo = 1
    };

    enum XFadeType : int32_t
    {
        xFadeOff = 0,
        xFadeTime = 1,
        xFadeTempo = 2
    };

    /** The speed scaling of a lane in hundredths, 0.01..100.00, whose travel
        puts 1.00 at the middle and 10.00 at three quarters; its modulation
        intensity starts at 100. Coarse step 100. */
    class SpeedScaleParameterDescriptor : public ScaledValueParameterDescriptor<100>
    {
    public:
        explicit SpeedScaleParameterDescriptor(const char* name);
        ParameterControlTaper* getControlTaper() const override { return &taper; }

    private:
        mutable PiecewiseLinearParameterControlTaper taper;
    };

    /** The speed scaling's intensity: default 100, travel through 100 at
        0.33 and 1000 at 0.67. */
    class SpeedScaleParameterIntensity : public ModulationIntensityParameterDescriptor
    {
    public:
        explicit SpeedScaleParameterIntensity(ParameterDescriptor* target);
        ParameterControlTaper* getControlTaper() const override { return &taper; }

    private:
        mutable PiecewiseLinearParameterControlTaper taper;
    };

    /** The "Speed" child: an int parameter. */
    class SpeedScaleParameter : public IntParameter
    {
    public:
        using IntParameter::IntParameter;
    };

    /** generator (may be null) supplies the step-time descriptor and takes
        the lane's calls at run time. */
    TimingLane(const std::string& name, RhythmicStepGenerator* generator, bool loopRangeOnly);
    ~TimingLane() override;

    /** Its own record in the sound library: data type 14. */
    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void onParameterChanged(ServerObject* child) override;
    std::string getNameText() const { return "Timing Lane "; }

    /** Tells every step the mode. */
    void updateStepsForMode(int32_t mode);

    // --- Run time --------------------------------------------------------------------
    /** Once per voice: the sequence control's note-on bookkeeping and the start position. */
    void prepareVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** Begins the timing of a voice: the master duration, the first step, the gate. */
    void startVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block, bool force);
    struct Clock
    {
        double position = 0.0;
        double perTick = 0.0;
        double rate = 0.0;
    };
    /** What a tick reads once per block for all its voices: the mode, the
        crossfade type, whether the generator uses its master, the number of
        steps and the block's tempo clock (read on first use, again when the
        block's clock index changes). */
    struct BlockReads
    {
        bool tempo = false;
        bool tempoCrossfade = false;
        bool usesMaster = false;
        /** Time mode without tempo crossfades or master: the plain tick applies. */
        bool plainTime = false;
        int32_t stepCount = 0;
        int32_t clockIndex = unreadClock;
        Clock clock;
        /** The block that stepSteady and soundingRest were looked at for;
            null when not looked at since a step last moved. One read may
            serve many blocks in turn: each block is looked at on its own. */
        const RhythmicStepGeneratorSubRateParams* steadyBlock = nullptr;
        /** That block's current step goes on as it began (the block has
            started, its step exists and its stored length is unchanged). */
        bool stepSteady = false;
        /** That block's sounding step is a Rest step. */
        bool soundingRest = false;
        /** For reads that serve many notes' blocks in turn (sharedSteps):
            the stored length and rest of the steps last looked up
            (memoPosition -1: none). Blocks at the same step and sounding
            step, as the notes of a chord, share that lookup; the steps'
            settings are read once a read, as stepCount is. */
        int32_t memoPosition = -1;
        int32_t memoSounding = -1;
        int32_t memoDuration = 0;
        int32_t memoMultiplier = 0;
        bool memoRest = false;
        static constexpr int32_t unreadClock = -0x7fffffff;
        /** Anything that may have moved a block's step (a begin, a restart) forgets what was looked at. */
        void forgetStep() { steadyBlock = nullptr; }
    };
    BlockReads readsForBlock() const;
    /** readsForBlock for a generator whose "Use Master" is usesMaster. */
    BlockReads readsForBlock(bool usesMaster) const;
    /** One sub-rate tick of a voice. */
    void advanceVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** One sub-rate tick of a voice, with the block's reads. A tick inside
        the step (no step or gate end, no master, no follow delay, no edit
        of the step's length) runs inline, every other one out of line, with
        the same results. sharedSteps: the reads serve many notes' blocks
        in turn, which share their steps' lookup where they can. */
    template <bool sharedSteps = false>
    [[gnu::always_inline]] void advanceVoice(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block, BlockReads& reads)
    {
        if (block == nullptr
            || !(reads.plainTime ? tickTimeInsideStep<sharedSteps>(*block, reads) : tickInsideStep(*block, reads)))
            advanceVoiceOutOfLine(voices, voice, block, reads);
    }
    /** Up to count ticks of the block inside its step, one after another as
        advanceVoice runs them, the lane view after each into views (with
        count 4, all four views may be written); the number run: a tick
        after them runs out of line. */
    [[gnu::always_inline]] int ticksInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads, int count,
                                               TimingLaneState::LaneView* views) const
    {
        // Four plain Time-mode ticks inline.
        if (reads.plainTime && count == 4 && isStepSteady(block, reads))
        {
            const int done = runFourTimeTicks(block.timing, reads, views);
            return done == 4 ? done : ticksInsideStepFrom(block, reads, count, views, done);
        }
        return ticksInsideStepFrom(block, reads, count, views, -1);
    }
    /** ticksInsideStep after done ticks (-1: none looked at) of a steady step. */
    int ticksInsideStepFrom(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads, int count,
                            TimingLaneState::LaneView* views, int done) const;
    /** Whether the block's next advanceVoiceOutOfLine with reads moves no
        step: a plain Time-mode tick whose steady step goes on (a gate end),
        after ticksInsideStep looked at the block. It then changes only the
        timing state and, through the lanes' endGate, the voice's own lane. */
    bool outOfLineTickKeepsSteps(const RhythmicStepGeneratorSubRateParams& block, const BlockReads& reads) const
    {
        return reads.plainTime && reads.steadyBlock == &block && reads.stepSteady
               && block.timing.stepTimeLeft - 1.0 > 0.0;
    }
    /** advanceVoiceOutOfLine while outOfLineTickKeepsSteps holds: the tick
        inside the step whose gate ends. What the reads looked at stays. */
    void tickKeepingSteps(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams& block,
                          BlockReads& reads);
    /** advanceVoice's tick out of line: for the tick that ticksInsideStep
        (or the inline part of advanceVoice) did not run. */
    void advanceVoiceOutOfLine(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                               BlockReads& reads);
    /** ticks sub-rate ticks of a block in one go, as that many calls of
        advanceVoice would run them one after another, when the block's
        reads are plainTime and all of them stay inside the step and its open
        gate; false (and nothing changed) otherwise. Nothing may read the
        block between those ticks: for a generator whose lanes don't tick. */
    [[gnu::always_inline]] bool runTicksInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads,
                                                   int ticks) const;
    /** Begins again the step at the play position, without alignment. */
    void restartStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** Gate progress and release back to 0; the gate lasts the Gate-lane value of the step's time. */
    void restartGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    bool isSoundingStepRest(const RhythmicStepGeneratorSubRateParams* block) const;
    bool isRestAfterPrepare(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    /** The voice's "Speed" as a factor, its modulations applied, within 0.01..100. */
    float speedForVoice(const VoiceVectorView* voices, int voice) const
    {
        const float factor = static_cast<float>(speed.getStoredValue()) / 100.0f;
        return voices == nullptr || !speed.isModulated() ? limitSpeed(factor) : modulatedSpeed(factor, voices, voice);
    }
    /** One modulation of the speed: unchanged for intensity 1, times the
        source value for 0, else times intensity^source. */
    static float modulateSpeed(float speed, float intensity, float source);
    static float limitSpeed(float speed);
    /** factor through the speed's modulations for the voice, limited. */
    float modulatedSpeed(float factor, const VoiceVectorView* voices, int voice) const;
    /** The ratio of the voice's "Speed Ratio". */
    double speedRatioForVoice(const VoiceVectorView* voices, int voice) const;

    /** Clocks of a "Note Length" index (0 outside the table). */
    static float clocksOfNoteLength(int index);
    /** Swing unit in clocks of a "Swing Resolution" index (1/8 outside the table). */
    static int swingUnitOfResolution(int index);

    int32_t getMode() const { return mode.getStoredValue(); }
    int32_t getCrossfadeType() const { return crossfadeType.getStoredValue(); }
    TimingStep* getStep(int index) const { return stepListObject().getStep(index); }
    StringParameter& getNameParameter() { return nameParameter; }
    IntParameter& getModeParameter() { return mode; }
    IntParameter& getSwing() { return swing; }
    IntParameter& getSwingResolution() { return swingResolution; }
    IntParameter& getCrossfadeTypeParameter() { return crossfadeType; }
    SpeedScaleParameter& getSpeed() { return speed; }
    IntParameter& getSpeedRatio() { return speedRatio; }

private:
    /** Only Tempo mode and tempo crossfades read the clock. */
    static Clock readClock(const RhythmicStepGeneratorSubRateParams& block);

    /** double to int, saturating at the ends of the int range (NaN gives 0). */
    static int32_t saturate(double value);
    /** A divisor of clocks per tick: at least 2^-32 (a stopped clock has none). */
    static double atLeastSmallest(double rate) { return std::max(rate, 1.0 / 4294967296.0); }

    const TimingStepList& stepListObject() const { return getStepListObject(); }
    /** The tick of a voice whose step and gate go on; false (and nothing
        changed) for any other tick. Out of line: the plain Time-mode tick
        stays small enough to inline. */
    bool tickInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const;
    /** Up to count ticks inside the step as tickInsideStep runs them one
        after another, the lane view after each into views (may be null);
        the number run. */
    int runInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads, int count,
                      TimingLaneState::LaneView* views) const;
    /** The first of runInsideStep's ticks while no crossfade runs, the
        step has a length and the gate stays open or stays closed; the
        number run. tempo: the reads' mode. */
    template <bool tempo>
    static int runSteadyTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                              TimingLaneState::LaneView* views);
    /** runSteadyTicks' ticks while the gate stays open, with the step's
        inverse length (stale: not yet kept in the state). */
    template <bool tempo>
    static int runOpenGateTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                                TimingLaneState::LaneView* views, double inverse, bool stale);
    /** Four plain Time-mode ticks at once, of an open gate as
        runOpenGateTicks runs them or of a closed one whose release has
        ended as runClosedGateTicks does; all four lane views into views
        (those after the ticks run, too); the number run, or -1 (nothing run)
        where the state takes them one by one. */
    [[gnu::always_inline]] static int runFourTimeTicks(TimingLaneState& state, const BlockReads& reads,
                                                       TimingLaneState::LaneView* views);
    /** runSteadyTicks' ticks of a closed gate: its release fades the levels. */
    template <bool tempo>
    static int runClosedGateTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                                  TimingLaneState::LaneView* views, double inverse, bool stale);
    /** tickInsideStep for a block whose reads are plainTime. */
    template <bool sharedSteps>
    [[gnu::always_inline]] bool tickTimeInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const;
    /** Whether the block's current step goes on as it began; sets the
        reads' stepSteady and soundingRest. */
    template <bool sharedSteps = false>
    [[gnu::always_inline]] bool isStepSteady(const RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const;
    /** The crossfade, the step progress and a sounding rest of a tick inside the step; answers the step progress. */
    static float finishTickInsideStep(TimingLaneState& state, const BlockReads& reads, bool soundingRest);
    /** The crossfade of one tick inside the step. */
    static void tickCrossfade(TimingLaneState& state, const BlockReads& reads);
    /** ticks ticks of the crossfade inside the step. */
    static void runCrossfadeTicks(TimingLaneState& state, const BlockReads& reads, int ticks);
    /** value less ticks, as ticks subtractions of 1 give it. */
    [[gnu::always_inline]] static void subtractTicks(double& value, int ticks);
    /** The step progress and a sounding rest after ticks inside the step; answers the step progress. */
    static float finishStepProgress(TimingLaneState& state, bool soundingRest);
    /** A tick's gate inside a step: the open gate counts down (its progress
        shown when showProgress), a closed one fades its release; answers
        the gate progress. */
    static float tickGateInsideStep(TimingLaneState& state, bool gateOpen, float gateLeft, bool showProgress);
    void applyModeEnablement();
    double stepLength(const TimingStep& step, const VoiceVectorView* voices, int voice, bool tempo) const;
    double speedFactor(const VoiceVectorView* voices, int voice, bool tempo) const;
    int gateValue(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) const;
    /** The steps of beginStep for the mode (tempo: Tempo mode), read once per step. */
    template <bool tempo>
    [[gnu::always_inline]] int probeNextStep(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block, double& skip);
    void beginStep(int index, const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   bool align);
    template <bool tempo>
    [[gnu::always_inline]] void beginStepIn(int index, const VoiceVectorView* voices, int voice,
                                            RhythmicStepGeneratorSubRateParams* block, bool align);
    void applySwing(const TimingStep& step, double skip, const VoiceVectorView* voices, int voice,
                    TimingLaneState& state, const Clock& clock);
    template <bool tempo>
    [[gnu::always_inline]] void computeStepTiming(const TimingStep& a, const TimingStep& b, double skip,
                                                  const VoiceVectorView* voices, int voice, TimingLaneState& state,
                                                  const Clock& clock);
    void alignToSyncSource(RhythmicStepGeneratorSubRateParams* block);
    bool stepHolds(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    // The steps of advanceVoiceOutOfLine, in order.
    /** What the master duration did in a tick: nothing, hold the step, restarted the generator. */
    enum class MasterTick
    {
        run,
        hold,
        restarted
    };
    [[gnu::always_inline]] static inline double followClock(TimingLaneState& state, const Clock& clock, double tick);
    [[gnu::always_inline]] inline void refreshStepDuration(const TimingStep& current, const VoiceVectorView* voices,
                                                           int voice, RhythmicStepGeneratorSubRateParams* block,
                                                           bool tempo);
    [[gnu::always_inline]] inline MasterTick tickMaster(const VoiceVectorView* voices, int voice,
                                                        RhythmicStepGeneratorSubRateParams* block, bool tempo,
                                                        double tick);
    [[gnu::always_inline]] inline void tickGate(const VoiceVectorView* voices, int voice,
                                                RhythmicStepGeneratorSubRateParams* block, BlockReads& reads,
                                                double tick, double elapsed);
    [[gnu::always_inline]] inline void leaveStep(const VoiceVectorView* voices, int voice,
                                               RhythmicStepGeneratorSubRateParams* block, bool tempo);
    int resolvedPosition(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    RhythmicStepGenerator* const generator;
    StringParameter nameParameter;
    IntParameter mode;
    IntParameter swing;
    IntParameter swingResolution;
    IntParameter crossfadeType;
    SpeedScaleParameter speed;
    IntParameter speedRatio;
};

inline int32_t TimingLane::saturate(double value)
{
    if (!(value == value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

template <bool sharedSteps>
inline bool TimingLane::isStepSteady(const RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const
{
    if (reads.steadyBlock == &block)
        return reads.stepSteady;
    const TimingLaneState& state = block.timing;
    const int32_t position = block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
    if constexpr (sharedSteps)
    {
        if (block.started != 0 && position == reads.memoPosition && state.soundingStep == reads.memoSounding)
        {
            reads.stepSteady =
                reads.memoDuration == state.cachedDuration && reads.memoMultiplier == state.cachedMultiplier;
            reads.soundingRest = reads.memoRest;
            reads.steadyBlock = &block;
            return reads.stepSteady;
        }
    }
    const TimingStep* current = block.started != 0 && position < reads.stepCount ? getStep(position) : nullptr;
    bool steady = false;
    if (current != nullptr)
    {
        const int32_t duration = reads.tempo ? current->storedDurationNote() : current->storedDurationTime();
        steady = duration == state.cachedDuration && current->storedDurationMultiplier() == state.cachedMultiplier;
        if constexpr (sharedSteps)
        {
            reads.memoPosition = position;
            reads.memoSounding = state.soundingStep;
            reads.memoDuration = duration;
            reads.memoMultiplier = current->storedDurationMultiplier();
        }
    }
    const TimingStep* sounding =
        current != nullptr && state.soundingStep == position ? current : getStep(state.soundingStep);
    reads.soundingRest = sounding != nullptr && sounding->stepType() == TimingStep::stepRest;
    if constexpr (sharedSteps)
        reads.memoRest = reads.soundingRest;
    reads.stepSteady = steady;
    reads.steadyBlock = &block;
    return steady;
}

template <bool sharedSteps>
inline bool TimingLane::tickTimeInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const
{
    if (!isStepSteady<sharedSteps>(block, reads))
        return false;
    TimingLaneState& state = block.timing;
    const double timeLeft = state.stepTimeLeft - 1.0;
    const bool gateOpen = state.gateProgress < 1.0f;
    const float gateLeft = state.gateTimeLeft - 1.0f;
    if (!(timeLeft > 0.0) || (gateOpen && !(gateLeft > 0.0f)))
        return false;

    state.masterTimeLeft -= 1.0;
    state.stepTimeLeft = timeLeft;
    tickGateInsideStep(state, gateOpen, gateLeft, true);
    finishTickInsideStep(state, reads, reads.soundingRest);
    return true;
}

inline float TimingLane::tickGateInsideStep(TimingLaneState& state, bool gateOpen, float gateLeft, bool showProgress)
{
    if (gateOpen)
    {
        state.gateTimeLeft = gateLeft;
        if (showProgress && state.gateLength > 0.0f)
        {
            state.gateProgress = 1.0f - gateLeft / state.gateLength;
            return state.gateProgress;
        }
    }
    else if (state.gateReleaseLevel > 0.0f)
    {
        state.gateReleaseLevel = std::max(state.gateReleaseLevel - 0.34f, 0.0f);
        state.fadeOutLevel *= state.gateReleaseLevel;
        state.fadeInLevel *= state.gateReleaseLevel;
    }
    return state.gateProgress;
}

inline float TimingLane::limitSpeed(float value)
{
    if (!(value == value))
        return 1.0f;
    return std::min(std::max(value, 0.01f), 100.0f);
}

inline TimingLane::BlockReads TimingLane::readsForBlock(bool usesMaster) const
{
    BlockReads reads;
    reads.tempo = getMode() == modeTempo;
    reads.tempoCrossfade = getCrossfadeType() == xFadeTempo;
    reads.usesMaster = usesMaster;
    reads.stepCount = stepListObject().getStepCount();
    reads.plainTime = !reads.tempo && !reads.tempoCrossfade && !reads.usesMaster;
    return reads;
}

inline bool TimingLane::runTicksInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads,
                                           int ticks) const
{
    // Each tick subtracts 1: at once, the same values while the times stay
    // below 2^52 (step) and 2^24 (gate) and above 0. A gate shorter than
    // 2^24 also keeps every tick but the last below a progress of 1.
    if (!reads.plainTime || ticks < 1 || !isStepSteady(block, reads))
        return false;
    TimingLaneState& state = block.timing;
    const bool gateOpen = state.gateProgress < 1.0f;
    const double timeLeft = state.stepTimeLeft - static_cast<double>(ticks);
    const float gateLeft = state.gateTimeLeft - static_cast<float>(ticks);
    if (!(timeLeft > 0.0) || !(state.stepTimeLeft < 4503599627370496.0))
        return false;
    if (gateOpen ? !(gateLeft > 0.0f) || !(state.gateTimeLeft < 16777216.0f) || !(state.gateLength < 16777216.0f)
                 : state.gateReleaseLevel > 0.0f)
        return false;

    subtractTicks(state.masterTimeLeft, ticks);
    state.stepTimeLeft = timeLeft;
    tickGateInsideStep(state, gateOpen, gateLeft, true);
    if (state.crossfadeActive)
        runCrossfadeTicks(state, reads, ticks);
    finishStepProgress(state, reads.soundingRest);
    return true;
}

inline void TimingLane::subtractTicks(double& value, int ticks)
{
    // One subtraction gives the value of ticks subtractions of 1 when every
    // intermediate value is exact: from at least ticks down, or on whole
    // numbers, below 2^52.
    const bool exact = std::fabs(value) < 4503599627370496.0
                       && (value >= static_cast<double>(ticks)
                           || static_cast<double>(static_cast<int64_t>(value)) == value);
    if (exact)
        value -= static_cast<double>(ticks);
    else
        for (int tick = 0; tick < ticks; ++tick)
            value -= 1.0;
}

inline void TimingLane::runCrossfadeTicks(TimingLaneState& state, const BlockReads& reads, int ticks)
{
    // A Time crossfade that goes on past the ticks sets its levels from the
    // count left alone; the ticks before the last one change only the count
    // when the fade-out stays above 0 on its way, which a shape in 0..1 and
    // a length below 2^24 keep it.
    if (!reads.tempoCrossfade && ticks > 1 && state.crossfadeTicksLeft - ticks >= 1 && state.crossfadeInLength > 0
        && state.crossfadeInLength < 16777216 && state.fadeOutShape >= 0.0f && state.fadeOutShape <= 1.0f)
    {
        state.crossfadeTicksLeft -= ticks - 1;
        tickCrossfade(state, reads);
        return;
    }
    for (int tick = 0; tick < ticks && state.crossfadeActive; ++tick)
        tickCrossfade(state, reads);
}

inline float TimingLane::finishTickInsideStep(TimingLaneState& state, const BlockReads& reads, bool soundingRest)
{
    if (state.crossfadeActive)
        tickCrossfade(state, reads);
    return finishStepProgress(state, soundingRest);
}

inline void TimingLane::tickCrossfade(TimingLaneState& state, const BlockReads& reads)
{
    if (reads.tempoCrossfade)
    {
        state.crossfadeTicksLeft =
            saturate(state.crossfadeTicksLeft * state.crossfadeClocksPerTick / atLeastSmallest(reads.clock.rate));
        state.crossfadeClocksPerTick = reads.clock.rate;
    }
    state.crossfadeTicksLeft -= 1;
    if (state.crossfadeTicksLeft > 1 && state.crossfadeInLength > 0)
    {
        const float r = static_cast<float>(state.crossfadeTicksLeft) / static_cast<float>(state.crossfadeInLength);
        if (state.fadeOutLevel > 0.0f)
            state.fadeOutLevel = (state.fadeOutShape * r + 1.0f - state.fadeOutShape) * r;
        state.fadeInLevel = (state.fadeInShape * (1.0f - r) + 1.0f - state.fadeInShape) * (1.0f - r);
    }
    else
    {
        state.crossfadeActive = false;
        state.fadeOutLevel = 0.0f;
        state.fadeInLevel = 1.0f;
    }
}

inline float TimingLane::finishStepProgress(TimingLaneState& state, bool soundingRest)
{
    float progress = 1.0f;
    if (state.stepLength > 0.0)
    {
        if (state.stepLength != state.stepLengthInverted)
        {
            state.stepLengthInverse = 1.0 / state.stepLength;
            state.stepLengthInverted = state.stepLength;
        }
        progress = static_cast<float>(1.0 - state.stepTimeLeft * state.stepLengthInverse);
    }
    state.stepProgress = progress;
    if (soundingRest)
        state.fadeInLevel = 0.0f;
    return progress;
}

inline int TimingLane::runFourTimeTicks(TimingLaneState& state, const BlockReads& reads,
                                        TimingLaneState::LaneView* views)
{
    // Each tick subtracts 1 from the step's time left and from an open
    // gate's. While a time stays below 2^52 (the step's, a double) or 2^24
    // (the gate's, a float) every subtraction of a tick that runs is exact
    // (its time stays above 0, so each operand is at least 1): tick k's
    // times are the times less k, and each tick's progress follows from its
    // own times alone. A tick runs while the step's time left stays above
    // 0 and, with an open gate, the gate's time left too and the gate
    // progress before it is below 1, as in runOpenGateTicks; a closed gate
    // whose release has ended stays as it is, as in runClosedGateTicks.
    const bool gateOpen = state.gateProgress < 1.0f;
    if (state.crossfadeActive || !(state.stepLength > 0.0) || !(state.stepTimeLeft < 4503599627370496.0)
        || (gateOpen ? !(state.gateLength > 0.0f) || !(state.gateTimeLeft < 16777216.0f)
                     : state.gateReleaseLevel > 0.0f))
        return -1;
    using Doubles = double __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
    using Longs = int64_t __attribute__((vector_size(16)));
    const bool stale = state.stepLength != state.stepLengthInverted;
    const double inverse = stale ? 1.0 / state.stepLength : state.stepLengthInverse;
    const double stepTimeLeft = state.stepTimeLeft;
    const float gateTimeLeft = state.gateTimeLeft;
    const Doubles left01 = stepTimeLeft - Doubles{1.0, 2.0};
    const Doubles left23 = stepTimeLeft - Doubles{3.0, 4.0};
    const auto progress01 = __builtin_convertvector(1.0 - left01 * inverse, float __attribute__((vector_size(8))));
    const auto progress23 = __builtin_convertvector(1.0 - left23 * inverse, float __attribute__((vector_size(8))));
    const Floats stepProgress = {progress01[0], progress01[1], progress23[0], progress23[1]};
    const Ints time = __builtin_shufflevector(reinterpret_cast<Ints>(Longs(left01 > 0.0)),
                                              reinterpret_cast<Ints>(Longs(left23 > 0.0)), 0, 2, 4, 6);
    Floats gateLeft = gateTimeLeft - Floats{1.0f, 2.0f, 3.0f, 4.0f};
    Floats gateProgress = Floats{} + state.gateProgress;
    Ints runs = time & Ints{1, 2, 4, 8};
    if (gateOpen)
    {
        // Tick k + 1 runs after tick k, with tick k's gate progress below 1.
        gateProgress = 1.0f - gateLeft / state.gateLength;
        const Ints open = __builtin_shufflevector(Ints{-1, -1, -1, -1}, Ints(gateProgress < 1.0f), 0, 4, 5, 6);
        runs &= Ints(gateLeft > 0.0f) & open;
    }
    const int done = __builtin_ctz(~static_cast<unsigned>(runs[0] | runs[1] | runs[2] | runs[3]));
    const Floats first = __builtin_shufflevector(stepProgress, gateProgress, 0, 4, 1, 5);
    const Floats second = __builtin_shufflevector(stepProgress, gateProgress, 2, 6, 3, 7);
    static_assert(sizeof(TimingLaneState::LaneView) == 2 * sizeof(float), "a lane view is two floats");
    std::memcpy(views, &first, sizeof(first));
    std::memcpy(views + 2, &second, sizeof(second));
    if (done == 0)
        return 0;
    if (stale)
    {
        state.stepLengthInverse = inverse;
        state.stepLengthInverted = state.stepLength;
    }
    state.stepTimeLeft = stepTimeLeft - static_cast<double>(done);
    subtractTicks(state.masterTimeLeft, done);
    state.stepProgress = views[done - 1].stepProgress;
    if (gateOpen)
    {
        state.gateTimeLeft = gateTimeLeft - static_cast<float>(done);
        state.gateProgress = views[done - 1].gateProgress;
    }
    if (reads.soundingRest)
        state.fadeInLevel = 0.0f;
    return done;
}

} // namespace Calypter
