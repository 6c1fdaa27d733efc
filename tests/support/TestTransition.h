#pragma once

#include "Context/Context.h"
#include "Context/CostRecord.h"
#include "Performance/Shared/QftStateMachine.h"

#include <cstdint>

namespace TestSupport
{

/** A sound in transition whose figures and answers a test sets. Started on
    construction (state 1 at unity) unless told otherwise. */
class TestTransition : public Calypter::QftStateMachine
{
public:
    explicit TestTransition(Calypter::Context& context, int startMode = 1) : QftStateMachine(context, startMode) {}

    Calypter::CostRecord getResourceCost() const override { return cost; }
    int32_t getNumBuses() const override { return buses; }
    int32_t getNumEffectSlots() const override { return effectSlots; }
    int32_t getNumPatchSlots() const override { return patchSlots; }
    bool isReleased() const override { return released; }
    bool wantsHoldAfterRelease() const override { return hold; }
    void releaseVoices(Calypter::StealRequest&) override { ++voiceReleases; }

    Calypter::CostRecord cost;
    int32_t buses = 0;
    int32_t effectSlots = 0;
    int32_t patchSlots = 0;
    bool released = true;
    bool hold = false;
    int voiceReleases = 0;
};

} // namespace TestSupport
