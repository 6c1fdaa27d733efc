#pragma once

#include "Performance/Effects/EffectRackTrack.h"

#include <cstdint>

namespace Calypter
{

class Program;

/** What a program, its patches and the vector envelopes its notes follow
    ask of the track the program plays in. The tracks sit above the
    programs, so a program holds this rather than the track; Track
    implements it. */
class ProgramTrack : public EffectRackTrack
{
public:
    /** getVectorEGVolumeOutput of a track whose voices follow no output. */
    static constexpr int32_t vectorEGVolumeOff = 4;

    /** The program the track plays; none but for instrument tracks. */
    virtual Program* getProgram() const = 0;
    /** The track's own note shift in semitones. Any thread. */
    virtual int32_t getOctaveShiftSemitones() const = 0;
    virtual float getKeyZoneGain(int32_t key) const = 0;
    virtual float getVelocityZoneGain(int32_t velocity) const = 0;
    /** The vector-envelope output whose weight scales the voices' level:
        0 X+, 1 X-, 2 Y+, 3 Y-; vectorEGVolumeOff for none. */
    virtual int32_t getVectorEGVolumeOutput() const = 0;
    /** Its arpeggiator is on and running. */
    virtual bool isArpeggiating() const = 0;
    /** Its index in its performance's "Tracks"; 0 outside that list. */
    virtual int32_t getIndexInTracks() const { return 0; }
};

} // namespace Calypter
