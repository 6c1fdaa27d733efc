#pragma once

#include "Context/Context.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "SubRate/Fx/EffectBase.h"

#include <cstdint>

namespace Calypter
{

/** The enablement of the effect of an effect slot: while the effect asks to
    be enabled, the effect's fixed cost is reserved with a Tracker (labelled
    "DelayedDynamicEffectEnablement"); once committed the effect is enabled.
    States as DelayedActivationBase: 0 off, 1 reserved and waiting, 2
    enabled, 3 switched off and fading out.

    Slot supplies getEngineContext(), getEffect(), getEffectMixerCost() and
    refuseEffectCost() (what a refused budget does). Every operation runs
    with the sound-transition lock held by the caller. */
template <class Slot, class Tracker>
class DelayedDynamicEffectEnablement : public DelayedActivationBase
{
public:
    explicit DelayedDynamicEffectEnablement(Slot& owner) : slot(owner), tracker("DelayedDynamicEffectEnablement") {}

    Tracker& getTracker() { return tracker; }
    const Tracker& getTracker() const { return tracker; }

    /** Reserves the effect's cost when it asks to be enabled: refused, the
        slot's refusal; granted but delayed, state 1 due 2 frames ahead;
        granted, state 2 and the effect enabled. */
    void tryEnable()
    {
        EffectBase* effect = slot.getEffect();
        Context* context = slot.getEngineContext();
        if (effect == nullptr || context == nullptr || !effect->wantsEnable())
            return;
        bool delayed = false;
        if (!tracker.requestAllocation(*context, slot.getEffectMixerCost(), false, delayed))
        {
            slot.refuseEffectCost();
            return;
        }
        if (delayed)
        {
            setFrameCounter(context->getBlockCounterSource());
            activateAfter(2);
            return;
        }
        activateNow();
    }

    /** Commits the reservation; whether the cost is committed. */
    bool isReadyToActivate() override
    {
        commit();
        return tracker.getState() == Tracker::Committed;
    }

    void activate() override
    {
        commit();
        if (EffectBase* effect = slot.getEffect())
            effect->onActivated();
    }

    /** Gives the cost back, tells the effect and tries again, so an effect
        switched on again meanwhile starts over at once. */
    void deactivate() override
    {
        releaseAll();
        if (EffectBase* effect = slot.getEffect())
            effect->onDeactivated();
        tryEnable();
    }

    /** Gives the cost back: state 0, flag cleared. */
    void releaseAll()
    {
        if (Context* context = slot.getEngineContext())
            tracker.releaseHeld(*context);
        changeActivationState(getActivationState(), Inactive);
        setDeactivateAfterActivation(false);
    }

    /** Asks for the enabled effect to go: a pending one is dropped once
        it activates, an enabled one fades out for 2 frames. */
    void requestDisable()
    {
        if (Context* context = slot.getEngineContext())
            setFrameCounter(context->getBlockCounterSource());
        const int32_t state = getActivationState();
        if (state == ActivationPending)
            setDeactivateAfterActivation(true);
        else if (state == Active)
        {
            setDueFrame(static_cast<int32_t>(getCurrentFrame() + 2));
            changeActivationState(Active, DeactivationPending);
        }
    }

private:
    void commit()
    {
        Context* context = slot.getEngineContext();
        if (context != nullptr && tracker.getState() == Tracker::Reserved)
            tracker.activate(*context);
    }

    Slot& slot;
    Tracker tracker;
};

} // namespace Calypter
