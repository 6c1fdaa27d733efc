/*
 * Shapes the general step generator into an envelope with a prepared row of steps, a loop and a
 * release step. Its own mode, loop type and repeat count are the leading settings: they are copied
 * into the timing lane and into the sequence controls of the timing and Vector EG lanes, both when
 * a parameter changes and after a stored form is read. That keeps the two lanes on the same loop.
 * At run time a release moves the lanes to the release step and restarts the timing there.
 */
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"

#include "Database/SoundDatabase.pb.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <array>

namespace Calypter
{
namespace
{

/** The limits by lane type: one Vector EG, one Gate and one Shape lane. */
constexpr std::array<int32_t, RhythmicStepGeneratorLaneList::numTypes> laneLimits{16, 0, 0, 0, 0, 0, 1,
                                                                                   0,  1, 1, 0, 0, 0, 0};
/** Vector EG lane first, then Shape, then Gate. */
constexpr std::array<int32_t, 16> laneOrderKeys{9, 8, 7, 6, 5, 0, 1, 3, 4, 2, 0, 0, 0, 0, 0, 0};

void setQuietly(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

} // namespace

ClassicVectorEG::ClassicVectorEG(ServerObject* owner, int32_t tickDivider, bool perVoice, const std::string& name)
    : TypedStorableObjectBase(name, tickDivider, owner, perVoice)
{
    // The limits are in place before the first lane is appended, and the order keys follow once
    // that lane exists.
    getLaneList().setLaneTypeLimits(laneLimits);
    appendLaneOfType(ValueLaneType::vectorEG);
    getLaneList().setLaneOrderKeys(laneOrderKeys);
    TimingStepList& steps = getTimingLane().getStepListObject();
    // Counting from the steps already present fills the list up to numSteps; a list that is long
    // enough gets nothing added.
    for (int i = steps.getNumChildren(); i < numSteps; ++i)
        steps.createChildren(steps.getNumChildren(), 1, Object::ChangedInternallyDirect);

    const ParameterValue zero(int32_t(0));
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&timeTempoMode, "Time/Tempo Mode", &NamedDescriptors::vectorEGTimeTempoMode(), zero, 1);
    addParameter(&loopType, "Loop Type", &NamedDescriptors::vectorEGLoopType(), zero, 1);
    addParameter(&loopRepeatCount, "Loop Repeat Count", &NamedDescriptors::loopRepeat(), zero, 1);
    addParameter(&volumeControl, "Volume Control", &NamedDescriptors::boolNonModulatable(), zero, 1);
    addParameter(&volumeMode, "Volume Mode", &NamedDescriptors::vectorEGVolumeMode(), zero, 1);

    // The end first: a loop end is kept within the range.
    forEachLoopedControl([](SequenceControl& control) {
        // A control that is only a loop range gets releaseStep as its loop end. Any other control
        // ends at releaseStep and has its loop end before that, at step 3.
        if (control.isLoopRangeOnly())
        {
            setQuietly(control.getLoopEndStep(), releaseStep);
        }
        else
        {
            setQuietly(control.getEndStep(), releaseStep);
            // applyLoopType moves only the start and the direction, so this end stays in force
            // when the loop type changes.
            setQuietly(control.getLoopEndStep(), 3);
        }
        setQuietly(control.getLoopStartStep(), 0);
        setQuietly(control.getLoopType(), SequenceControl::loopForward);
    });
    // Carries the starting mode over to the timing lane without waiting for a change of
    // "Time/Tempo Mode".
    getTimingLane().getModeParameter().setValue(ParameterValue(timeTempoMode.getStoredValue()),
                                                Object::ChangedInternally);
}

ClassicVectorEG::~ClassicVectorEG()
{
    // The parameters are members and are destroyed before the base that keeps the child list, so
    // each must leave it first. They go in the reverse order of their adding, and each is looked
    // up anew because every removal can shift the indices.
    for (ServerObject* part : {static_cast<ServerObject*>(&volumeMode), static_cast<ServerObject*>(&volumeControl),
                               static_cast<ServerObject*>(&loopRepeatCount), static_cast<ServerObject*>(&loopType),
                               static_cast<ServerObject*>(&timeTempoMode), static_cast<ServerObject*>(&nameParameter)})
    {
        const int index = indexOfChild(part);
        if (index >= 0)
            removeChildren(index, 1, false);
    }
}

std::string ClassicVectorEG::getOutputName(int32_t outputIndex) const
{
    // The index is used unchecked once hasOutput accepts it, so hasOutput must accept nothing
    // outside 0 to 3.
    static const char* const names[] = {" X+", " X-", " Y+", " Y-"};
    return hasOutput(outputIndex) ? names[outputIndex] : std::string();
}

ParameterDescriptor* ClassicVectorEG::getStepTimeDescriptor() const
{
    return &NamedDescriptors::vectorEGStepTime();
}

// Calls visit for the timing lane's control first and then for the Vector EG lane's, skipping one
// that does not exist. Gate and Shape lanes are not visited, so their own loop settings stay
// untouched. The visitor can run twice and must not depend on running once.
template <class Visit>
void ClassicVectorEG::forEachLoopedControl(Visit&& visit)
{
    if (SequenceControl* control = getTimingLane().getSequenceControl())
        visit(*control);
    if (RhythmicStepGeneratorLaneBase* lane = findLaneByType(ValueLaneType::vectorEG))
        if (SequenceControl* control = lane->getSequenceControl())
            visit(*control);
}

void ClassicVectorEG::applyLoopType()
{
    const int32_t type = loopType.getStoredValue();
    // Types not named here start at step 0. For example, loop2To3 gives start 2 running forward,
    // while loop1To3BackAndForth gives start 1 with loopBackwardForward.
    const int32_t start = type == loop1To3 || type == loop1To3BackAndForth ? 1 : (type == loop2To3 ? 2 : 0);
    const int32_t direction = type == loop0To3BackAndForth || type == loop1To3BackAndForth
                                  ? SequenceControl::loopBackwardForward
                                  : SequenceControl::loopForward;
    forEachLoopedControl([&](SequenceControl& control) {
        setQuietly(control.getLoopType(), direction);
        setQuietly(control.getLoopStartStep(), start);
    });
}

void ClassicVectorEG::applyLoopRepeatCount()
{
    const int32_t count = loopRepeatCount.getStoredValue();
    // Both controls receive the same count, so the timing and the Vector EG lane do not differ in
    // how often they repeat.
    forEachLoopedControl([&](SequenceControl& control) { setQuietly(control.getLoopRepeatCount(), count); });
}

void ClassicVectorEG::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    // Only these three parameters have copies in the lanes; a change of the name or the volume
    // settings needs no further step here.
    if (child == &timeTempoMode)
        getTimingLane().getModeParameter().setValue(ParameterValue(timeTempoMode.getStoredValue()),
                                                    Object::ChangedInternally);
    else if (child == &loopType)
        applyLoopType();
    else if (child == &loopRepeatCount)
        applyLoopRepeatCount();
}

