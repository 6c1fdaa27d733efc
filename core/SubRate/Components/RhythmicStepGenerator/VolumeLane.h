#pragma once

#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The volume lane (lane type 7, also the lane of slots of types 0 to 2):
    sets the level of the voice's active oscillator slot from the step's
    "Volume", times the shape value with "Use Shape" (then every tick).
    Stored as ZarvProtocolMessage::VolumeLane. Threads: as the value lanes. */
class VolumeLane : public RhythmicStepGeneratorValueLane<VolumeStepList, ZarvProtocolMessage::VolumeLane>
{
public:
    VolumeLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~VolumeLane() override;

    std::string getDefaultNamePrefix() const override { return "Volume Lane "; }
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void continueSequence(const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block) override
    {
        applyStep(voices, voice, block);
    }
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) final;
    void tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                    RhythmicStepGeneratorSubRateParams* const* blocks, int count) override;
    void endGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   float* slotBlock) override;

    BoolParameter& getUseShape() { return useShape; }

private:
    BoolParameter useShape;
};

} // namespace Calypter
