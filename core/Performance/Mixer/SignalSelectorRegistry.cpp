#include "Performance/Mixer/SignalSelectorRegistry.h"

#include "Performance/Mixer/MixerSignalSelector.h"

namespace Calypter
{

SignalSelectorRegistry::~SignalSelectorRegistry()
{
    detachAll();
}

void SignalSelectorRegistry::add(MixerSignalSelector& selector)
{
    for (MixerSignalSelector* listed : selectors)
        if (listed == &selector)
            return;
    selectors.push_back(&selector);
}

void SignalSelectorRegistry::remove(MixerSignalSelector& selector)
{
    for (auto it = selectors.begin(); it != selectors.end(); ++it)
        if (*it == &selector)
        {
            selectors.erase(it);
            return;
        }
}

void SignalSelectorRegistry::detachAll()
{
    for (MixerSignalSelector* selector : selectors)
        selector->registration = nullptr;
    selectors.clear();
}

} // namespace Calypter
