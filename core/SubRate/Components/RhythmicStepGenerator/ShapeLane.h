#pragma once

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"

namespace Calypter
{

/** The shape lane (lane type 9): the voice's shape value from a curve of the
    shape tables, played across the gated part of the step ("Scale by Gate")
    or across the whole step from the step's start phase, plus "Offset",
    times "Level". Every lane with "Use Shape" on multiplies by it. Stored as
    ZarvProtocolMessage::ShapeLane (steps only). Threads: as the value lanes. */
class ShapeLane : public RhythmicStepGeneratorValueLane<ShapeStepList, ZarvProtocolMessage::ShapeLane>
{
public:
    ShapeLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~ShapeLane() override;

    std::string getDefaultNamePrefix() const override { return "Shape Lane "; }
    void writeToMessage(Message& message) const override { writeSteps(message); }
    void readFromMessage(const Message& message) override { readSteps(message); }
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) final;
    void tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                    RhythmicStepGeneratorSubRateParams* const* blocks, int count) override;
    void tickVoices(const VoiceVectorView* voices, const int* voiceLanes, const TimingLaneState::LaneView* views,
                    int count, RhythmicStepGeneratorSubRateParams* block) override;
    void endGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   float* slotBlock) override;

    /** The curve position in degrees: progress x 359 + start phase, less 360 once from 360 on. */
    static float curvePosition(float progress, float startPhaseDegrees)
    {
        float c = progress * 359.0f + startPhaseDegrees;
        if (c >= 360.0f)
            c -= 360.0f;
        return c;
    }
    /** A start phase in degrees, plus 360 when negative. */
    static float positivePhase(float degrees) { return degrees < 0.0f ? degrees + 360.0f : degrees; }

private:
    /** What a voice's tick reads of its step. */
    struct TickReads
    {
        const ShapeStep* step = nullptr;
        /** "Offset" and "Level" in hundredths, as factors. */
        float offset = 0.0f;
        float level = 0.0f;
        bool byGate = false;
        /** The points of the step's shape. */
        const float* points = nullptr;
    };
    [[gnu::always_inline]] inline TickReads tickReads(const VoiceVectorView* voices, int voice,
                                                      RhythmicStepGeneratorSubRateParams* block);
    /** tickReads of step (may be null). */
    [[gnu::always_inline]] static inline TickReads readsOf(const ShapeStep* step, const VoiceVectorView* voices,
                                                           int voice);
    /** Whether none of the step values in reads is modulated. */
    static bool unmodulated(const TickReads& reads);
    /** The voice lane's shape value from its reads at the progress of
        timing (the block's timing state or a lane view of it). */
    template <class Timing>
    [[gnu::always_inline]] static inline void applyTick(const TickReads& reads, size_t lane, const Timing& timing,
                                                        RhythmicStepGeneratorSubRateParams* block);
    /** tick's body. */
    [[gnu::always_inline]] inline void tickVoice(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block);
    /** tickVoices of voices that may read their steps apart, or of no step. */
    [[gnu::noinline]] void tickVoicesApart(const VoiceVectorView* voices, const int* voiceLanes,
                                           const TimingLaneState::LaneView* views, int count,
                                           RhythmicStepGeneratorSubRateParams* block);
    /** The shape values of voice lanes 0 to 3 from one step's reads at the
        progress of their lane views, four lanes at a time. Inline: its
        chain of dependent operations overlaps the caller's reads. */
    [[gnu::always_inline]] static inline void applyTickFour(const float* points, float offset, float level, bool byGate,
                                                            const TimingLaneState::LaneView* views,
                                                            ValueLaneVoiceState& lanes);
    void applyFrom(const ShapeStep& step, const VoiceVectorView* voices, int voice,
                   RhythmicStepGeneratorSubRateParams* block);
};

} // namespace Calypter
