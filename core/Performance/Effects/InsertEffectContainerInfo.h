#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace Calypter
{

class Context;
class EffectRackTrack;
class SignalListFollower;
class PerformanceServices;

/** What an insert-effect container keeps besides its effects: the engine
    context, the container kind (1 a track's rack, 3 an audio output
    channel's rack), the owning track and performance (not owned; null
    while there are none) and the mixer signal selectors that follow the
    performance the container belongs to, in the order they were added,
    each at most once; not owned, and not told when the container goes. No
    lock: the container's owner serialises it. */
class InsertEffectContainerInfo
{
public:
    static constexpr int32_t trackRack = 1;
    static constexpr int32_t outputRack = 3;

    InsertEffectContainerInfo() = default;
    InsertEffectContainerInfo(Context* context, int32_t containerKind) : context(context), containerKind(containerKind)
    {
    }
    virtual ~InsertEffectContainerInfo() = default;

    InsertEffectContainerInfo(const InsertEffectContainerInfo&) = delete;
    InsertEffectContainerInfo& operator=(const InsertEffectContainerInfo&) = delete;

    /** Appends the selector unless it is already listed. */
    void addSignalSelector(SignalListFollower& selector);
    /** Removes the selector's entry, when it has one. A selector leaves the
        list before it is destroyed. */
    void removeSignalSelector(SignalListFollower& selector);
    /** Hands the performance (or none) to every listed selector, front to
        back (setSignalList, which does not change this list). */
    void updateSignalSelectors(PerformanceServices* performance);

    const std::vector<SignalListFollower*>& getSignalSelectors() const { return selectors; }

    Context* getEngineContext() const { return context; }
    int32_t getContainerKind() const { return containerKind; }
    /** A track's rack (kind 1). */
    bool isTrackRack() const { return containerKind == trackRack; }
    /** The performance slot the container is active in; -1 while inactive. */
    virtual int32_t getActiveSlot() const { return -1; }
    EffectRackTrack* getOwningTrack() const { return track; }
    PerformanceServices* getOwningPerformance() const { return performance; }

    /** Counts a change of a slot's run-time state made outside the slots'
        own per-block step (activation, processing slot, effect type, a job),
        after the change. The per-block step keeps its idle result while the
        count stays. */
    void noteSlotChange() { slotChanges.fetch_add(1, std::memory_order_release); }
    uint32_t getSlotChanges() const { return slotChanges.load(std::memory_order_acquire); }
    /** The slot-change count itself, for a part of the container's owner
        whose changes the per-block step must see alike (its EQ). */
    std::atomic<uint32_t>* getSlotChangeCounter() { return &slotChanges; }

protected:
    void setOwningTrack(EffectRackTrack* owner) { track = owner; }
    void setOwningPerformance(PerformanceServices* owner) { performance = owner; }

private:
    std::vector<SignalListFollower*> selectors;
    Context* context = nullptr;
    int32_t containerKind = trackRack;
    EffectRackTrack* track = nullptr;
    PerformanceServices* performance = nullptr;
    std::atomic<uint32_t> slotChanges{0};
};

} // namespace Calypter
