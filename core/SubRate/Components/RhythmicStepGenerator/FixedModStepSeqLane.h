#pragma once

#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The fixed-modulation step-sequence lane (lane type 11): writes the step's
    value into output slot 0 of the voice's fixed-modulation block, gliding
    toward the next step by "Step Smoothing", silent on rest steps. A random
    factor for the next step is drawn ahead during a glide and used when that
    step starts. Without a fixed-modulation block nothing is written.
    Stored as ZarvProtocolMessage::FixedModStepSeqLane. Threads: as the value lanes. */
class FixedModStepSeqLane
    : public RhythmicStepGeneratorValueLane<StepSeqStepList, ZarvProtocolMessage::FixedModStepSeqLane>
{
public:
    FixedModStepSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~FixedModStepSeqLane() override;

    std::string getDefaultNamePrefix() const override { return "Fixed Mod Step Sequence Lane "; }
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;

    BoolParameter& getUseShape() { return useShape; }
    IntParameter& getStepSmoothing() { return stepSmoothing; }

private:
    BoolParameter useShape;
    IntParameter stepSmoothing;
};

} // namespace Calypter
