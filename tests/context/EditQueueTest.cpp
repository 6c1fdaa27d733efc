/*
 * Checks the two ways in which edits from many threads reach the thread that applies them. A
 * transaction FIFO set takes jobs without making the poster wait; a later drain runs them under
 * the context's write lock and skips those whose object is gone. The synchronous queue makes its
 * caller wait until the engine's block step has run the job. When no blocks run, or the queue is
 * closed or in direct mode, the job runs without the engine. The tests use promises and waiting
 * loops to bring the threads into a known state before each check, so the order of those steps
 * matters.
 */
#include "../support/WaitFor.h"
#include "ContextTestSupport.h"
#include "Object/EditResources.h"

#include "Context/CurrentObjectMap.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace Calypter;
using namespace ContextTest;

TEST(EditTransactionFifo, KeepsAtMost255EntriesInOrder)
{
    EditTransactionFifo fifo("test");
    std::vector<int> ran;
    int accepted = 0;
    // Nothing is drained in between, so the first 255 entries are accepted and the last 45 are
    // refused by a false result. The jobs that run are therefore 0 to 254.
    for (int i = 0; i < 300; ++i)
    {
        EditTransactionFifo::Entry entry;
        entry.job = [&ran, i] { ran.push_back(i); };
        accepted += fifo.push(std::move(entry)) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 255);
    fifo.drain([](EditTransactionFifo::Entry& entry) { entry.job(); });
    ASSERT_EQ(ran.size(), 255u);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(ran[static_cast<size_t>(i)], i);

    // The ring wraps around once drained.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(fifo.push(EditTransactionFifo::Entry{nullptr, 0, [] {}}));
    EXPECT_EQ(fifo.getNumEntries(), 200u);
}

TEST(EditTransactionFifoSet, OwnFifoKeeps255Of300BetweenDrains)
{
    EngineContext context;
    // A set of its own: the context's set is drained by its engine's thread.
    EditTransactionFifoSet set(context);
    // Gives this thread a FIFO of its own in the set; without it the posts would go to the
    // fallback FIFO.
    set.registerThreadFifo();
    int ran = 0;
    for (int i = 0; i < 300; ++i)
        set.post(nullptr, [&ran] { ++ran; });
    // Posting does not report a full FIFO here, so the 45 jobs beyond 255 are simply not run.
    // After the drain there is room again, and one more post brings the count to 256.
    set.drainAll();
    EXPECT_EQ(ran, 255);
    set.post(nullptr, [&ran] { ++ran; });
    set.drainAll();
    EXPECT_EQ(ran, 256);
}

TEST(EditTransactionFifoSet, DrainsAudioThenThreadsThenFallback)
{
    EngineContext context;
    // A set of its own: the context's set is drained by its engine's thread.
    EditTransactionFifoSet set(context);
    std::vector<std::string> order;

    // An unregistered thread posts into the fallback FIFO.
    std::thread([&] {
        // The thread ends before the drain. Its jobs belong to the set and still run.
        set.post(nullptr, [&] { order.push_back("fallback 1"); });
        set.post(nullptr, [&] { order.push_back("fallback 2"); });
    }).join();

    // Two registered threads, in registration order.
    std::promise<void> secondRegistered;
    // This thread registers first but posts last of the two, so the result shows whether the order
    // of registration or the order of posting counts.
    std::thread first([&] {
        set.registerThreadFifo();
        secondRegistered.get_future().wait();
        set.post(nullptr, [&] { order.push_back("thread 1"); });
    });
    // The second thread must not start before the first FIFO exists, or the order of registration
    // would be left to chance.
    while (set.getNumThreadFifos() < 1)
        std::this_thread::yield();
    std::thread second([&] {
        set.registerThreadFifo();
        set.post(nullptr, [&] { order.push_back("thread 2"); });
    });
    // Joining the second thread first makes sure its job is posted before the first thread is let
    // go.
    second.join();
    secondRegistered.set_value();
    first.join();

    std::thread audio([&] {
        // The id has to be set before the post, because the set picks the FIFO by the calling
        // thread.
        set.setAudioThreadId(Thread::getCurrentThreadId());
        set.post(nullptr, [&] { order.push_back("audio"); });
    });
    audio.join();

    // The jobs were posted as fallback 1, fallback 2, thread 2, thread 1, audio. They run FIFO by
    // FIFO: the audio thread's, then the registered threads' by registration, then the fallback.
    set.drainAll();
    EXPECT_EQ(order, (std::vector<std::string>{"audio", "thread 1", "thread 2", "fallback 1", "fallback 2"}));
}

