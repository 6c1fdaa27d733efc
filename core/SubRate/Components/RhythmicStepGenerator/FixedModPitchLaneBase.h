/*
 * Plays a lane of pitch steps into the voices' pitch block and stores the lane's settings. When a
 * step starts, applyStep records the following step and the starting pitch in the lane's record of
 * the block; each later tick reads them back to work out the glide. Both paths end in
 * applyFixedModPitch, which applies shape, scale and rest in that order and writes one element for
 * the voice. A tick therefore relies on an earlier applyStep or continueSequence for its record.
 */
#pragma once

#include "Parameter/BoolParameter.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepLists.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

namespace Calypter
{

/** The pitch lanes of the fixed-modulation sequencers, over their step list
    S and message M: write the step's pitch offset into the voice's pitch
    block (element 32 + lane), gliding toward the next step by "Step
    Smoothing" from the pitch the step had when it started; 0 on rest steps;
    "Use Shape", "Use Scale", "Base Key" and "Scale Type" as the pitch lane.
    Threads: as the value lanes. */
template <class S, class M>
class FixedModPitchLaneBase : public RhythmicStepGeneratorValueLane<S, M>
{
public:
    using Step = typename S::Step;

    /** The descriptors are the lane class's own instances (not owned). */
    FixedModPitchLaneBase(const std::string& name, int laneIndex, bool loopRangeOnly,
                          ParameterDescriptor* smoothingDescriptor, ParameterDescriptor* scaleDescriptor)
        : RhythmicStepGeneratorValueLane<S, M>(name, laneIndex, loopRangeOnly)
    {
        // The base class depends on S and M, so its members are only found through this->.
        this->addParameter(&useShape, "Use Shape", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
        this->addParameter(&stepSmoothing, "Step Smoothing", smoothingDescriptor, ParameterValue(int32_t(4)), 1);
        this->addParameter(&useScale, "Use Scale", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
        this->addParameter(&baseKey, "Base Key", &NamedDescriptors::nonModulatableKeySignature(),
                           ParameterValue(int32_t(0)), 1);
        this->addParameter(&scaleType, "Scale Type", scaleDescriptor, ParameterValue(int32_t(0)), 1);
    }

    // The parameters are members of this class and are destroyed right after this body, so they
    // are detached from the base's child list first.
    ~FixedModPitchLaneBase() override { this->removeChildren(0, this->getNumChildren(), false); }

    void writeToMessage(M& message) const override
    {
        ParameterBase::getBoolValueInto(useShape, *message.mutable_use_shape());
        // "Step Smoothing" is stored under the field name lane_level_step_transition_type;
        // readFromMessage has to use the same field.
        ParameterBase::getIntValueInto(stepSmoothing, *message.mutable_lane_level_step_transition_type());
        ParameterBase::getBoolValueInto(useScale, *message.mutable_use_scale());
        ParameterBase::getIntValueInto(baseKey, *message.mutable_base_key());
        ParameterBase::getIntValueInto(scaleType, *message.mutable_scale_type());
        this->writeSteps(message);
    }

    /** Every setting from its field, from the field's default when absent. */
    void readFromMessage(const M& message) override
    {
        ParameterBase::setValueFromBool(useShape, message.use_shape());
        ParameterBase::setValueFromInt(stepSmoothing, message.lane_level_step_transition_type());
        ParameterBase::setValueFromBool(useScale, message.use_scale());
        ParameterBase::setValueFromInt(baseKey, message.base_key());
        ParameterBase::setValueFromInt(scaleType, message.scale_type());
        this->readSteps(message);
    }

    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override
    {
        const Step* step = this->appliedStep(voices, voice, block);
        // Without a step to apply, neither the lane record nor the pitch block is touched, so the
        // voice keeps its last offset.
        if (step == nullptr)
            return;
        block->lanes.nextStep[this->laneRecord()] = this->lookAheadStep(voices, voice, block);
        // This fixes the starting point of the glide. tick measures the distance to the next step
        // from here, even if the step's own pitch changes while it sounds.
        block->lanes.currentPitch[this->laneRecord()] = step->pitchForVoice(voices, voice);
        // A step starts with no glide, so the delta is 0.
        applyFixedModPitch(*step, 0.0f, voices, voice, block);
    }

    void continueSequence(const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block) override
    {
        // Continuing does the same as a step start: the following step and starting pitch are
        // recorded afresh and the offset is written at once.
        applyStep(voices, voice, block);
    }

    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override
    {
        const Step* step = this->tickStep(voices, voice, block);
        if (step == nullptr)
            return;
        const Step* next = this->getStep(block->lanes.nextStep[this->laneRecord()]);
        // The lane's smoothing and the step's own transition type together select the curve; 0
        // means no glide, and the step then holds its pitch.
        const int32_t curve = ValueLaneSupport::glideCurve(stepSmoothing.getStoredValue(),
                                                           step->getStepTransitionType().getStoredValue());
        float delta = 0.0f;
        // With a starting pitch of 2, a next pitch of 6 and a shaped progress of 0.5, delta is 2
        // and the step sounds at 4. The next pitch is read anew on each tick, so a change to it
        // bends a glide already under way. With no next step there is nothing to glide to and
        // delta stays 0.
        if (curve != 0 && next != nullptr)
            delta = (static_cast<float>(next->pitchForVoice(voices, voice))
                     - static_cast<float>(block->lanes.currentPitch[this->laneRecord()]))
                    * ValueLaneSupport::shapeProgress(curve, block->timing.gateProgress);
        applyFixedModPitch(*step, delta, voices, voice, block);
    }

    BoolParameter& getUseShape() { return useShape; }
    IntParameter& getStepSmoothing() { return stepSmoothing; }
    BoolParameter& getUseScale() { return useScale; }
    IntParameter& getBaseKey() { return baseKey; }
    IntParameter& getScaleType() { return scaleType; }

protected:
    /** The step's pitch now plus delta, shaped, snapped, 0 on a rest, into the pitch block. */
    void applyFixedModPitch(const Step& step, float delta, const VoiceVectorView* voices, int voice,
                            RhythmicStepGeneratorSubRateParams* block)
    {
        // The step's pitch is read again here, not taken from currentPitch, so a change during the
        // step is heard at once: if it moves from 2 to 3 with a delta of 2, the result is 5.
        float pitch = static_cast<float>(step.pitchForVoice(voices, voice)) + delta;
        if (useShape.isOn())
            pitch *= block->lanes.shapeValue[static_cast<size_t>(voice & 3)];
        // Snapping comes after glide and shape, so what they produce is also drawn to the scale;
        // shaping afterwards could move the pitch off it again.
        if (useScale.isOn())
            pitch = PitchLaneScales::snap(pitch, ValueLaneSupport::noteOf(voices, voice), baseKey.getStoredValue(),
                                          scaleType.getStoredValue());
        // The rest comes last so that it overrides the steps above, and 0 is written rather than
        // skipped because the block would otherwise keep the previous step's offset.
        if (ValueLaneSupport::isRestStep(block))
            pitch = 0.0f;
        // The block pointer may be null, in which case nothing is written. Only the element of
        // this voice's lane changes; the other three lanes of the vector are left alone.
        if (float* pitchBlock = block->lanes.pitchBlock)
            pitchBlock[ValueLaneVoiceState::pitchOffsetElement + (voice & 3)] = PitchLaneScales::semitonesOf(pitch);
    }

private:
    BoolParameter useShape;
    IntParameter stepSmoothing;
    BoolParameter useScale;
    IntParameter baseKey;
    IntParameter scaleType;
};

} // namespace Calypter
