/*
 * Runs a stored function each time its timer on the shared thread fires.
 */
#include "Context/FunctionCallTimer.h"

namespace Calypter
{

std::unique_ptr<FunctionCallTimer> FunctionCallTimer::create(Context& context, Function function)
{
    return std::unique_ptr<FunctionCallTimer>(new FunctionCallTimer(context, std::move(function)));
}

FunctionCallTimer::FunctionCallTimer(Context& owner, Function toCall) : context(owner), function(std::move(toCall))
{
}

FunctionCallTimer::~FunctionCallTimer()
{
    // Done here, while function still exists, because a running call may be using it.
    stopTimer(context, true);
}

void FunctionCallTimer::timerCallback()
{
    function();
}

} // namespace Calypter
