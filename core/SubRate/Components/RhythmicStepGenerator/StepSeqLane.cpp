/*
 * Turns the value of the current sequencer step into a modulation output, with one of four float
 * lanes per voice. At a step's start applyStep keeps the previous result in outputs[1] and notes
 * the random draw or the value in stepMemory. The ticks then recompute outputs[0] from the step,
 * its value mode and that memory, so applyStep has to come first. The ticks for one voice, several
 * blocks or several voices use the same arithmetic and differ in how much reading they share.
 * Memory and outputs live in the block, not in the lane.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

namespace Calypter
{
namespace
{

// Has to run before outputs[0] is written, since it takes what the last tick left there.
void copyOutput1To2(RhythmicStepGeneratorSubRateParams& block, size_t lane)
{
    block.outputs[1].value[lane] = block.outputs[0].value[lane];
    block.outputs[1].delta[lane] = block.outputs[0].delta[lane];
}

float stepValueOf(const StepSeqStep& step, const VoiceVectorView* voices, int voice)
{
    // Percent becomes a factor: 100 gives 1.0 and -50 gives -0.5.
    return static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStepValue(), voices, voice)) * 0.01f;
}

} // namespace

StepSeqLane::StepSeqLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    voicesInTurn = true;
    addParameter(&useShape, "Use Shape", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
}

StepSeqLane::~StepSeqLane()
{
    // useShape is a member, so it leaves the child list before it is destroyed.
    removeChildren(0, getNumChildren(), false);
}

void StepSeqLane::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(useShape, *message.mutable_use_shape());
    writeSteps(message);
}

void StepSeqLane::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(useShape, message.use_shape());
    readSteps(message);
}

void StepSeqLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_step_seq());
}

void StepSeqLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.step_seq());
}

void StepSeqLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    const StepSeqStep* step = appliedStep(voices, voice, block);
    if (step == nullptr)
        return;
    // The voice number picks a float lane by its low two bits: voice 6 uses lane 2.
    const auto lane = static_cast<size_t>(voice & 3);
    copyOutput1To2(*block, lane);
    const float value = stepValueOf(*step, voices, voice);
    float result = value;
    switch (step->getValueMode().getStoredValue())
    {
    case StepSeqStep::valueRandomBipolar:
    case StepSeqStep::valueRandomUnipolar:
    {
        const float r = step->getValueMode().getStoredValue() == StepSeqStep::valueRandomBipolar
                            ? ValueLaneSupport::drawBipolar(*block)
                            : ValueLaneSupport::drawUnipolar(*block);
        // The draw is remembered without the step value, so that applyTick can multiply it by the
        // value of the moment: a draw of 0.5 gives 0.4 at 80 % and 0.3 once the value has moved to
        // 60 %.
        result = value * r;
        block->lanes.stepMemory[lane] = r;
        break;
    }
    default:
        // Stored before the shape is applied, because applyTick multiplies by the current shape
        // itself; a shaped number here would be shaped twice.
        block->lanes.stepMemory[lane] = value;
        break;
    }
    if (useShape.isOn())
        result *= block->lanes.shapeValue[lane];
    block->outputs[0].value[lane] = result;
    block->outputs[0].delta[lane] = 0.0f;
}

// A null step leaves value and mode at 0, and applyTick turns it into an output of 0.
StepSeqLane::TickReads StepSeqLane::readsOf(const StepSeqStep* step, const VoiceVectorView* voices, int voice)
{
    TickReads reads;
    reads.step = step;
    if (reads.step == nullptr)
        return reads;
    reads.value = stepValueOf(*reads.step, voices, voice);
    reads.mode = reads.step->getValueMode().getStoredValue();
    return reads;
}

StepSeqLane::TickReads StepSeqLane::tickReads(const VoiceVectorView* voices, int voice,
                                              RhythmicStepGeneratorSubRateParams* block)
{
    return readsOf(tickStep(voices, voice, block), voices, voice);
}

// Tells whether one set of reads may serve several voices. No step counts as unmodulated, since it
// reads alike for all of them.
bool StepSeqLane::unmodulated(const TickReads& reads)
{
    return reads.step == nullptr || !reads.step->getStepValue().isModulated();
}

void StepSeqLane::applyTick(const TickReads& reads, size_t lane, bool shaped, RhythmicStepGeneratorSubRateParams* block)
{
    float result = 0.0f;
    if (reads.step != nullptr)
    {
        switch (reads.mode)
        {
        case StepSeqStep::valueRandomBipolar:
        case StepSeqStep::valueRandomUnipolar:
            result = reads.value * block->lanes.stepMemory[lane];
            break;
        // The value read on this tick is ignored, so a modulation has no effect until the next
        // applyStep.
        case StepSeqStep::valueSampleAndHold: result = block->lanes.stepMemory[lane]; break;
        default:
            result = reads.value;
            break;
        }
        if (shaped)
            result *= block->lanes.shapeValue[lane];
    }
    block->outputs[0].value[lane] = result;
    block->outputs[0].delta[lane] = 0.0f;
}

inline void StepSeqLane::tickVoice(const VoiceVectorView* voices, int voice,
                                   RhythmicStepGeneratorSubRateParams* block)
{
    applyTick(tickReads(voices, voice, block), static_cast<size_t>(voice & 3), useShape.isOn(), block);
}

void StepSeqLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    tickVoice(voices, voice, block);
}

void StepSeqLane::tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                             RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // One inlined body per block, no dispatch; blocks at one step share its reads.
    const bool shaped = useShape.isOn();
    tickBlocksSharingReads(
        voices, lanes, blocks, count,
        [&](const StepSeqStep* step, int k) { return readsOf(step, voices[k], lanes[k]); }, &unmodulated,
        [&](int k, const TickReads& reads) { applyTick(reads, static_cast<size_t>(lanes[k] & 3), shaped, blocks[k]); });
}

void StepSeqLane::tickVoices(const VoiceVectorView* voices, const int* voiceLanes,
                             const TimingLaneState::LaneView* /*views*/, int count,
                             RhythmicStepGeneratorSubRateParams* block)
{
    // The lane reads nothing of the timing.
    if (count <= 0)
        return;
    // The voices share the block's step record: unless a shuffle or a
    // modulation of the step value sets them apart, they share its step and
    // its stored value.
    const StepSeqStep* step = tickStepUnshuffled(voices) ? recordStep(block) : nullptr;
    if (step == nullptr || (voices != nullptr && step->getStepValue().isModulated()))
    {
        tickVoicesApart(voices, voiceLanes, count, block);
        return;
    }
    const int32_t mode = step->getValueMode().getStoredValue();
    // These modes depend on stepMemory, which differs from lane to lane, so the single shared
    // value below would be wrong for them.
    if (mode == StepSeqStep::valueRandomBipolar || mode == StepSeqStep::valueRandomUnipolar
        || mode == StepSeqStep::valueSampleAndHold)
    {
        tickVoicesApart(voices, voiceLanes, count, block);
        return;
    }
    // applyTick of the step's own value, the mode and the shape switch taken once.
    const float value = static_cast<float>(step->getStepValue().getStoredValue()) * 0.01f;
    const bool shaped = useShape.isOn();
    ModulatorBaseSubRateParams::Output& output = block->outputs[0];
    // Four voices are taken to fill the four lanes, so everything is written at once without
    // looking at voiceLanes. This holds as long as the four have distinct lanes.
    if (count == 4)
    {
        output.value = fourFloats(value);
        if (shaped)
            for (size_t lane = 0; lane < 4; ++lane)
                output.value[lane] *= block->lanes.shapeValue[lane];
        output.delta = fourFloats(0.0f);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        const auto lane = static_cast<size_t>(voiceLanes[k] & 3);
        output.value[lane] = shaped ? value * block->lanes.shapeValue[lane] : value;
        output.delta[lane] = 0.0f;
    }
}

void StepSeqLane::tickVoicesApart(const VoiceVectorView* voices, const int* voiceLanes, int count,
                                  RhythmicStepGeneratorSubRateParams* block)
{
    const bool shaped = useShape.isOn();
    // Reads voiceLanes[0], so count must be at least 1; tickVoices has checked that.
    TickReads reads = tickReads(voices, voiceLanes[0], block);
    // When neither a shuffle nor a modulation separates the voices, the first reads serve them
    // all. Four voices then need one tickReads instead of four.
    const bool same = voices == nullptr || (!tickStepVariesByVoice(voices) && unmodulated(reads));
    for (int k = 0; k < count; ++k)
    {
        if (k > 0 && !same)
            reads = tickReads(voices, voiceLanes[k], block);
        applyTick(reads, static_cast<size_t>(voiceLanes[k] & 3), shaped, block);
    }
}

// The value at which the gate ended goes to output 2 before output 1 drops to 0.
void StepSeqLane::endGate(const VoiceVectorView* /*voices*/, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    const auto lane = static_cast<size_t>(voice & 3);
    copyOutput1To2(*block, lane);
    block->outputs[0].value[lane] = 0.0f;
    block->outputs[0].delta[lane] = 0.0f;
}

} // namespace Calypter
