#pragma once

#include <vector>

namespace Calypter
{

/** Told by a performance's track or bus list about every change of its
    children; called with the list's listener mutex held. Each notification
    does nothing by default. */
class PerformanceSignalListListener
{
public:
    virtual ~PerformanceSignalListListener() = default;

    virtual void signalListChildrenInserted(int /*first*/, int /*count*/) {}
    virtual void signalListChildrenAboutToBeDeleted(int /*first*/, int /*count*/) {}
    virtual void signalListChildrenDeleted(int /*first*/, int /*count*/) {}
    /** Entry j of newOrder is the new index of the child that was at j. */
    virtual void signalListChildrenRearranged(const std::vector<int>& /*newOrder*/) {}
};

} // namespace Calypter
