#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"

#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"

namespace Calypter
{
namespace
{

ShapeTables::ShapeTableType shapeOf(const ShapeStep& step)
{
    const int32_t shape = step.getShape().getStoredValue();
    return static_cast<ShapeTables::ShapeTableType>(shape >= 0 && shape < ShapeTables::numShapes ? shape : 0);
}

/** The step's curve at the voice lane's progress from its start phase, plus offset, times level (hundredths). */
inline float shapeValueAt(const ShapeStep& step, const RhythmicStepGeneratorSubRateParams* block, size_t lane,
                          int offset, int level)
{
    const float progress = step.getScaleByGate().isOn() ? block->timing.gateProgress : block->timing.stepProgress;
    const float c = ShapeLane::curvePosition(progress, block->lanes.shapeStartPhase[lane]);
    return (static_cast<float>(offset) * 0.01f + ShapeTables::lookup(shapeOf(step), c))
           * (static_cast<float>(level) * 0.01f);
}

} // namespace

ShapeLane::ShapeLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
}

ShapeLane::~ShapeLane() = default;

void ShapeLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_shape());
}

void ShapeLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.shape());
}

void ShapeLane::applyFrom(const ShapeStep& step, const SoundingVoiceVector* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block)
{
    const auto lane = static_cast<size_t>(voice & 3);
    const float offset = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getOffset(), voices, voice));
    const float level = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getLevel(), voices, voice));
    const float phase = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStartPhase(), voices, voice));
    block->lanes.shapeValue[lane] = (ShapeTables::lookup(shapeOf(step), 0.0f) + offset * 0.01f) * (level * 0.01f);
    block->lanes.shapeStartPhase[lane] = positivePhase(phase);
}

void ShapeLane::applyStep(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (const ShapeStep* step = appliedStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

inline void ShapeLane::tickVoice(const SoundingVoiceVector* voices, int voice,
                                 RhythmicStepGeneratorSubRateParams* block)
{
    const auto lane = static_cast<size_t>(voice & 3);
    const ShapeStep* step = tickStep(voices, voice, block);
    if (step == nullptr)
    {
        block->lanes.shapeValue[lane] = 1.0f;
        return;
    }
    const int offset = RhythmicStepGeneratorStepBase::valueForVoice(step->getOffset(), voices, voice);
    const int level = RhythmicStepGeneratorStepBase::valueForVoice(step->getLevel(), voices, voice);
    block->lanes.shapeValue[lane] = shapeValueAt(*step, block, lane, offset, level);
}

void ShapeLane::tick(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    tickVoice(voices, voice, block);
}

void ShapeLane::tickBlocks(const SoundingVoiceVector* const* voices, const int* lanes,
                           RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // One inlined body per block: no dispatch, no call.
    for (int k = 0; k < count; ++k)
        tickVoice(voices[k], lanes[k], blocks[k]);
}

void ShapeLane::endGate(const SoundingVoiceVector* /*voices*/, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    block->lanes.shapeValue[static_cast<size_t>(voice & 3)] = 0.0f;
}

void ShapeLane::initVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                          float* /*slotBlock*/)
{
    if (getNumSteps() == 0)
        return;
    if (const ShapeStep* step = voiceStartStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

} // namespace Calypter
