/*
 * Tracks one owner's fixed cost, booked with the engine's SystemCost as synthesis or mixer cost
 * according to the kind given at construction. A granted request is Reserved, activation makes it
 * Committed, and cancel or release brings it back to None. The calls must give back the same
 * amount that was granted, which is why cost is kept here.
 */
#include "Context/FixedCostAllocationTrackerBase.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/SystemCost.h"

namespace Calypter
{

FixedCostAllocationTrackerBase::FixedCostAllocationTrackerBase(Kind trackerKind, std::string ownerLabel)
    : kind(trackerKind), label(std::move(ownerLabel))
{
}

FixedCostAllocationTrackerBase::~FixedCostAllocationTrackerBase() = default;

SystemCost* FixedCostAllocationTrackerBase::systemCostOf(Context& context)
{
    Engine* engine = context.getEngine();
    return engine != nullptr ? engine->getSystemCost() : nullptr;
}

// Clears the whole record first, so only the field of this tracker's kind carries a cost.
void FixedCostAllocationTrackerBase::getCost(CostRecord& record) const
{
    record = CostRecord();
    (kind == Kind::synthesis ? record.fixedSynthesis : record.fixedMixer) = cost;
}

// Overwrites state and cost even when refused, so an amount still held must be given back first,
// as allocate does; otherwise the books would keep it with nobody to return it.
bool FixedCostAllocationTrackerBase::requestAllocation(Context& context, int32_t amount, bool force,
                                                       bool& overBudget)
{
    SystemCost* books = systemCostOf(context);
    const bool granted =
        books != nullptr
        && (kind == Kind::synthesis ? books->requestFixedSynthesisCost(amount, force, overBudget, label.c_str())
                                    : books->requestFixedMixerCost(amount, force, overBudget, label.c_str()));
    state = granted ? Reserved : None;
    cost = granted ? amount : 0;
    return granted;
}

// A reservation is cancelled and an active cost released, because the books take the two back
// through different calls.
void FixedCostAllocationTrackerBase::releaseHeld(Context& context)
{
    if (state == Reserved)
        cancel(context);
    else if (state == Committed)
        release(context);
    state = None;
}

bool FixedCostAllocationTrackerBase::canActivate(Context& context) const
{
    const SystemCost* books = systemCostOf(context);
    if (books == nullptr)
        return false;
    const int64_t budget = kind == Kind::synthesis ? books->getBudgets().fixedSynthesis : books->getBudgets().fixedMixer;
    const int64_t active = kind == Kind::synthesis ? books->getFixedSynthesis().active : books->getFixedMixer().active;
    // Only cost already active counts against the budget: with a budget of 100 and 70 active, a
    // cost of 30 fits and 31 does not.
    return budget - active >= cost;
}

void FixedCostAllocationTrackerBase::activate(Context& context)
{
    if (SystemCost* books = systemCostOf(context))
        kind == Kind::synthesis ? books->activateFixedSynthesisCost(cost, true) : books->activateFixedMixerCost(cost, true);
    state = Committed;
}

void FixedCostAllocationTrackerBase::cancel(Context& context)
{
    if (SystemCost* books = systemCostOf(context))
        kind == Kind::synthesis ? books->cancelFixedSynthesisCost(cost) : books->cancelFixedMixerCost(cost);
    state = None;
}

void FixedCostAllocationTrackerBase::release(Context& context)
{
    if (SystemCost* books = systemCostOf(context))
        kind == Kind::synthesis ? books->releaseFixedSynthesisCost(cost) : books->releaseFixedMixerCost(cost);
    state = None;
}

void FixedCostAllocationTrackerBase::allocate(Context& context, int32_t amount, bool& delayed)
{
    releaseHeld(context);
    bool overBudget = false;
    // True only for a request that was granted although over budget; a refused one gives false, so
    // false alone does not mean the cost is held.
    delayed = requestAllocation(context, amount, false, overBudget) && overBudget;
}

void FixedCostAllocationTrackerBase::commit(Context& context)
{
    // Only a reservation can be activated, so a second commit, or one after a refusal, does not
    // book the cost again.
    if (state == Reserved)
        activate(context);
}

} // namespace Calypter
