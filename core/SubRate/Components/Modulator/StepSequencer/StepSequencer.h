#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The step sequencer modulator ("Step Sequencer", modulator type 7): a
    step generator with a timing lane and one Step Seq lane at start; it
    holds at most one Step Seq, one Gate and one Shape lane. Its output 0 is
    the Step Seq lane's value. Stored as ZarvProtocolMessage::StepSequencer,
    and in the sound library as a record of its own (data type 10).

    Children: the generator's, then "Name".

    Threads: as the generator. */
class StepSequencer
    : public TypedStorableObjectBase<ZarvProtocolMessage::StepSequencer, DatabaseBoundObject<RhythmicStepGenerator>>
{
public:
    using Message = ZarvProtocolMessage::StepSequencer;

    /** owner: the modulator slot (may be null). */
    explicit StepSequencer(ServerObject* owner = nullptr, int32_t tickDivider = 1, bool perVoice = true);
    ~StepSequencer() override;

    std::string getTypeName() const override { return "Step Sequencer"; }
    std::string getDisplayTypeName() const override { return getTypeName(); }
    int32_t getSourceCategory() const override { return 2; }
    bool hasOutput(int32_t outputIndex) const override { return outputIndex == 0; }
    std::string getOutputName(int32_t outputIndex) const override
    {
        return outputIndex == 0 ? " Output" : std::string();
    }
    /** DATA_TYPE_STEP_SEQUENCER. */
    int32_t getDataType() const override { return 10; }
    int32_t getGeneratorKind() const override { return kindStepSequencer; }
    /** Its Step Seq, Gate and Shape lanes read only the step and gate progress. */
    bool readsFadeLevels() const override { return false; }

    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    StringParameter& getNameParameter() { return nameParameter; }

private:
    StringParameter nameParameter;
};

} // namespace Calypter
