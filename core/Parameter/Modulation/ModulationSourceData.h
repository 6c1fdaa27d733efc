#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>

namespace Calypter
{

class ChannelValues;
class Performance;
class ProgramPatchBase;
class SoundingTrackData;
class SoundingVoiceVector;

/** The per-lane note values of four voices that modulation sources read:
    one four-wide group each (note numbers as floats start at 69.0). */
struct VoiceModulationBlock
{
    FourInts noteNumbers{};
    FourInts velocities{};
    FourInts releaseVelocities{};
    FourFloats noteNumbersFloat = fourFloats(69.0f);
};

/** What a modulation source reads for one evaluation: a channel-value record
    or a voice vector (SoundingVoiceVector). Sixteen operations, in this
    order; every default answers "nothing" (null, 0, zeros, false). Called on
    the thread that evaluates the modulation; allocates nothing. */
class ModulationSourceData
{
public:
    virtual ~ModulationSourceData();

    /** The four voices' note values; null for a channel record. */
    virtual const VoiceModulationBlock* getVoiceState() const;
    virtual const ChannelValues* getChannelValues() const;
    virtual int32_t getProgramVoiceCount() const;
    virtual int32_t getPatchVoiceCount() const;
    /** The performance the record belongs to; null when none. */
    virtual const Performance* getOwner() const;
    /** The patch's modulation state block. */
    virtual const void* getModulationState() const;
    virtual const ProgramPatchBase* getPatch() const;
    virtual const SoundingTrackData* getSoundingTrackData() const;
    /** The record itself when it is a voice vector. */
    virtual const SoundingVoiceVector* getVoiceVector() const;
    virtual void getNoteNumber(FourInts& out) const;
    virtual void getVelocity(FourInts& out) const;
    virtual void getReleaseVelocity(FourInts& out) const;
    virtual void getNoteNumberFloat(FourFloats& out) const;
    /** The polyphonic key pressure of the four lanes, 0..127. */
    virtual void getPolyPressure(FourFloats& out) const;
    /** Which of a pair of channel-value records this is: true for the
        second (value set 1); sources that keep a current and a previous
        value answer the previous one for it. */
    virtual bool getValueSetSelector() const;
};

} // namespace Calypter
