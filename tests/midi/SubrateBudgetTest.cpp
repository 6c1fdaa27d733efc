// The cycle budgets of the hand-over of received MIDI: what a block leaves
// over goes to MIDI and deferred work, the carry between blocks, late runs,
// the engine's cost books holding off, and the turn of the sub-rate processors. A counting cycle counter stands
// in for the processor's, so every figure is exact.
#include "../support/AllocationCounter.h"
#include "Engine/EngineResources.h"

#include "Context/Context.h"
#include "Context/SubrateProcessorList.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiMessage.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

using namespace Calypter;

namespace
{

// Advanced by countingCounter and not set back between tests, so a test takes a snapshot or
// compares differences and does not expect absolute readings.
std::atomic<uint64_t> cycles{1000000};
// The price of one reading. A test raises it to make each measured step dearer, for example 3000
// or 50000 cycles.
std::atomic<uint64_t> cyclesPerRead{1000};

/** Each reading is cyclesPerRead later than the one before. */
uint64_t countingCounter()
{
    // fetch_add gives the value before the addition, so the step is added again and the reading
    // equals the new content of cycles. A plain cycles.load() afterwards therefore shows the
    // latest reading without using up a cycle, which the turn log below relies on.
    return cycles.fetch_add(cyclesPerRead.load()) + cyclesPerRead.load();
}

// Wires the counting counter into the processor of a fresh engine for each test. A test sets the
// cycle budgets, feeds the cost books, queues messages and then calls process, in that order,
// because process works out its budgets from the figures it finds.
struct BudgetFixture : ::testing::Test
{
    void SetUp() override
    {
        engine = context.get<EngineResources>().engine;
        processor = engine->getSubrateEventProcessor();
        cost = engine->getSystemCost();
        qft = context.get<EngineResources>().qftManager;
        ASSERT_NE(processor, nullptr);
        ASSERT_NE(cost, nullptr);
        processor->setCycleCounter(&countingCounter);
        // The variable is global, so a price left behind by an earlier test would change the
        // figures of this one.
        cyclesPerRead.store(1000);
    }

    // Queues control changes whose last byte counts on across calls and wraps at 128, which keeps
    // it a valid 7-bit data byte. A failed ASSERT leaves only this helper; the test itself runs
    // on.
    void queue(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const uint8_t bytes[] = {0xB0, 1, static_cast<uint8_t>(queued++ % 128)};
            ASSERT_TRUE(processor->queueMidiMessage(nullptr, MidiMessage(bytes, 3)));
        }
    }

    /** One update of the cost books with the driver's figures. */
    void books(float load, float headroom) { cost->update(load, headroom, 0); }

    // The pointers below are fetched from this context in SetUp and are of use only while it
    // lives.
    EngineContext context;
    Engine* engine = nullptr;
    SubrateEventProcessor* processor = nullptr;
    SystemCost* cost = nullptr;
    QftManager* qft = nullptr;
    int queued = 0;
};

} // namespace

TEST_F(BudgetFixture, TheHeadroomIsSharedAndWhatMidiLeavesIsCarriedToTheDeadline)
{
    // With no load these budgets give a headroom of 1000000. It is shared as 300000 for the
    // processors, 200000 for MIDI and 400000 for the deadline.
    processor->setCycleBudgets({1000000, 500000, 1000000});
    books(0.0f, 4.0f);
    queue(128);
    EXPECT_EQ(processor->process(false), 128) << "128 messages of 1000 cycles fit";
    EXPECT_EQ(processor->getHeadroom(), 1000000);
    EXPECT_EQ(processor->getProcessorBudget(), 300000);
    EXPECT_EQ(processor->getDeadlineBudget(), 400000);
    // The processors' 300000 less the 1000 they took go to MIDI.
    EXPECT_EQ(processor->getMidiBudget(), 200000 + 299000);
    // MIDI had 499000 cycles and 128 messages took one reading of 1000 each, so 371000 are left to
    // carry.
    EXPECT_EQ(processor->getCarry(), 499000 - 128000);

    const uint64_t before = cycles.load();
    processor->armDeadline();
    // Arming reads the counter once, which explains the 1000. The deadline then lies 400000 +
    // 371000 = 771000 cycles after that reading.
    EXPECT_EQ(processor->getArmedDeadline(), before + 1000 + 400000 + 371000);
    EXPECT_EQ(processor->getCarry(), 0) << "the deadline takes the carry";
    EXPECT_EQ(qft->getNumHandedMessages(), 128u);
}

