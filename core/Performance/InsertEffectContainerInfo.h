#pragma once

#include <vector>

namespace Calypter
{

class MixerSignalSelector;
class Performance;

/** What an insert-effect container keeps besides its effects: the mixer
    signal selectors that follow the performance the container belongs to,
    in the order they were added, each at most once; not owned, and not told
    when the container goes. No lock: the container's owner serialises it. */
class InsertEffectContainerInfo
{
public:
    InsertEffectContainerInfo() = default;
    virtual ~InsertEffectContainerInfo() = default;

    InsertEffectContainerInfo(const InsertEffectContainerInfo&) = delete;
    InsertEffectContainerInfo& operator=(const InsertEffectContainerInfo&) = delete;

    /** Appends the selector unless it is already listed. */
    void addSignalSelector(MixerSignalSelector& selector);
    /** Removes the selector's entry, when it has one. A selector leaves the
        list before it is destroyed. */
    void removeSignalSelector(MixerSignalSelector& selector);
    /** Hands the performance (or none) to every listed selector, front to
        back (setSignalList, which does not change this list). */
    void updateSignalSelectors(Performance* performance);

    const std::vector<MixerSignalSelector*>& getSignalSelectors() const { return selectors; }

private:
    std::vector<MixerSignalSelector*> selectors;
};

} // namespace Calypter
