/*
 * Plays the sample steps of a wave sequence on a note's two oscillator voices.
 * fillSampleStepForVoice supplies the records the voices start with; after that each step change
 * goes through switchSampleStep, which restarts the active slot's oscillator and sets both levels,
 * and the ticks then move the levels along the timing lane's fades. The sequencer's choice of
 * active slot must already be made when a step is applied. Blocks that are not a wave sequencer's
 * are left alone or given the plain lane start.
 */
#include "Performance/Oscillators/XR9Lane.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/Components/PitchMod/VoicePitchLanes.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneSupport.h"

#include <cmath>
#include <limits>

namespace Calypter
{
namespace
{

/** The note pitch the slot's oscillator lane plays, in semitones. */
float notePitchOf(const WaveSequenceOscillatorSlot& slot)
{
    // A linked pitch takes precedence over the voice's note number; a slot with neither falls back
    // to note 60.
    const PcmOscVectorState* state = slot.targets.oscillatorState;
    if (state != nullptr && state->pitchLink != nullptr)
        return state->pitchLink[slot.lane()];
    return slot.voice != nullptr ? static_cast<float>(slot.voice->getVector().getLaneNote(slot.lane())) : 60.0f;
}

} // namespace

XR9Lane::XR9Lane(const std::string& name, int laneIndex, bool loopRangeOnly)
    : RhythmicStepGeneratorValueLane(name, laneIndex, loopRangeOnly)
{
    addParameter(&usePitchLane, "Use Pitch Lane For Sample Select", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 1);
}

XR9Lane::~XR9Lane()
{
    // The destructor body runs before members are destroyed, so usePitchLane still exists while it
    // is taken off the child list.
    removeChildren(0, getNumChildren(), false);
}

void XR9Lane::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(usePitchLane, *message.mutable_use_pitch_lane_for_sample_select());
    writeSteps(message);
}

void XR9Lane::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(usePitchLane, message.use_pitch_lane_for_sample_select());
    readSteps(message);
}

void XR9Lane::writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const
{
    writeToMessage(*message.mutable_xr9());
}

void XR9Lane::readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message)
{
    readFromMessage(message.xr9());
}

// --- Step values ------------------------------------------------------------------------

float XR9Lane::stepTrimGain(const XR9Step& step, const VoiceVectorView* voices, int voice)
{
    if (voices == nullptr)
    {
        // Without voices there is no modulation, and the stored trim counts in tenths of a
        // decibel: the factor is ln(10)/200, so -60 gives about 0.5 and -200 gives 0.1. At
        // silentTrim or below the gain is exactly 0 rather than a very small number.
        const int32_t trim = step.getTrim().getStoredValue();
        return trim <= silentTrim ? 0.0f : std::exp(static_cast<float>(trim) * 0.011512927f);
    }
    // The gain is computed for four lanes at once and the voice's own is picked: voice 6 reads
    // lane 2.
    return getModulatedLinearGain(step.getTrim(), voices)[static_cast<size_t>(voice & 3)];
}

