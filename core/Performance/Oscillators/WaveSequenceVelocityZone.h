#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZoneBase.h"
#include "Performance/Oscillators/XR9Step.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"

namespace Calypter
{

/** A velocity layer that plays a wave sequence: its one child after the
    base children is the layer's wave sequencer, whose sample steps answer
    for the samples. It stores only the sequencer ("Level", "Detune" and "Velocity
    Zone" are neither written nor read). Edit side. */
class WaveSequenceVelocityZone : public TypedStorableObjectBase<ZarvProtocolMessage::MultiSampleSet_VelocityZone,
                                                               MultiSampleSetVelocityZoneBase>
{
public:
    WaveSequenceVelocityZone(const std::string& name, int32_t layerIndex);
    ~WaveSequenceVelocityZone() override;

    std::string getTypeNamePrefix() const override { return "Wave Sequence Zone "; }
    bool hasReverseSample() const override { return sequencer.anyStepHasReverseSample(); }
    bool keepsSampleStartsCached() const override { return sequencer.anyStepRequiresRetain(); }
    /** Every sample step retains its start data (forced: each step resolved again first). */
    void acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force) override;
    /** Every sample step gives one reference back, for its own current choice. */
    void releaseSampleStarts() override { sequencer.releaseSampleSteps(XR9Step::releaseAtOnce); }
    /** The note's sequencer takes the voice as one of its two oscillator
        voices and fills record with its first step; a voice it refuses lets
        go of the note's block. */
    bool startSequencedVoice(Voice& voice, PcmOscInitOverrides& record) override;

    /** The wave_sequencer case (switched to it when it holds another). */
    void writeToMessage(Message& message) const override;
    /** The sequencer reads wave_sequencer, or its default when the case differs. */
    void readFromMessage(const Message& message) override;

    XR9WaveSequencer& getWaveSequencer() { return sequencer; }

private:
    XR9WaveSequencer sequencer;
};

} // namespace Calypter