// --- Stored form -------------------------------------------------------------------------

const int32_t* ClassicVectorEG::getDatabaseTypes() const
{
    // The list ends with 0, and it is static because the caller receives a pointer to it.
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_CLASSIC_VECTOR_EG, 0};
    return types;
}

void ClassicVectorEG::writeToMessage(Message& message) const
{
    message.set_name(nameParameter.getStoredValue());
    ParameterBase::getIntValueInto(timeTempoMode, *message.mutable_mode());
    ParameterBase::getIntValueInto(loopType, *message.mutable_loop_type());
    ParameterBase::getIntValueInto(loopRepeatCount, *message.mutable_loop_repeat_count());
    ParameterBase::getBoolValueInto(volumeControl, *message.mutable_volume_control());
    ParameterBase::getIntValueInto(volumeMode, *message.mutable_volume_mode());
    RhythmicStepGenerator::writeToMessage(*message.mutable_rhythmic_step_generator());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void ClassicVectorEG::readFromMessage(const Message& message)
{
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    // The generator's message can bring its own lane settings, so it is read before the mode and
    // loop parameters that override them.
    RhythmicStepGenerator::readFromMessage(message.rhythmic_step_generator());
    // Notified, so that the change rules above run after the generator's own settings.
    ParameterBase::setValueFromInt(timeTempoMode, message.mode());
    ParameterBase::setValueFromInt(loopType, message.loop_type());
    ParameterBase::setValueFromInt(loopRepeatCount, message.loop_repeat_count());
    ParameterBase::setValueFromBool(volumeControl, message.volume_control());
    ParameterBase::setValueFromInt(volumeMode, message.volume_mode());
    // A value that did not change notifies nothing: the loop settings are applied either way.
    getTimingLane().getModeParameter().setValue(ParameterValue(timeTempoMode.getStoredValue()),
                                                Object::ChangedInternally);
    // Where the value did change, onParameterChanged has already done this, and the second run
    // writes the same values again.
    applyLoopType();
    applyLoopRepeatCount();
    setDatabaseUuid(message.copied_from_uuid());
}

void ClassicVectorEG::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    // The mutable accessor creates the nested message, so the slot's field is present even if all
    // settings are at their defaults.
    writeToMessage(*message.mutable_classic_vector_eg());
}

void ClassicVectorEG::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    // An absent field reads as the default message, so the settings are then reset instead of
    // being left as they were.
    readFromMessage(message.classic_vector_eg());
}

// --- Run time ----------------------------------------------------------------------------

void ClassicVectorEG::release(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams& block)
{
    // Moves the voice to releaseStep in each lane, whichever step or loop it is in. The timing
    // lane follows with its own call, and its step is set before restartStep so that the restart
    // applies to the release step and not to the one just left. The step gate is restarted last,
    // after all lanes have moved.
    forEachLane(&block,
                [&](RhythmicStepGeneratorLaneBase& lane) { lane.setVoiceStep(voices, voice, &block, releaseStep); });
    TimingLane& timing = getTimingLane();
    timing.setVoiceStep(voices, voice, &block, releaseStep);
    timing.restartStep(voices, voice, &block);
    restartStepGate(voices, voice, &block);
}

void ClassicVectorEG::releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block)
{
    // The cast is unchecked: the block must be one of this generator's own. The mask folds the
    // lane into 0 to 3, so lane 5 addresses lane 1.
    release(&voices, lane & 3, static_cast<RhythmicStepGeneratorSubRateParams&>(block));
}

void ClassicVectorEG::releaseForPerformance(RhythmicStepGeneratorSubRateParams& block, int voice)
{
    // There is no voice view on this path, so the lane calls made by release have to cope with a
    // null one.
    release(nullptr, voice & 3, block);
}

void ClassicVectorEG::startVectorEGLane(const VoiceVectorView* voices, int voice,
                                        RhythmicStepGeneratorSubRateParams& block)
{
    // Starts the Vector EG lane alone and leaves the timing lane where it is; without such a lane
    // nothing happens.
    if (RhythmicStepGeneratorLaneBase* lane = findLaneByType(ValueLaneType::vectorEG))
        lane->initVoice(voices, voice, &block, nullptr);
}

} // namespace Calypter
