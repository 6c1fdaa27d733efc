/*
 * Drives a list of modulator slots through activateAll, updateAll and deactivateAll and compares
 * two things along the way: the slot's activation state and the state of its reservation in the
 * engine's cost account. The tests set the scene by filling the fixed budget, by holding the
 * sound-transition lock on another thread or by switching a slot off. After a refusal they drain
 * the edit queue before they read the enable parameters. The last two tests turn to the output:
 * when a slot computes, what each value set reads, and that repeated updates allocate no memory.
 */
#include "../support/EngineOptions.h"
#include "AllocationCounter.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "ModulatorTestSupport.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/AudioTrackBase.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Tracks/TrackType.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

/** The owner's channel record: value set 0, or 1 for the secondary one. */
class ValueSetRecord : public ModulationSourceData
{
public:
    // The default is the primary set, which reads the current block; passing true selects the set
    // that reads the block before.
    explicit ValueSetRecord(bool secondarySet = false) : secondary(secondarySet) {}
    bool getValueSetSelector() const override { return secondary; }
    const bool secondary;
};

/** Holds the sound-transition lock on a thread of its own until released:
    the lock is recursive, so the test thread's own hold would not be busy. */
class BusyTransitionLock
{
public:
    // Returns only once the other thread holds the lock, as locked is set after the guard is
    // built. Without this wait a test could call the list before the lock is busy.
    BusyTransitionLock()
    {
        holder = std::thread([this] {
            std::lock_guard<std::recursive_mutex> lock(getSoundTransitionLock());
            locked.set_value();
            mayUnlock.get_future().wait();
        });
        locked.get_future().wait();
    }
    // The signal must come before the join, since the holder waits for it. After the join the lock
    // is free, so the first updateAll behind the scope can take it.
    ~BusyTransitionLock()
    {
        mayUnlock.set_value();
        holder.join();
    }

private:
    std::promise<void> locked;
    std::promise<void> mayUnlock;
    std::thread holder;
};

class ModulatorActivationTest : public ::testing::Test
{
protected:
    SystemCost& books() { return *context.get<EngineResources>().engine->getSystemCost(); }
    // Position -1 appends, so the new slot is the last one. A slot of type 1 costs 1000 of the
    // fixed budget while active, the amount the tests expect.
    DynamicCommonModulator& addPhaseSlot()
    {
        list.createChildren(-1, 1, Object::ChangedInternallyDirect);
        DynamicCommonModulator& slot = *list.getSlot(list.getNumSlots() - 1);
        setType(slot, 1);
        return slot;
    }
    /** Leaves room for none of the slots' cost. */
    void fillFixedBudget()
    {
        // Books the whole remainder as one active cost: with a budget of 5000 and 1000 active,
        // filled is 4000. A second fill before freeFixedBudget would overwrite filled with 0, and
        // the first amount could no longer be given back.
        filled = books().getBudgets().fixedSynthesis - books().getFixedSynthesis().active;
        books().activateFixedSynthesisCost(filled, false);
    }
    void freeFixedBudget() { books().releaseFixedSynthesisCost(filled); }
    void drainJobs() { context.get<EditResources>().editTransactionFifoSet->drainAll(); }

    // Declared before owner, which takes its address: members are built in this order and
    // destroyed in reverse, so the context outlives the list.
    EngineContext context{TestSupport::clockedOptions(2)};
    // 458 is the id of slot 0's first output. Each slot takes four ids, so slot 1 starts at 462.
    Owner<PhaseList> owner{&context, 458, "Program"};
    CommonModulatorList& list = owner.getModulatorList();
    ValueSetRecord primary;
    int32_t filled = 0;
};

} // namespace

