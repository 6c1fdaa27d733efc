#pragma once

#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The step-sequence lane (lane type 5): writes the step's value into the
    generator's output 1 (ramp 0), evaluating its value mode every tick; at
    every step start and at the end of the gate output 2 takes output 1.
    Stored as ZarvProtocolMessage::StepSeqLane. Threads: as the value lanes. */
class StepSeqLane : public RhythmicStepGeneratorValueLane<StepSeqStepList, ZarvProtocolMessage::StepSeqLane>
{
public:
    StepSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~StepSeqLane() override;

    std::string getDefaultNamePrefix() const override { return "Step Sequence Lane "; }
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) final;
    void tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                    RhythmicStepGeneratorSubRateParams* const* blocks, int count) override;
    void tickVoices(const VoiceVectorView* voices, const int* voiceLanes, const TimingLaneState::LaneView* views,
                    int count, RhythmicStepGeneratorSubRateParams* block) override;
    void endGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;

    BoolParameter& getUseShape() { return useShape; }

private:
    /** What a voice's tick reads of its step. */
    struct TickReads
    {
        const StepSeqStep* step = nullptr;
        float value = 0.0f;
        int32_t mode = 0;
    };
    [[gnu::always_inline]] inline TickReads tickReads(const VoiceVectorView* voices, int voice,
                                                      RhythmicStepGeneratorSubRateParams* block);
    /** tickReads of step (may be null). */
    [[gnu::always_inline]] static inline TickReads readsOf(const StepSeqStep* step, const VoiceVectorView* voices,
                                                           int voice);
    /** Whether none of the step values in reads is modulated. */
    static bool unmodulated(const TickReads& reads);
    /** The voice lane's output 1 from its reads; shaped: "Use Shape" is on. */
    [[gnu::always_inline]] static inline void applyTick(const TickReads& reads, size_t lane, bool shaped,
                                                        RhythmicStepGeneratorSubRateParams* block);
    /** tickVoices of voices that may read their steps apart, of no step or
        of a step whose value mode draws or holds. */
    [[gnu::noinline]] void tickVoicesApart(const VoiceVectorView* voices, const int* voiceLanes, int count,
                                           RhythmicStepGeneratorSubRateParams* block);
    /** tick's body. */
    [[gnu::always_inline]] inline void tickVoice(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block);
    BoolParameter useShape;
};

} // namespace Calypter
