/*
 * Keeps a list of raw selector pointers that add and remove change alone, while detachAll also
 * nulls each selector's pointer back.
 */
#include "Performance/Mixer/SignalSelectorRegistry.h"

namespace Calypter
{

SignalSelectorRegistry::~SignalSelectorRegistry()
{
    // A selector that outlives the registry would otherwise call remove on a destroyed object.
    detachAll();
}

void SignalSelectorRegistry::add(RegisteredSignalSelector& selector)
{
    for (RegisteredSignalSelector* listed : selectors)
        if (listed == &selector)
            return;
    selectors.push_back(&selector);
}

void SignalSelectorRegistry::remove(RegisteredSignalSelector& selector)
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
    for (RegisteredSignalSelector* selector : selectors)
        selector->registration = nullptr;
    selectors.clear();
}

} // namespace Calypter
