#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <cstdint>
#include <limits>
#include <string>

namespace Calypter
{

class MultiplicativelyModulatedTimeParameterDescriptor;
class ParameterDescriptor;
class RhythmicStepGenerator;
class VoiceVectorView;

/** One step of a timing lane, named by its index in the list: how long it
    lasts (a note length times a multiplier in Tempo mode, a time in ticks in
    Time mode), whether it sounds, rests or holds, its crossfade into the
    next step and its probability. Stored as ZarvProtocolMessage::TimingStep.

    Threads: edits on the editing thread; the per-voice reads on the sub-rate
    threads. */
class TimingStep : public TypedStorableObjectBase<ZarvProtocolMessage::TimingStep, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::TimingStep;

    enum StepType : int32_t
    {
        stepNote = 0,
        stepRest = 1,
        stepGate = 2
    };

    static constexpr int32_t defaultDurationTicks = 250;
    static constexpr int32_t defaultCrossfadeTicks = 50;

    /** stepTimeDescriptor (not owned) describes "Duration Time": the
        generator's step time. */
    TimingStep(ParameterDescriptor* stepTimeDescriptor, const std::string& name);
    ~TimingStep() override;

    ParameterDescriptor* getStepDescriptor() const { return descriptor; }

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    /** Every child back to its construction default, without modulations. */
    bool recallDefaultSettings() override;

    /** Tempo mode (1) enables the note durations, Time mode (0) the time. */
    void enableForMode(int32_t mode);
    /** The crossfade children of the type (0 Off, 1 Time, 2 Tempo). */
    void enableForCrossfadeType(int32_t type);
    /** Both enablements from the lane's mode and crossfade type. */
    void syncWithLane(int32_t mode, int32_t crossfadeType);

    int32_t stepType() const { return stepTypeParameter.getStoredValue(); }
    int32_t storedDurationNote() const { return durationNoteParameter.getStoredValue(); }
    int32_t storedDurationTime() const { return durationTimeParameter.getStoredValue(); }
    int32_t storedDurationMultiplier() const { return durationMultiplier.getStoredValue(); }
    int durationTime(const VoiceVectorView* voices, int voice) const
    {
        return !durationTimeParameter.isModulated()
                   ? unmodulatedTicks(durationTimeParameter)
                   : modulatedTicks(durationTimeDescriptor, durationTimeParameter, voices, voice);
    }
    int durationNote(const VoiceVectorView* voices, int voice) const;
    int durationNoteMultiplier(const VoiceVectorView* voices, int voice) const;
    int crossfadeTime(const VoiceVectorView* voices, int voice) const
    {
        return !crossfadeTimeParameter.isModulated()
                   ? unmodulatedTicks(crossfadeTimeParameter)
                   : modulatedTicks(crossfadeTimeDescriptor, crossfadeTimeParameter, voices, voice);
    }
    int crossfadeNote(const VoiceVectorView* voices, int voice) const;
    int crossfadeNoteMultiplier(const VoiceVectorView* voices, int voice) const;

    /** Milliseconds of the older stored fields to ticks: (int)(lroundf(ms x 750) x 0.001). */
    static int32_t ticksOfMilliseconds(int32_t milliseconds);

    IntParameter& getProbability() { return probability; }
    IntParameter& getStepType() { return stepTypeParameter; }
    IntParameter& getDurationNote() { return durationNoteParameter; }
    IntParameter& getDurationNoteMultiplier() { return durationMultiplier; }
    IntParameter& getDurationTime() { return durationTimeParameter; }
    IntParameter& getCrossfadeNote() { return crossfadeNoteParameter; }
    IntParameter& getCrossfadeNoteMultiplier() { return crossfadeMultiplier; }
    IntParameter& getCrossfadeTime() { return crossfadeTimeParameter; }
    IntParameter& getFadeInShape() { return fadeInShape; }
    IntParameter& getFadeOutShape() { return fadeOutShape; }
    const IntParameter& getFadeInShape() const { return fadeInShape; }
    const IntParameter& getFadeOutShape() const { return fadeOutShape; }

private:
    /** A time parameter without modulations in whole ticks, as the time
        descriptor rounds it: the stored ticks as a float, to the nearest
        integer (saturated at the top). */
    static int32_t unmodulatedTicks(const IntParameter& parameter)
    {
        const float ticks = static_cast<float>(parameter.getStoredValue());
        return ticks >= 2147483520.0f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(ticks);
    }
    /** A time parameter's ticks for the voice, through its modulations. */
    static int modulatedTicks(const MultiplicativelyModulatedTimeParameterDescriptor* descriptor,
                              const IntParameter& parameter, const VoiceVectorView* voices, int voice);

    ParameterDescriptor* const descriptor;
    IntParameter probability;
    IntParameter stepTypeParameter;
    IntParameter durationNoteParameter;
    IntParameter durationMultiplier;
    IntParameter durationTimeParameter;
    IntParameter crossfadeNoteParameter;
    IntParameter crossfadeMultiplier;
    IntParameter crossfadeTimeParameter;
    IntParameter fadeInShape;
    IntParameter fadeOutShape;
    // The time descriptors of the two time parameters, looked up once.
    const MultiplicativelyModulatedTimeParameterDescriptor* durationTimeDescriptor = nullptr;
    const MultiplicativelyModulatedTimeParameterDescriptor* crossfadeTimeDescriptor = nullptr;
};

/** The steps of a timing lane: at most maxSteps, each made with the
    step-time descriptor of the list's generator (asked when the step is
    made, so a derived generator's own descriptor is used) or else the
    list's, and named by its index ("0" ... "2999", then ">2999"); the
    lane's step operations work on them. */
class TimingStepList : public DynamicSizeObjectGroupBase, public SequenceControlledStepList
{
public:
    static constexpr int maxSteps = 64;

    /** The descriptor (not owned) is given to every step while no generator is set. */
    TimingStepList(const std::string& name, ParameterDescriptor* stepDescriptor);

    /** The generator (not owned, may be null) whose step-time descriptor new steps take. */
    void setGenerator(const RhythmicStepGenerator* owner) { generator = owner; }

    int getMaxNumChildren() const override { return maxSteps; }
    ServerObject* createChild(int index) override;
    ServerObject* getStepList() override { return this; }
    const IntParameter* getProbabilityOf(const ServerObject& step) const override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;
    void onChildrenRearranged(const std::vector<int>& newOrder) override;

    /** The step at index, or null outside the list; any thread. */
    TimingStep* getStep(int index) const { return static_cast<TimingStep*>(getCachedStep(index)); }

private:
    ParameterDescriptor* const descriptor;
    const RhythmicStepGenerator* generator = nullptr;
};

} // namespace Calypter
