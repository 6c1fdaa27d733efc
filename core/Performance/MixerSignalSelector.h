#pragma once

#include "Parameter/IntParameter.h"

namespace Calypter
{

class Bus;
class DynamicTrack;
class Performance;
class SignalSelectorRegistry;

/** An int parameter whose value picks a signal of the mixer: a track or a
    bus of the performance it follows. While its selection names a track or
    a bus it is in that object's signal-selector registry, so that the
    object can find (and, when it goes, detach) the selectors that pick it.

    Runs where its tree is edited (under the engine context's lock); takes no
    lock of its own. */
class MixerSignalSelector : public IntParameter
{
public:
    explicit MixerSignalSelector(const std::string& name = std::string(), int initial = 0);
    /** Leaves its registry, when it is in one. */
    ~MixerSignalSelector() override;

    /** Follows the track and bus lists of the performance (none: no
        performance, and so no registry). Changes no container's list. */
    virtual void setSignalList(Performance* performance);
    Performance* getSignalList() const { return performance; }

    /** Re-resolution of the current selection to the track and the bus it
        names (either may be null): leaves the registry it is in, then joins
        the track's registry, else the bus's, else none; none as well while
        it follows no performance. Re-resolving to the same object moves the
        selector to the end of that registry. */
    void resolveSelection(DynamicTrack* track, Bus* bus);

    /** The registry this selector is in, or null. */
    SignalSelectorRegistry* getRegistration() const { return registration; }

private:
    friend class SignalSelectorRegistry;

    Performance* performance = nullptr;
    SignalSelectorRegistry* registration = nullptr;
};

} // namespace Calypter