// An off slot is no refusal: activateAll returns true and nothing is reserved. Switching it on
// takes effect at the following updateAll, whereas switching it off gives the 1000 back at once,
// with no update in between.
TEST_F(ModulatorActivationTest, EnableOffReservesNothingAndSwitchingItOffGivesTheCostBack)
{
    DynamicCommonModulator& off = addPhaseSlot();
    setEnable(off, 0);
    const int32_t before = books().getFixedSynthesis().active;
    ASSERT_TRUE(list.activateAll(&primary));
    list.updateAll();
    EXPECT_EQ(off.getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_EQ(off.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);
    EXPECT_EQ(books().getFixedSynthesis().requested, 0);

    setEnable(off, 1);
    list.updateAll();
    EXPECT_EQ(off.getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(off.getCostTracker().getState(), FixedCostAllocationTrackerBase::Committed);
    EXPECT_EQ(books().getFixedSynthesis().active, before + 1000);
    setEnable(off, 0);
    EXPECT_EQ(off.getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_EQ(books().getFixedSynthesis().active, before);
    list.deactivateAll();
    EXPECT_FALSE(list.isActive());
}

// With stealing disabled, a request that meets a full budget is granted late instead of being
// refused. The slot waits with a Reserved cost and block type -1 until updateAll commits it,
// although the filler still occupies the budget then.
TEST_F(ModulatorActivationTest, ADelayedReservationActivatesAtTheNextBlock)
{
    DynamicCommonModulator& slot = addPhaseSlot();
    books().setFixedCostStealingEnabled(false);
    fillFixedBudget();
    ASSERT_TRUE(list.activateAll(&primary));
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::ActivationPending);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Reserved);
    EXPECT_EQ(slot.getBlockType(), -1);
    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Committed);
    EXPECT_EQ(slot.getBlockType(), 1);
    list.deactivateAll();
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);
    freeFixedBudget();
}

// The plain primary record has no track behind it, so the refusal falls on the slot itself. Unlike
// the delayed case, this one leaves the stealing setting alone.
TEST_F(ModulatorActivationTest, ARefusalWithoutOwnerSwitchesTheSlotOffUntilEnabledAgain)
{
    DynamicCommonModulator& slot = addPhaseSlot();
    DynamicCommonModulator& later = addPhaseSlot();
    fillFixedBudget();
    EXPECT_FALSE(list.activateAll(&primary));
    EXPECT_EQ(later.getEnableParameter().getStoredValue(), 1) << "the slots after a refusal are not asked";
    drainJobs();
    EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 0);
    EXPECT_TRUE(slot.getCostTracker().isSwitchedOff());
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);

    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Inactive) << "it stays off";
    freeFixedBudget();
    // The list still takes updates although activateAll returned false, so enabling the slot and
    // running one update is enough; no second activateAll is needed.
    setEnable(slot, 1);
    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_FALSE(slot.getCostTracker().isSwitchedOff());
    list.deactivateAll();
}

TEST_F(ModulatorActivationTest, ARefusalWithAnOwningTrackSwitchesTheTrackOffAndLeavesTheSlotOn)
{
    auto performance = std::make_unique<Performance>("Performance", context);
    ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicTrack& dynamicTrack = *performance->getTrackList().getSignal(0);
    dynamicTrack.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeAudio)), Object::ChangedInternallyDirect);
    // The reference cast throws std::bad_cast if the type change did not produce an audio track,
    // so the test cannot go on with the wrong object.
    auto& track = dynamic_cast<AudioTrackBase&>(*dynamicTrack.getTrack());
    std::unique_ptr<SoundingTrackData> data = track.createSoundingTrackData(false);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(track.getEnable().getStoredValue(), 1);

    DynamicCommonModulator& slot = addPhaseSlot();
    fillFixedBudget();
    // The record now comes from the track's sounding data, which is how the refusal finds a track
    // to switch off in place of the slot.
    EXPECT_FALSE(list.activateAll(data->getPrimaryChannelValues()));
    drainJobs();
    EXPECT_EQ(track.getEnable().getStoredValue(), 0) << "the owning track is switched off";
    EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 1) << "the slot itself stays on";
    EXPECT_FALSE(slot.getCostTracker().isSwitchedOff());
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);

    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Inactive) << "nothing is asked of an off track";
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);
    freeFixedBudget();
    // Taken down from user to owner: the list was activated with a record from data, and data was
    // created by a track that belongs to performance.
    list.deactivateAll();
    data.reset();
    // The explicit reset keeps the destruction under the write lock. Left to the end of the scope,
    // exclusive would be destroyed first, being declared last, and performance would go without
    // the lock.
    Context::WriteLock exclusive(context);
    performance.reset();
}

