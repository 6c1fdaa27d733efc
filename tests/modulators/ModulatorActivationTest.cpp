#include "AllocationCounter.h"
#include "ModulatorTestSupport.h"
#include "Engine/Engine.h"
#include "Engine/SystemCost.h"
#include "Object/EditTransactionFifoSet.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

/** The owner's channel record: value set 0, or 1 for the secondary one. */
class ChannelRecord : public ModulationSourceData
{
public:
    explicit ChannelRecord(bool secondarySet = false) : secondary(secondarySet) {}
    bool getValueSetSelector() const override { return secondary; }
    const bool secondary;
};

class ModulatorActivationTest : public ::testing::Test
{
protected:
    SystemCost& books() { return *context.getEngine()->getSystemCost(); }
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
        filled = books().getBudgets().fixedSynthesis - books().getFixedSynthesis().active;
        books().activateFixedSynthesisCost(filled, false);
    }
    void freeFixedBudget() { books().releaseFixedSynthesisCost(filled); }
    void drainJobs() { context.getEditTransactionFifoSet()->drainAll(); }

    Context context{0, std::string(), 0, 0, 1000.0, 2};
    Owner<PhaseList> owner{&context, 458, "Program"};
    CommonModulatorList& list = owner.getModulatorList();
    ChannelRecord primary;
    int32_t filled = 0;
};

} // namespace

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
    setEnable(slot, 1);
    list.updateAll();
    EXPECT_EQ(slot.getActivationState(), DelayedActivationBase::Active);
    EXPECT_FALSE(slot.getCostTracker().isSwitchedOff());
    list.deactivateAll();
}

TEST_F(ModulatorActivationTest, OnlySelectedSlotsComputeAndTheSecondarySetReadsThePreviousBlock)
{
    DynamicCommonModulator& slot = addPhaseSlot();
    ASSERT_TRUE(list.activateAll(&primary));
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
    EXPECT_FLOAT_EQ(second.delta[0], second.value[0] - first.value[0]);

    const ChannelRecord secondary(true);
    const ModulationSource::ValueAndDelta previous = slot.getValueAndDelta(&secondary, 0);
    EXPECT_EQ(previous.value, fourFloats(first.value[0]));
    EXPECT_EQ(previous.delta, FourFloats{});
    list.deactivateAll();
}

TEST_F(ModulatorActivationTest, TheSteadyUpdateAllocatesNothing)
{
    for (int i = 0; i < 32; ++i)
        addPhaseSlot();
    for (int i = 0; i < 32; ++i)
        owner.select(458 + 4 * i);
    ASSERT_TRUE(list.activateAll(&primary));
    list.updateAll();
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
        list.updateAll();
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_NE(list.getSlot(31)->getValueAndDelta(&primary, 0).delta, FourFloats{});
    list.deactivateAll();
}
