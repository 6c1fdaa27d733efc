#pragma once

#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

namespace Calypter
{

/** A step of the gate lane: "Step Value" (0..100 %, 100), the share of the
    step that is gated; 0 mutes the step. Stored as ZarvProtocolMessage::PulseWidthStep;
    recall of defaults uses a stored default only. Threads: as the step base. */
class PulseWidthStep
    : public StorableServerObject<ZarvProtocolMessage::PulseWidthStep, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::PulseWidthStep;

    explicit PulseWidthStep(const std::string& name = std::string());
    ~PulseWidthStep() override;

    void writeToMessage(Message& message) const override;
    /** "Step Value" always (absent: 0 without modulations), "Probability" when present. */
    void readFromMessage(const Message& message) override;

    IntParameter& getStepValue() { return stepValue; }
    const IntParameter& getStepValue() const { return stepValue; }

private:
    IntParameter stepValue;
};

} // namespace Calypter
