// The cost books of the audio blocks: budgets, fixed-cost requests and the
// reactive and overload stealing of voices.
#include "../support/EngineOptions.h"
#include "../support/TestTransition.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/CpuInfo.h"
#include "Engine/Engine.h"
#include "Context/FixedMixerCostAllocationTracker.h"
#include "Context/FixedSynthesisCostAllocationTracker.h"
#include "Engine/EngineContext.h"
#include "Engine/QftManager.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace AudioTest;

namespace
{

// Feeds the cost books hand-made block figures (load, headroom, callback cycles) and fixed-cost
// requests, then reads back the sums and what the voice pool double recorded. Most tests build
// their own books of a million cycles, so a load of 1.2 is 1200000 cycles and budgets read as
// shares of a million. Tests that need the engine's wiring, such as ended transitions or
// allocation trackers, take the books of a context's engine instead. The books carry state from
// block to block, so the number and order of the updates in a test are part of what it checks.
constexpr uint32_t oneMillion = 1000000;

/** A context and books of B = 1,000,000 cycles on one core or several, with
    the voice pool double. */
struct CostFixture
{
    // The books get the address of the pool here, so every amount they want stolen lands in the
    // double's lists and no real voice is needed.
    explicit CostFixture(int32_t cores = 1) : cost(context, oneMillion, cores) { cost.setVoicePool(&pool); }

    // The order of the members matters: the books are built from the context and given the pool's
    // address, so both must be constructed before them and destroyed after them.
    EngineContext context;
    VoicePoolDouble pool;
    SystemCost cost;
};

} // namespace

TEST(SystemCost, BudgetsOfAMillionCyclesPerBlock)
{
    const SystemCost::Budgets one = SystemCost::computeBudgets(oneMillion, 1);
    EXPECT_EQ(one.fixedSynthesis, 400000);
    EXPECT_EQ(one.fixedMixer, 300000);
    EXPECT_EQ(one.synthesis, 750000);
    // One below 80 percent of a million. The exact figure matters to the steal amounts: a load of
    // 900000 cycles is 100001 above this budget.
    EXPECT_EQ(one.reactive, 799999);
    EXPECT_EQ(one.fifth, 850000);
    // The budgets depend on one core or not one, without growing with the number: two and four
    // cores give the same figures, and a count of 0 is treated like several.
    for (int32_t cores : {2, 4, 0})
    {
        const SystemCost::Budgets many = SystemCost::computeBudgets(oneMillion, cores);
        EXPECT_EQ(many.fixedSynthesis, 650000) << cores;
        EXPECT_EQ(many.fixedMixer, 820000);
        EXPECT_EQ(many.synthesis, 2750000);
        EXPECT_EQ(many.reactive, 820000);
        EXPECT_EQ(many.fifth, 980000);
    }

    CostFixture books;
    // The three percentages set the fixed synthesis, synthesis and reactive budgets, in that
    // order.
    books.cost.setBudgetPercentages(50.0f, 80.0f, 90.0f);
    EXPECT_EQ(books.cost.getBudgets().fixedSynthesis, 500000);
    EXPECT_EQ(books.cost.getBudgets().synthesis, 800000);
    EXPECT_EQ(books.cost.getBudgets().reactive, 900000);
    EXPECT_EQ(books.cost.getBudgets().fixedMixer, 300000) << "not a debug setting";
}

TEST(SystemCost, TheEnginesBooksFollowTheProcessorOfTheGlobalSetUp)
{
    EngineContext context(TestSupport::clockedOptions(2));
    EXPECT_EQ(CpuInfo::getInstance()->getCyclesPerBlock(), 1333333u);
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    // The expected value is computed from the same cycles and core count as the options give, so
    // it holds only if the engine's books took both.
    EXPECT_EQ(cost.getBudgets().fixedSynthesis, SystemCost::computeBudgets(1333333, 2).fixedSynthesis);
    EXPECT_TRUE(cost.isReactiveStealingEnabled());
    EXPECT_TRUE(cost.isFixedCostStealingEnabled());
}

// Load and callback cycles are both 1200000, which leaves nothing for the reactive rule to act on,
// so the steals seen here come from the length of the overload alone.
TEST(SystemCost, OverloadStealsTenThousandAtTheEighthBlockAndThenEveryThirdAtMost)
{
    CostFixture books;
    std::vector<int> stealBlocks;
    for (int block = 1; block <= 14; ++block)
    {
        // The double only gains an entry when a steal is asked for, so comparing its size around
        // the update tells in which block a steal fell.
        const size_t before = books.pool.loadSteals.size();
        // Callback cycles equal to the load: no measured synthesis load.
        books.cost.update(1.2f, 3.0f, 1200000);
        if (books.pool.loadSteals.size() > before)
            stealBlocks.push_back(block);
    }
    ASSERT_FALSE(books.pool.loadSteals.empty());
    EXPECT_EQ(books.pool.loadSteals.front(), 10000);
    EXPECT_EQ(stealBlocks, (std::vector<int>{8, 11, 14}));
    EXPECT_EQ(books.pool.countTakes, 14) << "the stolen-voice count is taken every block";
}

