// Meter values published from the shared timer thread, and the "Version" object.
#include "../support/EditThreadHold.h"
#include "ContextTestSupport.h"
#include "EngineTestSupport.h"
#include "Object/EditResources.h"

#include "Context/SharedTimerThreadManager.h"
#include "Engine/EngineContext.h"
#include "Engine/VersionInformation.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/ReadOnlyStringParameter.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/TimedMeterValue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Calypter;
using ContextTest::RangeDescriptor;
using ContextTest::Recorder;
using ContextTest::TestNode;
using EngineTest::waitFor;

namespace
{

/** A meter that reads a quantity directly and counts its ticks. */
class ReadingMeter : public TimedMeterValue
{
public:
    ReadingMeter() : TimedMeterValue("Meter", 5) {}
    int32_t readValue() override
    {
        ++reads;
        return reading.load();
    }
    std::atomic<int32_t> reading{0};
    std::atomic<int> reads{0};
};

/** The value-changed notifications among the recorded events. */
std::vector<std::string> changes(const std::vector<std::string>& events)
{
    // rfind with position 0 can match only at the beginning, so this keeps the events that start
    // with "changed".
    std::vector<std::string> result;
    for (const std::string& event : events)
        if (event.rfind("changed", 0) == 0)
            result.push_back(event);
    return result;
}

} // namespace

TEST(TimedMeterValue, PublishesAReadValueOnceAndTheMinimumAfterStop)
{
    EngineContext context;
    TestNode root("", &context);
    // The lower bound differs from both the initial 0 and the reading 7, so the -5 published after
    // stop can come only from the range's minimum.
    RangeDescriptor range(-5, 100);
    ReadingMeter meter;
    root.addParameter(&meter, "Load", &range, ParameterValue(int32_t(0)), 1);
    Recorder recorder;
    meter.addListener(&recorder);

    meter.reading = 7;
    meter.start(false);
    EXPECT_TRUE(meter.isActive());
    ASSERT_TRUE(waitFor([&] { return meter.reads.load() >= 5; }));
    EXPECT_EQ(changes(recorder.take()), (std::vector<std::string>{"changed 7 type 2"}))
        << "later ticks of an unchanged value publish nothing";

    meter.start(false); // active already: nothing happens
    meter.stop();
    // stop does not end the timer at once: one last tick publishes the minimum and ends it. The
    // test therefore waits for the timer before it looks at the events.
    ASSERT_TRUE(waitFor([&] { return !meter.isTimerRunning(); }));
    EXPECT_EQ(changes(recorder.take()), (std::vector<std::string>{"changed -5 type 2"}));
    const int readsAfterStop = meter.reads.load();
    Thread::sleep(30);
    EXPECT_EQ(meter.reads.load(), readsAfterStop) << "no tick after the stopping one";
    EXPECT_TRUE(recorder.take().empty());
    // The recorder is declared after the meter and destroyed first, so it must be unregistered
    // while it still exists.
    meter.removeListener(&recorder);
}

TEST(TimedMeterValue, AProducersValueLivesForOneTick)
{
    EngineContext context;
    TestNode root("", &context);
    RangeDescriptor range(0, 1000);
    TimedMeterValue meter("Peak", 2);
    root.addParameter(&meter, "Peak", &range, ParameterValue(int32_t(0)), 1);
    Recorder recorder;
    meter.addListener(&recorder);

    meter.start(false);
    // A tick may fall between these two calls; then 30 is published first and 12 after it, and the
    // search below still finds 30.
    meter.keepLargerPending(30);
    meter.keepLargerPending(12); // the larger stays
    // take hands over the events and starts afresh, so each poll searches what was recorded since
    // the previous one.
    ASSERT_TRUE(waitFor([&] {
        const auto events = recorder.take();
        return std::find(events.begin(), events.end(), "changed 30 type 2") != events.end();
    }));
    ASSERT_TRUE(waitFor([&] { return meter.getValue().toInt() == 0; })) << "back to the minimum at the next tick";
    EXPECT_EQ(meter.getPending(), 0);

    meter.stop();
    ASSERT_TRUE(waitFor([&] { return !meter.isTimerRunning(); }));
    meter.removeListener(&recorder);
}

TEST(TimedMeterValue, StartThroughTheEditPathStartsTheTimerOnTheEngineSide)
{
    EngineContext context;
    TestNode root("", &context);
    RangeDescriptor range(0, 10);
    ReadingMeter meter;
    root.addParameter(&meter, "Meter", &range, ParameterValue(int32_t(0)), 1);
    meter.reading = 3;
    meter.start(true);
    // start(true) leaves the starting to the edit thread, so the value is polled for; a 3 here
    // shows that the timer has ticked.
    EXPECT_TRUE(waitFor([&] { return meter.getValue().toInt() == 3; }));
    meter.stop();
    EXPECT_TRUE(waitFor([&] { return !meter.isTimerRunning(); }));
}

