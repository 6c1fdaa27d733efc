/*
 * Plays steps into output slot 0 of the fixed-modulation block and a linear ramp into slot 3.
 * applyStep handles the start of a step: it stores the following step and the snapped value in the
 * block's lane records, and tick reads both back to hold the value or glide onward. This running
 * state lives in the block and not in the lane object, so tick depends on what applyStep last left
 * there. Within the block a voice is addressed by voice & 3, so voice 6 uses place 2.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxSeqLane.h"

#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModulationBlock.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

#include <algorithm>

namespace Calypter
{
namespace
{

// Scales the step value by 0.01 and, with slot 0's snap flag set, returns a whole number of snap
// units instead of a fraction. A step value of 37 gives 0.37 without the flag; with a snap scale
// of 12 it becomes 4.44 and is rounded to 4.
float snappedValueOf(const StepSeqStep& step, const VoiceVectorView* voices, int voice,
                     const FixedModulationBlock& target)
{
    const float value =
        static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStepValue(), voices, voice)) * 0.01f;
    return target.snap[0] != 0 ? ValueLaneSupport::roundHalfAway(value * target.snapScale) : value;
}

} // namespace

FixedModQuoxSeqLane::FixedModQuoxSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    addParameter(&stepSmoothing, "Step Smoothing", &NamedDescriptors::quoxSequenceLaneTypes(),
                 ParameterValue(int32_t(4)), 1);
}

FixedModQuoxSeqLane::~FixedModQuoxSeqLane()
{
    // The parameters are members and die before the base class destructor runs, so the child list
    // is emptied while they still exist.
    removeChildren(0, getNumChildren(), false);
}

void FixedModQuoxSeqLane::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(stepSmoothing, *message.mutable_lane_level_step_transition_type());
    writeSteps(message);
}

void FixedModQuoxSeqLane::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(stepSmoothing, message.lane_level_step_transition_type());
    readSteps(message);
}

void FixedModQuoxSeqLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_fixed_mod_quox_seq());
}

void FixedModQuoxSeqLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.fixed_mod_quox_seq());
}

void FixedModQuoxSeqLane::applyStep(const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block)
{
    FixedModulationBlock* target = block->lanes.fixedModulation;
    // The block is tested first, so without one appliedStep is not called and the lane records
    // stay untouched.
    const StepSeqStep* step = target != nullptr ? appliedStep(voices, voice, block) : nullptr;
    if (step == nullptr)
        return;
    const auto lane = static_cast<size_t>(voice & 3);
    block->lanes.nextStep[laneRecord()] = lookAheadStep(voices, voice, block);
    const float value = snappedValueOf(*step, voices, voice, *target);
    target->stepMemory[lane] = value;
    target->drawnFlag[lane] = 0.0f;
    // The record keeps the value even on a rest step, where only the output is zeroed, so tick
    // still has a starting point.
    block->lanes.currentValue[laneRecord()] = value;
    target->outputs[0][lane] = ValueLaneSupport::isRestStep(block) ? 0.0f : value;
}

void FixedModQuoxSeqLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    FixedModulationBlock* target = block->lanes.fixedModulation;
    if (target == nullptr)
        return;
    const auto lane = static_cast<size_t>(voice & 3);
    const StepSeqStep* step = tickStep(voices, voice, block);
    if (step == nullptr)
    {
        target->outputs[0][lane] = 0.0f;
        return;
    }
    // This is a reference into the block: a continuous step refreshes the stored value on every
    // tick, while other modes keep the one taken at step start.
    float& current = block->lanes.currentValue[laneRecord()];
    if (step->getValueMode().getStoredValue() == StepSeqStep::valueContinuous)
        current = snappedValueOf(*step, voices, voice, *target);
    const bool rest = ValueLaneSupport::isRestStep(block);
    const int32_t curve =
        ValueLaneSupport::glideCurve(stepSmoothing.getStoredValue(), step->getStepTransitionType().getStoredValue());
    const StepSeqStep* next = getStep(block->lanes.nextStep[laneRecord()]);
    // Curve 0 means no glide, and without a following step there is no goal. Either way the value
    // is held in both slots.
    if (curve == 0 || next == nullptr)
    {
        target->outputs[0][lane] = rest ? 0.0f : current;
        target->outputs[3][lane] = rest ? 0.0f : current;
        return;
    }
    // The goal is worked out again on each gliding tick, so a change to the next step's value or
    // to the snap settings bends a glide already under way.
    float goal = snappedValueOf(*next, voices, voice, *target);
    const int32_t nextMode = next->getValueMode().getStoredValue();
    if (nextMode == StepSeqStep::valueSampleAndHold)
        goal = target->stepMemory[lane];
    else if ((nextMode == StepSeqStep::valueRandomBipolar || nextMode == StepSeqStep::valueRandomUnipolar)
             && target->drawnFlag[lane] == 0.0f)
    {
        target->drawnFactor[lane] = nextMode == StepSeqStep::valueRandomBipolar ? ValueLaneSupport::drawBipolar(*block)
                                                                                : ValueLaneSupport::drawUnipolar(*block);
        target->drawnFlag[lane] = 1.0f;
    }
    const TimingLaneState& timing = block->timing;
    // Counts the current tick as done: with a gate length of 4, 4 ticks left give 1 - 3/4 = 0.25
    // and 1 left gives 1. With 0 left the result is 1.25, which the clamp below brings back to 1.
    // A zero length skips the division and counts as finished.
    const float linear =
        timing.gateLength > 0.0f ? 1.0f - (timing.gateTimeLeft - 1.0f) / timing.gateLength : 1.0f;
    const float u = std::min(std::max(linear, 0.0f), 1.0f);
    target->outputs[3][lane] = (goal - current) * u + current;
    const float t = ValueLaneSupport::shapeProgress(curve, timing.gateProgress);
    target->outputs[0][lane] = rest ? 0.0f : (goal - current) * t + current;
}

} // namespace Calypter
