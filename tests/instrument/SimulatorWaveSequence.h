#pragma once

#include <cstddef>
#include <cstdint>

namespace Calypter
{

class MultiSampleSet;
class PcmOsc;
class SoundingVoiceVector;
class Voice;
class WaveSequencerBase;

namespace Testing
{

class SimulatorVectorProcessor;

/** The simulator model's side of wave-sequence layers: the sequencer that
    plays a velocity, the sample steps' start data, the pitch-lane offsets
    and the note's release. */
namespace SimulatorWaveSequence
{

/** The index of the first layer of set that takes velocity; -1 when none does. */
int layerFor(const MultiSampleSet& set, int32_t velocity);
/** The sequencer of the layer that plays velocity, when that layer is a wave sequence. */
WaveSequencerBase* sequencerFor(const MultiSampleSet& set, int32_t velocity);
/** Each wave-sequence layer's sample steps give their start data back and
    forget their multisamples; with acquire they look them up again and
    hold their start data once. Edit side. */
void lookUpSteps(MultiSampleSet& set, bool acquire);
/** A lane starts: no pitch-lane offset, full amplitude (its volume and
    gate lanes may lower it as its oscillator slot starts). */
void startSlot(SimulatorVectorProcessor& processor, int lane);
/** The gain of a lane a sequence drives: its slot's crossfade level times
    its amplitude; 1.0 for other lanes. */
float slotGain(const SimulatorVectorProcessor& processor, size_t lane);
/** Before the block's pitch update: each lane a sequence drives takes the
    offset its note's pitch lane wrote at the lane in the pitch block. */
void takePitchLaneOffsets(const SoundingVoiceVector& vector, SimulatorVectorProcessor& processor);
/** The voice's note has a running sequence and the voice is its first
    oscillator voice: the sequencer releases the note. */
void releaseNote(Voice& voice);

} // namespace SimulatorWaveSequence
} // namespace Testing
} // namespace Calypter