int32_t XR9Lane::stepPitchOffset(float octave, float transpose, float tune)
{
    // The result is in semitones with 16 fractional bits. Octave 1, transpose -5 and tune 50 make
    // 12 - 5 + 0.5 = 7.5 semitones, or 491520.
    const float semitones = octave * 12.0f + transpose + tune * 0.01f;
    const float fixed = semitones * 65536.0f;
    // Converting a float outside the int32_t range is undefined in C++, so anything from 32768
    // semitones up or down is pinned to the limit first.
    if (fixed >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (fixed <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(fixed);
}

void XR9Lane::fillFromStep(const XR9Step& step, const VoiceVectorView* voices, int voice, float level,
                           float pitchOffset, PcmOscInitOverrides& record)
{
    record.multiSample = step.getResolvedMultiSample();
    record.startOffset = step.getStartOffset().getStoredValue();
    record.reverse = step.getReverseOneShot().getStoredValue() != 0;
    // Octave is read for the voice, while transpose and tune are taken as stored. Level and pitch
    // offset come from the caller, which knows about rests and the pitch lane.
    record.octave = static_cast<float>(RhythmicStepGeneratorStepBase::valueForVoice(step.getOctave(), voices, voice));
    record.transpose = static_cast<float>(step.getTranspose().getStoredValue());
    record.tune = static_cast<float>(step.getTune().getStoredValue());
    record.level = level;
    record.pitchOffset = pitchOffset;
    record.channelSelect = static_cast<uint8_t>(step.getEffectiveChannelSelect());
    record.fixedPitch = step.getFixedPitch().getStoredValue();
}

PitchLane* XR9Lane::findPitchLane(RhythmicStepGeneratorSubRateParams* block) const
{
    // Null means "no pitch offset" to the callers, whether the switch is off, the block has no
    // owner or the generator has no lane of that type.
    if (!usePitchLane.isOn() || block == nullptr || block->owner == nullptr)
        return nullptr;
    return dynamic_cast<PitchLane*>(block->owner->findLaneByType(ValueLaneType::pitch));
}

// --- Per voice ----------------------------------------------------------------------------

void XR9Lane::fillSampleStepForVoice(const VoiceVectorView* voices, int voice,
                                     RhythmicStepGeneratorSubRateParams* block, PcmOscInitOverrides& record)
{
    PitchLane* pitchLane = findPitchLane(block);
    WaveSequencerSubRateParams* wave = WaveSequencerSubRateParams::of(block);
    // On an early return the record keeps what the caller put in it.
    if (getNumSteps() == 0 || wave == nullptr)
        return;
    const XR9Step* step = nullptr;
    float level = 0.0f;
    float pitchOffset = 0.0f;
    // The first voice attached to the block sounds the starting step, so it gets the real level,
    // or 0 on a rest, and the pitch lane's transpose.
    if (wave->attachCount == 1)
    {
        step = voiceStartStep(voices, voice, block);
        if (step == nullptr)
            return;
        level = ValueLaneSupport::isRestStep(block) ? 0.0f : stepTrimGain(*step, voices, voice);
        pitchOffset = pitchLane != nullptr ? pitchLane->currentTransposeForVoice(voices, voice, block) : 0.0f;
    }
    else
    {
        // The second voice is prepared with the step at the current position but keeps level and
        // pitch offset 0: it stays silent until a step change makes its slot the active one.
        SequenceControlState& laneRecord = recordOf(block);
        step = getStep(getSequenceControl()->currentStep(voices, voice, block, &laneRecord.shuffleRow, true));
        if (step == nullptr)
            return;
    }
    fillFromStep(*step, voices, voice, level, pitchOffset, record);
}

bool XR9Lane::switchSampleStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                               bool hardStart)
{
    WaveSequencerSubRateParams* wave = WaveSequencerSubRateParams::of(block);
    if (getNumSteps() == 0 || wave == nullptr)
        return false;
    WaveSequenceOscillatorSlot& active = wave->activeSlot();
    WaveSequenceOscillatorSlot& other = wave->otherSlot();
    const bool rest = ValueLaneSupport::isRestStep(block);
    // A hard start has nothing to fade from, so the other slot is silent and the active one full
    // at once. On an ordinary step the other slot begins its fade at 1, or at 0 when the new step
    // is a rest, and the active one begins at fadeInLevel. tickVoice overwrites both at the next
    // tick.
    if (float* level = other.level())
        *level = hardStart || rest ? 0.0f : 1.0f;
    if (float* level = active.level())
        *level = hardStart ? 1.0f : block->timing.fadeInLevel;
    if (float* marker = active.restartMarker())
        *marker = -1.0f;

    const XR9Step* step = appliedStep(voices, voice, block);
    const WaveSequenceSlotTargets& targets = active.targets;
    // Restarting here would start the same sample a second time. A rest answers true without
    // touching the oscillator, since the fill already gave it level 0.
    if (block->timing.stepCounter <= 1)
    {
        // The first step was started with the record of the fill: only its level follows.
        if (rest || targets.oscillator == nullptr || targets.oscillatorState == nullptr || active.voice == nullptr)
            return rest;
        if (targets.render == nullptr || step == nullptr)
            return false;
        return targets.oscillator->updateVoiceLevel(*active.voice, *targets.oscillatorState, *targets.render,
                                                    notePitchOf(active), step->getResolvedMultiSample(),
                                                    stepTrimGain(*step, voices, voice));
    }

    PcmOscInitOverrides record;
    // With no step, or on a rest, the oscillator is still restarted below, but at level 0.
    record.level = 0.0f;
    if (step != nullptr)
    {
        PitchLane* pitchLane = findPitchLane(block);
        const float pitchOffset =
            pitchLane != nullptr ? pitchLane->randomizedTransposeForVoice(voices, voice, block) : 0.0f;
        fillFromStep(*step, voices, voice, rest ? 0.0f : stepTrimGain(*step, voices, voice), pitchOffset, record);
    }
    if (targets.markers != nullptr)
        targets.markers[active.lane()] = -1;
    // The listener gets the finished record, including level 0 for a rest, before the oscillator
    // restarts.
    if (targets.stepListener != nullptr && active.voice != nullptr && targets.stepListener->isActive())
        targets.stepListener->stepStarted(*active.voice, record);

    bool restarted = false;
    if (targets.pitchMod != nullptr && targets.pitchInputs != nullptr && targets.pitchLanes != nullptr)
    {
        // The pitch follows the step's offsets: the pending change of the
        // lane is applied with the offset term.
        const uint32_t laneBit = 1u << active.lane();
        // The active slot's voice can sit in a different vector from the one passed in, so its own
        // vector is preferred. The mask limits the update to its lane: lane 2 gives 4.
        const ModulationSourceData* pitchVoices = active.voice != nullptr ? &active.voice->getVector() : voices;
        targets.pitchMod->updatePitch(pitchVoices, *targets.pitchInputs, *targets.pitchLanes, laneBit);
    }
    if (targets.oscillator != nullptr && targets.oscillatorState != nullptr && targets.render != nullptr
        && active.voice != nullptr)
    {
        // The state takes the step's octave, transpose and tune as one fixed-point number for this
        // lane only; the other lanes of the vector belong to other voices.
        targets.oscillatorState->pitchOffset[static_cast<size_t>(active.lane())] =
            stepPitchOffset(record.octave, record.transpose, record.tune);
        restarted = targets.oscillator->restartVoiceWithOverrides(*active.voice, *targets.oscillatorState,
                                                                  *targets.render, notePitchOf(active), record);
    }
    // Stays false when a target needed for the restart is missing.
    return restarted;
}

void XR9Lane::applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // A soft change: the outgoing oscillator fades out while the new one fades in.
    switchSampleStep(voices, voice, block, false);
}

