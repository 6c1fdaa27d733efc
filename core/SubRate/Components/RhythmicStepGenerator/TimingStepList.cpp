/*
 * Builds, stores and resets the steps of a timing lane and resolves their lengths for a voice. A
 * step registers its member parameters as children, moves them to and from its protobuf message,
 * and enables just those that fit the lane's mode and crossfade type. Note lengths and multipliers
 * are read through one per-voice lookup, modulated times through a time descriptor that the
 * constructor caches. The list creates steps with a suitable step-time descriptor and refreshes
 * its step cache after every insert, removal or rearrangement, because getStep reads from that
 * cache.
 */
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <cmath>
#include <limits>

namespace Calypter
{
namespace
{

// Serves the note lengths and multipliers; the two time parameters take modulatedTicks instead,
// since their modulation goes through the time descriptor.
int voiceValue(const IntParameter& parameter, const VoiceVectorView* voices, int voice)
{
    return RhythmicStepGeneratorStepBase::valueForVoice(parameter, voices, voice);
}

// Deletes the parameter's children, which are its modulations, before setting the value, so that
// nothing goes on modulating the restored default.
void resetParameter(IntParameter& parameter, int32_t value)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// The constructor and recallDefaultSettings share these two values and the tick defaults of the
// header, which keeps a recalled step equal to a new one.
constexpr int32_t defaultDurationNote = 9;
constexpr int32_t defaultCrossfadeNote = 6;

} // namespace

// A null stepDescriptor is allowed: "Duration Time" then falls back to the general rsgStepTime
// descriptor, while getStepDescriptor still returns null.
TimingStep::TimingStep(ParameterDescriptor* stepDescriptor, const std::string& name)
    : TypedStorableObjectBase(name), descriptor(stepDescriptor)
{
    addParameter(&probability, "Probability", &NamedDescriptors::percentUnsigned(), ParameterValue(int32_t(100)), 1);
    addParameter(&stepTypeParameter, "Step Type", &NamedDescriptors::stepTypes(), ParameterValue(int32_t(stepNote)), 1);
    addParameter(&durationNoteParameter, "Duration Note", &NamedDescriptors::durationNoteLength(),
                 ParameterValue(defaultDurationNote), 1);
    addParameter(&durationMultiplier, "Duration Note Multiplier", &NamedDescriptors::baseNoteMultiplier(),
                 ParameterValue(int32_t(1)), 1);
    addParameter(&durationTimeParameter, "Duration Time",
                 descriptor != nullptr ? descriptor : &NamedDescriptors::rsgStepTime(),
                 ParameterValue(defaultDurationTicks), 1);
    addParameter(&crossfadeNoteParameter, "XFade Duration Note", &NamedDescriptors::xFadeNoteLength(),
                 ParameterValue(defaultCrossfadeNote), 1);
    addParameter(&crossfadeMultiplier, "XFade Duration Note Multiplier", &NamedDescriptors::baseNoteMultiplier(),
                 ParameterValue(int32_t(1)), 1);
    addParameter(&crossfadeTimeParameter, "XFade Duration Time", &NamedDescriptors::durationSeconds(),
                 ParameterValue(defaultCrossfadeTicks), 1);
    addParameter(&fadeInShape, "Fade-in Shape", &NamedDescriptors::crossfadeShape(), ParameterValue(int32_t(0)), 1);
    addParameter(&fadeOutShape, "Fade-out Shape", &NamedDescriptors::crossfadeShape(), ParameterValue(int32_t(0)), 1);
    // Looked up only after the addParameter calls above have given both parameters their
    // descriptors. The pointers are cached for the per-voice reads, so a descriptor exchanged
    // later would not be noticed here.
    durationTimeDescriptor = MultiplicativelyModulatedTimeParameterDescriptor::of(durationTimeParameter);
    crossfadeTimeDescriptor = MultiplicativelyModulatedTimeParameterDescriptor::of(crossfadeTimeParameter);
    // A new step starts in Tempo mode with a Time crossfade: the duration note and multiplier and
    // the crossfade time are enabled, the duration time and the crossfade note and multiplier are
    // not.
    syncWithLane(1, 1);
}

// The children are detached in the destructor body, while the parameters still exist; members are
// destroyed only after the body has run.
TimingStep::~TimingStep()
{
    // The parameters are members.
    removeChildren(0, getNumChildren(), false);
}

// Ticks run at 750 per second. The product is rounded to whole thousandths of a tick first, and
// the cast then drops the fraction: 1000 ms gives 750 ticks, 333 ms gives 249750 thousandths,
// 249.75 ticks and so 249.
int32_t TimingStep::ticksOfMilliseconds(int32_t milliseconds)
{
    return static_cast<int32_t>(static_cast<double>(lroundf(static_cast<float>(milliseconds) * 750.0f)) * 0.001);
}

// Times are written to the seconds fields only, so a step that was read from the older millisecond
// fields moves to the newer form when it is next stored.
void TimingStep::writeToMessage(Message& message) const
{
    // The step type goes through its descriptor's storage conversion here and through the reverse
    // in readFromMessage; the two must stay a pair, as the parameter's value need not equal the
    // stored enum number.
    const ParameterValue storedType =
        stepTypeParameter.getParameterDescriptor()->convertValueToStorage(stepTypeParameter.getValue());
    message.set_step_type(static_cast<ZarvProtocolMessage::StepType>(storedType.toInt()));
    ParameterBase::getIntValueInto(durationNoteParameter, *message.mutable_step_tempo_duration());
    ParameterBase::getIntValueInto(durationMultiplier, *message.mutable_step_duration_multiplier());
    ParameterBase::getIntValueInto(crossfadeNoteParameter, *message.mutable_crossfade_tempo_duration());
    ParameterBase::getIntValueInto(crossfadeMultiplier, *message.mutable_crossfade_duration_multiplier());
    ParameterBase::getIntValueInto(fadeInShape, *message.mutable_fade_in_shape());
    ParameterBase::getIntValueInto(fadeOutShape, *message.mutable_fade_out_shape());
    ParameterBase::getFloatValueInto(durationTimeParameter, *message.mutable_step_time_duration_seconds());
    ParameterBase::getFloatValueInto(crossfadeTimeParameter, *message.mutable_crossfade_time_duration_seconds());
    ParameterBase::getFloatValueInto(probability, *message.mutable_probability_unsigned_percent());
}

void TimingStep::readFromMessage(const Message& message)
{
    const bool isDefault = &message == &Message::default_instance();
    const ParameterValue type = stepTypeParameter.getParameterDescriptor()->convertValueFromStorage(
        ParameterValue(static_cast<int32_t>(message.step_type())));
    stepTypeParameter.setValue(type, Object::ChangedInternallyDirect);
    ParameterBase::setValueFromInt(durationNoteParameter, message.step_tempo_duration());
    // The older millisecond field wins when it is present; otherwise the seconds field is read.
    // The crossfade time below follows the same rule.
    if (!isDefault && message.has_step_time_duration())
        durationTimeParameter.setValue(ParameterValue(ticksOfMilliseconds(message.step_time_duration().value())),
                                       Object::ChangedInternallyDirect);
    else
        ParameterBase::setValueFromFloat(durationTimeParameter, message.step_time_duration_seconds());
    if (!isDefault && message.has_crossfade_time_duration())
        crossfadeTimeParameter.setValue(
            ParameterValue(ticksOfMilliseconds(message.crossfade_time_duration().value())),
            Object::ChangedInternallyDirect);
    else
        ParameterBase::setValueFromFloat(crossfadeTimeParameter, message.crossfade_time_duration_seconds());
    ParameterBase::setValueFromInt(durationMultiplier, message.step_duration_multiplier());
    ParameterBase::setValueFromInt(crossfadeNoteParameter, message.crossfade_tempo_duration());
    ParameterBase::setValueFromInt(fadeInShape, message.fade_in_shape());
    ParameterBase::setValueFromInt(fadeOutShape, message.fade_out_shape());
    // Without a stored probability the parameter keeps its present value instead of going back to
    // 100.
    if (!isDefault && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(probability, message.probability_unsigned_percent());
    ParameterBase::setValueFromInt(crossfadeMultiplier, message.crossfade_duration_multiplier());
}

bool TimingStep::recallDefaultSettings()
{
    // When the base class reports that it has recalled settings itself, the built-in defaults
    // below must not overwrite them.
    if (ServerObject::recallDefaultSettings())
        return true;
    resetParameter(probability, 100);
    resetParameter(stepTypeParameter, stepNote);
    resetParameter(durationNoteParameter, defaultDurationNote);
    resetParameter(durationMultiplier, 1);
    resetParameter(durationTimeParameter, defaultDurationTicks);
    resetParameter(crossfadeNoteParameter, defaultCrossfadeNote);
    resetParameter(crossfadeMultiplier, 1);
    resetParameter(crossfadeTimeParameter, defaultCrossfadeTicks);
    resetParameter(fadeInShape, 0);
    resetParameter(fadeOutShape, 0);
    return true;
}

// Every mode other than 1 counts as Time mode.
void TimingStep::enableForMode(int32_t mode)
{
    const bool tempo = mode == 1;
    durationNoteParameter.setEnabled(tempo);
    durationMultiplier.setEnabled(tempo);
    durationTimeParameter.setEnabled(!tempo);
}

// Type 0 disables all five crossfade children, 1 leaves the time and both shapes enabled, and 2
// the note, its multiplier and both shapes.
void TimingStep::enableForCrossfadeType(int32_t type)
{
    crossfadeNoteParameter.setEnabled(type == 2);
    crossfadeMultiplier.setEnabled(type == 2);
    crossfadeTimeParameter.setEnabled(type == 1);
    fadeInShape.setEnabled(type != 0);
    fadeOutShape.setEnabled(type != 0);
}

// The crossfade part tells only Time from the rest: each type other than 1 enables the note and
// multiplier, and the fade shapes keep the state they had.
void TimingStep::syncWithLane(int32_t mode, int32_t crossfadeType)
{
    enableForMode(mode);
    const bool time = crossfadeType == 1;
    crossfadeTimeParameter.setEnabled(time);
    crossfadeNoteParameter.setEnabled(!time);
    crossfadeMultiplier.setEnabled(!time);
}

// The inline durationTime and crossfadeTime come here only for a modulated parameter. Defined in
// this file, it lets the header make do with a forward declaration of the descriptor class.
int TimingStep::modulatedTicks(const MultiplicativelyModulatedTimeParameterDescriptor* descriptor,
                               const IntParameter& parameter, const VoiceVectorView* voices, int voice)
{
    return MultiplicativelyModulatedTimeParameterDescriptor::timeForVoice(descriptor, parameter, voices, voice);
}

int TimingStep::durationNote(const VoiceVectorView* voices, int voice) const
{
    return voiceValue(durationNoteParameter, voices, voice);
}

int TimingStep::durationNoteMultiplier(const VoiceVectorView* voices, int voice) const
{
    return voiceValue(durationMultiplier, voices, voice);
}

int TimingStep::crossfadeNote(const VoiceVectorView* voices, int voice) const
{
    return voiceValue(crossfadeNoteParameter, voices, voice);
}

int TimingStep::crossfadeNoteMultiplier(const VoiceVectorView* voices, int voice) const
{
    return voiceValue(crossfadeMultiplier, voices, voice);
}

TimingStepList::TimingStepList(const std::string& name, ParameterDescriptor* stepDescriptor)
    : DynamicSizeObjectGroupBase(name), descriptor(stepDescriptor)
{
}

// The generator is asked at each creation, so setGenerator affects later steps only. With a
// generator set, the list's own descriptor is not consulted, even if the generator returns null;
// the step then uses its own fallback.
ServerObject* TimingStepList::createChild(int index)
{
    ParameterDescriptor* stepTime = generator != nullptr ? generator->getStepTimeDescriptor() : descriptor;
    return new TimingStep(stepTime, getIndexName(index));
}

// The static cast relies on step being a TimingStep, as every child made by createChild is. The
// const_cast is needed only because getProbability has no const form; the result is const again.
const IntParameter* TimingStepList::getProbabilityOf(const ServerObject& step) const
{
    return &const_cast<TimingStep&>(static_cast<const TimingStep&>(step)).getProbability();
}

// The base class handles the change first and the cache is rebuilt after it, here and in the two
// overrides below.
void TimingStepList::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    refreshStepCache();
}

// Without the refresh, getStep could go on handing out a step that has left the list.
void TimingStepList::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    refreshStepCache();
}

// The number of steps stays the same, but an index may now mean another step, so the cache is
// stale here too.
void TimingStepList::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
    refreshStepCache();
}

} // namespace Calypter
