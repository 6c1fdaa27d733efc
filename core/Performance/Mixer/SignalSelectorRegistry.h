#pragma once

#include <vector>

namespace Calypter
{

class MixerSignalSelector;

/** The mixer signal selectors whose current selection names the bus or
    track that owns this registry, in the order they were added, each at
    most once; not owned. A selector names the registry it is in (its
    registration); add and remove leave that to the selector, detachAll
    clears it. Destroying the registry detaches every selector first.

    No lock: callers serialise the registry with the other changes of the
    objects involved. */
class SignalSelectorRegistry
{
public:
    SignalSelectorRegistry() = default;
    ~SignalSelectorRegistry();

    SignalSelectorRegistry(const SignalSelectorRegistry&) = delete;
    SignalSelectorRegistry& operator=(const SignalSelectorRegistry&) = delete;

    /** Appends the selector unless it is already listed. */
    void add(MixerSignalSelector& selector);
    /** Removes the selector's entry, when it has one; the others keep their order. */
    void remove(MixerSignalSelector& selector);
    /** Clears the registration of every listed selector, front to back, then
        empties the list; the selectors are not told otherwise. */
    void detachAll();

    const std::vector<MixerSignalSelector*>& getSelectors() const { return selectors; }

private:
    std::vector<MixerSignalSelector*> selectors;
};

} // namespace Calypter