TEST(EditTransactionFifoSet, SkipsJobsOfDeletedObjectsAndRunsUnderTheWriteLock)
{
    EngineContext context;
    // A set of its own: the context's set is drained by its engine's thread.
    EditTransactionFifoSet set(context);
    auto doomed = std::make_unique<TestNode>("doomed");
    TestNode alive("alive");
    int doomedRuns = 0;
    int aliveRuns = 0;
    int plainRuns = 0;
    bool locked = false;
    // The first argument ties the job to an object. The job is dropped if that object is gone at
    // the drain, while a job with a null object has nothing to depend on and runs.
    set.post(doomed.get(), [&] { ++doomedRuns; });
    set.post(&alive, [&] { ++aliveRuns; });
    set.post(nullptr, [&] {
        ++plainRuns;
        locked = context.getLock().isLockedByCurrentThread();
    });
    doomed.reset();
    set.drainAll();
    EXPECT_EQ(doomedRuns, 0);
    EXPECT_EQ(aliveRuns, 1);
    EXPECT_EQ(plainRuns, 1);
    EXPECT_TRUE(locked);

    // An empty job is a programming error.
    set.post(nullptr, EditTransactionFifo::Job());
    // The empty job is accepted when posted. Calling it in the drain throws, and the exception
    // reaches whoever called drainAll.
    EXPECT_THROW(set.drainAll(), std::bad_function_call);
}

TEST(EditTransactionFifoSet, AThreadAddsItsFifoWhileADrainedJobRuns)
{
    // A drained job may wait long (for the context lock, whose holder may wait
    // for an audio block, whose thread may be adding its FIFO): adding a FIFO
    // must not wait for the job.
    EngineContext context;
    EditTransactionFifoSet set(context);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This job keeps the drain busy until the test releases it. It goes to the fallback FIFO, as
    // this thread has not registered.
    set.post(nullptr, [&] {
        started.set_value();
        released.wait();
    });
    std::thread drainer([&] { set.drainAll(); });
    started.get_future().wait();

    // The call runs on a thread of its own with a time limit, so a blocked createThreadFifo shows
    // as a failed check and not as a test that hangs.
    auto added = std::async(std::launch::async, [&] { return set.createThreadFifo(); });
    const bool addedWhileRunning = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The job has to be released before the join, as the drain cannot end without it.
    release.set_value();
    drainer.join();
    EXPECT_TRUE(addedWhileRunning);
    EXPECT_NE(added.get(), nullptr);
    // Only the FIFO just made is counted; the fallback FIFO that carried the job is not.
    EXPECT_EQ(set.getNumThreadFifos(), 1u);
}

namespace
{

/** A node that tells when its destruction began. */
class DoomedNode : public TestNode
{
public:
    DoomedNode(const std::string& name, std::atomic<bool>& destroyingFlag) : TestNode(name), destroying(destroyingFlag) {}
    // This runs before the base class is taken apart, so the flag shows the very start of the
    // destruction. The flag lives outside the node and can be read after it is gone.
    ~DoomedNode() override { destroying.store(true); }

private:
    std::atomic<bool>& destroying;
};

} // namespace

TEST(EditTransactionFifoSet, DeletingAnObjectWaitsForItsRunningJob)
{
    EngineContext context;
    EditTransactionFifoSet set(context);
    TestNode root("root");
    std::atomic<bool> destroying{false};
    auto* child = new DoomedNode("child", destroying);
    root.appendChild(child);

    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool intactDuringJob = false;
    // The job looks at its object only after the release, when the deletion is already waiting.
    // The name must still be readable then.
    set.post(child, [&] {
        started.set_value();
        released.wait();
        intactDuringJob = !destroying.load() && child->getName() == "child";
    });
    std::thread drainer([&] { set.drainAll(); });
    started.get_future().wait();

    // The removal blocks until the job is done, so it needs a thread of its own; on this thread
    // the release below would not be reached.
    std::thread deleter([&] { root.removeChildren(0, 1, true); });
    CurrentObjectMap* registry = CurrentObjectMap::getInstance();
    // Waiting for the registered waiter proves that the deletion has arrived. Without it, an unset
    // flag could just mean that the deleter had not started yet.
    const bool deletionWaits = TestSupport::waitFor([&] { return registry->getNumUnpinWaiters() == 1; });
    EXPECT_TRUE(deletionWaits) << "the deletion waits for the job that runs for the object";
    EXPECT_FALSE(destroying.load());
    release.set_value();
    drainer.join();
    deleter.join();
    EXPECT_TRUE(intactDuringJob);
    EXPECT_TRUE(destroying.load());
    EXPECT_EQ(root.getNumChildren(), 0);

    // A job may delete its own object (no wait for itself).
    std::atomic<bool> secondGone{false};
    auto* second = new DoomedNode("second", secondGone);
    root.appendChild(second);
    // The drain holds the object for the job it is running. If the removal waited for that job
    // too, it would wait for itself and the drain would not return.
    set.post(second, [&] { root.removeChildren(0, 1, true); });
    set.drainAll();
    EXPECT_TRUE(secondGone.load());
}

