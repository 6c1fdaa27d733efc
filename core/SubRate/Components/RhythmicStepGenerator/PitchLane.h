#pragma once

#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

namespace Calypter
{

/** The pitch lane of wave sequences (lane type 4): writes the step's pitch
    offset in semitones into the voice's pitch block (element 32 + lane) when
    a step is applied, and every tick with "Use Shape"; never glides; can
    snap to a scale ("Use Scale", "Base Key", "Scale Type") and leaves the
    pitch alone when the generator's sample lane says so. Stored as
    ZarvProtocolMessage::PitchLane. Threads: as the value lanes. */
class PitchLane : public RhythmicStepGeneratorValueLane<PitchStepList, ZarvProtocolMessage::PitchLane>
{
public:
    PitchLane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~PitchLane() override;

    std::string getDefaultNamePrefix() const override { return "Pitch Lane "; }
    void writeToMessage(Message& message) const override;
    /** "Use Shape" always (off when absent); the scale settings only when present. */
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

    /** The "Transpose" of the voice-start step, or of the applied step; 0 without a step. */
    float currentTransposeForVoice(const VoiceVectorView* voices, int voice,
                                   RhythmicStepGeneratorSubRateParams* block);
    float randomizedTransposeForVoice(const VoiceVectorView* voices, int voice,
                                      RhythmicStepGeneratorSubRateParams* block);

    BoolParameter& getUseShape() { return useShape; }
    BoolParameter& getUseScale() { return useScale; }
    IntParameter& getBaseKey() { return baseKey; }
    IntParameter& getScaleType() { return scaleType; }

private:
    void applyPitch(const PitchStep& step, const VoiceVectorView* voices, int voice,
                    RhythmicStepGeneratorSubRateParams* block);

    BoolParameter useShape;
    BoolParameter useScale;
    IntParameter baseKey;
    IntParameter scaleType;
};

} // namespace Calypter
