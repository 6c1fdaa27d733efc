/*
 * Tests how pooled objects live: acquiring counts a use, the last release parks the object on an
 * idle list, and the next acquire takes it off again. That list belongs to the context's manager
 * and is shared by its pools, while ids count per pool. Loads run at once or on the background
 * loader's thread, where a gate in the test object can hold one open. Deaths are counted in a
 * static that runs on across tests, so they are compared as differences.
 */
#include "Engine/EngineContext.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Pool/PoolResources.h"
#include "PooledTestObjects.h"
#include "SoundLibrary/SoundLibrary.h"
#include "TestSoundLibrary.h"

#include <thread>

#include <gtest/gtest.h>

using namespace Calypter;
using PoolTest::TestObject;
using PoolTest::TestPool;

namespace
{

class ObjectPoolTest : public ::testing::Test
{
protected:
    // Declaration order matters: the manager comes out of the context and the pool is built on it,
    // so the pool must be destroyed first.
    EngineContext context;
    DynamicObjectPoolManager& manager = *context.get<PoolResources>().dynamicObjectPoolManager;
    TestPool pool{"Scales", context};

    /** A loaded object of the id with one use. */
    TestObject* loaded(TestPool& from, int64_t id)
    {
        // Immediate finishes the load before acquire returns, so no waiter is needed. The use
        // passes to the caller, who has to release it.
        auto* object = static_cast<TestObject*>(from.acquire(id, BackgroundLoader::Immediate, nullptr));
        EXPECT_EQ(object->getLoadState(), PoolObject::Loaded);
        return object;
    }

    // Runs from the object idle longest to the one parked last, across all pools of the context.
    std::vector<PoolObject*> idle() const { return manager.getIdleObjects(); }
};

struct PoolWaiter : PoolObject::LoadStatusListener
{
    int allLoaded = 0;
    void allObjectsLoaded() override { ++allLoaded; }
};

} // namespace

TEST_F(ObjectPoolTest, AcquireReleaseAndIdleObjects)
{
    // NoLoad creates and counts a use, loading nothing.
    PoolWaiter waiter;
    auto* fresh = static_cast<TestObject*>(pool.acquire(1, BackgroundLoader::NoLoad, &waiter));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(pool.contains(1));
    EXPECT_EQ(fresh->getUseCount(), 1);
    EXPECT_EQ(fresh->getPoolId(), 1);
    EXPECT_EQ(fresh->getName(), "Scales");
    EXPECT_EQ(fresh->objectName, "Pool Object");
    EXPECT_EQ(fresh->getLoadState(), PoolObject::NotLoaded);
    EXPECT_TRUE(context.get<PoolResources>().backgroundLoader->getJobs().empty());
    EXPECT_EQ(waiter.getObjects(), std::vector<PoolObject*>{fresh}); // waits for the later load
    // Nothing has loaded the object yet, so the wait is ended by hand.
    waiter.removeAllObjects();

    // A loaded object: no new load, the listener is not registered.
    TestObject* two = loaded(pool, 2);
    PoolWaiter late;
    EXPECT_EQ(pool.acquire(2, BackgroundLoader::Normal, &late), two);
    EXPECT_TRUE(late.getObjects().empty());
    EXPECT_EQ(two->getUseCount(), 2);
    // Two uses are held: the first release leaves one and parks nothing, the second reaches zero.
    // The parked object stays in its pool and can be found by id.
    two->release(false);
    EXPECT_TRUE(idle().empty());
    two->release(false);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{two});
    EXPECT_TRUE(two->isPooled());

    // An object that was never loaded is parked too, behind the one already idle.
    fresh->release(false);
    EXPECT_EQ(idle(), (std::vector<PoolObject*>{two, fresh}));
    // Used again: out of the idle list, nothing loaded twice.
    EXPECT_EQ(pool.acquire(2, BackgroundLoader::Immediate, nullptr), two);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{fresh});
    EXPECT_EQ(two->loads.load(), 1);

    // The remove flag deletes instead of parking.
    const int deaths = TestObject::deaths.load();
    // The last acquire left exactly one use, so this release is the final one and the pointer is
    // dead afterwards.
    two->release(true);
    EXPECT_FALSE(pool.contains(2));
    EXPECT_EQ(TestObject::deaths.load(), deaths + 1);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{fresh});

    // preload parks an unused object as the newest idle one.
    pool.preload(7);
    ASSERT_TRUE(pool.contains(7));
    EXPECT_EQ(idle(), (std::vector<PoolObject*>{fresh, pool.findObject(7)}));
    // Preloading an object that is already idle moves it to the newest end, so it will be freed
    // later.
    pool.preload(1);
    EXPECT_EQ(idle(), (std::vector<PoolObject*>{pool.findObject(7), fresh}));
    ASSERT_TRUE(PoolTest::waitForState(*pool.findObject(7), PoolObject::Loaded));
}

