#pragma once

#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class SoundingVoiceVector;

/** The modulator that plays sequences of steps: the common base of the step
    sequencer, the classic vector envelope and the wave sequencers. What the
    lanes and sequence controls ask of it through a block's owner.

    Threads: the per-voice queries run on the sub-rate threads and only read. */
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

    RhythmicStepGenerator(const std::string& name, int32_t tickDivider)
        : ModulatorWithTriggerBase(name, tickDivider)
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
};

} // namespace Calypter
