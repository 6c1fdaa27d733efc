#include "Performance/Effects/InsertEffectContainerInfo.h"

#include "Performance/Tracks/MixerSignalSelector.h"

#include <algorithm>

namespace Calypter
{

void InsertEffectContainerInfo::addSignalSelector(MixerSignalSelector& selector)
{
    if (std::find(selectors.begin(), selectors.end(), &selector) == selectors.end())
        selectors.push_back(&selector);
}

void InsertEffectContainerInfo::removeSignalSelector(MixerSignalSelector& selector)
{
    const auto it = std::find(selectors.begin(), selectors.end(), &selector);
    if (it != selectors.end())
        selectors.erase(it);
}

void InsertEffectContainerInfo::updateSignalSelectors(PerformanceServices* performance)
{
    for (MixerSignalSelector* selector : selectors)
        selector->setSignalList(performance);
}

} // namespace Calypter
