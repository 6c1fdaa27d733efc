#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlState.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlStepIndex.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class ShufflePool;
class VoiceVectorView;

/** Decides in which order the steps of one lane play: start and end, the
    loop with its repeats and direction, shuffling, note-on advance and solo.
    Its run-time position for a voice vector lives in the state record
    recordIndex of the generator's sub-rate block; the shared position (note-
    on advance) belongs to the control.

    Children: "Start Step" and "End Step" (not with loopRangeOnly), "Loop
    Start Step", "Loop End Step", "Loop Repeat Count", "Loop Type", "Note On
    Advance", "Randomization", "Solo Step Index" (not stored).

    Threads: edits on the editing thread; the run-time operations on the
    sub-rate threads read the current values and touch only the block they
    are given, the shared record and the atomic restart flag. */
class SequenceControl : public TypedStorableObjectBase<ZarvProtocolMessage::SequenceControlParams, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::SequenceControlParams;

    enum LoopType : int32_t
    {
        loopForward = 0,
        loopBackwardForward = 1,
        loopBackward = 2
    };

    /** A repeat count above this is endless. */
    static constexpr int32_t maxFiniteRepeats = 100;

    /** fixedRange: step indices 0..63 whatever the list (the master);
        loopRangeOnly: the play range is the loop range. */
    SequenceControl(const std::string& name, int recordIndex, bool fixedRange = false, bool loopRangeOnly = false);
    ~SequenceControl() override;

    int getRecordIndex() const { return recordIndex; }
    bool isLoopRangeOnly() const { return loopRangeOnly; }

    /** Binds the step indices to the lane's step list (null: none); the
        companion (may be null) answers the step count on the sub-rate side. */
    void setStepList(ServerObject* list, const SequenceControlledStepList* companion = nullptr);
    ServerObject* getStepList() const { return stepList; }

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    void onChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void onParameterChanged(ServerObject* child) override;

    // --- Run time --------------------------------------------------------------------
    int stepCount() const;
    /** stepCount without the companion step list's cached count. */
    int uncachedStepCount() const;
    int baseEndStep() const;
    int endStep(const VoiceVectorView* voices, int voice) const;
    int loopStartStep(const VoiceVectorView* voices, int voice) const;
    int loopEndStep(const VoiceVectorView* voices, int voice) const;
    /** The voice's "Loop Repeat Count", endless above 100. */
    int repeatCount(const VoiceVectorView* voices, int voice) const;
    /** The stored "Solo Step Index" (-1: none). */
    int soloStep() const { return soloStepIndex.getStoredValue(); }

    /** The starting step of a voice; row -1 for none; block may be null.
        firstOut takes the unshuffled start, endOut the end step. */
    int currentStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    int32_t* row, bool sharedIgnored, int* firstOut = nullptr, int* endOut = nullptr);
    int stepAfterStart(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                       int32_t* row);
    /** Moves the record one step; row may be null. */
    int advance(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                SequenceControlState& record, int32_t* row);
    /** The step that follows step for the record, without changes. */
    int resolveStep(int step, const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    int32_t* row, const SequenceControlState& record);
    /** Note-on bookkeeping of the shared position, once per note-on. */
    virtual void nextStepForVoice(const VoiceVectorView* voices, int voice,
                                  RhythmicStepGeneratorSubRateParams* block);
    /** The step in play order: itself unless a started shuffle source is
        followed or "Randomization" is on (then through the row). */
    int randomizedStep(int step, const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                       int32_t* row)
    {
        if (!followsStartedShuffle(block) && (row == nullptr || voiceValue(randomization, voices, voice) == 0))
            return step;
        return reorderedStep(step, voices, voice, block, row);
    }
    int shuffledStep(int step, const VoiceVectorView* voices, int voice, int32_t row,
                     const RhythmicStepGeneratorSubRateParams* block) const
    {
        return voiceValue(randomization, voices, voice) == 0 ? step : pooledStep(step, row, block);
    }
    /** Whether shuffledStep may answer the voices of a block differently:
        only a modulated "Randomization" with voices does. */
    bool shuffleVariesByVoice(const VoiceVectorView* voices) const
    {
        return voices != nullptr && randomization.isModulated();
    }
    bool stepPending(int step, int passes, const SequenceControlState& record) const;
    void startSharedOver(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    bool sharedPastEnd(const VoiceVectorView* voices, int voice) const;

    /** Raises the shared restart flag: the next note-on starts over. */
    void requestSharedRestart() { restartShared.exchange(1); }
    bool isSharedRestartPending() const { return restartShared.load() != 0; }
    /** The shared position (note-on advance). */
    SequenceControlState getSharedState() const;

    SequenceControlStepIndex& getStartStep() { return startStepIndex; }
    SequenceControlStepIndex& getEndStep() { return endStepIndex; }
    SequenceControlStepIndex& getLoopStartStep() { return loopStartStepIndex; }
    SequenceControlStepIndex& getLoopEndStep() { return loopEndStepIndex; }
    IntParameter& getLoopRepeatCount() { return loopRepeatCount; }
    IntParameter& getLoopType() { return loopType; }
    BoolParameter& getNoteOnAdvance() { return noteOnAdvance; }
    BoolParameter& getRandomization() { return randomization; }
    IntParameter& getSoloStepIndex() { return soloStepIndex; }

private:
    static int voiceValue(const IntParameter& parameter, const VoiceVectorView* voices, int voice)
    {
        return voices == nullptr || !parameter.isModulated() ? parameter.getStoredValue()
                                                             : modulatedVoiceValue(parameter, voices, voice);
    }
    /** The block follows a started shuffle source's rows. */
    static bool followsStartedShuffle(const RhythmicStepGeneratorSubRateParams* block)
    {
        return block != nullptr && block->shuffleSource != nullptr && block->shuffleSource->started;
    }
    /** randomizedStep past its quick answer. */
    int reorderedStep(int step, const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                      int32_t* row);
    /** shuffledStep with randomization on: the step through the shuffle pool's row. */
    int pooledStep(int step, int32_t row, const RhythmicStepGeneratorSubRateParams* block) const;
    static int modulatedVoiceValue(const IntParameter& parameter, const VoiceVectorView* voices, int voice);
    int voiceStartStep(const VoiceVectorView* voices, int voice) const;
    /** voiceValue of a parameter for the voice, as a reader of the bounds take it. */
    static auto voiceValueOf(const VoiceVectorView* voices, int voice)
    {
        return [voices, voice](const IntParameter& parameter) { return voiceValue(parameter, voices, voice); };
    }
    /** endStep, loopEndStep and loopStartStep (given the loop end) for a step count n. */
    int endStepOf(int n, const VoiceVectorView* voices, int voice) const;
    int loopEndStepOf(int n, const VoiceVectorView* voices, int voice) const;
    int loopStartStepOf(int n, int loopEnd, const VoiceVectorView* voices, int voice) const;
    /** The same with value(parameter) for the value of each parameter. */
    template <class Value>
    int endStepWith(int n, Value value) const;
    template <class Value>
    int loopEndStepWith(int n, Value value) const;
    template <class Value>
    int loopStartStepWith(int n, int loopEnd, Value value) const;
    /** The voice's start limited to 0..stepCount - 1 (the larger of the
        voice's and the stored loop start with loopRangeOnly). */
    int limitedStart(const VoiceVectorView* voices, int voice) const;
    bool hasGeneratorHold(const RhythmicStepGeneratorSubRateParams* block, const SequenceControlState& record) const;
    /** The step through the shuffle row when a row is given and the order is shuffled. */
    int inPlayOrder(int step, const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    int32_t* row);
    void reshuffle(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   int32_t* row, int end);

    // The steps of advance.
    /** A voice's end step, loop range, start step and loop type, for a step count n. */
    struct LoopBounds
    {
        int end = 0;
        int loopEnd = 0;
        int loopStart = 0;
        int start = 0;
        int type = 0;
    };
    [[gnu::always_inline]] inline LoopBounds loopBoundsOf(int n, const VoiceVectorView* voices, int voice) const;
    /** loopBoundsOf with value(parameter) for the voice's value of each parameter. */
    template <class Value>
    [[gnu::always_inline]] inline LoopBounds loopBoundsWith(int n, Value value) const;
    [[gnu::always_inline]] static inline void keepInLoop(SequenceControlState& record, const LoopBounds& bounds);
    [[gnu::always_inline]] static inline void stepForward(SequenceControlState& record, int position, int end);
    [[gnu::always_inline]] inline void turnAtLoopStart(const VoiceVectorView* voices, int voice,
                                                       RhythmicStepGeneratorSubRateParams* block,
                                                       SequenceControlState& record, int32_t* row,
                                                       const LoopBounds& bounds, int position);
    [[gnu::always_inline]] inline void turnAtLoopEnd(const VoiceVectorView* voices, int voice,
                                                     RhythmicStepGeneratorSubRateParams* block,
                                                     SequenceControlState& record, int32_t* row,
                                                     const LoopBounds& bounds, int position);

    void setInternally(IntParameter& parameter, int32_t value);

    const int recordIndex;
    const bool loopRangeOnly;
    ServerObject* stepList = nullptr;
    const SequenceControlledStepList* steps = nullptr;
    /** The shared position, packed (see the source); advanced by compare-and-swap. */
    std::atomic<uint64_t> sharedWord{0};
    std::atomic<uint8_t> restartShared{1};
    bool correcting = false;

    SequenceControlStepIndex startStepIndex;
    SequenceControlStepIndex endStepIndex;
    SequenceControlStepIndex loopStartStepIndex;
    SequenceControlStepIndex loopEndStepIndex;
    IntParameter loopRepeatCount;
    IntParameter loopType;
    BoolParameter noteOnAdvance;
    BoolParameter randomization;
    IntParameter soloStepIndex;
};

inline int SequenceControl::stepCount() const
{
    return steps != nullptr ? steps->getStepCount() : uncachedStepCount();
}

} // namespace Calypter