TEST(EditTransactionFifoSet, SetValueLaterAppliesOnDrain)
{
    RangeDescriptor range(0, 10);
    EngineContext context;
    TestNode root("", &context);
    IntParam param;
    root.addParameter(&param, "P", &range, ParameterValue(int32_t(1)), 1);
    {
        // The engine's "Edit Transaction" thread applies posted edits under the
        // write lock, so none lands while this reader holds the lock.
        Context::ReadLock lock(context);
        // The value is still 1 when both calls are made. The 5 is queued, the 1 equals the current
        // value and is dropped; if it were queued, it would run after the 5 and set the value
        // back.
        param.setValueLater(ParameterValue(int32_t(5)), 2);
        param.setValueLater(ParameterValue(int32_t(1)), 2); // equal to the current value: not queued
        EXPECT_EQ(param.getValue().toInt(), 1);
    }
    // The value is read under the read lock because another thread writes it under the write lock.
    const auto applied = [&] {
        Context::ReadLock lock(context);
        return param.getValue().toInt() == 5;
    };
    EXPECT_TRUE(TestSupport::waitFor(applied));
}

TEST(EditTransactionFifoSet, ThreadFifoOfAnEarlierSetIsNotUsed)
{
    int ran = 0;
    EngineContext context;
    {
        // This thread registers with a set that ends at the closing brace. The next set must not
        // find that FIFO, so the post below lands in its fallback FIFO.
        EditTransactionFifoSet first(context);
        first.registerThreadFifo();
    }
    EditTransactionFifoSet set(context);
    EXPECT_EQ(set.getThisThreadFifo(), nullptr);
    set.post(nullptr, [&ran] { ++ran; });
    EXPECT_EQ(set.getFallbackFifo().getNumEntries(), 1u);
    set.drainAll();
    EXPECT_EQ(ran, 1);
}

// --- Synchronous edit queue ------------------------------------------------------

TEST(SynchronousEditQueue, RunsJobsOnTheEngineThread)
{
    SynchronousEditQueue queue;
    // Tells the queue that blocks are running, so callers hand over their jobs and wait for
    // runPending.
    queue.setBlocksRunning(true);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> engineId{0};
    std::thread engine([&] {
        engineId = Thread::getCurrentThreadId();
        while (!stop)
        {
            queue.runPending();
            Thread::sleep(1);
        }
    });
    while (engineId == 0)
        std::this_thread::yield();

    uint32_t ranOn = 0;
    // The call returns only after the job has run, so the plain variable can be read right away.
    queue.callAndWait([&] { ranOn = Thread::getCurrentThreadId(); });
    EXPECT_EQ(ranOn, engineId.load());

    // The exception is thrown on the engine thread, carried over and thrown again in the waiting
    // caller. The engine thread's loop goes on.
    EXPECT_THROW(queue.callAndWait([] { throw std::runtime_error("job failed"); }), std::runtime_error);
    EXPECT_FALSE(queue.isDirect());
    // The loop may stop only after the last waiting call, since nothing else here runs the queued
    // jobs.
    stop = true;
    engine.join();
}

TEST(SynchronousEditQueue, ClosedQueueRunsAtOnce)
{
    SynchronousEditQueue queue;
    queue.close();
    uint32_t ranOn = 0;
    queue.callAndWait([&] { ranOn = Thread::getCurrentThreadId(); });
    EXPECT_EQ(ranOn, Thread::getCurrentThreadId());
    EXPECT_TRUE(queue.tryRunDirect([] {}));
}

TEST(SynchronousEditQueue, CloseRunsWaitingRequests)
{
    SynchronousEditQueue queue;
    queue.setBlocksRunning(true);
    std::atomic<bool> ran{false};
    std::thread caller([&] { queue.callAndWait([&] { ran = true; }); });
    // Without this wait the queue could be closed before the request arrives, and the job would
    // run at once as in the test above.
    while (!queue.hasWaitingRequests())
        std::this_thread::yield();
    queue.close();
    caller.join();
    EXPECT_TRUE(ran);
}

