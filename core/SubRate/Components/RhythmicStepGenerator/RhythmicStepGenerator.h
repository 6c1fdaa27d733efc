#pragma once

#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class ParameterDescriptor;
class SoundingVoiceVector;

/** The modulator that plays sequences of steps: the common base of the step
    sequencer, the classic vector envelope and the wave sequencers. Here:
    what the lanes, the timing lane and the sequence controls ask of it
    through a block's owner, with the answers of a generator without value
    lanes and without master.

    Threads: the per-voice operations run on the sub-rate threads and touch
    only the block they are given. */
class RhythmicStepGenerator : public ModulatorWithTriggerBase<RhythmicStepGeneratorSubRateParams>
{
public:
    enum GeneratorKind : int32_t
    {
        kindWaveSequencer = 0,
        /** A finished one-shot holds on step 3. */
        kindVectorEnvelope = 1,
        kindStepSequencer = 2
    };

    /** slot: the owner whose modulation scope the trigger uses (may be null). */
    RhythmicStepGenerator(const std::string& name, int32_t tickDivider, ServerObject* slot, bool withNoteOnParameter)
        : ModulatorWithTriggerBase(name, tickDivider, slot, withNoteOnParameter)
    {
    }

    /** The sound-database data type of the generator. */
    virtual int32_t getDataType() const = 0;
    virtual int32_t getGeneratorKind() const = 0;
    virtual bool acceptsLaneOutput(const SoundingVoiceVector* /*voices*/, int /*voice*/) const { return true; }
    virtual bool acceptsVoiceOutput(const SoundingVoiceVector* /*voices*/, int /*voice*/) const { return true; }
    /** Only wave sequencers answer true, once their voice is released. */
    virtual bool hasVoiceReleased(const SoundingVoiceVector* /*voices*/, int /*voice*/) const { return false; }
    virtual float getMaxStepSeconds() const { return 10.0f; }
    /** The descriptor of the timing steps' "Duration Time": "RSG Step Time". */
    virtual ParameterDescriptor* getStepTimeDescriptor() const;

    // What the timing lane calls.
    /** "Use Master" is on. */
    virtual bool usesMaster() const { return false; }
    /** The first Gate lane's value for the voice; 100 without one. */
    virtual int gateLaneValue(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                              RhythmicStepGeneratorSubRateParams* /*block*/)
    {
        return 100;
    }
    /** The gate of the current step ended early. */
    virtual void notifyGateEnd(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                               RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** A timing step ended: the master record advances; answers its step. */
    virtual int advanceMasterStep(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                                  RhythmicStepGeneratorSubRateParams* /*block*/, bool* wrapped)
    {
        if (wrapped != nullptr)
            *wrapped = false;
        return 0;
    }
    /** The timing lane took a new step: the value lanes advance. */
    virtual void onTimingStep(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                              RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** The master duration ran out. */
    virtual void restartAtMasterDuration(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                                         RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** The first Sample lane aligns to a followed voice. */
    virtual void applySampleLane(RhythmicStepGeneratorSubRateParams* /*block*/) {}
    /** The master duration of a voice (ticks in Time mode, clocks in Tempo mode); none here. */
    virtual double masterDuration(const SoundingVoiceVector* /*voices*/, int /*voice*/, int32_t /*mode*/) const
    {
        return 0.0;
    }
};

} // namespace Calypter
