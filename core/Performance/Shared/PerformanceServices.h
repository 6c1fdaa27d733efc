#pragma once

#include "Pool/PoolObject.h"

#include <cstdint>
#include <functional>

namespace Calypter
{

class BusList;
class Context;
class DynamicTrack;
class ModulationContext;
class Performance;
class TrackList;

/** What the parts of a performance (its notes, programs, voices, effects,
    mixer, tracks and arpeggiator) ask of the performance that holds them.
    The parts sit below the performance, so they hold this interface rather
    than the performance itself; Performance implements it. */
class PerformanceServices
{
public:
    virtual ~PerformanceServices() = default;

    virtual Context* getContext() const = 0;
    /** The engine slot the performance plays in, -1 while it plays in none. */
    virtual int32_t getSlotIndex() const = 0;

    // Asked by the tracks and their selectors, the mixer channels, the arpeggiator and a track's sounding data.
    /** The performance itself, for parts that hand it on where a Performance is named. */
    virtual Performance* getPerformance() = 0;
    virtual const Performance* getPerformance() const = 0;
    virtual TrackList& getTrackList() = 0;
    virtual BusList& getBusList() = 0;
    /** The mixer order is rebuilt before the next block. */
    virtual void setRoutingChanged() = 0;
    /** The performance's sound-transition state (a QftStateMachine::State). */
    virtual int32_t getTransitionState() const = 0;
    virtual bool isSoloMode() const = 0;
    /** Ends the notes the performance holds from source on channel (1 to 16). */
    virtual void allNotesOff(int64_t source, int32_t channel) = 0;
    /** Forgets the remembered notes of track. Processing thread. */
    virtual void removeTrackNotes(DynamicTrack& track) = 0;
    /** Runs job through the performance's edit gate. */
    virtual void runEdit(const std::function<void()>& job) = 0;
    virtual ModulationContext* getModulationScope() = 0;
    virtual PoolObject::LoadStatusListener& getLoadStatusListener() = 0;
};

} // namespace Calypter
