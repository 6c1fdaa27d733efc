/*
 * Plays steps into output slot 0 of the fixed-modulation block, with random scaling, glides and an
 * optional shape. applyStep stores the unshaped value and the following step in the block's lane
 * records, and tick starts from them to compute the output afresh. The two also share a random
 * factor: tick may draw it early for the next step and raise a flag, and applyStep uses it up and
 * clears the flag. Shape and rest are applied last and only to the output, never to the stored
 * value.
 */
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModulationBlock.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

namespace Calypter
{
namespace
{

float stepValueOf(const StepSeqStep& step, const VoiceVectorView* voices, int voice)
{
    return static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStepValue(), voices, voice)) * 0.01f;
}

bool isRandomMode(int32_t mode)
{
    return mode == StepSeqStep::valueRandomBipolar || mode == StepSeqStep::valueRandomUnipolar;
}

// Expects one of the two random modes; any other mode would be treated as unipolar. Callers test
// with isRandomMode first.
float drawFor(int32_t mode, RhythmicStepGeneratorSubRateParams& block)
{
    return mode == StepSeqStep::valueRandomBipolar ? ValueLaneSupport::drawBipolar(block)
                                                   : ValueLaneSupport::drawUnipolar(block);
}

} // namespace

FixedModStepSeqLane::FixedModStepSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    addParameter(&useShape, "Use Shape", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&stepSmoothing, "Step Smoothing", &NamedDescriptors::fixedModStepSeqLaneTypes(),
                 ParameterValue(int32_t(4)), 1);
}

FixedModStepSeqLane::~FixedModStepSeqLane()
{
    removeChildren(0, getNumChildren(), false);
}

void FixedModStepSeqLane::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(useShape, *message.mutable_use_shape());
    ParameterBase::getIntValueInto(stepSmoothing, *message.mutable_lane_level_step_transition_type());
    writeSteps(message);
}

void FixedModStepSeqLane::readFromMessage(const Message& message)
{
    // Both settings are overwritten even when the message lacks them, with the protobuf default
    // then taking the place of a stored value.
    ParameterBase::setValueFromBool(useShape, message.use_shape());
    ParameterBase::setValueFromInt(stepSmoothing, message.lane_level_step_transition_type());
    readSteps(message);
}

void FixedModStepSeqLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_fixed_mod_step_seq());
}

void FixedModStepSeqLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.fixed_mod_step_seq());
}

void FixedModStepSeqLane::applyStep(const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block)
{
    FixedModulationBlock* target = block->lanes.fixedModulation;
    const StepSeqStep* step = target != nullptr ? appliedStep(voices, voice, block) : nullptr;
    if (step == nullptr)
        return;
    const auto lane = static_cast<size_t>(voice & 3);
    block->lanes.nextStep[laneRecord()] = lookAheadStep(voices, voice, block);
    float value = stepValueOf(*step, voices, voice);
    const int32_t mode = step->getValueMode().getStoredValue();
    if (isRandomMode(mode))
    {
        // A factor drawn during the glide into this step is reused, so the step starts at the
        // value the glide was heading for. Without a preceding glide the flag is 0 and the factor
        // is drawn here.
        const float r = target->drawnFlag[lane] != 0.0f ? target->drawnFactor[lane] : drawFor(mode, *block);
        // A random step remembers its factor, not the product: a value of 0.8 with a factor of 0.5
        // leaves 0.5 in stepMemory and 0.4 in currentValue.
        target->stepMemory[lane] = r;
        value *= r;
    }
    else
        target->stepMemory[lane] = value;
    // Must come after the test above. Clearing the flag makes the next glide into a random step
    // draw a new factor instead of repeating this one.
    target->drawnFlag[lane] = 0.0f;
    // Stored before shape and rest are applied. tick multiplies by the shape itself, so a shaped
    // value here would be shaped twice.
    block->lanes.currentValue[laneRecord()] = value;
    if (useShape.isOn())
        value *= block->lanes.shapeValue[lane];
    if (ValueLaneSupport::isRestStep(block))
        value = 0.0f;
    target->outputs[0][lane] = value;
}

void FixedModStepSeqLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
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
    float& current = block->lanes.currentValue[laneRecord()];
    // Only a continuous step follows its step value while it sounds, and the refreshed value is
    // written back to the block through the reference.
    if (step->getValueMode().getStoredValue() == StepSeqStep::valueContinuous)
        current = stepValueOf(*step, voices, voice);
    const int32_t curve =
        ValueLaneSupport::glideCurve(stepSmoothing.getStoredValue(), step->getStepTransitionType().getStoredValue());
    float result = current;
    const StepSeqStep* next = getStep(block->lanes.nextStep[laneRecord()]);
    if (curve != 0 && next != nullptr)
    {
        float goal = stepValueOf(*next, voices, voice);
        const int32_t nextMode = next->getValueMode().getStoredValue();
        if (isRandomMode(nextMode))
        {
            // Drawn once per glide and then kept, since a new factor on each tick would make the
            // goal jump about.
            if (target->drawnFlag[lane] == 0.0f)
            {
                target->drawnFactor[lane] = drawFor(nextMode, *block);
                target->drawnFlag[lane] = 1.0f;
            }
            goal *= target->drawnFactor[lane];
        }
        else if (nextMode == StepSeqStep::valueSampleAndHold)
            goal = target->stepMemory[lane];
        const float t = ValueLaneSupport::shapeProgress(curve, block->timing.gateProgress);
        // Plain interpolation from the held value to the goal. From 0.2 towards a step value of
        // 0.8 with a factor of 0.5, the goal is 0.4, and at t = 0.5 the result is 0.3.
        result = (goal - current) * t + current;
    }
    // The shape scales the finished glide, so it acts on held and gliding values alike.
    if (useShape.isOn())
        result *= block->lanes.shapeValue[lane];
    if (ValueLaneSupport::isRestStep(block))
        result = 0.0f;
    target->outputs[0][lane] = result;
}

} // namespace Calypter