TEST(SystemCost, ASustainedOverloadEndsEverySoundKeptForATransition)
{
    CostFixture books;
    // One sound waits for the pedal, one holds: both are kept for a transition.
    std::vector<std::unique_ptr<TestSupport::TestTransition>> kept;
    // The first sound is not yet released and so waits, the second is released and holds. The
    // checks below rely on this order.
    for (const bool pedal : {true, false})
    {
        kept.push_back(std::make_unique<TestSupport::TestTransition>(books.context));
        kept.back()->hold = true;
        kept.back()->released = !pedal;
        kept.back()->release();
    }
    ASSERT_EQ(kept[0]->getState(), QftStateMachine::Waiting);
    for (int block = 1; block <= 7; ++block)
        books.cost.update(1.2f, 3.0f, 1200000);
    // The transitions were built on the context of these books, and its manager counts both the
    // waiting and the holding one as active.
    EXPECT_EQ(books.context.get<EngineResources>().qftManager->getNumActiveStateMachines(), 2u)
        << "seven blocks are no sustained overload";
    books.cost.update(1.2f, 3.0f, 1200000);
    EXPECT_TRUE(kept[0]->isKilled() && kept[1]->isKilled()) << "the eighth block ends them, waiting or holding";
    // Ending a sound that still waited for the pedal must release its voices too, and exactly
    // once.
    EXPECT_EQ(kept[0]->voiceReleases, 1);
    EXPECT_EQ(books.context.get<EngineResources>().qftManager->getNumActiveStateMachines(), 0u);
}

TEST(SystemCost, AStealForLoadIsKeptBetweenTenThousandAndThreeHundredThousand)
{
    const struct
    {
        float load;
        int32_t expected;
    } cases[] = {
        {0.805f, 10000},  // about 5000 above the reactive budget of 799999
        {1.2f, 300000},   // about 400000 above it
        {0.9f, 100001},   // within the clamp
    };
    // Each case needs fresh books, because the wait after a steal would otherwise carry over into
    // the next case.
    for (const auto& c : cases)
    {
        CostFixture books;
        // With no callback cycles the whole load counts as synthesis. For 0.9 that is 900000 -
        // 799999 = 100001, taken as it is; 1.2 gives 400001, cut to 300000; 0.805 gives about
        // 5000, raised to 10000.
        books.cost.update(c.load, 4.0f, 0);
        ASSERT_EQ(books.pool.loadSteals.size(), 1u) << c.load;
        EXPECT_EQ(books.pool.loadSteals[0], c.expected) << c.load;

        // The reactive rule waits four blocks.
        for (int block = 2; block <= 4; ++block)
            books.cost.update(c.load, 4.0f, 0);
        EXPECT_EQ(books.pool.loadSteals.size(), 1u);
        // The first block stole and blocks two to four did not, so the fifth is the first that may
        // steal again. The run ends before the eighth block, where the overload rule would join
        // in.
        books.cost.update(c.load, 4.0f, 0);
        EXPECT_EQ(books.pool.loadSteals.size(), 2u);
    }
}

TEST(SystemCost, LowHeadroomStealsAShareOfTheVoiceCostAndTheQueuedStarts)
{
    CostFixture books;
    // The first two sums make up the voice cost of 120000 used for the share below.
    books.cost.getVoiceSums() = SystemCost::Sums{100000, 20000, 0};
    books.pool.queuedCost = 7000;
    // The callback cycles equal the load, so the reactive rule has no excess to steal, and a
    // single block is no sustained overload: only the low headroom is left as a cause.
    books.cost.update(1.5f, 2.1f, 1500000);
    ASSERT_EQ(books.pool.loadSteals.size(), 1u);
    // The factor is 1 / 2.8, so the share grows from nothing at a headroom of 2.8 to everything at
    // 0. Here it is 0.7 / 2.8, a quarter, or about 30000 of 120000. The test repeats the float
    // arithmetic so that truncation to an integer comes out the same.
    const int32_t share = static_cast<int32_t>(120000.0f * ((2.8f - 2.1f) * 0.35714287f));
    EXPECT_EQ(books.pool.loadSteals[0], share + 7000);
}

