#pragma once

#include "SubRate/Components/Arpeggiator/ArpEvent.h"

#include <cstdint>
#include <functional>
#include <vector>

class ArpEngine;
class ArpSoundingNotes;

/** The events of a context's arpeggiators: posted by an engine during one
    processing call and carried out, in posting order, by dispatch at its
    end. Owns every event it made (64 at construction) and recycles them.

    Only the thread that processes arpeggiators posts and dispatches. There
    the pool never allocates: with no free event post answers null, and the
    poster has the queue carried out early (carryOutQueued), which frees its
    events, so no event is lost. Elsewhere (mayGrow answers true) it makes 8
    more events. */
class ArpEventPool
{
public:
    static constexpr int32_t initialEvents = 64;
    static constexpr int32_t growBy = 8;

    /** mayGrow: whether the calling thread may allocate; empty = always. */
    explicit ArpEventPool(std::function<bool()> mayGrow = std::function<bool()>());
    ~ArpEventPool();

    ArpEventPool(const ArpEventPool&) = delete;
    ArpEventPool& operator=(const ArpEventPool&) = delete;

    /** A cleared event appended to the queue, or null when none is free and
        the pool may not grow. */
    ArpEvent* post();
    /** Carries out the queued events on sounding and answers the ticks until
        the next thing to do (at least 1 unless a note ends sooner). */
    uint32_t dispatch(ArpSoundingNotes& sounding, const ArpEngine& engine);
    /** Carries out the queued events now, in posting order, and frees them;
        the next dispatch goes on from where they left off. */
    void carryOutQueued(ArpSoundingNotes& sounding, const ArpEngine& engine);
    /** Carries out one event that found no room, at once (queue empty: its
        turn has come). A note waiting for its start plays now. */
    void carryOutNow(const ArpEvent& event, ArpSoundingNotes& sounding, const ArpEngine& engine);
    /** Plays the waiting notes due by now; the ticks until the next one
        (all ones without one). */
    uint32_t playDueWaiting(uint32_t now, ArpSoundingNotes& sounding);
    void shiftWaiting(uint32_t shift);
    void shiftAll(uint32_t shift, ArpSoundingNotes& sounding);

    int32_t getNumEvents() const { return static_cast<int32_t>(allEvents.size()); }
    int32_t getNumFree() const { return static_cast<int32_t>(freeEvents.size()); }
    int32_t getNumQueued() const { return static_cast<int32_t>(queued.size()); }
    int32_t getNumWaiting() const { return static_cast<int32_t>(waiting.size()); }

private:
    /** Where dispatch has got to: the time the next wait counts from and the
        time of the last event carried out. */
    struct Progress
    {
        bool started = false;
        uint32_t waitFrom = 0;
        uint32_t last = 0;
    };

    void grow(int32_t count);
    /** False when the event moved to the waiting notes. */
    bool carryOut(const ArpEvent& event, bool mayWait, ArpSoundingNotes& sounding, const ArpEngine& engine);
    void runQueue(ArpSoundingNotes& sounding, const ArpEngine& engine);
    void recycle(ArpEvent* event) { freeEvents.push_back(event); }

    std::function<bool()> mayGrow;
    std::vector<ArpEvent*> allEvents;
    std::vector<ArpEvent*> freeEvents;
    std::vector<ArpEvent*> queued;
    std::vector<ArpEvent*> waiting;
    Progress progress;
};
