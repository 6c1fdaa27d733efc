/*
 * Keeps a track's child sends and mirrors them into a fixed array for the audio threads. Handlers
 * of child changes shorten the visible count before sends go and publish the array again
 * afterwards. Readers must take the count first and stay below it, since entries past it can be
 * stale.
 */
#include "Performance/Tracks/SendList.h"

#include "Performance/Tracks/Track.h"

#include <algorithm>

namespace Calypter
{

SendList::SendList(const std::string& name, Track* owner) : DynamicSizeObjectGroupBase(name), track(owner)
{
}

SendList::~SendList()
{
    // Readers must find no sends before the children are deleted. Deleting here, not in the base
    // destructor, keeps virtual calls reaching this class's handlers.
    engineCount.store(0, std::memory_order_release);
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

ServerObject* SendList::createChild(int index)
{
    auto* send = new TrackSend(getIndexName(index), track);
    send->getBus().setSignalList(track != nullptr ? track->getPerformanceServices() : nullptr);
    return send;
}

TrackSend* SendList::getSend(int index) const
{
    return index >= 0 && index < getNumChildren() ? dynamic_cast<TrackSend*>(getChild(index)) : nullptr;
}

void SendList::publish(int count)
{
    // Entries first, then the count, so a reader never sees a stale entry
    // below the count.
    const int numSends = std::min(count, maxSends);
    for (int i = 0; i < numSends; ++i)
        engineSends[static_cast<size_t>(i)].store(getSend(i), std::memory_order_relaxed);
    engineCount.store(numSends, std::memory_order_release);
}

void SendList::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    publish(getNumChildren());
}

// Removing send 1 of 3 drops the count to 1, and onChildrenRemoved then publishes 2.
void SendList::onChildrenAboutToBeRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenAboutToBeRemoved(index, count);
    // The readers stop at the first send that goes before it is deleted.
    engineCount.store(std::min(engineCount.load(), index), std::memory_order_release);
}

void SendList::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    publish(getNumChildren());
}

void SendList::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
    // Hides the sends while their entries are rewritten, so a count loaded meanwhile exposes no
    // half-changed order.
    engineCount.store(0, std::memory_order_release);
    publish(getNumChildren());
}

} // namespace Calypter