TEST_F(BudgetFixture, ANegativeHeadroomGivesTenThousandCyclesAndCarriesTheOverspend)
{
    processor->setCycleBudgets({0, 0, 0});
    books(0.5f, 4.0f);
    // The budgets are all 0, so the negative headroom expected below rests on the books reporting
    // a load.
    ASSERT_GT(cost->getMeanLoadCycles(), 0u);
    cyclesPerRead.store(3000);
    queue(40);

    // A message is taken as long as cycles remain, even if it costs more than what is left. In the
    // first block five messages use 15000 of 17000, so a sixth runs and brings the total to 18000.
    // In the third block five messages use exactly 15000 and the block stops at 0.
    const struct
    {
        int handled;
        int32_t midiBudget;
        int32_t carry;
    } blocks[] = {
        // 10000 + (10000 - 3000) for MIDI; six messages of 3000 overspend by 1000.
        {6, 17000, -1000},
        // The overspend is not added to the processors' budget but lowers what they leave.
        {6, 16000, -2000},
        {5, 15000, 0},
    };
    for (const auto& block : blocks)
    {
        EXPECT_EQ(processor->process(false), block.handled);
        EXPECT_LT(processor->getHeadroom(), 0);
        EXPECT_EQ(processor->getMidiBudget(), block.midiBudget);
        EXPECT_EQ(processor->getCarry(), block.carry);
        // Arming takes over a positive carry but leaves an overspend standing: the second block
        // still has 17000 - 1000 = 16000 for MIDI, the third 17000 - 2000 = 15000.
        processor->armDeadline();
    }
    EXPECT_EQ(processor->getNumQueued(), 40u - 17u);
}

TEST_F(BudgetFixture, ALateRunHandlesNothingAndItsLaterBlocksGiveMidiNoBudget)
{
    processor->setCycleBudgets({1000000, 500000, 1000000});
    books(0.0f, 4.0f);
    queue(5);
    EXPECT_EQ(processor->process(true), 0) << "first late block";
    EXPECT_EQ(processor->getMidiBudget(), 0);
    EXPECT_EQ(processor->process(true), 0) << "second late block";
    EXPECT_EQ(processor->getMidiBudget(), 0);
    // The budget was 0 and the turn cost one reading of 1000, so 0 - 1000 is carried.
    EXPECT_EQ(processor->getCarry(), -1000) << "the processors ran with no budget";
    EXPECT_EQ(processor->getNumQueued(), 5u);
    // One block on time ends the late run, and the messages that waited are handled in full.
    EXPECT_EQ(processor->process(false), 5) << "on time again";
}

TEST_F(BudgetFixture, WhileTheCostBooksHoldOffMessagesWait)
{
    processor->setCycleBudgets({1000000, 500000, 1000000});
    queue(3);
    books(0.5f, 2.5f);
    EXPECT_EQ(processor->process(false), 0) << "a driver headroom below 2.8";
    const uint64_t armed = processor->getArmedDeadline();
    processor->armDeadline();
    // A held block has no budgets, so arming must leave the earlier deadline as it was.
    EXPECT_EQ(processor->getArmedDeadline(), armed);

    // Eight overloaded blocks make the books steal and hold off for two blocks.
    for (int i = 0; i < 8; ++i)
        books(1.2f, 3.0f);
    ASSERT_TRUE(cost->isHoldingOff());
    EXPECT_EQ(processor->process(false), 0) << "holding off after a steal";
    EXPECT_EQ(processor->getMidiBudget(), 0);
    // Two updates with a normal load see out the two held blocks.
    books(0.5f, 4.0f);
    books(0.5f, 4.0f);
    ASSERT_FALSE(cost->isHoldingOff());
    // These are the three messages queued at the start: held blocks leave the queue alone.
    EXPECT_EQ(processor->process(false), 3);
    EXPECT_EQ(qft->getNumHandedMessages(), 3u);
}

TEST_F(BudgetFixture, AtLeastOneMessageWhenTheBudgetIsSmallerThanOne)
{
    processor->setCycleBudgets({0, 0, 0});
    books(0.5f, 4.0f);
    // One reading now costs five times the 10000 cycles that MIDI is given.
    cyclesPerRead.store(50000);
    queue(3);
    // 10000 + (10000 - 50000): the processors overspent, MIDI keeps its 10000.
    EXPECT_EQ(processor->process(false), 1);
    EXPECT_EQ(processor->getMidiBudget(), 10000);
    // Both overspends add up: 10000 - 50000 = -40000 from the processors and the same again from
    // MIDI, -80000 in all.
    EXPECT_EQ(processor->getCarry(), -40000 + 10000 - 50000);
    EXPECT_EQ(processor->getNumQueued(), 2u);
}

namespace
{

/** Records each call of both per-block operations (no allocation). */
struct TurnLog
{
    struct Call
    {
        int processor;
        bool started;
        uint64_t deadline;
        // Taken with cycles.load(), so that logging a call does not advance the counter and shift
        // the budgets under test.
        uint64_t now;
    };
    // Fixed in size so that logging does not disturb the allocation count. The index is not
    // checked; the test below logs 22 calls, well under 64.
    std::array<Call, 64> calls{};
    int count = 0;
};

class RecordingProcessor : public SubrateProcessor
{
public:
    RecordingProcessor(TurnLog& log, int id) : log(log), id(id) {}
    // The start step is given no deadline, so 0 is logged in its place.
    void startSubrateBlock() override { log.calls[static_cast<size_t>(log.count++)] = {id, true, 0, cycles.load()}; }
    void processSubrateBlock(uint64_t deadline) override
    {
        log.calls[static_cast<size_t>(log.count++)] = {id, false, deadline, cycles.load()};
    }

private:
    TurnLog& log;
    const int id;
};

} // namespace

