/*
 * Passes each request to the context's shared timer thread manager; without one, a start does
 * nothing. The destructor stops nothing, so a derived class has to stop its timer while it is
 * still whole, as FunctionCallTimer does.
 */
#include "Context/SharedThreadTimer.h"

#include "Context/Context.h"
#include "Context/SharedTimerThreadManager.h"

namespace Calypter
{

SharedThreadTimer::~SharedThreadTimer() = default;

void SharedThreadTimer::startTimer(Context& context, int32_t periodMs)
{
    if (SharedTimerThreadManager* manager = context.getSharedTimerThreadManager())
        manager->startTimer(*this, periodMs);
}

void SharedThreadTimer::startTimerIfStopped(Context& context, int32_t periodMs)
{
    if (SharedTimerThreadManager* manager = context.getSharedTimerThreadManager())
        manager->startTimerIfStopped(*this, periodMs);
}

void SharedThreadTimer::stopTimer(Context& context, bool wait)
{
    if (SharedTimerThreadManager* manager = context.getSharedTimerThreadManager())
        manager->stopTimer(*this, wait);
    else
    {
        // The thread and its list are gone: nothing calls the timer any more.
        period.store(0);
        // The links are dropped too, so no pointer into the former list remains.
        previous = nullptr;
        next = nullptr;
    }
}

} // namespace Calypter
