#pragma once

#include "SubRate/Components/RhythmicStepGenerator/PitchStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

namespace Calypter
{

/** A step of the fixed-modulation Quox pitch lane: a pitch step plus a step
    type (note 0, rest 1, tie 2) that is no child and only travels in the
    message (step_type). Stored as ZarvProtocolMessage::PitchSequencerStep.
    Threads: as the step base. */
class PitchSequencerStep : public PitchStepBase<ZarvProtocolMessage::PitchSequencerStep>
{
public:
    explicit PitchSequencerStep(const std::string& name = std::string());
    ~PitchSequencerStep() override;

    void writeToMessage(Message& message) const override;
    /** As a pitch step; the step type only when present. */
    void readFromMessage(const Message& message) override;

    IntParameter& getStepType() { return stepType; }

private:
    /** Not a child: no name, no descriptor. */
    IntParameter stepType;
};

} // namespace Calypter
