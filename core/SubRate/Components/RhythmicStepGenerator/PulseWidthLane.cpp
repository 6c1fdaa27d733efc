/*
 * Mutes a voice's oscillator slot on steps whose value is 0: applyStep clears the active slot's
 * amplitude in a running block, initVoice clears it in the slot block passed in for a starting
 * voice. Other values leave the amplitude alone.
 */
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"

namespace Calypter
{

PulseWidthLane::PulseWidthLane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    // The gate lane has nothing to do per tick.
    tickWhileOn(nullptr, false);
}

PulseWidthLane::~PulseWidthLane() = default;

void PulseWidthLane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_pulse_width());
}

void PulseWidthLane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.pulse_width());
}

void PulseWidthLane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // The test uses the modulated value, so a stored 30 that modulation pulls down to 0 mutes as
    // well.
    const PulseWidthStep* step = appliedStep(voices, voice, block);
    if (step == nullptr || RhythmicStepGeneratorStepBase::valueForVoice(step->getStepValue(), voices, voice) != 0)
        return;
    if (float* amplitude = block->lanes.activeSlotAmplitude(voice))
        *amplitude = 0.0f;
}

void PulseWidthLane::initVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                               float* slotBlock)
{
    if (getNumSteps() == 0)
        return;
    const PulseWidthStep* step = voiceStartStep(voices, voice, block);
    // The low two bits of the voice pick one of four neighbouring elements: voice 6 writes
    // slotAmplitudeElement + 2.
    if (step != nullptr && slotBlock != nullptr
        && RhythmicStepGeneratorStepBase::valueForVoice(step->getStepValue(), voices, voice) == 0)
        slotBlock[ValueLaneVoiceState::slotAmplitudeElement + (voice & 3)] = 0.0f;
}

} // namespace Calypter
