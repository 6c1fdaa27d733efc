/*
 * Drives a BackgroundLoader through its public calls and checks queue order and request counts,
 * cancelling, the retry after running out of memory, disposal of dropped objects and stopping.
 * Many tests close a gate inside a TestObject's load, which holds the loader thread there, then
 * inspect the queue or make requests in that window before opening it again. The gates and load
 * counters are atomics shared by the test thread and the loader thread. Results of background
 * loads are awaited, because enqueue can return before the load has run.
 */
#include "../support/TestTransition.h"
#include "Engine/EngineContext.h"
#include "Pool/PoolResources.h"
#include "PooledTestObjects.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Calypter;
using PoolTest::TestObject;
using PoolTest::waitForState;
using PoolTest::waitUntilCurrent;

namespace
{

using Jobs = std::vector<std::pair<PoolObject*, std::pair<int32_t, int32_t>>>;

// Copies the queue, front first, into pairs that can be compared: the object, then its mode and
// request count. {&a, {0, 2}} is a job for a in mode 0, asked for twice.
Jobs jobsOf(const BackgroundLoader& loader)
{
    Jobs jobs;
    for (const BackgroundLoader::LoadJob& job : loader.getJobs())
        jobs.push_back({job.object, {job.mode, job.requestCount}});
    return jobs;
}

class BackgroundLoaderTest : public ::testing::Test
{
protected:
    // The order of these members matters: loader refers into the context and blocker is built on
    // loader. Destruction runs the other way, so blocker goes while the loader still exists.
    EngineContext context;
    BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;
    // Holds the thread while the queue is looked at.
    TestObject blocker{loader};

    // Returns once blocker is the current object. It has left the queue by then, so getJobs shows
    // just what the test adds afterwards.
    void occupyThread()
    {
        // Closed before the request, or the load could finish before the wait sees it as current.
        blocker.gated.store(true);
        loader.enqueue(&blocker, BackgroundLoader::Normal);
        ASSERT_TRUE(waitUntilCurrent(loader, &blocker));
    }

    // Runs before the fixture's members are destroyed, so the thread has stopped by the time
    // blocker goes. One test has already called stop itself, so a second call must do no harm.
    void TearDown() override
    {
        blocker.gated.store(false);
        loader.stop();
    }
};

} // namespace

TEST_F(BackgroundLoaderTest, TheQueueCountsRequests)
{
    occupyThread();
    TestObject a(loader), b(loader), loaded(loader);

    // Neither an object already loaded nor a NoLoad request makes a job.
    loaded.setLoadState(PoolObject::Loaded);
    loader.enqueue(&loaded, BackgroundLoader::Normal);
    loader.enqueue(&a, BackgroundLoader::NoLoad);
    EXPECT_TRUE(loader.getJobs().empty());

    loader.enqueue(&a, BackgroundLoader::Normal);
    loader.enqueue(&a, BackgroundLoader::Normal);
    // Two requests share one job with count 2, so it takes two cancels to remove it. The
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(jobsOf(loader), (Jobs{{&a, {0, 2}}}));
    loader.cancel(&a, false);
    EXPECT_EQ(jobsOf(loader), (Jobs{{&a, {0, 1}}}));
    loader.cancel(&a, false);
    EXPECT_TRUE(loader.getJobs().empty());

    // Priority moves a job from the back to the front, its count raised.
    loader.enqueue(&a, BackgroundLoader::Normal);
    loader.enqueue(&b, BackgroundLoader::Queued);
    loader.enqueue(&b, BackgroundLoader::Priority);
    // b was queued behind a and then asked for with Priority: mode 2, count 2, now at the front. a
    // keeps its single request.
    EXPECT_EQ(jobsOf(loader), (Jobs{{&b, {2, 2}}, {&a, {0, 1}}}));

    // The queue runs front first once the thread is free.
    blocker.gated.store(false);
    // a is last in the queue, so once it is loaded b must be done too and needs no wait. b was
    // requested twice but loads once.
    ASSERT_TRUE(waitForState(a, PoolObject::Loaded));
    EXPECT_EQ(b.getLoadState(), PoolObject::Loaded);
    EXPECT_EQ(a.loads.load(), 1);
    EXPECT_EQ(b.loads.load(), 1);
}

