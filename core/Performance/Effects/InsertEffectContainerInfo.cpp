/*
 * Keeps the selector list by pointer identity, so adding one twice leaves a single entry, removing
 * an unlisted one does nothing, and a null performance is passed on like any other.
 */
#include "Performance/Effects/InsertEffectContainerInfo.h"

#include "Performance/Effects/SignalListFollower.h"

#include <algorithm>

namespace Calypter
{

void InsertEffectContainerInfo::addSignalSelector(SignalListFollower& selector)
{
    if (std::find(selectors.begin(), selectors.end(), &selector) == selectors.end())
        selectors.push_back(&selector);
}

void InsertEffectContainerInfo::removeSignalSelector(SignalListFollower& selector)
{
    const auto it = std::find(selectors.begin(), selectors.end(), &selector);
    if (it != selectors.end())
        selectors.erase(it);
}

void InsertEffectContainerInfo::updateSignalSelectors(PerformanceServices* performance)
{
    // Adding or removing selectors inside setSignalList would invalidate this iteration.
    for (SignalListFollower* selector : selectors)
        selector->setSignalList(performance);
}

} // namespace Calypter
