/*
 * Keeps a performance's tracks as owned children and, when the list changes, refreshes default
 * names from the changed position on, because a track's number counts the tracks up to it.
 */
#include "Performance/TrackList.h"

#include "Context/SynthLimits.h"

#include <algorithm>

namespace Calypter
{

TrackList::TrackList(Performance* owner, const std::string& name) : PerformanceSignalList<DynamicTrack>(name, owner)
{
}

TrackList::~TrackList()
{
    dropListeners();
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

std::string TrackList::getChildStorageTypeName() const
{
    return "ZarvProtocolMessage.Track";
}

int TrackList::getMaxNumChildren() const
{
    return SynthLimits::getNominalMaxInstrumentTracks() + SynthLimits::getNominalMaxAuxTracks();
}

ServerObject* TrackList::createChild(int index)
{
    return new DynamicTrack(getIndexName(index), getPerformance());
}

void TrackList::refreshDefaultNames(int first)
{
    // A negative first starts at the first track; one past the end refreshes nothing.
    for (int i = std::max(first, 0); i < getNumChildren(); ++i)
        if (DynamicTrack* track = getSignal(i))
            track->refreshDefaultName();
}

} // namespace Calypter