TEST(TimedMeterValue, AStartTheFullEditQueueRefusesLeavesTheMeterToStartAgain)
{
    EngineContext context;
    TestNode root("", &context);
    RangeDescriptor range(0, 10);
    ReadingMeter meter;
    root.addParameter(&meter, "Meter", &range, ParameterValue(int32_t(0)), 1);
    meter.reading = 4;
    {
        TestSupport::EditThreadHold hold(context);
        ASSERT_TRUE(hold.isHolding());
        // With the edit thread held, nothing leaves the fifo, so once full it refuses the start
        // job.
        hold.fillCallingThreadsFifo();
        EXPECT_FALSE(meter.start(true)) << "refused";
        // A refused start must not leave the meter active: start does nothing on an active meter,
        // so the second attempt below would never run a timer.
        EXPECT_FALSE(meter.isActive());
    }
    const EditTransactionFifo& fifo = context.get<EditResources>().editTransactionFifoSet->getFallbackFifo();
    // The edit thread is free again once the hold's scope ends, but it needs time to empty the
    // fifo; a start made before that could be refused too.
    ASSERT_TRUE(waitFor([&] { return fifo.getNumEntries() == 0; }));
    EXPECT_TRUE(meter.start(true));
    EXPECT_TRUE(waitFor([&] { return meter.getValue().toInt() == 4; })) << "the second start runs its timer";
    meter.stop();
    EXPECT_TRUE(waitFor([&] { return !meter.isTimerRunning(); }));
}

TEST(TimedMeterValue, AStartJobThatRunsWhileTheMeterIsDeletedListsNoTimerOfIt)
{
    // The edit thread's start job is held at the timer thread's lock while
    // another thread deletes the meter; whichever gets the lock first, no
    // timer of the deleted meter may stay listed (its ticks would reach
    // freed memory).
    EngineContext context;
    TestNode root("", &context);
    RangeDescriptor range(0, 10);
    SharedTimerThreadManager& timers = *context.getSharedTimerThreadManager();
    EditTransactionFifoSet& queues = *context.get<EditResources>().editTransactionFifoSet;
    // Counted before any meter exists, so that timers the context itself lists do not disturb the
    // comparison in each round.
    const int contextTimers = timers.getNumListedTimers();
    for (int round = 0; round < 20; ++round)
    {
        auto* meter = new ReadingMeter;
        root.addParameter(meter, "Meter", &range, ParameterValue(int32_t(0)), 1);
        std::thread deleter;
        {
            // This thread takes the timer lock first, so the start job queued next gets as far as
            // that lock and waits there.
            std::lock_guard<std::recursive_mutex> held(timers.getLock());
            meter->start(true);
            ASSERT_TRUE(waitFor([&] { return context.getLock().isWriterPresent(); }))
                << "the start job runs on the edit thread";
            // Started while the lock is still held, so the deletion and the start job compete for
            // it when the scope ends. Twenty rounds give both orders a chance.
            deleter = std::thread([meter] { delete meter; });
        }
        deleter.join();
        std::atomic<bool> drained{false};
        // A marker queued behind the start job: once it has run, that job has finished too and the
        // timer count is final.
        ASSERT_TRUE(queues.post(nullptr, [&drained] { drained = true; }));
        ASSERT_TRUE(waitFor([&] { return drained.load(); }));
        EXPECT_EQ(timers.getNumListedTimers(), contextTimers) << "round " << round;
    }
}

TEST(TimedMeterValue, OutsideATreeNothingStarts)
{
    ReadingMeter meter;
    // The meter was never added to a node, so it has no context from which to reach a timer
    // thread.
    meter.start(false);
    EXPECT_FALSE(meter.isActive());
    EXPECT_FALSE(meter.isTimerRunning());
}

TEST(VersionInformation, HoldsTheUnknownVersionAndBuilderReadOnly)
{
    VersionInformation version;
    EXPECT_EQ(version.getName(), "Version");
    EXPECT_EQ(ContextTest::childNames(version), (std::vector<std::string>{"Version", "Builder"}));
    EXPECT_EQ(version.getChild(0)->getValue().toString(), "unknown");
    EXPECT_EQ(version.getChild(1)->getValue().toString(), "unknown@unknown");
    for (int i = 0; i < 2; ++i)
    {
        Object* child = version.getChild(i);
        EXPECT_FALSE(child->isValueEditable());
        EXPECT_TRUE(child->isEnabled());
        EXPECT_EQ(std::string(child->getParameterDescriptor()->getName()), "Name String");
        EXPECT_EQ(child->getParameterDescriptor()->getMaxTextLength(), 256);
    }
    EXPECT_FALSE(version.isStorable());
}

TEST(ReadOnlyStringParameter, StoresTextsAndEmptiesOtherValues)
{
    ReadOnlyStringParameter parameter("Text", "start");
    EXPECT_EQ(parameter.getValue().toString(), "start");
    parameter.setValueFromVariant(ParameterValue(std::string("next")));
    EXPECT_EQ(parameter.getValue().toString(), "next");
    // A number is not converted: 5 leaves the empty text, not "5".
    parameter.setValueFromVariant(ParameterValue(int32_t(5)));
    EXPECT_EQ(parameter.getValue().toString(), "");
    EXPECT_FALSE(parameter.isValueEditable());
}
