/*
 * Sets up the general step generator as a modulator that starts with one Step Seq lane and has a
 * "Name" of its own, and stores it. The stored form nests the generator's message beside the name
 * and the id of the library record it was copied from. The slot methods only pick this type's
 * field in the slot's message and pass it to the same pair of methods.
 */
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"

#include "Database/SoundDatabase.pb.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <array>

namespace Calypter
{
namespace
{

/** One Step Seq, one Gate and one Shape lane. */
constexpr std::array<int32_t, RhythmicStepGeneratorLaneList::numTypes> laneLimits{16, 0, 0, 0, 0, 1, 0,
                                                                                   0,  1, 1, 0, 0, 0, 0};

} // namespace

StepSequencer::StepSequencer(ServerObject* owner, int32_t tickDivider, bool perVoice)
    : TypedStorableObjectBase("Step Sequencer", tickDivider, owner, perVoice)
{
    // The limits come before the first lane, so that lane is already added under them.
    getLaneList().setLaneTypeLimits(laneLimits);
    appendLaneOfType(ValueLaneType::stepSeq);
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
}

StepSequencer::~StepSequencer()
{
    // The name is a member and is destroyed before the base that keeps the child list, so it must
    // leave that list first.
    const int index = indexOfChild(&nameParameter);
    if (index >= 0)
        removeChildren(index, 1, false);
}

const int32_t* StepSequencer::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_STEP_SEQUENCER, 0};
    return types;
}

void StepSequencer::writeToMessage(Message& message) const
{
    message.set_name(nameParameter.getStoredValue());
    RhythmicStepGenerator::writeToMessage(*message.mutable_rhythmic_step_generator());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void StepSequencer::readFromMessage(const Message& message)
{
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    RhythmicStepGenerator::readFromMessage(message.rhythmic_step_generator());
    setDatabaseUuid(message.copied_from_uuid());
}

void StepSequencer::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_step_sequencer());
}

void StepSequencer::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.step_sequencer());
}

} // namespace Calypter