TEST_F(ObjectPoolTest, AFullPoolFreesItsOldestIdleObject)
{
    // Both places are filled and then go idle in the order 1, 2, which makes 1 the oldest.
    pool.setMaxObjects(2);
    TestObject* first = loaded(pool, 1);
    TestObject* second = loaded(pool, 2);
    first->release(false);
    second->release(false);

    const int deaths = TestObject::deaths.load();
    TestObject* third = loaded(pool, 3);
    // Making room for 3 deleted 1 only; 2 keeps its place in the pool and on the idle list.
    EXPECT_EQ(pool.getIds(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(TestObject::deaths.load(), deaths + 1);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{second});

    // With no idle object the pool grows.
    loaded(pool, 2);
    // Objects 2 and 3 are both in use now, so nothing can be freed for 4. The pool goes to three
    // objects over its limit of two and does not refuse.
    loaded(pool, 4);
    EXPECT_EQ(pool.getIds(), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(third->getUseCount(), 1);
}

TEST_F(ObjectPoolTest, RemovedCollectionsEmptyTheIdleListOfEveryPool)
{
    TestPool other("Performances", context);
    // The same id in two pools means two objects, and both end up on the one idle list.
    loaded(pool, 1)->release(false);
    loaded(other, 1)->release(false);
    TestObject* used = loaded(other, 2);
    ASSERT_EQ(idle().size(), 2u);

    // The manager is called directly as the library's listener. Even an empty map of removed
    // collections frees all idle objects, but one in use stays.
    manager.sampleCollectionsRemoved(*SoundLibrary::getInstance(), {});
    EXPECT_TRUE(idle().empty());
    EXPECT_FALSE(pool.contains(1));
    EXPECT_FALSE(other.contains(1));
    EXPECT_TRUE(other.contains(2));
    used->release(false);
}

TEST_F(ObjectPoolTest, RefilingAndDetaching)
{
    TestObject* object = loaded(pool, 5);
    // The object is filed under the new id without being made anew: acquiring 9 returns the same
    // pointer, with a second use that is released right after.
    object->setPoolId(9);
    EXPECT_FALSE(pool.contains(5));
    EXPECT_TRUE(pool.contains(9));
    EXPECT_TRUE(object->isPooled());
    EXPECT_EQ(pool.acquire(9, BackgroundLoader::NoLoad, nullptr), object);
    object->release(false);

    // A detached object lives on for its user and goes with its last use.
    pool.detachObject(object);
    EXPECT_FALSE(pool.contains(9));
    EXPECT_FALSE(object->isPooled());
    EXPECT_EQ(object->getLoadState(), PoolObject::Loaded);
    // One use is left. With no pool to park in, releasing it deletes the object although the
    // remove flag is false.
    const int deaths = TestObject::deaths.load();
    object->release(false);
    EXPECT_EQ(TestObject::deaths.load(), deaths + 1);
    EXPECT_TRUE(idle().empty());

    // Kept objects hold a use until they are replaced or the pool goes.
    TestObject* kept = loaded(pool, 11);
    TestObject* replacement = loaded(pool, 12);
    // Keeping adds the pool's own use: kept goes from 1 to 2 and its release leaves 1, so only the
    // replacement becomes idle.
    pool.keepObject(kept);
    kept->release(false);
    replacement->release(false);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{replacement});
    // The pool's use moves over: the replacement goes from 0 to 1 and leaves the idle list, while
    // kept drops to 0 and is parked.
    pool.replaceObject(kept, replacement);
    EXPECT_EQ(replacement->getUseCount(), 1);
    EXPECT_EQ(idle(), std::vector<PoolObject*>{kept});
}

TEST(ObjectPoolLifetimeTest, APoolTakesItsObjectsWithIt)
{
    EngineContext context;
    const int deaths = TestObject::deaths.load();
    {
        // The inner scope ends the pool while the context lives on, with one object idle, one kept
        // and still in use, and one in the middle of loading.
        TestPool pool("Scales", context);
        pool.acquire(1, BackgroundLoader::Immediate, nullptr)->release(false);
        pool.keepObject(pool.acquire(2, BackgroundLoader::NoLoad, nullptr));
        // One still loading on the thread.
        auto* loading = static_cast<TestObject*>(pool.acquire(3, BackgroundLoader::NoLoad, nullptr));
        // The gate has to be shut before queueing, or the load could be over before it is seen as
        // current. Nothing here opens it again, so the pool goes while that load is running.
        loading->gated.store(true);
        context.get<PoolResources>().backgroundLoader->enqueue(loading, BackgroundLoader::Normal);
        ASSERT_TRUE(PoolTest::waitUntilCurrent(*context.get<PoolResources>().backgroundLoader, loading));
    }
    EXPECT_EQ(TestObject::deaths.load(), deaths + 3);
    EXPECT_TRUE(context.get<PoolResources>().dynamicObjectPoolManager->getIdleObjects().empty());
}

TEST_F(ObjectPoolTest, AnUpdatedRowLoadsItsPooledObjectAgainEvenWhileItLoads)
{
    soundlibrary_test::TestLibrary library;
    // Declared after the library it listens to, so it is destroyed first.
    DynamicObjectPoolListeningToSoundLibrary<TestObject> listening("Listening", context, library);
    BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;

    // Two loads mean the first one plus one for the update, even if the update arrives while the
    // first is running. A metadata-only update adds none.
    const struct
    {
        bool loadRunning;
        bool metadataOnly;
        int loads;
    } cases[] = {{false, false, 2}, {true, false, 2}, {false, true, 1}};
    int64_t id = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "running " << c.loadRunning << " metadata " << c.metadataOnly);
        // A fresh id gives each case a new object whose load count starts at zero.
        ++id;
        library.callListeners(&SoundLibraryBase::Listener::soundUpdated, static_cast<long long>(id), false);
        EXPECT_FALSE(listening.contains(id)) << "a row without a pooled object adds none";

        auto* object = static_cast<TestObject*>(listening.acquire(id, BackgroundLoader::NoLoad, nullptr));
        ASSERT_NE(object, nullptr);
        if (c.loadRunning)
        {
            // The load holds at its gate, having read the old data, until the update took its use.
            object->gated.store(true);
            loader.enqueue(object, BackgroundLoader::Normal);
            ASSERT_TRUE(PoolTest::waitUntilCurrent(loader, object));
            // The gate opens on a second thread because callListeners may not return before the
            // running load ends. Use count 2 is the test's own use plus the one taken by the
            // update.
            std::thread opener(
                [object]
                {
                    TestSupport::waitFor([object] { return object->getUseCount() == 2; });
                    object->gated.store(false);
                });
            library.callListeners(&SoundLibraryBase::Listener::soundUpdated, static_cast<long long>(id),
                                  c.metadataOnly);
            opener.join();
        }
        else
        {
            loader.enqueue(object, BackgroundLoader::Immediate);
            ASSERT_EQ(object->getLoadState(), PoolObject::Loaded);
            library.callListeners(&SoundLibraryBase::Listener::soundUpdated, static_cast<long long>(id),
                                  c.metadataOnly);
        }
        // The load count alone could be right while another load is still queued, so the loader
        // must also have no current object and no jobs.
        EXPECT_TRUE(TestSupport::waitFor(
            [&]
            {
                return object->loads.load() == c.loads && object->getLoadState() == PoolObject::Loaded
                       && loader.getCurrentObject() == nullptr && loader.getJobs().empty();
            }))
            << object->loads.load();
        EXPECT_EQ(object->loads.load(), c.loads);
        // The update has given back the use it took, leaving only the test's.
        EXPECT_EQ(object->getUseCount(), 1);
        object->release(false);
    }
}
