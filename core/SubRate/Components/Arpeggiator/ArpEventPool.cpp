/*
 * Passes pooled events from a free list through a queue to the sounding notes and back. Posting
 * takes a cleared event and queues it; running the queue carries the events out in posting order,
 * and a note whose start lies after its own time moves to a waiting list instead of returning to
 * the free list. Progress survives early runs of the queue, so that dispatch, which ends the round
 * and clears it, can compute its wait from all of them.
 */
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"

#include "SubRate/Components/Arpeggiator/ArpEngine.h"
#include "SubRate/Components/Arpeggiator/ArpSoundingNotes.h"

#include <cstddef>

ArpEventPool::ArpEventPool(std::function<bool()> mayGrowHere) : mayGrow(std::move(mayGrowHere))
{
    grow(initialEvents);
}

ArpEventPool::~ArpEventPool()
{
    for (ArpEvent* event : allEvents)
        delete event;
}

void ArpEventPool::grow(int32_t count)
{
    // Every list gets room for every event, so moving events between them never allocates.
    const std::size_t total = allEvents.size() + static_cast<std::size_t>(count);
    allEvents.reserve(total);
    freeEvents.reserve(total);
    queued.reserve(total);
    waiting.reserve(total);
    for (int32_t i = 0; i < count; ++i)
    {
        auto* event = new ArpEvent();
        allEvents.push_back(event);
        freeEvents.push_back(event);
    }
}

ArpEvent* ArpEventPool::post()
{
    if (freeEvents.empty())
    {
        if (mayGrow && !mayGrow())
            return nullptr;
        grow(growBy);
    }
    ArpEvent* event = freeEvents.back();
    freeEvents.pop_back();
    event->clearHeader();
    queued.push_back(event);
    return event;
}

bool ArpEventPool::carryOut(const ArpEvent& event, bool mayWait, ArpSoundingNotes& sounding, const ArpEngine& engine)
{
    switch (event.kind)
    {
        case ArpEvent::note:
            // With mayWait false the note plays at once, so the caller never has to keep an event
            // that is in none of the lists.
            if (mayWait && event.startTime > event.time)
                return false;
            sounding.play(event.noteRecord, event.searchFlag, event.slot, event.active, event.velocity);
            progress.last = progress.waitFrom = event.time;
            break;
        case ArpEvent::stepMarker:
            sounding.releaseDue(event.time, event.active);
            progress.last = progress.waitFrom = event.time;
            break;
        case ArpEvent::releaseAll:
            sounding.releaseDue(0xFFFFFFFFu, event.active);
            break;
        case ArpEvent::timeShift:
            sounding.shiftTimes(event.time);
            shiftWaiting(event.time);
            // Only last moves to the clock position; waitFrom keeps its value, so the wait still
            // counts from the event or starting position before the shift.
            progress.last = engine.step.position;
            break;
        default:
            break;
    }
    return true;
}

void ArpEventPool::runQueue(ArpSoundingNotes& sounding, const ArpEngine& engine)
{
    if (!progress.started)
        progress = Progress{true, engine.step.position, 0};
    // Order matters beyond the sound: a time shift moves the notes already put in waiting, but not
    // those still queued behind it.
    for (ArpEvent* event : queued)
    {
        if (carryOut(*event, true, sounding, engine))
            recycle(event);
        else
            waiting.push_back(event);
    }
    queued.clear();
}

void ArpEventPool::carryOutQueued(ArpSoundingNotes& sounding, const ArpEngine& engine)
{
    runQueue(sounding, engine);
}

void ArpEventPool::carryOutNow(const ArpEvent& event, ArpSoundingNotes& sounding, const ArpEngine& engine)
{
    // Events posted earlier must go first. The event itself comes from the caller and is not
    // recycled here.
    runQueue(sounding, engine);
    carryOut(event, false, sounding, engine);
}

uint32_t ArpEventPool::dispatch(ArpSoundingNotes& sounding, const ArpEngine& engine)
{
    runQueue(sounding, engine);
    const uint32_t wait = engine.step.nextStepTime - progress.waitFrom;
    const uint32_t last = progress.last;
    progress = Progress();
    // The unsigned difference is read as signed: a next step at 90 counted from 100 gives -10, so
    // the bound becomes 1 instead of a huge wait.
    const uint32_t bound = static_cast<int32_t>(wait) < 1 ? 1u : wait;
    const uint32_t soundingWait = sounding.nextWait(last, bound);
    const uint32_t waitingWait = playDueWaiting(last, sounding);
    return waitingWait < soundingWait ? waitingWait : soundingWait;
}

uint32_t ArpEventPool::playDueWaiting(uint32_t now, ArpSoundingNotes& sounding)
{
    uint32_t result = 0xFFFFFFFFu;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i)
    {
        ArpEvent* event = waiting[i];
        if (event->startTime <= now)
        {
            sounding.play(event->noteRecord, event->searchFlag, event->slot, event->active, event->velocity);
            recycle(event);
            continue;
        }
        const uint32_t ahead = event->startTime - now;
        if (ahead < result)
            result = ahead;
        // kept never passes i, so the remaining notes slide down in place, in order, without
        // overwriting an unread entry.
        waiting[kept++] = event;
    }
    waiting.resize(kept);
    return result;
}

void ArpEventPool::shiftWaiting(uint32_t shift)
{
    for (ArpEvent* event : waiting)
    {
        // Taken before the start moves, so the note keeps its length: start 100, off time 150 and
        // shift 40 give start 60 and off time 110.
        const uint32_t length = event->noteRecord.offTime - event->startTime;
        if (event->startTime > shift)
        {
            event->startTime -= shift;
            event->noteRecord.offTime = length + event->startTime;
        }
        else
        {
            event->startTime = 0;
            event->noteRecord.offTime = length > shift ? length - shift : 0;
        }
    }
}

void ArpEventPool::shiftAll(uint32_t shift, ArpSoundingNotes& sounding)
{
    sounding.shiftTimes(shift);
    shiftWaiting(shift);
}
