/*
 * Turns a voice's current shape step into a multiplier in the block's lane state, held at index
 * voice & 3. This takes two stages: when a step is applied or a voice starts, applyFrom stores a
 * first value and the start phase; each tick then reads the curve at the voice's progress plus
 * that stored phase. The ticks for one voice, many blocks and many voices share the formula
 * (offset + curve) x level and differ in how far they reuse the values read from a step. The start
 * phase has to be stored before the first tick of a step.
 */
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"

#include <cstring>

namespace Calypter
{
namespace
{

// A stored value outside the tables becomes shape 0, which a new step also starts with, so the row
// index made from it stays inside ShapeTables::table.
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

// Stores what a voice starts the step with. The value is taken at curve position 0 whatever the
// start phase is, and later ticks overwrite it. With a first curve point of 1, offset 50 and level
// 50 it is (1 + 0.5) x 0.5 = 0.75.
void ShapeLane::applyFrom(const ShapeStep& step, const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block)
{
    const auto lane = static_cast<size_t>(voice & 3);
    const float offset = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getOffset(), voices, voice));
    const float level = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getLevel(), voices, voice));
    const float phase = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getStartPhase(), voices, voice));
    block->lanes.shapeValue[lane] = (ShapeTables::lookup(shapeOf(step), 0.0f) + offset * 0.01f) * (level * 0.01f);
    // The ticks use this stored phase and do not read the parameter again, so a change of it takes
    // hold when a step is next applied. -90 is stored as 270, which keeps the curve position from
    // going below 0.
    block->lanes.shapeStartPhase[lane] = positivePhase(phase);
}

