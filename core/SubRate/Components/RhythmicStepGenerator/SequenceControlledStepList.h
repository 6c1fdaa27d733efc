#pragma once

#include <atomic>

namespace Calypter
{

class RhythmicStepGeneratorSubRateParams;
class ServerObject;
class SoundingVoiceVector;

/** What a lane's step list offers its lane: the per-voice step operations
    on the lane state (the generator's sub-rate block), the voice vector the
    lane last asked for, and the lane's changed mark.

    Threads: the per-voice operations run on the sub-rate threads; the
    remembered vector and the mark are atomic. */
class SequenceControlledStepList
{
public:
    virtual ~SequenceControlledStepList() = default;

    /** The group whose children are the steps. */
    virtual ServerObject* getStepList() = 0;

    /** The voice's current step. */
    virtual int stepForVoice(const SoundingVoiceVector* voices, int voice,
                             RhythmicStepGeneratorSubRateParams* block) = 0;
    /** Moves the voice to the next step that plays; answers it. */
    virtual int advanceWithProbability(const SoundingVoiceVector* voices, int voice,
                                       RhythmicStepGeneratorSubRateParams* block) = 0;
    /** Sets the voice's step, limited to the steps the list has. */
    virtual void setVoiceStep(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                              int step) = 0;
    /** Puts the voice back on its starting step. */
    virtual void restartVoice(const SoundingVoiceVector* voices, int voice,
                              RhythmicStepGeneratorSubRateParams* block) = 0;

    void rememberVoices(const SoundingVoiceVector* voices) { rememberedVoices.store(voices); }
    /** The vector of the lane's last step-list request; null before any. */
    const SoundingVoiceVector* getRememberedVoices() const { return rememberedVoices.load(); }

    void setMark(int value) { mark.store(value); }
    int getMark() const { return mark.load(); }

private:
    std::atomic<const SoundingVoiceVector*> rememberedVoices{nullptr};
    std::atomic<int> mark{0};
};

} // namespace Calypter