TEST(SynchronousEditQueue, RunExclusiveTakesOverWhenTheEngineDoesNotDrain)
{
    SynchronousEditQueue queue;
    queue.setBlocksRunning(true);
    std::vector<std::string> order;
    std::mutex orderLock;
    auto note = [&](const std::string& text) {
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(text);
    };
    std::thread caller([&] { queue.callAndWait([&] { note("waiting request"); }); });
    while (!queue.hasWaitingRequests())
        std::this_thread::yield();

    // Blocks are said to be running and the queue is not in direct mode yet, so the job is refused
    // and the result is false.
    EXPECT_FALSE(queue.tryRunDirect([] {}));
    // No thread calls runPending here. runExclusive therefore takes over: it runs the waiting
    // request first, then its own job, and leaves the queue in direct mode, where later calls run
    // on their callers.
    queue.runExclusive([&] { note("exclusive job"); });
    caller.join();
    EXPECT_EQ(order, (std::vector<std::string>{"waiting request", "exclusive job"}));
    EXPECT_TRUE(queue.isDirect());

    uint32_t ranOn = 0;
    queue.callAndWait([&] { ranOn = Thread::getCurrentThreadId(); });
    EXPECT_EQ(ranOn, Thread::getCurrentThreadId());
}

TEST(SynchronousEditQueue, WithoutBlocksJobsRunOnTheirCallers)
{
    SynchronousEditQueue queue;
    uint32_t ranOn = 0;
    queue.callAndWait([&] { ranOn = Thread::getCurrentThreadId(); });
    EXPECT_EQ(ranOn, Thread::getCurrentThreadId()) << "no driver runs blocks";
    // Running on the caller because there are no blocks is a state apart from direct mode, which
    // only a takeover switches on.
    EXPECT_FALSE(queue.isDirect());

    // A job that waits for a block when the driver stops runs then, on the stopping thread.
    queue.setBlocksRunning(true);
    std::atomic<uint32_t> waitingRanOn{0};
    std::thread caller([&] { queue.callAndWait([&] { waitingRanOn = Thread::getCurrentThreadId(); }); });
    while (!queue.hasWaitingRequests())
        std::this_thread::yield();
    // The caller still waits, but its job runs on this thread, inside the call that stops the
    // blocks.
    queue.setBlocksRunning(false);
    caller.join();
    EXPECT_EQ(waitingRanOn.load(), Thread::getCurrentThreadId());
    EXPECT_FALSE(queue.hasWaitingRequests());

    // Direct mode ends when a driver starts running blocks again.
    queue.setBlocksRunning(true);
    std::thread stuck([&] { queue.callAndWait([] {}); });
    while (!queue.hasWaitingRequests())
        std::this_thread::yield();
    // The request above is not picked up by any block, so this call takes over and switches to
    // direct mode.
    queue.runExclusive([] {});
    stuck.join();
    ASSERT_TRUE(queue.isDirect());
    queue.setBlocksRunning(false);
    queue.setBlocksRunning(true);
    EXPECT_FALSE(queue.isDirect());
    EXPECT_FALSE(queue.tryRunDirect([] {}));
}

TEST(SynchronousEditQueue, RunExclusiveWithNothingWaitingStaysQueued)
{
    SynchronousEditQueue queue;
    int runs = 0;
    // No request had to be taken over, so the job runs once and the queue does not go into direct
    // mode.
    queue.runExclusive([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(queue.isDirect());
}

TEST(SynchronousEditQueue, DirectModeSwapKeepsTheEnginesArrayAlive)
{
    EngineContext context;
    TestNode root("", &context);
    root.modifyDirectly = false; // children arrays go through the synchronous queue
    TestNode a("A"), b("B"), c("C"), d("D");
    ServerObject* children[] = {&a, &b, &c};
    // Switch the queue to direct mode: a request that no engine takes, then runExclusive.
    SynchronousEditQueue& queue = *context.get<EditResources>().synchronousEditQueue;
    queue.setBlocksRunning(true);
    std::thread caller([&] { queue.callAndWait([] {}); });
    while (!queue.hasWaitingRequests())
        std::this_thread::yield();
    queue.runExclusive([] {});
    caller.join();
    ASSERT_TRUE(queue.isDirect());
    root.insertChildren(children, 3, -1);

    // The engine holds the array it is reading while another thread swaps it.
    ServerObject::ChildArrayPtr reading = root.getChildArray();
    root.appendChild(&d);
    root.rearrangeChildren({3, 2, 1, 0}, 2);
    // Both changes made new arrays and left the held one alone. It still has three entries with A
    // first, while the node's own order went from A, B, C, D to D, C, B, A.
    ASSERT_EQ(reading->size(), 3u);
    EXPECT_EQ((*reading)[0], &a);
    EXPECT_EQ((*reading)[2], &c);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"D", "C", "B", "A"}));
}