void XR9Lane::continueSequence(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // A hard change: the levels jump and nothing is left of the previous oscillator until the next
    // tick.
    switchSampleStep(voices, voice, block, true);
}

void XR9Lane::startSequence(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                            bool hardStart)
{
    // Another generator's block keeps the lanes' plain start.
    if (WaveSequencerSubRateParams::of(block) == nullptr)
    {
        RhythmicStepGeneratorLaneBase::startSequence(voices, voice, block, hardStart);
        return;
    }
    // Only a hard start moves the step list, and it must do so before the switch, which reads the
    // applied step. A soft start keeps the position, yet both set the levels as a hard start does.
    if (hardStart)
        getStepListObject().stepForVoice(voices, voice, block);
    switchSampleStep(voices, voice, block, true);
}

inline void XR9Lane::tickVoice(const VoiceVectorView* /*voices*/, int /*voice*/,
                               RhythmicStepGeneratorSubRateParams* block)
{
    WaveSequencerSubRateParams* wave = WaveSequencerSubRateParams::of(block);
    if (wave == nullptr)
        return;
    // The index is 0 or 1, so the exclusive or with 1 names the other slot. A slot without a level
    // target is skipped.
    const int active = wave->currentOscillator;
    if (float* level = wave->slotLevel(active))
        *level = block->timing.fadeInLevel;
    if (float* level = wave->slotLevel(active ^ 1))
        *level = block->timing.fadeOutLevel;
}

void XR9Lane::tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // Shares its body with tickBlocks, so a note sounds the same whether it is run alone or in a
    // batch.
    tickVoice(voices, voice, block);
}

void XR9Lane::tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                         RhythmicStepGeneratorSubRateParams* const* blocks, int count)
{
    // One inlined body per block: no dispatch, no call.
    for (int k = 0; k < count; ++k)
        tickVoice(voices[k], lanes[k], blocks[k]);
}

bool XR9Lane::pitchLaneApplies(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // With no block or no steps nothing can fix the pitch, so the pitch lane applies. Only a step
    // set to FixedPitchOn turns it off; every other setting leaves it on.
    if (block == nullptr || getNumSteps() == 0)
        return true;
    const XR9Step* step = appliedStep(voices, voice, block);
    return step == nullptr || step->getFixedPitch().getStoredValue() != PcmOscInitOverrides::FixedPitchOn;
}

void XR9Lane::resetOscillatorLevels(RhythmicStepGeneratorSubRateParams* block)
{
    WaveSequencerSubRateParams* wave = WaveSequencerSubRateParams::of(block);
    if (wave == nullptr)
        return;
    // Both oscillators go silent, not just the active one. The zeros last until the next step
    // change or tick writes the levels again.
    for (const WaveSequenceOscillatorSlot& slot : wave->slots)
        if (float* level = slot.level())
            *level = 0.0f;
}

} // namespace Calypter
