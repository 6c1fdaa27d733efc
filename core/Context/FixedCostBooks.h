#pragma once

#include <cstdint>

namespace Calypter
{

/** The budgets a fixed cost is booked on. */
enum class FixedCostKind
{
    synthesis,
    mixer
};

/** The fixed-cost side of the engine's system cost, as the cost trackers
    reach it through their Context (Context::getFixedCostBooks). Each call
    does nothing, or refuses, while the engine has no system cost. */
class FixedCostBooks
{
public:
    /** Requests amount cycles on the budget of kind; false when refused.
        overBudget: granted beyond what the budget can serve before other
        costs are released. label names the requester. */
    virtual bool requestFixedCost(FixedCostKind kind, int32_t amount, bool force, bool& overBudget,
                                  const char* label) = 0;
    /** True when the budget of kind less what is active leaves room for cost. */
    virtual bool hasFixedCostRoom(FixedCostKind kind, int32_t cost) const = 0;
    /** A requested amount becomes active. */
    virtual void activateFixedCost(FixedCostKind kind, int32_t amount) = 0;
    /** A request that never became active is dropped. */
    virtual void cancelFixedCost(FixedCostKind kind, int32_t amount) = 0;
    /** Active cost is given back. */
    virtual void releaseFixedCost(FixedCostKind kind, int32_t amount) = 0;

protected:
    ~FixedCostBooks() = default;
};

} // namespace Calypter
