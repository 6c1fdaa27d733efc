#pragma once

#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

namespace Calypter
{

/** A step of the step-value lanes: "Value Mode", "Step Value" (-100..100 %,
    100) and "Step Transition Type". Stored as ZarvProtocolMessage::StepSeqStep,
    whose value_mode holds the engine value itself. Threads: as the step base. */
class StepSeqStep : public StorableServerObject<ZarvProtocolMessage::StepSeqStep, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::StepSeqStep;

    /** The engine values of "Value Mode". */
    enum ValueMode : int32_t
    {
        valueContinuous = 0,
        valueRandomBipolar = 1,
        valueRandomUnipolar = 2,
        valueSampleAndHold = 3
    };

    explicit StepSeqStep(const std::string& name = std::string());
    ~StepSeqStep() override;

    void writeToMessage(Message& message) const override;
    /** "Value Mode" (raw) and "Step Value" always; "Probability" and "Step
        Transition Type" when present. */
    void readFromMessage(const Message& message) override;
    /** A stored default, else the built-in values without modulations; true. */
    bool recallDefaultSettings() override;

    IntParameter& getValueMode() { return valueMode; }
    IntParameter& getStepValue() { return stepValue; }
    IntParameter& getStepTransitionType() { return transitionType; }
    const IntParameter& getValueMode() const { return valueMode; }
    const IntParameter& getStepValue() const { return stepValue; }
    const IntParameter& getStepTransitionType() const { return transitionType; }

private:
    IntParameter valueMode;
    IntParameter stepValue;
    IntParameter transitionType;
};

} // namespace Calypter
