/*
 * Moves one owner's cost between none, reserved and committed, and books each step on the
 * context's FixedCostBooks under the tracker's kind. The usual path is allocate, commit, then
 * releaseHeld, which cancels or releases depending on the state reached.
 */
#include "Context/FixedCostAllocationTrackerBase.h"

#include "Context/Context.h"
#include "Context/FixedCostBooks.h"

namespace Calypter
{

FixedCostAllocationTrackerBase::FixedCostAllocationTrackerBase(Kind trackerKind, std::string ownerLabel)
    : kind(trackerKind), label(std::move(ownerLabel))
{
}

FixedCostAllocationTrackerBase::~FixedCostAllocationTrackerBase() = default;


void FixedCostAllocationTrackerBase::getCost(CostRecord& record) const
{
    // Clears the other fields: a mixer tracker with cost 300 gives voice 0, fixedSynthesis 0 and
    // fixedMixer 300.
    record = CostRecord();
    (kind == Kind::synthesis ? record.fixedSynthesis : record.fixedMixer) = cost;
}

bool FixedCostAllocationTrackerBase::requestAllocation(Context& context, int32_t amount, bool force,
                                                       bool& overBudget)
{
    FixedCostBooks* books = context.getFixedCostBooks();
    // Without books the request counts as refused and overBudget keeps the caller's value. State
    // and cost are overwritten below, so whatever is held must be given back first, as allocate
    // does.
    const bool granted = books != nullptr && books->requestFixedCost(kind, amount, force, overBudget, label.c_str());
    state = granted ? Reserved : None;
    cost = granted ? amount : 0;
    return granted;
}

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
    const FixedCostBooks* books = context.getFixedCostBooks();
    return books != nullptr && books->hasFixedCostRoom(kind, cost);
}

void FixedCostAllocationTrackerBase::activate(Context& context)
{
    if (FixedCostBooks* books = context.getFixedCostBooks())
        books->activateFixedCost(kind, cost);
    state = Committed;
}

void FixedCostAllocationTrackerBase::cancel(Context& context)
{
    if (FixedCostBooks* books = context.getFixedCostBooks())
        books->cancelFixedCost(kind, cost);
    state = None;
}

void FixedCostAllocationTrackerBase::release(Context& context)
{
    if (FixedCostBooks* books = context.getFixedCostBooks())
        books->releaseFixedCost(kind, cost);
    state = None;
}

void FixedCostAllocationTrackerBase::allocate(Context& context, int32_t amount, bool& delayed)
{
    releaseHeld(context);
    bool overBudget = false;
    // A refusal leaves delayed false too; only the state tells it from a full grant.
    delayed = requestAllocation(context, amount, false, overBudget) && overBudget;
}

void FixedCostAllocationTrackerBase::commit(Context& context)
{
    // Only a reservation is activated, so a second commit books nothing more.
    if (state == Reserved)
        activate(context);
}

} // namespace Calypter