TEST_F(BudgetFixture, EveryBlockGivesEachProcessorBothStepsStartingAfterTheOneServedLast)
{
    processor->setCycleBudgets({1000000, 500000, 1000000});
    books(0.0f, 4.0f);
    TurnLog log;
    RecordingProcessor p0(log, 0), p1(log, 1), p2(log, 2);
    SubrateProcessorList& list = context.getSubrateProcessors();
    ASSERT_TRUE(list.add(&p0));
    ASSERT_TRUE(list.add(&p1));
    // Checks the entries from the given index on and returns the processors in the order they were
    // started. Even offsets must be starts, and each odd one must be the process step of the
    // processor started just before it.
    const auto order = [&log](int from) {
        std::vector<int> ids;
        for (int i = from; i < log.count; ++i)
        {
            EXPECT_EQ(log.calls[static_cast<size_t>(i)].started, (i - from) % 2 == 0) << "start, then process";
            if (log.calls[static_cast<size_t>(i)].started)
                ids.push_back(log.calls[static_cast<size_t>(i)].processor);
            else
                EXPECT_EQ(log.calls[static_cast<size_t>(i)].processor, log.calls[static_cast<size_t>(i - 1)].processor);
        }
        return ids;
    };

    processor->process(false);
    EXPECT_EQ(order(0), (std::vector<int>{0, 1}));
    // The counter has not been read since the block began, so the logged time is still the block's
    // start.
    EXPECT_EQ(log.calls[1].deadline, log.calls[1].now + 300000) << "the processor budget from the block's start";
    EXPECT_EQ(processor->getProcessorDeadline(), log.calls[1].deadline);

    // The new processor goes to the end of the list. Processor 1 was served last, so the next turn
    // begins with 2 and wraps to 0 and 1; that ends on 1 again, which is why the following blocks
    // repeat the same order.
    ASSERT_TRUE(list.add(&p2));
    int from = log.count;
    {
        TestSupport::AllocationCounter counter;
        processor->process(false);
        EXPECT_EQ(counter.getCount(), 0u) << "the turn allocates nothing";
    }
    EXPECT_EQ(order(from), (std::vector<int>{2, 0, 1})) << "the turn goes on after processor 1";
    from = log.count;
    processor->process(false);
    EXPECT_EQ(order(from), (std::vector<int>{2, 0, 1}));

    // A late run: its first block runs nothing, the second runs every processor with no budget.
    queue(4);
    from = log.count;
    EXPECT_EQ(processor->process(true), 0);
    EXPECT_EQ(log.count, from);
    EXPECT_EQ(processor->process(true), 0) << "no MIDI in a late block";
    EXPECT_EQ(order(from), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(log.calls[static_cast<size_t>(from + 1)].deadline, log.calls[static_cast<size_t>(from + 1)].now)
        << "budget 0: the deadline is the block's start";
    EXPECT_EQ(processor->getNumQueued(), 4u);

    // Holding cost books: no turn at all.
    books(0.5f, 2.5f);
    from = log.count;
    processor->process(false);
    EXPECT_EQ(log.count, from);

    // The list holds plain pointers to locals of this test, while the context outlives them, so
    // they must leave the list before they are destroyed.
    list.remove(&p0);
    list.remove(&p1);
    list.remove(&p2);
    EXPECT_EQ(list.size(), 0);
}

TEST_F(BudgetFixture, ComputeBudgetsAnswersWhetherTheBlockHasBudgets)
{
    processor->setCycleBudgets({1000000, 500000, 1000000});
    books(0.0f, 4.0f);
    EXPECT_TRUE(processor->computeBudgets(false));
    EXPECT_EQ(processor->getProcessorBudget(), 300000);
    // Only the bare share: no turn has run yet, so nothing left over by the processors is added,
    // unlike the 499000 after a full process call.
    EXPECT_EQ(processor->getMidiBudget(), 200000);
    EXPECT_EQ(processor->getDeadlineBudget(), 400000);
    EXPECT_FALSE(processor->computeBudgets(true)) << "first late block";
    EXPECT_EQ(processor->getMidiBudget(), 0);
    // The answer decides whether the processors get their turn. A later late block runs them with
    // a budget of 0, while the first late block skips them.
    EXPECT_TRUE(processor->computeBudgets(true)) << "later late blocks: computed, all 0";
    EXPECT_EQ(processor->getProcessorBudget(), 0);
    EXPECT_EQ(processor->getMidiBudget(), 0);
    EXPECT_EQ(processor->getDeadlineBudget(), 0);
    books(0.5f, 2.5f);
    EXPECT_FALSE(processor->computeBudgets(false)) << "the cost books hold";
    // A refusal also clears the budgets, so no figures of an earlier block remain.
    EXPECT_EQ(processor->getProcessorBudget(), 0);
}
