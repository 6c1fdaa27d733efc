/*
 * Turns a stepped X/Y path into four outputs per voice lane. applyStep records the step's position
 * as the glide's origin and looks up the step to head for; tick then interpolates between the two
 * by the gate progress. Both end in writeOutputs, which adds the voice's vector controls, limits
 * the sum and scales it. The origin and the next step are kept in the block's lane state, so
 * applyStep has to run before tick has a glide to follow.
 */
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"

#include "Parameter/Modulation/VoiceVectorView.h"

#include <algorithm>

namespace Calypter
{
namespace
{

// Stretches a control's distance from its centre to the position range: 63 control units become
// 127 position units.
constexpr float offsetScale = 2.0158732f; // 127 / 63
constexpr float outputScale = 0.007874016f; // 1 / 127

float controlOffset(const VoiceParameterBlock* parameters, int control)
{
    if (parameters == nullptr)
        return 0.0f;
    const double value = parameters->controls[static_cast<size_t>(control)];
    // The low side stops at -63, which scales to -127. A control 10 above its centre adds about
    // 20.16. The high side is bounded later, when limitPosition clamps the sum.
    return std::max(static_cast<float>(value - VoiceParameterBlock::controlCentre), -63.0f) * offsetScale;
}

const VoiceParameterBlock* parametersOf(const VoiceVectorView* voices)
{
    return voices != nullptr ? voices->getVoiceParameters() : nullptr;
}

float limitPosition(float position)
{
    return std::min(std::max(position, -127.0f), 127.0f);
}

} // namespace

VectorEGLane::VectorEGLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    voicesInTurn = true;
    // The starting steps are added one at a time, each at the end, so the lane can be played
    // before anything is read into it.
    for (int i = 0; i < initialSteps; ++i)
        getStepListObject().createChildren(i, 1, Object::ChangedInternallyDirect);
}

VectorEGLane::~VectorEGLane() = default;

void VectorEGLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_vector_eg());
}

void VectorEGLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.vector_eg());
}

void VectorEGLane::writeOutputs(RhythmicStepGeneratorSubRateParams& block, int voice, float x, float y,
                                const VoiceParameterBlock* parameters)
{
    const auto lane = static_cast<size_t>(voice & 3);
    // The limit applies to position plus offset, so a position of 100 with an offset of 50 is held
    // at 127 rather than 150.
    const float limitedX = limitPosition(x + controlOffset(parameters, VoiceParameterBlock::vectorXControl));
    const float limitedY = limitPosition(y + controlOffset(parameters, VoiceParameterBlock::vectorYControl));
    // Each axis gives a pair of opposite sign: a limited X of 63.5 yields about 0.5 and -0.5. All
    // four values stay within about -1 to 1.
    const float values[4] = {limitedX * outputScale, limitedX * -outputScale, limitedY * outputScale,
                             limitedY * -outputScale};
    for (size_t i = 0; i < 4; ++i)
    {
        block.outputs[i].value[lane] = values[i];
        // The delta is cleared along with each new value so that no earlier slope remains beside
        // it.
        block.outputs[i].delta[lane] = 0.0f;
    }
}

void VectorEGLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    const VectorEGStep* step = appliedStep(voices, voice, block);
    if (step == nullptr)
        return;
    const auto lane = static_cast<size_t>(voice & 3);
    // Stored at step start because presentPosition reads this index on every tick to find its
    // target. When no step is applied, the early return above leaves the former target and origin
    // in place.
    block->lanes.nextStep[laneRecord()] =
        lookAheadStep(voices, voice, block);
    block->lanes.vectorX[lane] = RhythmicStepGeneratorStepBase::valueForVoice(step->getXPosition(), voices, voice);
    block->lanes.vectorY[lane] = RhythmicStepGeneratorStepBase::valueForVoice(step->getYPosition(), voices, voice);
    writeOutputs(*block, voice, static_cast<float>(block->lanes.vectorX[lane]),
                 static_cast<float>(block->lanes.vectorY[lane]), parametersOf(voices));
}

bool VectorEGLane::presentPosition(const VoiceVectorView* voices, int voice,
                                   RhythmicStepGeneratorSubRateParams* block, float& x, float& y)
{
    const VectorEGStep* next =
        getStep(block->lanes.nextStep[laneRecord()]);
    // Without a next step the position falls back to the centre. tick ignores the false result and
    // still writes, so the outputs then carry the control offset alone.
    if (next == nullptr)
    {
        x = 0.0f;
        y = 0.0f;
        return false;
    }
    const auto lane = static_cast<size_t>(voice & 3);
    const float t = block->timing.gateProgress;
    const float fromX = static_cast<float>(block->lanes.vectorX[lane]);
    const float fromY = static_cast<float>(block->lanes.vectorY[lane]);
    // Linear glide from the recorded origin: from 20 to 100 at a gate progress of 0.25 gives (100
    // - 20) x 0.25 + 20 = 40.
    x = (static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(next->getXPosition(), voices, voice)) - fromX) * t
        + fromX;
    y = (static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(next->getYPosition(), voices, voice)) - fromY) * t
        + fromY;
    return true;
}

void VectorEGLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    float x = 0.0f;
    float y = 0.0f;
    presentPosition(voices, voice, block, x, y);
    writeOutputs(*block, voice, x, y, parametersOf(voices));
}

void VectorEGLane::setVoiceStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                int step)
{
    SequenceControl& control = *getSequenceControl();
    const int rangeEnd = loopRangeOnly ? control.loopEndStep(voices, voice) : control.endStep(voices, voice);
    // The range may reach past the steps that exist: a range end of 7 with 5 steps makes step 4
    // the last one.
    const int last = std::min(rangeEnd, getNumSteps() - 1);
    if (step != last || block == nullptr)
    {
        RhythmicStepGeneratorValueLane::setVoiceStep(voices, voice, block, step);
        return;
    }
    float x = 0.0f;
    float y = 0.0f;
    // Must run before the lane state is changed below, since it works out the position from the
    // old origin and the old next step.
    presentPosition(voices, voice, block, x, y);
    getStepListObject().setVoiceStep(voices, voice, block, step);
    const auto lane = static_cast<size_t>(voice & 3);
    // The jump target becomes the glide's end and the present position its origin. Origins are
    // whole numbers, so the cast drops the fraction: 40.7 restarts from 40.
    block->lanes.nextStep[laneRecord()] = step;
    block->lanes.vectorX[lane] = static_cast<int32_t>(x);
    block->lanes.vectorY[lane] = static_cast<int32_t>(y);
}

void VectorEGLane::initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                             float* /*slotBlock*/)
{
    if (getNumSteps() == 0)
        return;
    const VectorEGStep* step = voiceStartStep(voices, voice, block);
    if (step == nullptr)
        return;
    const auto lane = static_cast<size_t>(voice & 3);
    // Seeds the origin from the start step and writes it at once, so the voice has a position
    // before its first tick. With no steps the outputs are left untouched.
    block->lanes.vectorX[lane] = RhythmicStepGeneratorStepBase::valueForVoice(step->getXPosition(), voices, voice);
    block->lanes.vectorY[lane] = RhythmicStepGeneratorStepBase::valueForVoice(step->getYPosition(), voices, voice);
    writeOutputs(*block, voice, static_cast<float>(block->lanes.vectorX[lane]),
                 static_cast<float>(block->lanes.vectorY[lane]), parametersOf(voices));
}

} // namespace Calypter