TEST(SystemCost, WithReactiveStealingOffTheMeansAreKeptAndNothingIsStolen)
{
    CostFixture books;
    books.cost.setReactiveStealingEnabled(false);
    const uint32_t loads[] = {1000000, 800000, 600000, 400000, 1200000};
    for (uint32_t cycles : loads)
        books.cost.update(static_cast<float>(cycles) / 1e6f, 1.0f, cycles / 2);
    EXPECT_TRUE(books.pool.loadSteals.empty());
    // With stealing off the stolen-voice count is not taken either, whereas the overload test sees
    // it taken in every block.
    EXPECT_EQ(books.pool.countTakes, 0);
    // Four-block means: the average of the first four, then (new + 3 × mean) / 4.
    EXPECT_EQ(books.cost.getMeanLoadCycles(), (1200000u + 3u * 700000u) / 4u);
    // The callback cycles are half of each load, so the first four average 350000 and the fifth
    // brings the mean to (600000 + 1050000) / 4 = 412500.
    EXPECT_EQ(books.cost.getMeanCallbackCycles(), (600000u + 3u * 350000u) / 4u);
    EXPECT_FLOAT_EQ(books.cost.getLastLoad(), 1.2f);
    EXPECT_FLOAT_EQ(books.cost.getLastHeadroom(), 1.0f);
}

TEST(SystemCost, FixedSynthesisRequestsAgainstTheBudget)
{
    {
        // Stealing off: granted, but over budget.
        CostFixture books;
        books.cost.setFixedCostStealingEnabled(false);
        bool overBudget = false;
        EXPECT_TRUE(books.cost.requestFixedSynthesisCost(450000, false, overBudget, "Test"));
        EXPECT_TRUE(overBudget);
        EXPECT_EQ(books.cost.getFixedSynthesis().requested, 450000);
        EXPECT_TRUE(
            books.context.get<EngineResources>().audioThreadManager->getLoadBalancer().isFixedCostPlacementPending());
    }
    {
        // Stealing on, nothing to retire: refused unless forced.
        CostFixture books;
        bool overBudget = false;
        // A refusal leaves the flag false and books nothing, so a caller must go by the return
        // value and not by the flag.
        EXPECT_FALSE(books.cost.requestFixedSynthesisCost(450000, false, overBudget, "Test"));
        EXPECT_FALSE(overBudget);
        EXPECT_EQ(books.cost.getFixedSynthesis().requested, 0);
        EXPECT_TRUE(books.cost.requestFixedSynthesisCost(450000, true, overBudget, "Test"));
        EXPECT_TRUE(overBudget);
        EXPECT_TRUE(books.pool.costSteals.empty()) << "within the synthesis budget of 750000";
    }
    {
        // Within the budget: granted, not over; beyond the synthesis budget, voices go.
        CostFixture books;
        books.cost.getVoiceSums() = SystemCost::Sums{500000, 0, 0};
        bool overBudget = false;
        // The 300000 fit the fixed budget of 400000, but with 500000 of voices the total is
        // 800000. That is 50000 above the synthesis budget of 750000, and the pool is asked for
        // exactly this excess.
        EXPECT_TRUE(books.cost.requestFixedSynthesisCost(300000, false, overBudget, "Test"));
        EXPECT_TRUE(overBudget);
        EXPECT_EQ(books.pool.costSteals, (std::vector<int32_t>{50000}));
    }
}

TEST(SystemCost, EndingTransitionsFreesFixedCostForARequest)
{
    // The ended transitions reach the books of the context's engine, so these are the books asked.
    EngineContext context(TestSupport::clockedOptions(2));
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    const int32_t budget = cost.getBudgets().fixedSynthesis;
    // Passing false books the cost as active without taking it from the requested sum, as nothing
    // was requested before. It leaves 150000 of the budget free.
    cost.activateFixedSynthesisCost(budget - 150000, false);

    std::vector<std::unique_ptr<TestSupport::TestTransition>> fading;
    for (int i = 0; i < 4; ++i)
    {
        fading.push_back(std::make_unique<TestSupport::TestTransition>(context));
        fading.back()->cost.fixedSynthesis = 60000;
        // Holding keeps each transition alive after its release, so that all four are still there
        // to be ended by the request.
        fading.back()->hold = true;
        fading.back()->release();
    }
    ASSERT_EQ(context.get<EngineResources>().qftManager->getNumActiveStateMachines(), 4u);

    bool overBudget = false;
    // 300000 more exceed the budget by 150000: the three oldest transitions end, the fourth stays.
    ASSERT_TRUE(cost.requestFixedSynthesisCost(300000, false, overBudget, "Test"));
    EXPECT_TRUE(overBudget) << "the requests exceed what the active cost leaves";
    EXPECT_TRUE(fading[0]->isKilled() && fading[1]->isKilled() && fading[2]->isKilled());
    EXPECT_FALSE(fading[3]->isKilled());
    EXPECT_EQ(fading[0]->voiceReleases, 1) << "a synthesis need releases the voices";
    // The cost of an ended transition moves to the releasing sum: 3 × 60000. Two transitions would
    // have given only 120000 of the 150000 needed.
    EXPECT_EQ(cost.getFixedSynthesis().releasing, 180000);
    EXPECT_EQ(cost.getFixedSynthesis().requested, 300000);

    // Nothing more to end beyond the last one: a request it cannot cover is refused.
    EXPECT_FALSE(cost.requestFixedSynthesisCost(400000, false, overBudget, "Test"));
    EXPECT_EQ(cost.getFixedSynthesis().requested, 300000);
    // The refused request still ended the last transition: a refusal books no cost, but it does
    // not bring back what was ended in the attempt.
    EXPECT_EQ(context.get<EngineResources>().qftManager->getNumActiveStateMachines(), 0u);
}

