#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"

namespace Calypter
{
namespace
{

ShapeTables::ShapeTableType shapeOf(const ShapeStep& step)
{
    const int32_t shape = step.getShape().getStoredValue();
    return static_cast<ShapeTables::ShapeTableType>(shape >= 0 && shape < ShapeTables::numShapes ? shape : 0);
}

} // namespace

ShapeLane::ShapeLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    voicesInTurn = true;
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

void ShapeLane::applyFrom(const ShapeStep& step, const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block)
{
    const auto lane = static_cast<size_t>(voice & 3);
    const float offset = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getOffset(), voices, voice));
    const float level = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getLevel(), voices, voice));
    const float phase = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStartPhase(), voices, voice));
    block->lanes.shapeValue[lane] = (ShapeTables::lookup(shapeOf(step), 0.0f) + offset * 0.01f) * (level * 0.01f);
    block->lanes.shapeStartPhase[lane] = positivePhase(phase);
}

void ShapeLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (const ShapeStep* step = appliedStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

ShapeLane::TickReads ShapeLane::readsOf(const ShapeStep* current, const VoiceVectorView* voices, int voice)
{
    TickReads reads;
    reads.step = current;
    if (reads.step == nullptr)
        return reads;
    const ShapeStep& step = *reads.step;
    reads.offset =
        static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getOffset(), voices, voice)) * 0.01f;
    reads.level =
        static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getLevel(), voices, voice)) * 0.01f;
    reads.byGate = step.getScaleByGate().isOn();
    reads.points = ShapeTables::table + shapeOf(step) * ShapeTables::numPoints;
    return reads;
}

ShapeLane::TickReads ShapeLane::tickReads(const VoiceVectorView* voices, int voice,
                                          RhythmicStepGeneratorSubRateParams* block)
{
    return readsOf(tickStep(voices, voice, block), voices, voice);
}

bool ShapeLane::unmodulated(const TickReads& reads)
{
    return reads.step == nullptr || (!reads.step->getOffset().isModulated() && !reads.step->getLevel().isModulated());
}

template <class Timing>
void ShapeLane::applyTick(const TickReads& reads, size_t lane, const Timing& timing,
                          RhythmicStepGeneratorSubRateParams* block)
{
    if (reads.step == nullptr)
    {
        block->lanes.shapeValue[lane] = 1.0f;
        return;
    }
    // The step's curve at the voice lane's progress from its start phase, plus offset, times level (hundredths).
    const float progress = reads.byGate ? timing.gateProgress : timing.stepProgress;
    const float c = curvePosition(progress, block->lanes.shapeStartPhase[lane]);
    block->lanes.shapeValue[lane] = (reads.offset + ShapeTables::lookupPoints(reads.points, c)) * reads.level;
}

inline void ShapeLane::tickVoice(const VoiceVectorView* voices, int voice,
                                 RhythmicStepGeneratorSubRateParams* block)
{
    applyTick(tickReads(voices, voice, block), static_cast<size_t>(voice & 3), block->timing, block);
}

void ShapeLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    tickVoice(voices, voice, block);
}

void ShapeLane::tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                           RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // One inlined body per block, no dispatch; blocks at one step share its reads.
    tickBlocksSharingReads(
        voices, lanes, blocks, count, [&](const ShapeStep* step, int k) { return readsOf(step, voices[k], lanes[k]); },
        &unmodulated,
        [&](int k, const TickReads& reads)
        { applyTick(reads, static_cast<size_t>(lanes[k] & 3), blocks[k]->timing, blocks[k]); });
}

void ShapeLane::tickVoices(const VoiceVectorView* voices, const int* voiceLanes,
                           const TimingLaneState::LaneView* views, int count, RhythmicStepGeneratorSubRateParams* block)
{
    if (count <= 0)
        return;
    // The voices share the block's step record: unless a modulation of the
    // shuffle or of the step values sets them apart, the others share the
    // first voice's reads.
    TickReads reads = tickReads(voices, voiceLanes[0], block);
    const bool same = voices == nullptr || (!tickStepVariesByVoice(voices) && unmodulated(reads));
    if (same && reads.step != nullptr)
    {
        // applyTick with the step's reads held in locals.
        const float* points = reads.points;
        const float offset = reads.offset;
        const float level = reads.level;
        const bool byGate = reads.byGate;
        for (int k = 0; k < count; ++k)
        {
            const auto lane = static_cast<size_t>(voiceLanes[k] & 3);
            const float progress = byGate ? views[k].gateProgress : views[k].stepProgress;
            const float c = curvePosition(progress, block->lanes.shapeStartPhase[lane]);
            block->lanes.shapeValue[lane] = (offset + ShapeTables::lookupPoints(points, c)) * level;
        }
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        if (k > 0 && !same)
            reads = tickReads(voices, voiceLanes[k], block);
        applyTick(reads, static_cast<size_t>(voiceLanes[k] & 3), views[k], block);
    }
}

void ShapeLane::endGate(const VoiceVectorView* /*voices*/, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    block->lanes.shapeValue[static_cast<size_t>(voice & 3)] = 0.0f;
}

void ShapeLane::initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                          float* /*slotBlock*/)
{
    if (getNumSteps() == 0)
        return;
    if (const ShapeStep* step = voiceStartStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

} // namespace Calypter
