/*
 * Fills a voice's pitch inputs from the context, its vector and its note record. updateBlock
 * writes the values all four lanes share; startLane writes one lane's key, offset and shift, then
 * refreshes the shared ones too, so a starting voice needs no separate updateBlock call.
 */
#include "Performance/Programs/VoicePitchFeed.h"

#include "Context/Context.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramTrack.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/PerformanceServices.h"
#include "SubRate/Components/PitchMod/VoicePitchLanes.h"

namespace Calypter
{

void VoicePitchFeed::updateBlock(const SoundingVoiceVector& vector, VoicePitchInputs& inputs)
{
    // Semitones to cents: a master tune of 0.5 gives 50.
    inputs.masterTuneCents = vector.getContext().getMasterTuneSemitones() * 100.0f;
    inputs.bend = fourFloats(vector.getPitchBendValue());
}

void VoicePitchFeed::startLane(const Voice& voice, VoicePitchInputs& inputs)
{
    const SoundingVoiceVector& vector = voice.getVector();
    const size_t i = static_cast<size_t>(voice.getLane() & 3);
    inputs.keys[i] = vector.getLaneNote(voice.getLane());
    const VoiceNoteRecord* note = voice.getNoteRecord();
    inputs.engineOffset[i] = note != nullptr ? note->pitchOffset : 0.0f;
    int32_t shift = 0;
    // Both shifts are in semitones and add up: a performance shift of 2 and a track shift of -12
    // give -10. A missing patch, program, performance or track adds nothing.
    if (vector.getContext().transposeMovesScale())
    {
        const ProgramPatchBase* patch = voice.getPatch();
        const Program* program = patch != nullptr ? patch->getProgram() : nullptr;
        if (program != nullptr)
        {
            if (const PerformanceServices* performance = program->getPerformanceServices())
                shift += performance->getKeyShiftSemitones();
            if (const ProgramTrack* track = program->getTrack())
                shift += track->getOctaveShiftSemitones();
        }
    }
    inputs.keyShifts[i] = shift;
    updateBlock(vector, inputs);
}

} // namespace Calypter
