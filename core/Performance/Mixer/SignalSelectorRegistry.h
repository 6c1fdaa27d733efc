#pragma once

#include "Parameter/IntParameter.h"

#include <vector>

namespace Calypter
{

class SignalSelectorRegistry;

/** A parameter whose value picks a bus or a track of the mixer, as the
    registries of the buses and tracks list it: it names the registry it is
    in. RegisteredSignalSelector (Tracks) is the one kind. */
class RegisteredSignalSelector : public IntParameter
{
public:
    using IntParameter::IntParameter;

    /** The registry this selector is in, or null. */
    SignalSelectorRegistry* getRegistration() const { return registration; }
    /** Whether a track's undoable type change keeps and restores this selector. */
    virtual bool restoresAfterTrackTypeChange() const { return false; }

protected:
    SignalSelectorRegistry* registration = nullptr;

private:
    friend class SignalSelectorRegistry;
};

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
    void add(RegisteredSignalSelector& selector);
    /** Removes the selector's entry, when it has one; the others keep their order. */
    void remove(RegisteredSignalSelector& selector);
    /** Clears the registration of every listed selector, front to back, then
        empties the list; the selectors are not told otherwise. */
    void detachAll();

    const std::vector<RegisteredSignalSelector*>& getSelectors() const { return selectors; }

private:
    std::vector<RegisteredSignalSelector*> selectors;
};

} // namespace Calypter