// Without an applied step the lane keeps its earlier value and start phase.
void ShapeLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (const ShapeStep* step = appliedStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

ShapeLane::TickReads ShapeLane::readsOf(const ShapeStep* current, const VoiceVectorView* voices, int voice)
{
    TickReads reads;
    reads.step = current;
    // With no step, points stays null and the other fields keep their defaults, so applyTick has
    // to test step before it uses them.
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

// Decides whether the reads of one voice may serve others. Offset and level are the only values
// readsOf takes through the voice; shape and "Scale by Gate" are read without one. Having no step
// counts as unmodulated.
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
        // 1 is neutral for the lanes that multiply by the shape value, so a missing step leaves
        // them unchanged.
        block->lanes.shapeValue[lane] = 1.0f;
        return;
    }
    // The step's curve at the voice lane's progress from its start phase, plus offset, times level (hundredths).
    const float progress = reads.byGate ? timing.gateProgress : timing.stepProgress;
    // Progress 0.5 with a start phase of 270 gives 179.5 + 270 = 449.5, which wraps to 89.5,
    // halfway between points 89 and 90.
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

// Index k ties together one voice vector, one voice and one block. Only the step's reads can be
// shared: the last function still works out each block's value from that block's own progress and
// start phase.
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

// Needs views[k] to describe voice lane k, because the start phases are loaded and the results
// stored for lanes 0 to 3 in one go.
inline void ShapeLane::applyTickFour(const float* points, float offset, float level, bool byGate,
                                     const TimingLaneState::LaneView* views, ValueLaneVoiceState& lanes)
{
    // The scalar steps of applyTick lane by lane, so the four lanes round alike.
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
    const Floats progress =
        byGate ? Floats{views[0].gateProgress, views[1].gateProgress, views[2].gateProgress, views[3].gateProgress}
               : Floats{views[0].stepProgress, views[1].stepProgress, views[2].stepProgress, views[3].stepProgress};
    Floats phase;
    std::memcpy(&phase, lanes.shapeStartPhase.data(), sizeof(phase));
    Floats c = progress * 359.0f + phase;
    // The choice is made per lane, so one lane can wrap from 400 to 40 while its neighbour stays
    // at 359.5.
    c = c >= 360.0f ? c - 360.0f : c;
    // The conversion cuts off the fraction: c = 269.5 gives point 269, and the remaining 0.5
    // weights the step to point 270.
    const Ints i = __builtin_convertvector(c, Ints);
    // Inside the points: the pair around c; below and from the last point on, ShapeTables::lookupPoints' ends.
    const Ints inside = i < 0 ? 0 : (i > ShapeTables::numPoints - 2 ? ShapeTables::numPoints - 2 : i);
    const Floats below = Floats{points[inside[0]], points[inside[1]], points[inside[2]], points[inside[3]]};
    const Floats above =
        Floats{points[inside[0] + 1], points[inside[1] + 1], points[inside[2] + 1], points[inside[3] + 1]};
    Floats value = below + (above - below) * (c - __builtin_convertvector(i, Floats));
    // The points are loaded for all four lanes before any lane is ruled out, which is why the
    // indices are limited first. Lanes outside the pairs get their end value only here.
    value = i < 0 ? points[0] : value;
    value = i >= ShapeTables::numPoints - 1 ? points[ShapeTables::numPoints - 1] : value;
    const Floats result = (offset + value) * level;
    std::memcpy(lanes.shapeValue.data(), &result, sizeof(result));
}

void ShapeLane::tickVoices(const VoiceVectorView* voices, const int* voiceLanes,
                           const TimingLaneState::LaneView* views, int count, RhythmicStepGeneratorSubRateParams* block)
{
    // tickVoicesApart reads voiceLanes[0] ahead of its loop, so an empty call has to end here.
    if (count <= 0)
        return;
    // The voices share the block's step record: unless a shuffle or a
    // modulation of the step values sets them apart, they share its step and
    // its stored values.
    const ShapeStep* step = tickStepUnshuffled(voices) ? recordStep(block) : nullptr;
    // With null voices, modulation is not considered and the stored values below serve every
    // voice.
    if (step == nullptr || (voices != nullptr && (step->getOffset().isModulated() || step->getLevel().isModulated())))
    {
        tickVoicesApart(voices, voiceLanes, views, count, block);
        return;
    }
    // applyTick with the step's reads held in locals.
    const float offset = static_cast<float>(step->getOffset().getStoredValue()) * 0.01f;
    const float level = static_cast<float>(step->getLevel().getStoredValue()) * 0.01f;
    const bool byGate = step->getScaleByGate().isOn();
    const float* points = ShapeTables::table + shapeOf(*step) * ShapeTables::numPoints;
    // Four voices are taken to be lanes 0 to 3 in that order; voiceLanes is not consulted on this
    // path.
    if (count == 4)
    {
        applyTickFour(points, offset, level, byGate, views, block->lanes);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        const auto lane = static_cast<size_t>(voiceLanes[k] & 3);
        const float progress = byGate ? views[k].gateProgress : views[k].stepProgress;
        const float c = curvePosition(progress, block->lanes.shapeStartPhase[lane]);
        block->lanes.shapeValue[lane] = (offset + ShapeTables::lookupPoints(points, c)) * level;
    }
}

// Needs at least one voice. It still reads the step just once when neither the step nor its values
// differ by voice, for example when there is no step and every voice gets 1. Otherwise each voice
// after the first makes its own reads.
void ShapeLane::tickVoicesApart(const VoiceVectorView* voices, const int* voiceLanes,
                                const TimingLaneState::LaneView* views, int count,
                                RhythmicStepGeneratorSubRateParams* block)
{
    TickReads reads = tickReads(voices, voiceLanes[0], block);
    const bool same = voices == nullptr || (!tickStepVariesByVoice(voices) && unmodulated(reads));
    for (int k = 0; k < count; ++k)
    {
        if (k > 0 && !same)
            reads = tickReads(voices, voiceLanes[k], block);
        applyTick(reads, static_cast<size_t>(voiceLanes[k] & 3), views[k], block);
    }
}

// 0 silences the lanes that multiply by the shape value until a later tick or applied step writes
// it again. The start phase is kept.
void ShapeLane::endGate(const VoiceVectorView* /*voices*/, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    block->lanes.shapeValue[static_cast<size_t>(voice & 3)] = 0.0f;
}

// Gives a starting voice its value and start phase ahead of its first tick. A lane without steps,
// or a null start step, leaves both untouched.
void ShapeLane::initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                          float* /*slotBlock*/)
{
    if (getNumSteps() == 0)
        return;
    if (const ShapeStep* step = voiceStartStep(voices, voice, block))
        applyFrom(*step, voices, voice, block);
}

} // namespace Calypter
