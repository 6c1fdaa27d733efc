/*
 * Moves an object's activation state along by comparing a wrapping frame counter with a due frame.
 * activateAfter sets up a pending start, and the regular update passes pending states to
 * updatePending, which calls the virtual hooks once the frame has come.
 */
#include "Parameter/Modulation/DelayedActivationBase.h"

namespace Calypter
{

bool DelayedActivationBase::isDue() const
{
    // Unsigned subtraction wraps: counter 1 minus due 0xFFFFFFFE gives 3, which is due, while
    // equal frames give 0 and are not.
    const uint32_t difference = getCurrentFrame() - static_cast<uint32_t>(getDueFrame());
    return static_cast<int32_t>(difference) > 0;
}

bool DelayedActivationBase::isReadyToActivate()
{
    return isDue();
}

void DelayedActivationBase::activateNow()
{
    setActivationState(Active);
    activate();
    if (getDeactivateAfterActivation())
        deactivate();
}

void DelayedActivationBase::activateAfter(int32_t frames)
{
    // The due frame goes in before the state, so a thread that sees the pending state compares
    // with the new frame.
    setDueFrame(static_cast<int32_t>(getCurrentFrame() + static_cast<uint32_t>(frames)));
    setActivationState(ActivationPending);
}

void DelayedActivationBase::updatePending(int32_t state)
{
    if (state == ActivationPending)
    {
        // Only the thread that wins the exchange runs activate, so concurrent updates start the
        // object once.
        if (isReadyToActivate() && changeActivationState(ActivationPending, Active))
        {
            activate();
            if (getDeactivateAfterActivation())
                deactivate();
        }
    }
    else if (state == DeactivationPending && isDue())
    {
        deactivate();
    }
}

} // namespace Calypter
