// The shared timer thread of a context: order, periods, stopping, re-arming
// and the 32-bit millisecond wrap. Runs under ThreadSanitizer too.
#include "EngineTestSupport.h"
#include "Object/EditResources.h"

#include "Context/SharedThreadTimer.h"
#include "Context/SharedTimerThreadManager.h"
#include "Context/FunctionCallTimer.h"
#include "Engine/EngineContext.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace Calypter;
using EngineTest::waitFor;

namespace
{

/** A timer whose callback runs a function; counts its calls. */
class CountingTimer : public SharedThreadTimer
{
public:
    explicit CountingTimer(std::function<void()> onFire = {}) : fire(std::move(onFire)) {}
    void timerCallback() override
    {
        ++calls;
        if (fire)
            fire();
    }

    std::function<void()> fire;
    std::atomic<int> calls{0};
};

} // namespace

TEST(SharedThreadTimer, TimersOfOnePeriodStartedTogetherFireInStartOrder)
{
    EngineContext context;
    SharedTimerThreadManager& manager = *context.getSharedTimerThreadManager();
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (int i = 0; i < 8; ++i)
        timers.push_back(std::make_unique<CountingTimer>());
    for (int i = 0; i < 8; ++i)
    {
        CountingTimer* timer = timers[static_cast<size_t>(i)].get();
        timer->fire = [&, i, timer] {
            timer->stopTimer(context, false);
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(i);
        };
    }
    {
        // Holding the manager's lock keeps the thread from aging the list
        // between the starts: all eight count from the same tick.
        std::lock_guard<std::recursive_mutex> hold(manager.getLock());
        for (auto& timer : timers)
            timer->startTimer(context, 20);
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(orderLock);
        return order.size() == 8;
    }));
    std::lock_guard<std::mutex> guard(orderLock);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SharedThreadTimer, PeriodsBelowOneRunEveryMillisecond)
{
    EngineContext context;
    for (int period : {0, -5})
    {
        CountingTimer timer;
        timer.startTimer(context, period);
        EXPECT_TRUE(timer.isTimerRunning());
        EXPECT_EQ(timer.getTimerInterval(), 1);
        EXPECT_TRUE(waitFor([&] { return timer.calls.load() >= 20; })) << "period " << period;
        timer.stopTimer(context, true);
        EXPECT_FALSE(timer.isTimerRunning());
    }
}

TEST(SharedThreadTimer, StopFromItsOwnCallbackReturnsAtOnce)
{
    EngineContext context;
    std::promise<bool> stoppedInside;
    CountingTimer timer;
    timer.fire = [&] {
        timer.stopTimer(context, true); // waiting for itself would never end
        stoppedInside.set_value(!timer.isTimerRunning());
    };
    timer.startTimer(context, 1);
    auto result = stoppedInside.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    Thread::sleep(20);
    EXPECT_EQ(timer.calls.load(), 1);
}

TEST(SharedThreadTimer, StopWithWaitingReturnsOnlyAfterTheRunningCallbackEnded)
{
    // Second row: the owner stopped the timer without waiting first (as a
    // manager does when its work runs out) and waits when it is destroyed.
    for (const bool stoppedBefore : {false, true})
    {
        SCOPED_TRACE(stoppedBefore ? "stopped without waiting before" : "running");
        EngineContext context;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> callbackEnded{false};
        CountingTimer timer;
        timer.fire = [&]
        {
            if (timer.calls.load() == 1)
            {
                entered.set_value();
                released.wait();
                callbackEnded = true;
            }
        };
        timer.startTimer(context, 1);
        entered.get_future().wait();
        if (stoppedBefore)
            timer.stopTimer(context, false);

        std::atomic<bool> stopReturned{false};
        bool endedWhenStopReturned = false;
        std::thread stopper(
            [&]
            {
                timer.stopTimer(context, true);
                endedWhenStopReturned = callbackEnded.load();
                stopReturned = true;
            });
        ASSERT_TRUE(waitFor([&] { return !timer.isTimerRunning(); })) << "the timer is stopped before the wait";
        // A stop that did not wait would have returned by now.
        Thread::sleep(50);
        EXPECT_FALSE(stopReturned.load()) << "stop returned while the callback still ran";
        release.set_value();
        stopper.join();
        EXPECT_TRUE(endedWhenStopReturned);
        EXPECT_EQ(timer.calls.load(), 1);
    }
}

TEST(SharedThreadTimer, StoppingAStoppedTimerChangesNothing)
{
    EngineContext context;
    const auto engineTimers = context.getSharedTimerThreadManager()->getNumListedTimers();
    CountingTimer timer;
    timer.stopTimer(context, true);
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_EQ(context.getSharedTimerThreadManager()->getNumListedTimers(), engineTimers);
}

