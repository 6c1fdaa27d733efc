#pragma once

#include "Context/FixedCostAllocationTrackerBase.h"

namespace Calypter
{

/** A tracker of fixed synthesis cost (see FixedCostAllocationTrackerBase). */
class FixedSynthesisCostAllocationTracker : public FixedCostAllocationTrackerBase
{
public:
    explicit FixedSynthesisCostAllocationTracker(std::string label)
        : FixedCostAllocationTrackerBase(Kind::synthesis, std::move(label))
    {
    }
};

} // namespace Calypter
