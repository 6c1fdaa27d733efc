#pragma once

#include <cstdint>

namespace Calypter
{

/** What a program's patches ask of the voice allocator of the track data the
    program sounds on. Called on the engine side (edit-transaction jobs),
    between blocks. */
class ProgramVoiceControl
{
public:
    virtual ~ProgramVoiceControl() = default;
    /** The voices of the patch at timbreIndex: those not yet sounding are
        freed, sounding ones cut short; nothing for an index outside the list. */
    virtual void quickReleaseTimbre(int32_t timbreIndex) = 0;
    /** Every cluster of the program's voices goes back to the pool. */
    virtual void stopProgramVoices() = 0;
    /** The program's patch list changed: the voices go back to the pool and
        the per-patch lists are rebuilt. */
    virtual void patchListChanged() = 0;
    /** The voice assignment changed: voices not yet in release are freed,
        those in release are cut short. */
    virtual void clearProgramVoices() = 0;
};

} // namespace Calypter