TEST_F(BackgroundLoaderTest, AnImmediateLoadWaitsForTheThreadsLoadOfTheSameObject)
{
    TestObject object(loader);
    object.gated.store(true);
    loader.enqueue(&object, BackgroundLoader::Normal);
    ASSERT_TRUE(waitUntilCurrent(loader, &object));

    // Needs a thread of its own: an Immediate request waits for the running load, and this thread
    // has to stay free to open the gate.
    std::thread caller([&] { loader.enqueue(&object, BackgroundLoader::Immediate); });
    // Gives the caller time to get into enqueue while the load is still running.
    Thread::sleep(30);
    object.gated.store(false);
    caller.join();
    ASSERT_TRUE(waitForState(object, PoolObject::Loaded));
    // A count of 1 shows that the request joined the running load instead of starting another.
    EXPECT_EQ(object.loads.load(), 1);
}

TEST_F(BackgroundLoaderTest, OutOfMemoryIsRetriedOnceOnlyAfterATransitionEnded)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        bool pendingTransition;
        int loads;
        PoolObject::LoadState state;
    };
    // In the first row the first load answers OutOfMemory, the ended transition is killed to free
    // memory, and the second load answers Loaded: two loads. With no ended transition, or in
    // Normal mode, the first answer stands.
    const Case cases[] = {
        {"immediate, a transition ended", BackgroundLoader::Immediate, true, 2, PoolObject::Loaded},
        {"immediate, nothing to end", BackgroundLoader::Immediate, false, 1, PoolObject::OutOfMemory},
        {"priority, a transition ended", BackgroundLoader::Priority, true, 2, PoolObject::Loaded},
        {"normal, no retry", BackgroundLoader::Normal, true, 1, PoolObject::OutOfMemory},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestObject object(loader);
        // The answers are given in turn, one per load, so a retry is what turns OutOfMemory into
        // Loaded.
        object.answer({PoolObject::OutOfMemory, PoolObject::Loaded});
        TestSupport::TestTransition transition(context);
        transition.hold = true;
        if (c.pendingTransition)
            transition.release();
        loader.enqueue(&object, c.mode);
        ASSERT_TRUE(waitForState(object, c.state));
        // The state can be seen before the job has finished. Waiting here settles the load count
        // and lets object go out of scope with no job on it.
        loader.cancelAndWait(&object);
        EXPECT_EQ(object.loads.load(), c.loads);
        // Two loads mean that the retry took place, and the transition must have been killed for
        // just those cases.
        EXPECT_EQ(transition.isKilled(), c.loads == 2);
        transition.reset();
    }
}

TEST_F(BackgroundLoaderTest, CancelStopsTheRunningLoadOrDisposesOfARemovedObject)
{
    TestObject object(loader);
    object.gated.store(true);
    loader.enqueue(&object, BackgroundLoader::Normal);
    ASSERT_TRUE(waitUntilCurrent(loader, &object));
    loader.cancel(&object, false);
    // The gate is still closed here, so it is the cancel that ended the load.
    ASSERT_TRUE(waitForState(object, PoolObject::LoadCancelled));

    // A cancelled object is loaded again by its next job.
    object.gated.store(false);
    loader.enqueue(&object, BackgroundLoader::Normal);
    ASSERT_TRUE(waitForState(object, PoolObject::Loaded));
    // The cancelled run counts as a load as well, hence 2.
    EXPECT_EQ(object.loads.load(), 2);

    // An object that its pool dropped meanwhile is disposed of by the job.
    const int deaths = TestObject::deaths.load();
    // Not deleted by the test: the loader takes over an object marked as removed from its pool.
    auto* dropped = new TestObject(loader);
    dropped->gated.store(true);
    loader.enqueue(dropped, BackgroundLoader::Normal);
    loader.enqueue(dropped, BackgroundLoader::Normal);
    ASSERT_TRUE(waitUntilCurrent(loader, dropped));
    // Must be set before the cancel, which acts on the mark. A single cancel is then enough,
    // although two requests were made.
    dropped->setRemovedFromPool(true);
    loader.cancel(dropped, false);
    // The job stays current until the object is gone, so it ends after the death.
    ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getCurrentObject() == nullptr; }));
    EXPECT_EQ(TestObject::deaths.load(), deaths + 1);

    // A queued, removed object loses every job and is disposed of at once.
    occupyThread();
    auto* queued = new TestObject(loader);
    loader.enqueue(queued, BackgroundLoader::Normal);
    loader.enqueue(queued, BackgroundLoader::Normal);
    queued->setRemovedFromPool(true);
    loader.cancel(queued, false);
    // No wait is needed: the thread is held by blocker, so the disposal took place inside cancel.
    EXPECT_EQ(TestObject::deaths.load(), deaths + 2);
    EXPECT_TRUE(loader.getJobs().empty());
}