// The busy lock is met at three stages: at the first request, at the commitment of a delayed
// reservation, and after a start that ran ahead of its commitment. In each case the first
// updateAll after the release completes the work.
TEST_F(ModulatorActivationTest, WithTheTransitionLockBusyASlotKeepsItsStateAndTriesAgainAtTheNextBlock)
{
    DynamicCommonModulator& slot = addPhaseSlot();
    const int32_t before = books().getFixedSynthesis().active;
    {
        // The list's calls must not wait for the lock: it is released only at the end of this
        // block, so a blocking attempt would hang the test.
        const BusyTransitionLock busy;
        EXPECT_TRUE(list.activateAll(&primary)) << "a busy lock is no refusal";
        list.updateAll();
        EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Inactive);
        EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);
        EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 1);
        EXPECT_FALSE(slot.getCostTracker().isSwitchedOff());
    }
    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Committed);
    EXPECT_EQ(books().getFixedSynthesis().active, before + 1000);
    list.deactivateAll();

    // A delayed reservation waits in the same way for its commitment.
    books().setFixedCostStealingEnabled(false);
    // The slot has just been deactivated, so the filler takes its 1000 as well and the next
    // request has to wait.
    fillFixedBudget();
    ASSERT_TRUE(list.activateAll(&primary));
    ASSERT_EQ(slot.getActivationState(), DelayedActivationBase::ActivationPending);
    {
        const BusyTransitionLock busy;
        list.updateAll();
        EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::ActivationPending);
        EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Reserved);
        EXPECT_EQ(slot.getBlockType(), -1);
    }
    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Committed);
    EXPECT_EQ(slot.getBlockType(), 1);
    list.deactivateAll();

    // An activation that meets the busy lock (between its reservation and
    // its start) commits at a later block.
    ASSERT_TRUE(list.activateAll(&primary));
    // Stealing is still off and the budget still full, so the new activation is again only a
    // reservation.
    ASSERT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Reserved);
    {
        const BusyTransitionLock busy;
        // Starts the slot before an update has committed its cost, so it is Active while the
        // tracker still says Reserved. An update therefore has to commit for active slots too, not
        // just for pending ones.
        slot.activateNow();
        EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
        list.updateAll();
        EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Reserved);
    }
    list.updateAll();
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::Committed);
    list.deactivateAll();
    EXPECT_EQ(slot.getCostTracker().getState(), FixedCostAllocationTrackerBase::None);
    freeFixedBudget();
}

TEST_F(ModulatorActivationTest, OnlySelectedSlotsComputeAndTheSecondarySetReadsThePreviousBlock)
{
    DynamicCommonModulator& slot = addPhaseSlot();
    ASSERT_TRUE(list.activateAll(&primary));
    // One update is enough to activate a slot, so after three the zero output below comes from the
    // missing selector and not from a pending start.
    for (int i = 0; i < 3; ++i)
        list.updateAll();
    ASSERT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(slot.getValueAndDelta(&primary, 0).value, FourFloats{}) << "nobody selects it";
    EXPECT_EQ(slot.getHeldOutput(0), 0.0f);

    ModulationSourceSelector& selector = owner.select(458);
    ASSERT_EQ(selector.getCachedSource(), &slot);
    list.updateAll();
    const ModulationSource::ValueAndDelta first = slot.getValueAndDelta(&primary, 0);
    EXPECT_NE(first.value, FourFloats{});
    EXPECT_EQ(first.value, fourFloats(first.value[0])) << "lane 0 in every lane";
    list.updateAll();
    const ModulationSource::ValueAndDelta second = slot.getValueAndDelta(&primary, 0);
    EXPECT_NE(second.value[0], first.value[0]);
    // The delta is the change since the previous block: values of 0.25 and then 0.5 give 0.25.
    EXPECT_FLOAT_EQ(second.delta[0], second.value[0] - first.value[0]);

    // The secondary set lags one block and is flat: with 0.25 followed by 0.5 it reads 0.25 in all
    // four lanes and a delta of 0.
    const ValueSetRecord secondary(true);
    const ModulationSource::ValueAndDelta previous = slot.getValueAndDelta(&secondary, 0);
    EXPECT_EQ(previous.value, fourFloats(first.value[0]));
    EXPECT_EQ(previous.delta, FourFloats{});
    list.deactivateAll();
}

TEST_F(ModulatorActivationTest, TheSteadyUpdateAllocatesNothing)
{
    for (int i = 0; i < 32; ++i)
        addPhaseSlot();
    // Gives every slot a reader on its output 0, so that all 32 have values to compute. The last
    // id is 458 + 4 * 31 = 582.
    for (int i = 0; i < 32; ++i)
        owner.select(458 + 4 * i);
    ASSERT_TRUE(list.activateAll(&primary));
    list.updateAll();
    // Counting starts after the first update, so allocations made while the slots activate are
    // left out.
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
        list.updateAll();
    EXPECT_EQ(counter.getCount(), 0u);
    // A changing value in the last slot shows that it really computes; an idle list would also
    // allocate nothing.
    EXPECT_NE(list.getSlot(31)->getValueAndDelta(&primary, 0).delta, FourFloats{});
    list.deactivateAll();
}
