#pragma once

#include "Pool/PoolObject.h"

#include <cstdint>
#include <functional>

namespace Calypter
{

class BusList;
class ChannelValues;
class ClassicVectorEG;
class Context;
class DynamicTrack;
class ModulationContext;
class ModulationSourceData;
struct PerformanceModulationOutputs;
class ProgramPatchBase;
class SuppressedMidiEventList;
class TrackList;
class VoiceNoteListener;
class WaveSequenceBlockLender;

/** What the parts of a performance (its notes, programs, voices, effects,
    mixer, tracks and arpeggiator) ask of the performance that holds them,
    one interface per group of callers. The parts sit below the performance,
    so they hold these rather than the performance itself; Performance
    implements them (PerformanceServices joins the three for the tracks and
    the lists that hand them on). */

/** What the notes, effects, programs and vector envelopes ask of the performance. */
class PerformanceSoundServices
{
public:
    virtual ~PerformanceSoundServices() = default;

    virtual Context* getContext() const = 0;
    /** The engine slot the performance plays in, -1 while it plays in none. */
    virtual int32_t getSlotIndex() const = 0;
    /** The channel values of value set set: 0 the input record, 1 the processing one. */
    virtual const ChannelValues& getChannelValues(int set) const = 0;
    virtual int32_t countSoundingVoices() const = 0;
    virtual PerformanceModulationOutputs& getModulationOutputs() = 0;
    virtual const PerformanceModulationOutputs& getModulationOutputs() const = 0;
    /** The note-path events it withholds while a sound transition waits. */
    virtual const SuppressedMidiEventList& getSuppressedEvents() const = 0;
    /** Its sound-transition state (QftStateMachine::getState). */
    virtual int32_t getSoundTransitionState() const = 0;
    /** The insert effects of all its racks, as the racks count them in. */
    virtual int32_t getInsertEffectCount() const = 0;
    virtual void adjustInsertEffectCount(int32_t delta) = 0;
    /** The patches of the programs its tracks play. */
    virtual int32_t countPatchesInUse() const = 0;
    /** "Random Pitch Range", in semitones. */
    virtual float getRandomPitchRange() const = 0;
    /** While "Use Performance Scale" is on: the tuning of note in the
        performance's own scale, at its scale index's modulated value for
        voices, and true. Otherwise false, offset untouched: its programs play
        their own scales. */
    virtual bool getOwnScaleOffset(const ModulationSourceData* voices, int note, float& offset) const = 0;
    /** The semitones its note path shifts a transposed note by (its own and
        the system's octave shift and transpose). Any thread. */
    virtual int32_t getKeyShiftSemitones() const = 0;
    /** The modulation context its programs take as their parent. */
    virtual ModulationContext* getModulationScope() = 0;
    /** "Vector EG", the performance-wide vector envelope. */
    virtual ClassicVectorEG& getVectorEG() = 0;
};

/** What the tracks and their selectors, the mixer channels, the arpeggiator
    and a track's sounding data ask of the performance. */
class PerformanceTrackServices
{
public:
    virtual ~PerformanceTrackServices() = default;

    virtual TrackList& getTrackList() = 0;
    virtual BusList& getBusList() = 0;
    /** The mixer order is rebuilt before the next block. */
    virtual void setRoutingChanged() = 0;
    virtual bool isSoloMode() const = 0;
    /** Ends the notes the performance holds from source on channel (1 to 16). */
    virtual void allNotesOff(int64_t source, int32_t channel) = 0;
    /** Forgets the remembered notes of track. Processing thread. */
    virtual void removeTrackNotes(DynamicTrack& track) = 0;
    /** Runs job through the performance's edit gate. */
    virtual void runEdit(const std::function<void()>& job) = 0;
    virtual PoolObject::LoadStatusListener& getLoadStatusListener() = 0;
};

/** What a patch's note start asks of the performance. */
class PerformanceNoteStartServices
{
public:
    virtual ~PerformanceNoteStartServices() = default;

    /** The vector envelope a new note of patch follows, as the context's
        vector EG pool chooses it; null without one. */
    virtual VoiceNoteListener* chooseVectorEG(const ProgramPatchBase& patch) = 0;
    /** The context's wave-sequencer block pool; null without one. */
    virtual WaveSequenceBlockLender* getWaveSequenceBlocks() const = 0;
};

/** The three together: what a track, a list or a mixer channel holds and
    hands on to the parts below it. */
class PerformanceServices : public PerformanceSoundServices,
                            public PerformanceTrackServices,
                            public PerformanceNoteStartServices
{
};

} // namespace Calypter