TEST_F(BackgroundLoaderTest, ARequestWhileACancelledLoadRunsIsQueuedOnceThatLoadEnded)
{
    // A load that goes on after its cancel until the test lets it end (as a
    // read between two looks at the cancel flag does), or that ends loaded
    // without looking at it.
    struct Held : TestObject
    {
        using TestObject::TestObject;
        LoadState load(const std::atomic<bool>* cancel) override
        {
            // Leaves the cancel flag unread, which keeps a cancelled load running for as long as
            // the test wants.
            while (held.load())
                Thread::sleep(1);
            if (!missesCancel)
                return TestObject::load(cancel);
            // The base load is skipped on this path, so the run is counted here.
            ++loads;
            return Loaded;
        }
        std::atomic<bool> held{true};
        bool missesCancel = false;
    };
    struct Case
    {
        const char* name;
        int32_t mode;
        // The new request is cancelled again before the held load ends.
        bool withdrawn;
        bool missesCancel;
        PoolObject::LoadState state;
        int loads;
    };
    // In the last row the first load returns Loaded in spite of its cancel, yet the later request
    // still gets a load of its own, making 2. The withdrawn request leaves the cancelled load as
    // the sole one.
    const Case cases[] = {
        {"a priority request", BackgroundLoader::Priority, false, false, PoolObject::Loaded, 2},
        {"a normal request", BackgroundLoader::Normal, false, false, PoolObject::Loaded, 2},
        {"a request withdrawn again", BackgroundLoader::Priority, true, false, PoolObject::LoadCancelled, 1},
        {"a load that missed its cancel", BackgroundLoader::Priority, false, true, PoolObject::Loaded, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Held object(loader);
        object.missesCancel = c.missesCancel;
        loader.enqueue(&object, BackgroundLoader::Priority);
        ASSERT_TRUE(waitUntilCurrent(loader, &object));
        // A start cache given back and taken again while it loads: retired
        // (marked removed, its load cancelled), then unmarked and asked for.
        object.setRemovedFromPool(true);
        loader.cancel(&object, true);
        object.setRemovedFromPool(false);
        loader.enqueue(&object, c.mode);
        if (c.withdrawn)
            loader.cancel(&object, true);
        EXPECT_TRUE(loader.getJobs().empty()) << "nothing is queued while the load runs";
        object.held.store(false);
        ASSERT_TRUE(waitForState(object, c.state));
        // Waits for an idle loader as well as for the state, so that a surplus load would show in
        // the count.
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return loader.getCurrentObject() == nullptr && loader.getJobs().empty(); }));
        EXPECT_EQ(c.state, object.getLoadState());
        EXPECT_EQ(c.loads, object.loads.load());
    }
}

TEST_F(BackgroundLoaderTest, AnObjectDroppedAndCancelledJustAfterItsLoadEndedIsDisposedOfByItsJob)
{
    // Its pool drops and cancels it between the end of its load and the end of its job.
    struct DropOnLoaded : PoolObject::LoadStatusListener
    {
        BackgroundLoader* loader = nullptr;
        PoolObject* object = nullptr;
        // Called with the load-status mutex held: the pool's own thread cancels.
        void allObjectsLoaded() override
        {
            object->setRemovedFromPool(true);
            // Joined before returning, so the cancel falls between the end of the load and the end
            // of the job. It has to work while the loader thread holds the load-status mutex.
            std::thread([this] { loader->cancel(object, true); }).join();
        }
    } pool;
    // The counter is static and shared by the tests, so the difference is what counts.
    const int deaths = TestObject::deaths.load();
    auto* object = new TestObject(loader);
    object->gated.store(true);
    pool.loader = &loader;
    pool.object = object;
    loader.enqueue(object, BackgroundLoader::Normal);
    ASSERT_TRUE(waitUntilCurrent(loader, object));
    // Done while the gate is closed, so the end of the load cannot come before the listener is in
    // place.
    pool.onLoadStatus(*object);
    object->gated.store(false);
    ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getCurrentObject() == nullptr; }));
    EXPECT_EQ(TestObject::deaths.load(), deaths + 1);
}

