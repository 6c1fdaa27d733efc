#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

namespace Calypter
{

/** A step of the shape lane: "Shape" (a curve of the shape tables, "All
    On"), "Offset" (-1.00..+1.00 in hundredths, 0), "Level" (-2.00..+2.00,
    1.00), "Start Phase" (-180..180 degrees, 0) and "Scale by Gate" (on).
    Stored as ZarvProtocolMessage::ShapeStep. Threads: as the step base. */
class ShapeStep : public StorableServerObject<ZarvProtocolMessage::ShapeStep, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::ShapeStep;

    explicit ShapeStep(const std::string& name = std::string());
    ~ShapeStep() override;

    void writeToMessage(Message& message) const override;
    /** Shape, offset, level and start phase always; "Probability" and "Scale
        by Gate" when present. */
    void readFromMessage(const Message& message) override;
    /** A stored default, else the built-in values without modulations; true. */
    bool recallDefaultSettings() override;

    IntParameter& getShape() { return shape; }
    IntParameter& getOffset() { return offset; }
    IntParameter& getLevel() { return level; }
    IntParameter& getStartPhase() { return startPhase; }
    BoolParameter& getScaleByGate() { return scaleByGate; }
    const IntParameter& getShape() const { return shape; }
    const IntParameter& getOffset() const { return offset; }
    const IntParameter& getLevel() const { return level; }
    const IntParameter& getStartPhase() const { return startPhase; }
    const BoolParameter& getScaleByGate() const { return scaleByGate; }

private:
    IntParameter shape;
    IntParameter offset;
    IntParameter level;
    IntParameter startPhase;
    BoolParameter scaleByGate;
};

} // namespace Calypter
