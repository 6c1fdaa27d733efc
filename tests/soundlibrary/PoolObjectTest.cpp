/*
 * Exercises three steps in the life of loaded data: reading a file in chunks, telling waiting
 * listeners how a load ended, and handing an object back to its pool on the last release. No
 * loader runs in the listener tests: a Waiter registers through onLoadStatus, then the test plays
 * the loader by calling setLoadState, which calls back into the Waiter. The release test starts
 * two threads that let go of the same object together, as the use count must reach 0 exactly once.
 * Nothing is shared between tests; each builds its own objects.
 */
#include "../support/TempFolder.h"
#include "Engine/EngineContext.h"
#include "Parameter/ProgressItem.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Pool/PoolResources.h"
#include "PooledTestObjects.h"
#include "Utility/BinaryFileRead.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Calypter;
using PoolTest::TestObject;

namespace
{

struct ChunkCase
{
    // The callback must receive exactly the numbers in calls, in that order; fileBytes and asked
    // differ when the file is to run out early.
    const char* name;
    int fileBytes;
    int32_t asked;
    bool cancelAfterFirst;
    std::vector<int32_t> calls;
    bool result;
};

} // namespace

TEST(BinaryFileReadTest, ReadsInChunksUntilDoneCancelledOrShort)
{
    // A chunk is 8192 bytes, so 20000 splits into 8192 + 8192 + 3616. After a cancel the unread
    // rest is reported in one call, 20000 - 8192 = 11808, so the reported numbers still add up to
    // what was asked. With 10000 bytes the second chunk finds only 1808 left, which fails the read
    // and is not reported.
    const ChunkCase cases[] = {
        {"whole", 20000, 20000, false, {8192, 8192, 3616}, true},
        {"cancelled after the first chunk", 20000, 20000, true, {8192, 11808}, false},
        {"file shorter than asked", 10000, 20000, false, {8192}, false},
    };
    TestSupport::TempFolder folder("zarv-chunks");
    for (const ChunkCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes(static_cast<std::size_t>(c.fileBytes), '\0');
        // The varying bytes differ from the 'x' filler of the destination, so a buffer that was
        // never written cannot pass the comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        const std::string path = folder.file("data");
        {
            // The inner scope closes the stream, which flushes the bytes to disk before the reader
            // opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        BinaryFileRead reader;
        ASSERT_TRUE(reader.open(path));
        std::string destination(static_cast<std::size_t>(c.asked), 'x');
        std::atomic<bool> cancel{false};
        std::vector<int32_t> calls;
        const bool ok = reader.readInChunks(
            destination.data(), c.asked,
            [&](int32_t n) {
                calls.push_back(n);
                // The flag is set from inside the first callback, so the reader can notice it only
                // before its second chunk.
                if (c.cancelAfterFirst)
                    cancel.store(true);
            },
            &cancel);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(calls, c.calls);
        // What was read stays in the destination.
        EXPECT_EQ(destination.substr(0, 8192), bytes.substr(0, 8192));
    }
}

namespace
{

/** Records its calls; a listener of the load-status protocol. */
struct Waiter : PoolObject::LoadStatusListener
{
    std::vector<std::pair<PoolObject*, PoolObject::LoadState>> failures;
    int allLoaded = 0;
    // Both pointers are used by Remover alone; a null removesOnNotify means that nothing is
    // removed.
    Waiter* removesOnNotify = nullptr;
    PoolObject* removeFrom = nullptr;

    void allObjectsLoaded() override { ++allLoaded; }
    void objectLoadFailed(PoolObject& object, PoolObject::LoadState state) override
    {
        failures.emplace_back(&object, state);
    }
};

/** Removes another listener from the object while the object notifies. */
struct Remover : Waiter
{
    void allObjectsLoaded() override
    {
        // The notice is counted before the removal, so the test can tell that the walk reached
        // this listener.
        Waiter::allObjectsLoaded();
        if (removesOnNotify != nullptr)
            removeFrom->removeLoadStatusListener(removesOnNotify);
    }
};

} // namespace

TEST(PoolObjectTest, AListenerHearsTheEndOfEveryLoadOnce)
{
    TestObject first, second, third;
    first.weight = 10;
    second.weight = 20;
    third.weight = 30;
    ProgressItem progress("Loading", 100);
    Waiter waiter;
    waiter.setProgressItem(&progress);

    // The second object is passed twice, yet its weight counts once: 10 + 20 + 30 = 60, not 80.
    // That sum also replaces the progress item's total of 100.
    for (TestObject* object : {&first, &second, &third, &second})
        waiter.onLoadStatus(*object);
    EXPECT_EQ(waiter.getObjects().size(), 3u); // the second registration of one object counts once
    EXPECT_EQ(waiter.getTotalWeight(), 60);
    EXPECT_EQ(progress.getTotal(), 60);

    second.setLoadState(PoolObject::Loading); // tells nobody
    EXPECT_EQ(waiter.getObjects().size(), 3u);
    progress.addDone(30);
    // 30 done of a total of 60 is 50 percent.
    EXPECT_EQ(progress.getValue().toInt(), 50);

    first.setLoadState(PoolObject::Loaded);
    second.setLoadState(PoolObject::OutOfMemory);
    // The third object is still awaited, so the end of the other two is not yet the end of the
    // wait. The failure, however, is reported immediately.
    EXPECT_EQ(waiter.allLoaded, 0);
    ASSERT_EQ(waiter.failures.size(), 1u);
    EXPECT_EQ(waiter.failures[0].first, &second);
    EXPECT_EQ(waiter.failures[0].second, PoolObject::OutOfMemory);

    third.setLoadState(PoolObject::LoadCancelled); // ends the wait without a failure
    EXPECT_EQ(waiter.failures.size(), 1u);
    // The last object to leave the wait triggers allObjectsLoaded, even though one failed and one
    // was cancelled: it means that nothing is awaited any more, not that everything succeeded.
    EXPECT_EQ(waiter.allLoaded, 1);
    EXPECT_EQ(waiter.getTotalWeight(), 0);
    EXPECT_EQ(progress.getValue().toInt(), 100);
    EXPECT_FALSE(third.hasLoadStatusListener(&waiter));

    // Late listeners: a loaded object is ignored, a failed one reported at once.
    Waiter late;
    late.onLoadStatus(first);
    late.onLoadStatus(second);
    EXPECT_TRUE(late.getObjects().empty());
    EXPECT_FALSE(first.hasLoadStatusListener(&late));
    ASSERT_EQ(late.failures.size(), 1u);
    EXPECT_EQ(late.failures[0].second, PoolObject::OutOfMemory);
    // Neither late registration started a wait, so there is no end of a wait to report.
    EXPECT_EQ(late.allLoaded, 0);
}

TEST(PoolObjectTest, ListenersLeaveAndObjectsGoCleanly)
{
    TestObject object;
    Remover remover;
    Waiter removed;
    // The remover registers first so that its notice comes before the other's; in the opposite
    // order the other listener would already have been told.
    remover.onLoadStatus(object);
    removed.onLoadStatus(object);
    remover.removesOnNotify = &removed;
    remover.removeFrom = &object;

    // The removed listener is skipped in the running walk; its slot goes after.
    object.setLoadState(PoolObject::Loaded);
    EXPECT_EQ(remover.allLoaded, 1);
    EXPECT_EQ(removed.allLoaded, 0);
    EXPECT_FALSE(object.hasLoadStatusListener(&removed));

    // removeAllObjects detaches quietly and shows 100 %.
    ProgressItem progress("Loading", 100);
    TestObject a, b;
    Waiter quiet;
    quiet.setProgressItem(&progress);
    quiet.onLoadStatus(a);
    quiet.onLoadStatus(b);
    quiet.removeAllObjects();
    EXPECT_FALSE(a.hasLoadStatusListener(&quiet));
    EXPECT_EQ(progress.getValue().toInt(), 100);
    // A state change after the detachment must not reach the former listener, neither as a failure
    // nor as the end of a wait.
    a.setLoadState(PoolObject::LoadFailed);
    EXPECT_TRUE(quiet.failures.empty());
    EXPECT_EQ(quiet.allLoaded, 0);

    // A listener or an object that goes first leaves no dangling entry.
    auto shortLived = std::make_unique<Waiter>();
    shortLived->onLoadStatus(b);
    shortLived.reset();
    // This would call into the destroyed waiter if its destructor had left the entry in the
    // object.
    b.setLoadState(PoolObject::Loaded);
    Waiter survivor;
    {
        TestObject gone;
        survivor.onLoadStatus(gone);
    }
    EXPECT_TRUE(survivor.getObjects().empty());
}

TEST(PoolObjectTest, TwoLastReleasesHandTheObjectToItsPoolOnce)
{
    EngineContext context;
    PoolTest::TestPool pool("Tests", context);
    for (int round = 0; round < 300; ++round)
    {
        PoolObject* object = pool.acquire(round, BackgroundLoader::NoLoad, nullptr);
        // The second acquire of the same id returns the same object and adds a use, so two
        // releases are needed to reach 0.
        ASSERT_EQ(pool.acquire(round, BackgroundLoader::NoLoad, nullptr), object);
        const int before = pool.handBacks.load();
        std::atomic<int> ready{0};
        auto releaseOnce = [&] {
            ++ready;
            // Each thread spins until the other has arrived, which makes the two releases overlap
            // as closely as possible. Many rounds give the overlap many chances.
            while (ready.load() < 2)
            {
            }
            object->release(false);
        };
        std::thread one(releaseOnce), two(releaseOnce);
        one.join();
        two.join();
        ASSERT_EQ(pool.handBacks.load(), before + 1) << "round " << round;
        ASSERT_EQ(object->getUseCount(), 0);
        object->release(false); // a release at 0 stays at 0 and hands back nothing
        ASSERT_EQ(object->getUseCount(), 0);
        ASSERT_EQ(pool.handBacks.load(), before + 1);
    }
    // Each round used its own id, 0 to 299, and release(false) keeps the object, so all 300 end up
    // idle in the pool.
    EXPECT_EQ(context.get<PoolResources>().dynamicObjectPoolManager->getIdleObjects().size(), 300u);
}
