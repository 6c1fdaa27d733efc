#pragma once

#include "Context/FixedCostAllocationTrackerBase.h"

namespace Calypter
{

/** A tracker of fixed mixer cost (see FixedCostAllocationTrackerBase). */
class FixedMixerCostAllocationTracker : public FixedCostAllocationTrackerBase
{
public:
    explicit FixedMixerCostAllocationTracker(std::string label)
        : FixedCostAllocationTrackerBase(Kind::mixer, std::move(label))
    {
    }
};

} // namespace Calypter
