#pragma once

#include "Object/StorableServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

namespace Calypter
{

/** A point of the vector envelope: "X Position" and "Y Position", -127..127.
    Stored as ZarvProtocolMessage::VectorEGStep; recall of defaults uses a
    stored default only. Threads: as the step base. */
class VectorEGStep : public StorableServerObject<ZarvProtocolMessage::VectorEGStep, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::VectorEGStep;

    explicit VectorEGStep(const std::string& name = std::string());
    ~VectorEGStep() override;

    void writeToMessage(Message& message) const override;
    /** Both positions always, "Probability" when present. */
    void readFromMessage(const Message& message) override;

    IntParameter& getXPosition() { return xPosition; }
    IntParameter& getYPosition() { return yPosition; }
    const IntParameter& getXPosition() const { return xPosition; }
    const IntParameter& getYPosition() const { return yPosition; }

private:
    IntParameter xPosition;
    IntParameter yPosition;
};

} // namespace Calypter
