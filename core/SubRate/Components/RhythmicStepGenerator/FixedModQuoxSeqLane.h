#pragma once

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The fixed-modulation Quox sequence lane (lane type 12): like the
    fixed-modulation step-sequence lane without "Use Shape" and without value
    modes at step start; values snap to the block's grid (output slot 0's
    snap flag and the snap scale), and output slot 3 carries a linear glide.
    A glide toward a step in a random mode targets its plain value, where
    that step begins. Without a fixed-modulation block nothing is written.
    Stored as ZarvProtocolMessage::FixedModQuoxSeqLane (no use_shape).
    Threads: as the value lanes. */
class FixedModQuoxSeqLane
    : public RhythmicStepGeneratorValueLane<StepSeqStepList, ZarvProtocolMessage::FixedModQuoxSeqLane>
{
public:
    FixedModQuoxSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~FixedModQuoxSeqLane() override;

    std::string getDefaultNamePrefix() const override { return "Quox Sequence Lane "; }
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;

    IntParameter& getStepSmoothing() { return stepSmoothing; }

private:
    IntParameter stepSmoothing;
};

} // namespace Calypter
