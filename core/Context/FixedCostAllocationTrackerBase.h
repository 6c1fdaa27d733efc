#pragma once

#include "Context/CostRecord.h"
#include "Context/FixedCostBooks.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class Context;

/** An owner's share of fixed cost in its context's system cost: the owner
    sets the cost, requests it when it wants to switch on, activates it once
    on, releases it when it switches off, and cancels a request that never
    became active. Each operation forwards to the system cost of the
    context's engine (the context's FixedCostBooks), on the sums of the
    tracker's kind (nothing happens without a system cost). Engine
    processing path. */
class FixedCostAllocationTrackerBase
{
public:
    using Kind = FixedCostKind;

    /** Where the tracker's cost stands. */
    enum State : int32_t
    {
        None = 0,
        Reserved = 1,
        Committed = 2
    };

    virtual ~FixedCostAllocationTrackerBase();

    State getState() const { return state; }
    /** The cost held: the tracked cost once reserved or committed, else 0. */
    int32_t getHeldCost() const { return state != None ? cost : 0; }
    /** Reserves amount on the budget of its kind (requestAllocation); state
        Reserved, delayed when the budget serves it only after other costs go,
        or None when refused. Whatever it held before is released first. */
    void allocate(Context& context, int32_t amount, bool& delayed);
    /** A reservation becomes active cost (activate); state Committed. */
    void commit(Context& context);
    /** Gives back what it holds (release when committed, cancel when
        reserved); state None. */
    void releaseHeld(Context& context);

    /** Set when the owner switched itself off for lack of budget; the next
        activation clears it. */
    bool isSwitchedOff() const { return switchedOff; }
    void setSwitchedOff(bool flag) { switchedOff = flag; }

    const std::string& getLabel() const { return label; }
    Kind getKind() const { return kind; }
    int32_t getTrackedCost() const { return cost; }
    void setTrackedCost(int32_t cycles) { cost = cycles; }

    /** The tracker's cost as a record of its kind. */
    virtual void getCost(CostRecord& record) const;
    /** Requests amount cycles: granted, it becomes the tracker's cost and
        the state 1; refused (false), state and cost 0. overBudget: granted
        beyond what the budget can serve before other costs are released. */
    virtual bool requestAllocation(Context& context, int32_t amount, bool force, bool& overBudget);
    /** True when the budget of its kind less what is active leaves room for the tracker's cost. */
    virtual bool canActivate(Context& context) const;
    /** Activates the tracker's cost, from its request; state 2. */
    virtual void activate(Context& context);
    /** Cancels the request; state 0. */
    virtual void cancel(Context& context);
    /** Releases the active cost; state 0. */
    virtual void release(Context& context);

protected:
    /** label names the owner's class, for identification only. */
    FixedCostAllocationTrackerBase(Kind kind, std::string label);

private:
    const Kind kind;
    std::string label;
    int32_t cost = 0;
    State state = None;
    bool switchedOff = false;
};

} // namespace Calypter
