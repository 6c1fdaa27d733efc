#pragma once

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The gate lane (lane type 8): a step whose "Step Value" is 0 mutes the
    voice's active oscillator slot; the value of the current step is the
    share of the step that the timing lane gates. Stored as
    ZarvProtocolMessage::PulseWidthLane (steps only). Threads: as the value lanes. */
class PulseWidthLane : public RhythmicStepGeneratorValueLane<PulseWidthStepList, ZarvProtocolMessage::PulseWidthLane>
{
public:
    PulseWidthLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~PulseWidthLane() override;

    std::string getDefaultNamePrefix() const override { return "Gate Lane "; }
    PulseWidthLane* asGateLane() override { return this; }
    void writeToMessage(Message& message) const override { writeSteps(message); }
    void readFromMessage(const Message& message) override { readSteps(message); }
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void continueSequence(const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block) override
    {
        applyStep(voices, voice, block);
    }
    void tick(const VoiceVectorView* /*voices*/, int /*voice*/, RhythmicStepGeneratorSubRateParams* /*block*/) final
    {
    }
    void tickBlocks(const VoiceVectorView* const* /*voices*/, const int* /*lanes*/,
                    RhythmicStepGeneratorSubRateParams* const* /*blocks*/, int /*count*/) final
    {
    }
    void initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   float* slotBlock) override;

    /** The "Step Value" of the voice's applied step after modulation; 100 without one. */
    [[gnu::always_inline]] int gateValueForVoice(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block)
    {
        const PulseWidthStep* step = block != nullptr ? appliedStep(voices, voice, block) : nullptr;
        return step != nullptr ? RhythmicStepGeneratorStepBase::valueForVoice(step->getStepValue(), voices, voice)
                               : 100;
    }
};

} // namespace Calypter
