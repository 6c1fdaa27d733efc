/*
 * Lets the simulator's voice model play velocity layers that are wave sequences. The velocity
 * picks the layer, and the type of the layer's zone decides whether a sequencer plays it. While a
 * note sounds, the sequence's values reach the voice through the processor's waveBlock and
 * pitchBlock: startSlot resets a lane's elements there, and slotGain and takePitchLaneOffsets read
 * them for lanes marked in render.drivenBySequence. startSlot has to run before the lane's
 * oscillator slot starts, or it would overwrite what that start wrote.
 */
#include "SimulatorWaveSequence.h"

#include "SimulatorVoiceModel.h"

#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Oscillators/XR9Step.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneVoiceState.h"

namespace Calypter
{
namespace Testing
{
namespace SimulatorWaveSequence
{

int layerFor(const MultiSampleSet& set, int32_t velocity)
{
    const DynamicMultiSampleSetVelocityZoneList& layers = set.getLayers();
    for (int layer = 0; layer < layers.getNumChildren(); ++layer)
        if (const MultiSampleSetVelocityZoneBase* zone = layers.getZone(layer);
            zone != nullptr && zone->acceptsVelocity(velocity))
            return layer;
    return -1;
}

WaveSequencerBase* sequencerFor(const MultiSampleSet& set, int32_t velocity)
{
    const int layer = layerFor(set, velocity);
    // A layer of -1 and a zone of another type both end as null, so callers need one test for "no
    // sequencer here".
    auto* zone = layer >= 0 ? dynamic_cast<WaveSequenceVelocityZone*>(set.getZone(layer)) : nullptr;
    return zone != nullptr ? &zone->getWaveSequencer() : nullptr;
}

void lookUpSteps(MultiSampleSet& set, bool acquire)
{
    const DynamicMultiSampleSetVelocityZoneList& layers = set.getLayers();
    for (int layer = 0; layer < layers.getNumChildren(); ++layer)
    {
        auto* zone = dynamic_cast<WaveSequenceVelocityZone*>(layers.getZone(layer));
        XR9Lane* lane = zone != nullptr ? zone->getWaveSequencer().getSampleLane() : nullptr;
        if (lane == nullptr)
            continue;
        XR9StepList& steps = lane->getStepListObject();
        for (int i = 0; i < steps.getNumChildren(); ++i)
            if (XR9Step* step = steps.getStepObject(i))
            {
                // The release comes before the look-up, so a repeated acquire leaves one hold on
                // the start data instead of adding a second.
                step->releaseAndForget(step->getStartOffset().getStoredValue(), step->getReverseOneShot().isOn(),
                                       XR9Step::releaseAtOnce);
                if (!acquire)
                    continue;
                step->refreshSampleState(true);
                step->retainSampleStarts(nullptr);
            }
    }
}

void startSlot(SimulatorVectorProcessor& processor, int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    processor.pitchBlock[ValueLaneVoiceState::pitchOffsetElement + i] = 0.0f;
    processor.waveBlock[WaveSequenceSlotTargets::amplitudeElement + i] = 1.0f;
}

float slotGain(const SimulatorVectorProcessor& processor, size_t lane)
{
    // The level elements begin at 0.0 and startSlot leaves them alone, so multiplying by them
    // would silence a lane that no sequence drives.
    if (processor.render.drivenBySequence[lane & 3] == 0)
        return 1.0f;
    return processor.waveBlock[WaveSequenceSlotTargets::levelElement + (lane & 3)]
           * processor.waveBlock[WaveSequenceSlotTargets::amplitudeElement + (lane & 3)];
}

void takePitchLaneOffsets(const SoundingVoiceVector& vector, SimulatorVectorProcessor& processor)
{
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
    {
        const auto i = static_cast<size_t>(lane);
        // Other lanes keep the offsetTerm they have.
        if (processor.render.drivenBySequence[i] != 0 && vector.isLaneActive(lane))
            processor.pitch.offsetTerm[i] = processor.pitchBlock[ValueLaneVoiceState::pitchOffsetElement + i];
    }
}

void releaseNote(Voice& voice)
{
    const VoiceNoteRecord* note = voice.getNoteRecord();
    WaveSequencerSubRateParams* state = note != nullptr ? note->waveSequencerState : nullptr;
    WaveSequencerBase* sequencer = state != nullptr ? state->getSequencer() : nullptr;
    // The test for the first attached voice lets one voice release the shared state; without it,
    // each voice of the note would release it again.
    if (sequencer != nullptr && state->attachedVoices[0] == &voice)
        sequencer->releaseVoice(*state);
}

} // namespace SimulatorWaveSequence
} // namespace Testing
} // namespace Calypter
