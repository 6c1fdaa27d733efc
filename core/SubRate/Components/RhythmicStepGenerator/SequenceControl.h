#pragma once

#include "Object/ServerObject.h"

#include <string>

namespace Calypter
{

class RhythmicStepGeneratorSubRateParams;
class SoundingVoiceVector;

/** Decides in which order the steps of one lane play. Its run-time position
    for a voice vector lives in the state record recordIndex of the
    generator's sub-rate block (the lane state).

    Threads: the per-voice operations run on the sub-rate threads; a block is
    touched only by the thread that processes its voice vector. */
class SequenceControl : public ServerObject
{
public:
    SequenceControl(const std::string& name, int recordIndex);

    int getRecordIndex() const { return recordIndex; }

    /** Note-on bookkeeping of the shared position, once per note-on. */
    virtual void nextStepForVoice(const SoundingVoiceVector* voices, int voice,
                                  RhythmicStepGeneratorSubRateParams* block) = 0;

private:
    const int recordIndex;
};

} // namespace Calypter
