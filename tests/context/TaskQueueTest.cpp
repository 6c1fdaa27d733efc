// The engine's task queue with an owner that runs it on a thread of its own.
// Runs under ThreadSanitizer too.
#include "EngineTestSupport.h"

#include "Context/TaskQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace Calypter;
using EngineTest::waitFor;

namespace
{

/** An owner that may run a task thread over its queue. */
class QueueOwner : public TaskQueue::Owner
{
public:
    bool hasTaskThread(const TaskQueue&) const override { return threadRunning.load(); }
    bool isTaskThread(const TaskQueue&) const override
    {
        // The id stays stored after stopThread, so the running flag is checked as well; without
        // it, a later thread given the same id would pass for the task thread.
        return threadRunning.load() && taskThreadId.load() == Thread::getCurrentThreadId();
    }

    void startThread(TaskQueue& queue)
    {
        threadRunning = true;
        thread = std::thread([this, &queue] {
            // Stored before the promise is fulfilled: once startThread returns, isTaskThread can
            // recognise this thread.
            taskThreadId = Thread::getCurrentThreadId();
            started.set_value();
            while (!stopRequested)
            {
                // An exception from a posted task leaves runNextTask here. Uncaught, it would end
                // the process through std::terminate; caught, it is counted and the loop goes on.
                try
                {
                    if (queue.waitForTask(1000))
                        queue.runNextTask();
                }
                catch (const std::exception&)
                {
                    ++failures;
                }
            }
        });
        // The promise can be fulfilled, and its future fetched, a single time, so an owner can
        // start one thread in its lifetime.
        started.get_future().wait();
    }

    void stopThread(TaskQueue& queue)
    {
        if (!thread.joinable())
            return;
        // The flag goes up before the signal, so the woken thread finds it set and leaves the loop
        // instead of waiting again.
        stopRequested = true;
        queue.signal();
        thread.join();
        threadRunning = false;
    }

    std::atomic<bool> threadRunning{false};
    std::atomic<uint32_t> taskThreadId{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<int> failures{0};
    std::promise<void> started;
    // Must be joined before the owner is destroyed, since a std::thread that is still joinable
    // terminates the program in its destructor.
    std::thread thread;
};

/** A queue whose stop runs on a clock the test moves: each pause advances
    it, and from a given time on the pause runs the queued tasks (as a task
    thread would). */
class ClockedQueue : public TaskQueue
{
public:
    using TaskQueue::TaskQueue;

    int64_t getMilliseconds() const override { return now; }
    void pause(int ms) override
    {
        ++pauses;
        now += ms;
        if (now >= emptiesAt)
            while (runNextTask())
            {
            }
    }

    int64_t now = 0;
    // The default lies beyond the limits the tests give to stop, so unless a test lowers it no
    // pause runs a task, and a stop with queued tasks lasts until its limit.
    int64_t emptiesAt = 1000000;
    int pauses = 0;
};

} // namespace

TEST(TaskQueue, WithoutATaskThreadRunHereRunsBeforeReturningAndOtherwiseQueues)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    int ran = 0;
    EXPECT_TRUE(queue.runOrPostTask([&] { ++ran; }, true));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue.getNumTasks(), 0u);

    EXPECT_TRUE(queue.runOrPostTask([&] { ++ran; }, false));
    EXPECT_EQ(ran, 1) << "queued, not run";
    EXPECT_TRUE(queue.waitForTask(60000)) << "a queued task answers at once";
    EXPECT_TRUE(queue.runNextTask());
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(queue.runNextTask());

    // Without a task thread, a waiting call runs at once too.
    EXPECT_TRUE(queue.runTaskAndWait([&] { ++ran; }));
    EXPECT_EQ(ran, 3);
}

TEST(TaskQueue, TheTaskThreadRunsQueuedTasksInOrderAndAWaitOnItRunsAtOnce)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    owner.startThread(queue);

    std::vector<int> order;
    std::mutex orderLock;
    for (int i = 0; i < 20; ++i)
        queue.runOrPostTask(
            [&, i] {
                std::lock_guard<std::mutex> guard(orderLock);
                order.push_back(i);
            },
            true);

    // A task that waits on its own queue from the task thread runs the inner task at once.
    std::atomic<uint32_t> innerThread{0};
    // A plain bool is enough: the task thread writes it before the outer wait returns, and it is
    // read after that.
    bool innerResult = false;
    // If the inner call were queued, the task thread would wait for a task that only it can run,
    // and the test would hang.
    EXPECT_TRUE(queue.runTaskAndWait([&] {
        innerResult = queue.runTaskAndWait([&] { innerThread = Thread::getCurrentThreadId(); });
    }));
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(innerThread.load(), owner.taskThreadId.load());
    {
        std::lock_guard<std::mutex> guard(orderLock);
        ASSERT_EQ(order.size(), 20u) << "the wait came after the twenty";
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    owner.stopThread(queue);
}

