/*
 * Holds the master settings of a step generator as child parameters, stores and loads them, and
 * works out how long the master runs for a voice. The sequence mode is not kept here: the caller
 * passes it both to applySequenceMode, which enables the matching parameters, and to
 * durationForVoice, which reads those same parameters. Both must be given the same mode, or the
 * duration comes from parameters that are disabled.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"

#include "Database/SoundDatabase.pb.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/StringParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"

namespace Calypter
{
namespace
{

constexpr int32_t defaultNote = 9;
constexpr int32_t defaultMultiplier = 8;

} // namespace

RhythmicStepGeneratorMasterControl::RhythmicStepGeneratorMasterControl(const std::string& name, bool loopRangeOnly)
    : TypedStorableObjectBase(name), sequenceControl("Sequence Control", 6, true, loopRangeOnly)
{
    // Added before the parameters, which makes the sequence control the first child.
    appendChild(&sequenceControl);
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&masterMode, "Master Mode", &NamedDescriptors::masterModes(), ParameterValue(int32_t(0)), 0);
    addParameter(&durationTime, "Master Duration Time", &NamedDescriptors::masterDurationMs(),
                 ParameterValue(defaultDurationTicks), 1);
    addParameter(&durationNote, "Master Duration Note", &NamedDescriptors::durationNoteLength(), ParameterValue(defaultNote),
                 1);
    addParameter(&durationMultiplier, "Master Duration Note Multiplier",
                 &NamedDescriptors::masterBaseNoteMultiplier(), ParameterValue(defaultMultiplier), 1);
}

// The members are destroyed before the base destructor runs, so the child list is emptied here,
// while they still exist.
RhythmicStepGeneratorMasterControl::~RhythmicStepGeneratorMasterControl()
{
    // The children are members.
    removeChildren(0, getNumChildren(), false);
}

const int32_t* RhythmicStepGeneratorMasterControl::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL,
                                    0};
    return types;
}

void RhythmicStepGeneratorMasterControl::writeToMessage(Message& message) const
{
    message.set_name(nameParameter.getStoredValue());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
    // The mode field gets this constant whatever masterMode holds, while readFromMessage does set
    // masterMode from the field.
    message.mutable_master_mode()->set_value(ZarvProtocolMessage::GENERATOR_MODE_MASTER_LOOP_DURATION);
    ParameterBase::getFloatValueInto(durationTime, *message.mutable_master_duration_seconds());
    ParameterBase::getIntValueInto(durationNote, *message.mutable_master_duration_base_note());
    ParameterBase::getIntValueInto(durationMultiplier, *message.mutable_master_duration_multiplier());
    sequenceControl.writeToMessage(*message.mutable_master_sequence_control());
}

void RhythmicStepGeneratorMasterControl::readFromMessage(const Message& message)
{
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    setDatabaseUuid(message.copied_from_uuid());
    ParameterBase::setValueFromInt(masterMode, message.master_mode());
    if (message.master_duration_seconds().value() == 0.0f)
    {
        // The field is read first and the ticks are set over it; in the other order the stored 0
        // would replace the 1500 ticks.
        ParameterBase::setValueFromFloat(durationTime, message.master_duration_seconds());
        durationTime.setValue(ParameterValue(zeroDurationTicks), Object::ChangedInternallyDirect);
    }
    else
        ParameterBase::setValueFromFloat(durationTime, message.master_duration_seconds());
    ParameterBase::setValueFromInt(durationNote, message.master_duration_base_note());
    ParameterBase::setValueFromInt(durationMultiplier, message.master_duration_multiplier());
    sequenceControl.readFromMessage(message.master_sequence_control());
}

// Any mode other than 1 counts as Time mode, as in durationForVoice. Only the enabled state
// changes; the values of the parameters left out are kept for a later switch back.
void RhythmicStepGeneratorMasterControl::applySequenceMode(int32_t mode)
{
    durationTime.setEnabled(mode != 1);
    durationNote.setEnabled(mode == 1);
    durationMultiplier.setEnabled(mode == 1);
}

// The unit of the result depends on the mode, so a caller must compare it with a position counted
// in that same unit. In Tempo mode a note length of 24 clocks with a multiplier of 8 gives 192
// clocks.
double RhythmicStepGeneratorMasterControl::durationForVoice(const VoiceVectorView* voices, int voice,
                                                           int32_t mode) const
{
    // Without voices, or when the parameter has no children, there is nothing to modulate and the
    // stored value serves all voices. Otherwise the voice number is wrapped to the four entries of
    // the result: voice 5 reads entry 1.
    const auto value = [&](const IntParameter& parameter) {
        if (voices == nullptr || parameter.getNumChildren() == 0)
            return static_cast<int>(parameter.getStoredValue());
        return static_cast<int>(parameter.getModulatedIntValues(voices)[static_cast<size_t>(voice & 3)]);
    };
    // The multiplier is made a double first, so the product is not formed in int.
    if (mode == 1)
        return static_cast<double>(value(durationMultiplier)) * TimingLane::clocksOfNoteLength(value(durationNote));
    return static_cast<double>(
        MultiplicativelyModulatedTimeParameterDescriptor::timeForVoice(durationTime, voices, voice));
}

} // namespace Calypter
