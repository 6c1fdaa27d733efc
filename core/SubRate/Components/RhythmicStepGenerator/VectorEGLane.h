#pragma once

#include "Parameter/Modulation/VoiceParameterBlock.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The vector envelope lane (lane type 6): moves an X/Y position from step
    to step, gliding across the gated part of each step, and writes it,
    offset by the voice's vector controls, into the generator's four outputs
    (X, -X, Y, -Y, each divided by 127). A new lane has 5 steps. Stored as
    ZarvProtocolMessage::VectorEGLane (steps only; the centre values are
    neither written nor read). Threads: as the value lanes. */
class VectorEGLane : public RhythmicStepGeneratorValueLane<VectorEGStepList, ZarvProtocolMessage::VectorEGLane>
{
public:
    static constexpr int initialSteps = 5;

    VectorEGLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~VectorEGLane() override;

    std::string getDefaultNamePrefix() const override { return "Vector EG Lane "; }
    void writeToMessage(Message& message) const override { writeSteps(message); }
    void readFromMessage(const Message& message) override { readSteps(message); }
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    /** A jump to the last step of the range glides there from the present
        position (written from the next tick on); other jumps as the base. */
    void setVoiceStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                      int step) override;
    void initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   float* slotBlock) override;

    /** The four outputs of the voice lane for position (x, y), offset by the
        vector controls of the voices' parameter block (centred without one). */
    static void writeOutputs(RhythmicStepGeneratorSubRateParams& block, int voice, float x, float y,
                             const VoiceParameterBlock* parameters);

private:
    /** The position the voice has now: toward the next step by the gate progress. */
    bool presentPosition(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                         float& x, float& y);
};

} // namespace Calypter