TEST(SystemCost, ReleasingMoreThanIsActiveLeavesZero)
{
    CostFixture books;
    books.cost.setFixedCostStealingEnabled(false);
    bool overBudget = false;
    books.cost.requestFixedSynthesisCost(1000, false, overBudget, "Test");
    // Passing true moves the cost from requested to active, so the request is not counted twice.
    books.cost.activateFixedSynthesisCost(1000, true);
    EXPECT_EQ(books.cost.getFixedSynthesis().active, 1000);
    EXPECT_EQ(books.cost.getFixedSynthesis().requested, 0);
    // Only 1000 is active, so the sum stops at zero instead of going to -4000. Cancelling more
    // than was requested, below, stops there as well.
    books.cost.releaseFixedSynthesisCost(5000);
    EXPECT_EQ(books.cost.getFixedSynthesis().active, 0);
    books.cost.cancelFixedMixerCost(10);
    EXPECT_EQ(books.cost.getFixedMixer().requested, 0);

    CostRecord released;
    released.fixedSynthesis = 30;
    released.fixedMixer = 40;
    // Adding a record books both of its costs as releasing, not as active.
    books.cost.add(released);
    EXPECT_EQ(books.cost.getFixedSynthesis().releasing, 30);
    EXPECT_EQ(books.cost.getFixedMixer().releasing, 40);
    // No mixer cost is active here, so the release comes off the releasing sum, which also stops
    // at zero.
    books.cost.releaseFixedMixerCost(100);
    EXPECT_EQ(books.cost.getFixedMixer().releasing, 0);
}

TEST(FixedCostAllocationTracker, TrackersKeepTheirShareInTheEnginesBooks)
{
    EngineContext context(TestSupport::clockedOptions(2));
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    FixedSynthesisCostAllocationTracker synthesis("SoundingTrackData");
    FixedMixerCostAllocationTracker mixer("DynamicInsertEffect");
    synthesis.setTrackedCost(1000);
    mixer.setTrackedCost(2000);

    CostRecord record;
    synthesis.getCost(record);
    EXPECT_EQ(record.fixedSynthesis, 1000);
    EXPECT_EQ(record.fixedMixer, 0);
    // A tracker overwrites both fixed costs of the record: its own with the tracked cost, the
    // other with zero. Passing one record to several trackers therefore does not add them up.
    mixer.getCost(record);
    EXPECT_EQ(record.fixedMixer, 2000);
    EXPECT_EQ(record.fixedSynthesis, 0);

    bool overBudget = false;
    EXPECT_TRUE(synthesis.requestAllocation(context, 1000, false, overBudget));
    EXPECT_TRUE(mixer.requestAllocation(context, 2000, false, overBudget));
    EXPECT_FALSE(overBudget);
    EXPECT_TRUE(synthesis.canActivate(context));
    // Activation takes the cost set on the tracker, and the matching request leaves the requested
    // sum.
    synthesis.activate(context);
    mixer.activate(context);
    EXPECT_EQ(cost.getFixedSynthesis().active, 1000);
    EXPECT_EQ(cost.getFixedMixer().active, 2000);
    EXPECT_EQ(cost.getFixedMixer().requested, 0);
    synthesis.release(context);
    mixer.release(context);
    EXPECT_EQ(cost.getFixedSynthesis().active, 0);
    EXPECT_EQ(cost.getFixedMixer().active, 0);

    // The releases above left nothing active, so a single cycle over the budget decides the
    // answer.
    synthesis.setTrackedCost(cost.getBudgets().fixedSynthesis + 1);
    EXPECT_FALSE(synthesis.canActivate(context));
}
