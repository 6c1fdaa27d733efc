#pragma once

#include "Object/ServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <atomic>
#include <memory>
#include <string>

namespace Calypter
{

/** The base of step-generator lanes. A lane owns its sequence control and
    passes the per-voice step operations on to its step list, calling
    stepChanged after each; a lane without a step list (this base) answers
    -1 for a step and changes nothing.

    Per-voice operations take the sounding voices, the voice (lane 0 to 3 of
    the vector) and the lane state (the generator's sub-rate block).

    Threads: the per-voice operations run on the sub-rate threads; the
    changed flag is atomic; the rest as ServerObject. */
class RhythmicStepGeneratorLaneBase : public ServerObject
{
public:
    /** Owns the sequence control (may be null). */
    RhythmicStepGeneratorLaneBase(const std::string& name, std::unique_ptr<SequenceControl> sequenceControl);
    /** Destroys the sequence control, then leaves the ServerObject part. */
    ~RhythmicStepGeneratorLaneBase() override;

    SequenceControl* getSequenceControl() const { return sequenceControl.get(); }

    /** The lane's step list; none here. */
    virtual SequenceControlledStepList* getStepList() { return nullptr; }
    /** The step list, with the voice vector remembered in it; none here. */
    SequenceControlledStepList* getStepListForVoice(const SoundingVoiceVector* voices, int voice);

    /** Starts a voice: the sequence control's nextStepForVoice. */
    void nextStepForVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The step list's stepForVoice. */
    int currentStepForVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The step list's advanceWithProbability. */
    int advanceVoiceWithProbability(const SoundingVoiceVector* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block);
    /** The step list's setVoiceStep. */
    void setVoiceStep(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block, int step);
    /** The step list's restartVoice. */
    void restartVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    /** Sets the changed flag and passes the value on to the step list as its mark. */
    void markChanged(int value);
    int getChanged() const { return changed.load(); }

protected:
    /** Called after the step list moved or told a voice's step. */
    virtual void stepChanged(const SoundingVoiceVector* /*voices*/, int /*voice*/,
                             RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }

private:
    /** Runs the operation on the step list for the voice, then stepChanged;
        -1 and nothing else without a list. */
    template <class Operation>
    int askStepList(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    Operation operation);

    std::unique_ptr<SequenceControl> sequenceControl;
    std::atomic<int> changed{0};
};

} // namespace Calypter
