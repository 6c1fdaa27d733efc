/*
 * Drives the amplitude of the voice's active oscillator slot from the gain of the current volume
 * step. applyStep sets the level at a step start, tick refreshes it while "Use Shape" is on, and
 * endGate silences it. Each of these goes through setSlotLevel, whereas initVoice writes straight
 * into the slot block it is handed.
 */
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"

namespace Calypter
{
namespace
{

void setSlotLevel(RhythmicStepGeneratorSubRateParams* block, int voice, float level)
{
    // The target is null when the active slot has no block; the level is then dropped.
    if (float* amplitude = block->lanes.activeSlotAmplitude(voice))
        *amplitude = level;
}

} // namespace

VolumeLane::VolumeLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    voicesInTurn = true;
    addParameter(&useShape, "Use Shape", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    // Without "Use Shape" the level changes only at step starts.
    tickWhileOn(&useShape);
}

VolumeLane::~VolumeLane()
{
    // Removes the steps while this class's own members still exist; they are destroyed once this
    // body has ended.
    removeChildren(0, getNumChildren(), false);
}

void VolumeLane::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(useShape, *message.mutable_use_shape());
    writeSteps(message);
}

void VolumeLane::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(useShape, message.use_shape());
    readSteps(message);
}

void VolumeLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_volume());
}

void VolumeLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.volume());
}

void VolumeLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (getNumSteps() == 0)
        return;
    const VolumeStep* step = appliedStep(voices, voice, block);
    if (step == nullptr)
        return;
    // With "Use Shape" off the factor is 1. With it on, a step gain of 0.5 and a shape value of
    // 0.8 give a level of 0.4.
    const float shape = useShape.isOn() ? block->lanes.shapeValue[static_cast<size_t>(voice & 3)] : 1.0f;
    setSlotLevel(block, voice, step->getLinearGain(voices, voice) * shape);
}

void VolumeLane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    if (!useShape.isOn())
        return;
    // The gain is read anew on each tick, so modulation of "Volume" is followed here as well as
    // the shape.
    if (const VolumeStep* step = tickStep(voices, voice, block))
        setSlotLevel(block, voice,
                     step->getLinearGain(voices, voice) * block->lanes.shapeValue[static_cast<size_t>(voice & 3)]);
}

void VolumeLane::tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                            RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // Without "Use Shape" the level changes only at step starts: nothing per block.
    if (!useShape.isOn())
        return;
    for (int k = 0; k < count; ++k)
        VolumeLane::tick(voices[k], lanes[k], blocks[k]);
}

void VolumeLane::endGate(const VoiceVectorView* /*voices*/, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // With "Use Shape" off, tick does not raise the level again, so this lane leaves it at 0 until
    // a step is applied.
    setSlotLevel(block, voice, 0.0f);
}

void VolumeLane::initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                           float* slotBlock)
{
    if (getNumSteps() == 0 || slotBlock == nullptr)
        return;
    if (const VolumeStep* step = voiceStartStep(voices, voice, block))
        slotBlock[ValueLaneVoiceState::slotAmplitudeElement + (voice & 3)] = step->getLinearGain(voices, voice);
}

} // namespace Calypter
