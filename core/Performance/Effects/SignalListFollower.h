#pragma once

namespace Calypter
{

class PerformanceServices;

/** What follows the performance an insert-effect container belongs to
    (a mixer signal selector, which lists that performance's tracks and
    buses). MixerSignalSelector implements it. */
class SignalListFollower
{
public:
    virtual ~SignalListFollower() = default;

    /** Follows performance from now on; null: none. */
    virtual void setSignalList(PerformanceServices* performance) = 0;
};

} // namespace Calypter