TEST_F(BackgroundLoaderTest, AThrowingLoadFailsAndTheThreadGoesOn)
{
    TestObject throwing(loader), next(loader);
    throwing.throwing.store(true);
    loader.enqueue(&throwing, BackgroundLoader::Normal);
    loader.enqueue(&next, BackgroundLoader::Normal);
    // next stands behind throwing in the queue. Its success shows that the thread survived the
    // exception and that the state of throwing is already final.
    ASSERT_TRUE(waitForState(next, PoolObject::Loaded));
    EXPECT_EQ(throwing.getLoadState(), PoolObject::LoadFailed);
}

TEST_F(BackgroundLoaderTest, CancelAndWaitOutlastsTheRunningLoad)
{
    TestObject object(loader);
    object.gated.store(true);
    object.throwing.store(false);
    loader.enqueue(&object, BackgroundLoader::Normal);
    ASSERT_TRUE(waitUntilCurrent(loader, &object));
    // The gate stays closed, so this call has to end the load itself. The checks below follow
    // without a wait because it returns after the load is over.
    loader.cancelAndWait(&object);
    EXPECT_NE(loader.getCurrentObject(), &object);
    EXPECT_EQ(object.getLoadState(), PoolObject::LoadCancelled);
}

TEST_F(BackgroundLoaderTest, StopLeavesQueuedObjectsAsTheyWere)
{
    occupyThread();
    TestObject waiting(loader), failed(loader);
    // An object that failed may be queued again. Stopping must keep LoadFailed and not reset it to
    // NotLoaded.
    failed.setLoadState(PoolObject::LoadFailed);
    loader.enqueue(&waiting, BackgroundLoader::Normal);
    loader.enqueue(&failed, BackgroundLoader::Normal);
    loader.stop();
    EXPECT_FALSE(loader.isThreadRunning());
    EXPECT_TRUE(loader.getJobs().empty());
    EXPECT_EQ(waiting.getLoadState(), PoolObject::NotLoaded);
    EXPECT_EQ(failed.getLoadState(), PoolObject::LoadFailed);
    EXPECT_EQ(waiting.loads.load(), 0);

    // A stopped loader takes no more requests.
    loader.enqueue(&waiting, BackgroundLoader::Immediate);
    EXPECT_EQ(waiting.loads.load(), 0);
}

TEST(BackgroundLoaderThreadTest, NestedLoadsOnTheLoaderThreadRunAtOnce)
{
    EngineContext context;
    BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;
    // Declared before outer, which keeps a reference to it and so must be destroyed first.
    TestObject inner(loader);

    // An object whose load needs another one.
    struct Outer : TestObject
    {
        Outer(BackgroundLoader& owner, TestObject& needed) : TestObject(owner), needed(needed) {}
        LoadState load(const std::atomic<bool>* cancel) override
        {
            // Runs on the loader thread. Queuing would not help, as the thread that serves the
            // queue is busy with this very load, so even a Normal request has to be carried out on
            // the spot.
            ownLoader->enqueue(&needed, BackgroundLoader::Normal);
            // Noted before the outer load goes on, since a check made afterwards could not tell a
            // nested load from a later one.
            innerStateDuringLoad = needed.getLoadState();
            return TestObject::load(cancel);
        }
        TestObject& needed;
        LoadState innerStateDuringLoad = NotLoaded;
    } outer(loader, inner);

    loader.enqueue(&outer, BackgroundLoader::Normal);
    ASSERT_TRUE(waitForState(outer, PoolObject::Loaded));
    EXPECT_EQ(outer.innerStateDuringLoad, PoolObject::Loaded);
    EXPECT_TRUE(loader.getJobs().empty());
    EXPECT_EQ(inner.loads.load(), 1);
}