TEST(SharedThreadTimer, StartIfStoppedKeepsARunningTimersPeriodAndDueTime)
{
    EngineContext context;
    SharedTimerThreadManager& manager = *context.getSharedTimerThreadManager();
    CountingTimer timer;
    const uint32_t firstStart = manager.getTicks();
    timer.startTimer(context, 100000);
    {
        std::lock_guard<std::recursive_mutex> hold(manager.getLock());
        const int32_t due = manager.getTimeLeft(timer);
        timer.startTimerIfStopped(context, 5);
        EXPECT_EQ(timer.getTimerInterval(), 100000);
        EXPECT_EQ(manager.getTimeLeft(timer), due);

        // A plain start re-arms it with the new period. Both times left count
        // from the same aging step (the lock keeps the thread out), however
        // late the thread ran: they differ by the time between the starts.
        timer.startTimer(context, 7);
        const uint32_t reArmed = manager.getTicks();
        EXPECT_EQ(timer.getTimerInterval(), 7);
        const int64_t shift = (int64_t(manager.getTimeLeft(timer)) - 7) - (int64_t(due) - 100000);
        EXPECT_GE(shift, 0);
        EXPECT_LE(shift, int64_t(SharedTimerThreadManager::elapsedBetween(firstStart, reArmed)));
    }
    EXPECT_TRUE(waitFor([&] { return timer.calls.load() >= 1; }));

    CountingTimer stopped;
    stopped.startTimerIfStopped(context, 30);
    EXPECT_EQ(stopped.getTimerInterval(), 30);
    timer.stopTimer(context, true);
    stopped.stopTimer(context, true);
}

TEST(SharedThreadTimer, ARescheduledTimerMovesOnlyWhenTheOrderWouldBreak)
{
    EngineContext context;
    SharedTimerThreadManager& manager = *context.getSharedTimerThreadManager();
    std::mutex orderLock;
    std::vector<char> order;
    auto note = [&](char name, CountingTimer* timer) {
        return [&, name, timer] {
            timer->stopTimer(context, false);
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(name);
        };
    };
    CountingTimer a, b, c;
    a.fire = note('a', &a);
    b.fire = note('b', &b);
    c.fire = note('c', &c);
    {
        std::lock_guard<std::recursive_mutex> hold(manager.getLock());
        a.startTimer(context, 100);
        b.startTimer(context, 200);
        c.startTimer(context, 300);
        c.startTimer(context, 50); // now first
        a.startTimer(context, 150); // still in order between c and b: stays
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(orderLock);
        return order.size() == 3;
    }));
    std::lock_guard<std::mutex> guard(orderLock);
    EXPECT_EQ(order, (std::vector<char>{'c', 'a', 'b'}));
}