TEST(TaskQueue, AWaiterReceivesTheExceptionOfItsTaskAndTheThreadGoesOn)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    owner.startThread(queue);
    EXPECT_THROW(queue.runTaskAndWait([] { throw std::runtime_error("task failed"); }), std::runtime_error);

    queue.runOrPostTask([] { throw std::runtime_error("posted task failed"); }, false);
    std::atomic<bool> later{false};
    // Queued behind the throwing task, so its return also means that the failure has been counted.
    EXPECT_TRUE(queue.runTaskAndWait([&] { later = true; }));
    EXPECT_TRUE(later.load());
    EXPECT_EQ(owner.failures.load(), 1) << "the posted task's failure reaches the task thread";
    owner.stopThread(queue);
}

TEST(TaskQueue, AfterStopBothQueueingCallsAnswerFalseAndRunNothing)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    queue.stop(0);
    int ran = 0;
    EXPECT_FALSE(queue.runOrPostTask([&] { ++ran; }, true));
    EXPECT_FALSE(queue.runOrPostTask([&] { ++ran; }, false));
    EXPECT_FALSE(queue.runTaskAndWait([&] { ++ran; }));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.getNumTasks(), 0u);
}

TEST(TaskQueue, StopReturnsAtThePollThatFindsTheQueueEmpty)
{
    QueueOwner owner;
    ClockedQueue queue(owner);
    int ran = 0;
    for (int i = 0; i < 3; ++i)
        queue.runOrPostTask([&] { ++ran; }, false);
    // Each pause advances the clock by 100: now goes to 100, 200, 300. At 300, past 250, the pause
    // runs all three tasks, and stop returns at its next look, far from its limit of 10000.
    queue.emptiesAt = 250;
    queue.stop(10000);
    EXPECT_EQ(queue.now, 300);
    EXPECT_EQ(queue.pauses, 3);
    EXPECT_EQ(ran, 3);
}

TEST(TaskQueue, StopDropsWhatIsLeftAtTheLimitAndWakesItsWaiters)
{
    QueueOwner owner;
    // No thread stands behind the flag. It makes hasTaskThread answer true, so runTaskAndWait
    // queues its task and blocks instead of running it at once.
    owner.threadRunning = true; // a task thread that never takes anything
    ClockedQueue queue(owner);
    int ran = 0;
    std::promise<bool> waiterResult;
    std::thread waiter([&] { waiterResult.set_value(queue.runTaskAndWait([&] { ++ran; })); });
    // The waiter's task must be in the queue before stop begins; otherwise the call could be
    // refused, and no task with a waiter would be dropped.
    ASSERT_TRUE(waitFor([&] { return queue.getNumTasks() == 1; }));
    queue.runOrPostTask([&] { ++ran; }, true);

    // The clock climbs to the limit in ten steps of 100; emptiesAt keeps its default of 1000000,
    // so nothing runs meanwhile.
    queue.stop(1000);
    EXPECT_EQ(queue.now, 1000);
    EXPECT_EQ(queue.pauses, 10);
    auto result = waiterResult.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get()) << "a dropped task was not run";
    waiter.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.getNumTasks(), 0u);
}

TEST(TaskQueue, RunTasksForKeepsToItsBudget)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    EXPECT_EQ(queue.runTasksFor(12345), 12345) << "an empty queue keeps the budget";

    int ran = 0;
    for (int i = 0; i < 5; ++i)
        queue.runOrPostTask([&] { ++ran; }, false);
    EXPECT_LE(queue.runTasksFor(0), 0) << "the budget less the cycles spent";
    EXPECT_EQ(ran, 0) << "no budget, no task";
    const int32_t left = queue.runTasksFor(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ran, 5);
    EXPECT_LT(left, std::numeric_limits<int32_t>::max());
}

TEST(TaskQueue, ProducersAndTheTaskThreadShareTheQueue)
{
    QueueOwner owner;
    TaskQueue queue(owner);
    owner.startThread(queue);
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                // Per producer, 20 calls wait and 180 only post; four producers make 4 * 200 = 800
                // runs.
                if (i % 10 == 0)
                    queue.runTaskAndWait([&] { ++ran; });
                else
                    queue.runOrPostTask([&] { ++ran; }, true);
            }
        });
    for (auto& producer : producers)
        producer.join();
    // The joined producers have queued everything, but posted tasks may still be pending, so the
    // count is polled.
    EXPECT_TRUE(waitFor([&] { return ran.load() == 800; }));
    queue.stop(1000);
    owner.stopThread(queue);
}
