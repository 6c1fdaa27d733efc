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
    virtual const Performance* getPerformance() const;
    /** The patch's modulation state block. */
    virtual const void* getModulationState() const;
    virtual const ProgramPatchBase* getPatch() const;
    virtual const SoundingTrackData* getSoundingTrackData() const;
    /** The record itself when it is a voice vector. */
    virtual const SoundingVoiceVector* getVoiceVector() const;
    virtual void getNoteNumbers(FourInts& out) const;
    virtual void getVelocities(FourInts& out) const;
    virtual void getReleaseVelocities(FourInts& out) const;
    virtual void getNoteNumbersFloat(FourFloats& out) const;
    /** The polyphonic key pressure of the four lanes, 0..127. */
    virtual void getPolyAftertouch(FourFloats& out) const;
    /** True for the second record of a channel-value pair. */
    virtual bool isSecondarySet() const;
};

} // namespace Calypter