TEST(SharedThreadTimer, ElapsedTimeIsTakenModuloTwoToThe32)
{
    struct Case
    {
        uint32_t last, now, elapsed;
    };
    const Case cases[] = {
        {0, 0, 0},
        {100, 250, 150},
        {0xFFFFFFF0u, 0x10u, 0x20u},
        {0xFFFFFFFFu, 0u, 1u},
        {5u, 4u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharedTimerThreadManager::elapsedBetween(c.last, c.now), c.elapsed) << c.last << " -> " << c.now;
}

TEST(SharedThreadTimer, DueTimesStayRightAcrossTheCounterWrap)
{
    EngineContext context;
    // The counter of each manager wraps about a second after its start. A run
    // whose thread was kept from running until after the wrap proves nothing
    // about the wrap and is made again (a busy machine may do that).
    constexpr int64_t wrapAfterMs = 1000;
    constexpr int32_t periodMs = 150;
    bool crossedTheWrap = false;
    for (int attempt = 0; attempt < 10 && !crossedTheWrap; ++attempt)
    {
        const uint32_t offset = static_cast<uint32_t>(0x100000000ull - wrapAfterMs
                                                      - static_cast<uint64_t>(getMillisecondTime()) % 0x100000000ull);
        SharedTimerThreadManager manager(context, offset, 2000);

        std::vector<int64_t> fireTimes;
        std::vector<uint32_t> fireTicks;
        std::mutex timesLock;
        CountingTimer timer(
            [&]
            {
                std::lock_guard<std::mutex> guard(timesLock);
                fireTimes.push_back(getMillisecondTime());
                fireTicks.push_back(manager.getTicks());
            });
        const int64_t started = getMillisecondTime();
        manager.startTimer(timer, periodMs);
        ASSERT_TRUE(waitFor([&] { return timer.calls.load() >= 12; }, 20000));
        manager.stopTimer(timer, true);

        std::lock_guard<std::mutex> guard(timesLock);
        ASSERT_LT(fireTicks.back(), 0x80000000u) << "the last firing comes after the wrap";
        crossedTheWrap = fireTicks.front() > 0x80000000u;
        // Never early (one ms of clock granularity allowed), before and after the wrap.
        for (size_t i = 0; i < fireTimes.size(); ++i)
            EXPECT_GE(fireTimes[i] - started, static_cast<int64_t>(periodMs) * static_cast<int64_t>(i + 1) - 1)
                << "firing " << i;
    }
    EXPECT_TRUE(crossedTheWrap) << "no run had a firing before the wrap";
}

TEST(SharedThreadTimer, AFailingCallbackIsReportedAndTheTimerThreadGoesOn)
{
    EngineContext context;
    CountingTimer failing([] { throw std::runtime_error("callback failed"); });
    CountingTimer healthy;
    failing.startTimer(context, 1);
    healthy.startTimer(context, 1);
    EXPECT_TRUE(waitFor([&] { return failing.calls.load() >= 5 && healthy.calls.load() >= 5; }));
    failing.stopTimer(context, true);
    healthy.stopTimer(context, true);
}

TEST(FunctionCallTimer, CallsItsFunctionAndStopsWhenDeleted)
{
    EngineContext context;
    const auto engineTimers = context.getSharedTimerThreadManager()->getNumListedTimers();
    std::atomic<int> calls{0};
    auto timer = FunctionCallTimer::create(context, [&] { ++calls; });
    EXPECT_FALSE(timer->isTimerRunning());
    timer->startTimer(context, 2);
    EXPECT_TRUE(waitFor([&] { return calls.load() >= 3; }));
    timer.reset();
    EXPECT_EQ(context.getSharedTimerThreadManager()->getNumListedTimers(), engineTimers);

    // An empty function is reported at each firing; the thread goes on.
    auto empty = FunctionCallTimer::create(context, FunctionCallTimer::Function());
    CountingTimer healthy;
    empty->startTimer(context, 1);
    healthy.startTimer(context, 1);
    EXPECT_TRUE(waitFor([&] { return healthy.calls.load() >= 5; }));
    healthy.stopTimer(context, true);
}

TEST(SharedThreadTimer, ManyThreadsStartAndStopTimersWhileTheyFire)
{
    EngineContext context;
    const auto engineTimers = context.getSharedTimerThreadManager()->getNumListedTimers();
    constexpr int numTimers = 12;
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (int i = 0; i < numTimers; ++i)
        timers.push_back(std::make_unique<CountingTimer>());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            unsigned seed = static_cast<unsigned>(t + 1);
            while (!stop)
            {
                seed = seed * 1103515245u + 12345u;
                CountingTimer& timer = *timers[(seed >> 8) % numTimers];
                switch ((seed >> 4) % 3)
                {
                    case 0: timer.startTimer(context, static_cast<int32_t>((seed >> 12) % 5)); break;
                    case 1: timer.startTimerIfStopped(context, 3); break;
                    default: timer.stopTimer(context, (seed & 1) != 0); break;
                }
            }
        });
    Thread::sleep(300);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    for (auto& timer : timers)
        timer->stopTimer(context, true);
    EXPECT_EQ(context.getSharedTimerThreadManager()->getNumListedTimers(), engineTimers);
}

// The timer thread registers its edit FIFO when it starts, which may be after
// the context's constructor returned, and its callbacks post into the FIFOs:
// the teardown ends the thread before the FIFOs go. A timer left running
// across the teardown must never see the context without its FIFOs.
TEST(SharedThreadTimer, TheTeardownEndsTheTimerThreadBeforeTheQueuesGo)
{
    for (int i = 0; i < 10; ++i)
    {
        std::atomic<bool> sawNoQueues{false};
        CountingTimer timer;
        {
            EngineContext context;
            timer.fire = [&]
            {
                if (context.get<EditResources>().editTransactionFifoSet == nullptr)
                    sawNoQueues = true;
            };
            timer.startTimer(context, 1);
            ASSERT_TRUE(waitFor([&] { return timer.calls.load() > 0; }));
        }
        EXPECT_FALSE(sawNoQueues.load());
    }
    // Contexts destroyed at once: the thread may not have started its body yet.
    for (int i = 0; i < 20; ++i)
    {
        EngineContext context;
        ASSERT_NE(context.getSharedTimerThreadManager(), nullptr);
    }
}
