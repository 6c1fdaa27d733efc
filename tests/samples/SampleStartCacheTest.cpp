// Sample-start caches: ranges, positions, loads into sample memory, the
// states a load ends in, and a cache retired and taken again while it loads.
#include "../support/EngineOptions.h"
#include "Bank/PCM/SampleResources.h"
#include "PlainFileSource.h"
#include "Pool/PoolResources.h"

#include "../support/TempFolder.h"
#include "../support/WaitFor.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace SampleTest;

namespace
{

// The file holds 1000 two-byte frames behind 64 other bytes, so data positions run from 0 to 1999.
// folder is declared before path because path is built from it. The constructor keeps a copy of
// the file in bytes, against which loaded data is compared.
struct CacheFiles
{
    CacheFiles() : folder("startcache"), path(folder.file("frames.pcm"))
    {
        writeNumberedFrames(path, 1000);
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        memory.initializeOwned(1 << 20);
    }

    /** The byte at a position of the data area. */
    uint8_t dataByte(int32_t position) const { return static_cast<uint8_t>(bytes[static_cast<size_t>(64 + position)]); }

    TestSupport::TempFolder folder;
    std::string path;
    std::string bytes;
    SampleMemoryPool memory;
};

} // namespace

// Built over bytes it is handed, a cache starts out Loaded with one user, and no load takes place.
// The buffer is readPastBytes longer than the range.
TEST(SampleStartCache, RangesOverlapAndPositionsCountFromEitherEnd)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    uint8_t bytes[100 + SampleStartCache::readPastBytes] = {};
    SampleStartCache cache(source, bytes, 100, 199, false);
    EXPECT_EQ(cache.getLoadState(), SampleStartCache::Loaded);
    EXPECT_EQ(cache.getUseCount(), 1);
    EXPECT_EQ(cache.getSize(), 100);

    struct Range
    {
        int32_t a;
        int32_t b;
        bool overlaps;
    };
    // Both ends of a range belong to it: 0..100 shares position 100, while 0..99 and 200..210 only
    // lie next to the cached range.
    for (const Range& r : {Range{150, 300, true}, Range{0, 100, true}, Range{199, 199, true}, Range{0, 99, false},
                           Range{200, 210, false}, Range{120, 130, true}})
        EXPECT_EQ(cache.overlaps(r.a, r.b), r.overlaps) << r.a << ".." << r.b;

    int32_t left = 0;
    // Forwards, position 120 is byte 120 - 100 = 20, and 199 - 120 + 1 = 80 bytes remain up to the
    // end.
    EXPECT_EQ(cache.getFrames(120, left), bytes + 20);
    EXPECT_EQ(left, 80);
    SampleStartCache reversed(source, bytes, 100, 199, true);
    // Reversed data starts with position 199, so 120 is byte 199 - 120 = 79, and 120 - 100 + 1 =
    // 21 bytes are left down to the first position.
    EXPECT_EQ(reversed.getFrames(120, left), bytes + 79);
    EXPECT_EQ(left, 21);
}

// The source is given a pool and no context, so the load is called directly. load returns the
// state it ended in, and the caller stores it with setLoadState.
TEST(SampleStartCache, ALoadReadsTheRangeAndAnExtendedRangeLoadsAgain)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    source.memory = &files.memory;
    {
        SampleStartCache cache(source, 100, 199, false);
        EXPECT_EQ(cache.getUseCount(), 0);
        EXPECT_EQ(cache.getLoadState(), SampleStartCache::NotLoaded);
        const std::atomic<bool> cancel{false};
        cache.setLoadState(cache.load(&cancel));
        ASSERT_EQ(cache.getLoadState(), SampleStartCache::Loaded);
        for (int32_t p = 100; p <= 199; ++p)
            ASSERT_EQ(cache.getData()[p - 100], files.dataByte(p)) << p;
        EXPECT_EQ(files.memory.getFreeBytes(), files.memory.getCapacityBytes() - (136 + 8)) << "100 + 32 bytes, rounded";

        // The range only grows: 50..150 joined with 100..199 gives 50..199, and 150 does not pull
        // the end in. The larger range gets a new block, so each position is checked again at its
        // new index.
        cache.extendRange(50, 150);
        EXPECT_EQ(cache.getFirst(), 50);
        EXPECT_EQ(cache.getLast(), 199);
        ASSERT_EQ(cache.getLoadState(), SampleStartCache::Loaded);
        for (int32_t p = 50; p <= 199; ++p)
            ASSERT_EQ(cache.getData()[p - 50], files.dataByte(p)) << p;
        EXPECT_EQ(files.memory.getReleaseCount(), 1) << "the old data went back";

        cache.acquire(BackgroundLoader::Normal);
        // unload gives way to a reference; once the count is back at 0, the same call drops the
        // data.
        cache.unload();
        EXPECT_NE(cache.getData(), nullptr) << "referenced caches keep their data";
        EXPECT_EQ(cache.releaseReference(false), 0);
        cache.unload();
        EXPECT_EQ(cache.getData(), nullptr);
        EXPECT_EQ(cache.getLoadState(), SampleStartCache::NotLoaded);
    }
    EXPECT_EQ(files.memory.getFreeBytes(), files.memory.getCapacityBytes());
}

TEST(SampleStartCache, ReferencesStopAtZeroAndAForcedLastReleaseGivesTheDataBack)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    source.memory = &files.memory;
    SampleStartCache cache(source, 0, 9, false);
    EXPECT_EQ(cache.releaseReference(false), 0);
    EXPECT_EQ(cache.getUseCount(), 0);
    cache.reload();
    ASSERT_EQ(cache.getLoadState(), SampleStartCache::Loaded);
    cache.acquire(BackgroundLoader::Normal);
    cache.acquire(BackgroundLoader::Normal);
    // Forcing matters for the last user alone: from 2 to 1 the data stays, from 1 to 0 it is freed
    // at once.
    EXPECT_EQ(cache.releaseReference(true), 1);
    EXPECT_NE(cache.getData(), nullptr) << "still referenced";
    EXPECT_EQ(cache.releaseReference(true), 0);
    EXPECT_EQ(cache.getData(), nullptr);
    EXPECT_EQ(cache.getLoadState(), SampleStartCache::NotLoaded);
    EXPECT_EQ(cache.releaseReference(false), 0);
    EXPECT_EQ(files.memory.getFreeBytes(), files.memory.getCapacityBytes());
}

// load reports the cause in the state it returns, and each failure must leave the cache without
// data and the pool with all its bytes, wherever the load stops.
TEST(SampleStartCache, AFailedLoadHoldsNoDataAndNamesItsCause)
{
    CacheFiles files;
    SampleMemoryPool tiny;
    ASSERT_TRUE(tiny.initializeOwned(256));
    PlainFileSource missing(files.folder.file("missing.pcm"));
    PlainFileSource present(files.path);

    struct Case
    {
        const char* name;
        PlainFileSource* source;
        SampleMemoryPool* memory;
        int32_t first;
        int32_t last;
        bool cancelled;
        int32_t state;
    };
    // The 256-byte pool cannot hold 1000 bytes. The data ends at position 1999, so 1900..2100
    // begins inside the file and runs out part of the way.
    const Case cases[] = {
        {"a pool without room", &present, &tiny, 0, 999, false, SampleStartCache::OutOfMemory},
        {"a missing file", &missing, &files.memory, 0, 99, false, SampleStartCache::LoadFailed},
        {"a range past the file's end", &present, &files.memory, 1900, 2100, false, SampleStartCache::LoadFailed},
        {"a cancelled load", &present, &files.memory, 0, 99, true, SampleStartCache::LoadCancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sources are shared between the cases, so the pool is set anew for each one, before
        // the cache exists.
        c.source->memory = c.memory;
        SampleStartCache cache(*c.source, c.first, c.last, false);
        const std::atomic<bool> cancel{c.cancelled};
        EXPECT_EQ(cache.load(&cancel), c.state);
        EXPECT_EQ(cache.getData(), nullptr);
        EXPECT_EQ(c.memory->getFreeBytes(), c.memory->getCapacityBytes()) << "nothing kept";
    }
}

namespace
{

/** Waits for the loads of the caches it is told about. */
struct LoadWaiter : PoolObject::LoadStatusListener
{
    // The count is atomic because the loader may call this from its own thread while the test
    // polls it.
    void allObjectsLoaded() override { ++ended; }
    std::atomic<int> ended{0};
};

bool isIdle(Context& context, const PoolObject& object)
{
    for (PoolObject* idle : context.get<PoolResources>().dynamicObjectPoolManager->getIdleObjects())
        if (idle == &object)
            return true;
    return false;
}

/** A context with 1 MiB of sample memory and a source over its files. */
struct ContextCaches
{
    // files comes first because source is built from its path. Destruction runs the other way, so
    // source goes before the context it points to, and the files go last.
    ContextCaches() : context(TestSupport::sampleMemoryOptions(1)), source(files.path) { source.context = &context; }
    SampleMemoryPool& memory() { return *context.get<SampleResources>().sampleMemoryPool; }

    CacheFiles files;
    EngineContext context;
    PlainFileSource source;
};

} // namespace

// The life of a cache with a loader: acquire asks for the load, the last unforced release puts the
// loaded cache on the idle list, and the next acquire takes it off again with its data still
// there.
TEST(SampleStartCache, TheLoaderLoadsAndUnusedCachesWaitLoadedOnTheIdleList)
{
    ContextCaches setup;
    SampleStartCache cache(setup.source, 100, 199, false);
    EXPECT_EQ(cache.getContext(), &setup.context);

    LoadWaiter waiter;
    cache.acquire(BackgroundLoader::Normal, &waiter);
    ASSERT_TRUE(TestSupport::waitFor([&] { return cache.getLoadState() == SampleStartCache::Loaded; }));
    // The state and the notification are awaited separately, because the listener may be told
    // after the state has changed.
    ASSERT_TRUE(TestSupport::waitFor([&] { return waiter.ended.load() == 1; }));
    EXPECT_EQ(cache.getData()[0], setup.files.dataByte(100));
    EXPECT_FALSE(isIdle(setup.context, cache));

    EXPECT_EQ(cache.releaseReference(false), 0);
    EXPECT_TRUE(isIdle(setup.context, cache)) << "kept, waiting for the next voice";
    EXPECT_NE(cache.getData(), nullptr);
    const int32_t allocations = setup.memory().getAllocationCount();
    cache.acquire(BackgroundLoader::Normal);
    EXPECT_FALSE(isIdle(setup.context, cache));
    EXPECT_EQ(setup.memory().getAllocationCount(), allocations) << "a loaded cache is not loaded again";
    cache.releaseReference(false);

    // An unreferenced cache that was never loaded is loaded ahead of use.
    SampleStartCache ahead(setup.source, 300, 399, false);
    // prefetch takes no reference, so the cache is on the idle list as soon as it is loaded.
    ahead.prefetch();
    ASSERT_TRUE(TestSupport::waitFor([&] { return ahead.getLoadState() == SampleStartCache::Loaded; }));
    EXPECT_TRUE(isIdle(setup.context, ahead));
    EXPECT_EQ(ahead.getData()[0], setup.files.dataByte(300));

    ahead.unload();
    cache.unload();
}

// Each cache takes 500 + 32 bytes, rounded to 536, plus 8 of header, 544 in all. Caches 0 and 1
// have no user and may be evicted, cache 0 being the older.
TEST(SampleStartCache, ReclaimingEvictsIdleCachesOldestFirstUntilTheThresholdIsMet)
{
    ContextCaches setup;
    SampleMemoryPool& memory = setup.memory();
    std::vector<std::unique_ptr<SampleStartCache>> caches;
    for (int32_t i = 0; i < 3; ++i)
    {
        caches.push_back(std::make_unique<SampleStartCache>(setup.source, i * 500, i * 500 + 499, false));
        caches.back()->reload();
        ASSERT_EQ(caches.back()->getLoadState(), SampleStartCache::Loaded);
    }
    caches[2]->acquire(BackgroundLoader::Normal); // in use: never evicted
    caches[0]->releaseReference(false);
    caches[1]->releaseReference(false);

    // Fill the pool until one idle cache's bytes lift it over the threshold.
    const int32_t gap = memory.getReclaimThreshold() - memory.getFreeBytes();
    // The 200 extra bytes, with rounding and header, leave the pool 208 to 215 bytes short of the
    // threshold, which the 544 bytes of one cache more than cover. A much larger shortfall would
    // cost both idle caches.
    void* filler = memory.allocate(static_cast<size_t>(memory.getFreeBytes() - memory.getReclaimThreshold() + 200));
    ASSERT_NE(filler, nullptr);
    ASSERT_LT(memory.getFreeBytes(), memory.getReclaimThreshold()) << gap;

    memory.reclaim();
    EXPECT_EQ(caches[0]->getData(), nullptr) << "the oldest idle cache went";
    EXPECT_EQ(caches[0]->getLoadState(), SampleStartCache::NotLoaded);
    EXPECT_NE(caches[1]->getData(), nullptr) << "one was enough";
    EXPECT_NE(caches[2]->getData(), nullptr);
    EXPECT_FALSE(isIdle(setup.context, *caches[0]));
    EXPECT_GE(memory.getFreeBytes(), memory.getReclaimThreshold());

    // Acquired again, the evicted cache loads again.
    caches[0]->acquire(BackgroundLoader::Immediate);
    EXPECT_EQ(caches[0]->getLoadState(), SampleStartCache::Loaded);
    EXPECT_EQ(caches[0]->getData()[7], setup.files.dataByte(7));

    memory.release(filler);
    // Caches 0 and 2 are still referenced; destroying them returns their bytes all the same.
    caches.clear();
    EXPECT_EQ(memory.getFreeBytes(), memory.getCapacityBytes());
}

// A forced last release ends with the data gone and the cache off the idle list, where an unforced
// one keeps a loaded cache there with its data.
TEST(SampleStartCache, AForcedReleaseRetiresAndADestroyedCacheWithdrawsItsLoad)
{
    ContextCaches setup;
    auto cache = std::make_unique<SampleStartCache>(setup.source, 0, 999, false);
    cache->acquire(BackgroundLoader::Immediate);
    ASSERT_EQ(cache->getLoadState(), SampleStartCache::Loaded);
    EXPECT_EQ(cache->releaseReference(true), 0);
    EXPECT_EQ(cache->getData(), nullptr) << "the loader disposed of the data";
    EXPECT_EQ(cache->getLoadState(), SampleStartCache::NotLoaded);
    EXPECT_FALSE(isIdle(setup.context, *cache));
    EXPECT_FALSE(cache->isRemovedFromPool());

    // Queued loads of a cache that goes are withdrawn with it.
    BackgroundLoader& loader = *setup.context.get<PoolResources>().backgroundLoader;
    // The loader may or may not have begun a load when its cache is destroyed; twenty rounds give
    // both a chance to happen.
    for (int round = 0; round < 20; ++round)
    {
        auto queued = std::make_unique<SampleStartCache>(setup.source, round, round + 900, false);
        queued->requestLoad(BackgroundLoader::Queued);
        queued->unload();
        queued.reset();
    }
    // A withdrawn job must be gone from the queue, not left behind without its object.
    for (const BackgroundLoader::LoadJob& job : loader.getJobs())
        EXPECT_NE(job.object, nullptr);
    ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getJobs().empty() && loader.getCurrentObject() == nullptr; }));
    cache.reset();
    EXPECT_EQ(setup.memory().getFreeBytes(), setup.memory().getCapacityBytes());
}

// Two voices and a thread that keeps purging the idle list use the same four caches. A reference
// taken by acquire must hold off the purge until releaseReference.
TEST(SampleStartCache, VoicesAndMemoryReclaimingShareCachesSafely)
{
    ContextCaches setup;
    std::vector<std::unique_ptr<SampleStartCache>> caches;
    for (int32_t i = 0; i < 4; ++i)
        caches.push_back(std::make_unique<SampleStartCache>(setup.source, i * 400, i * 400 + 399, false));

    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    const auto voice = [&](int32_t offset) {
        for (int round = 0; round < 300; ++round)
        {
            SampleStartCache& cache = *caches[static_cast<size_t>((round + offset) % 4)];
            cache.acquire(BackgroundLoader::Immediate);
            // A referenced, loaded cache keeps its bytes.
            if (cache.getLoadState() == SampleStartCache::Loaded
                && cache.getData()[1] != setup.files.dataByte(cache.getFirst() + 1))
                ++badReads;
            cache.releaseReference(false);
        }
    };
    std::thread reclaimer(
        [&]
        {
            DynamicObjectPoolManager& idle = *setup.context.get<PoolResources>().dynamicObjectPoolManager;
            while (!stop.load())
                idle.purgeIdleObjects(nullptr);
        });
    std::thread first(voice, 0);
    std::thread second(voice, 1);
    first.join();
    second.join();
    // Set only after both voices have ended, so purging goes on during all their rounds; the
    // reclaimer loops until it sees this.
    stop = true;
    reclaimer.join();
    EXPECT_EQ(badReads.load(), 0);

    BackgroundLoader& loader = *setup.context.get<PoolResources>().backgroundLoader;
    ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getJobs().empty() && loader.getCurrentObject() == nullptr; }));
    for (auto& cache : caches)
        cache->unload();
    caches.clear();
    EXPECT_EQ(setup.memory().getFreeBytes(), setup.memory().getCapacityBytes());
}

TEST(SampleStartCache, ACacheRetiredAndTakenAgainWhileItsLoadRunsLoadsForItsNewUser)
{
    // The cache's first load opens a pipe, where it waits until the test
    // lets it fail (a pipe has no size); meanwhile the cache is retired (its
    // load cancelled) and taken again by a voice: before that load ended, or
    // once its job had chosen to dispose of it (held back by the context's
    // write lock). Later loads read the frames.
    struct FirstLoadThroughPipe : PlainFileSource
    {
        FirstLoadThroughPipe(const std::string& frames, std::string pipePath)
            : PlainFileSource(frames), pipe(std::move(pipePath))
        {
        }
        // The first call names the pipe and later calls the real file, so just the first load
        // blocks. opened is atomic because the loader's thread counts while the test reads, and
        // mutable because this method is const.
        std::string getFilePath() const override
        {
            return opened.fetch_add(1) == 0 ? pipe : PlainFileSource::getFilePath();
        }
        const std::string pipe;
        mutable std::atomic<int> opened{0};
    };
    struct Case
    {
        const char* name;
        bool afterDisposalChosen;
    };
    for (const Case& c :
         {Case{"taken again while the load runs", false}, Case{"taken again while its job disposes of it", true}})
    {
        SCOPED_TRACE(c.name);
        CacheFiles files;
        EngineContext context(TestSupport::sampleMemoryOptions(1));
        BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;
        const std::string pipe = files.folder.file("pipe");
        ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
        FirstLoadThroughPipe source(files.path, pipe);
        source.context = &context;

        SampleStartCache cache(source, 0, 99, false);
        // Not Immediate: the load has to run on the loader's thread, so that this one can go on
        // while it is blocked.
        cache.acquire(BackgroundLoader::Priority);
        ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getCurrentObject() == &cache; }));
        EXPECT_EQ(0, cache.releaseReference(true)) << "retired while it loads";
        std::optional<Context::WriteLock> exclusive;
        if (c.afterDisposalChosen)
            exclusive.emplace(context);
        else
            cache.acquire(BackgroundLoader::Priority);
        // Once the load waits in the pipe's open, a writer lets it go on: it fails.
        int writer = -1;
        // A non-blocking open for writing fails until some reader has the pipe open, so success
        // shows that the load has reached its open. Closing the writer then leaves the reader at
        // the end of an empty pipe.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
        ::close(writer);
        if (c.afterDisposalChosen)
        {
            // The job clears the removal mark as it chooses to dispose of the cache.
            ASSERT_TRUE(TestSupport::waitFor([&] { return !cache.isRemovedFromPool(); }));
            // Done while the write lock is still held, so the disposal cannot finish before the
            // new user has its reference; giving up the lock lets the job go on.
            cache.acquire(BackgroundLoader::Priority);
            exclusive.reset();
        }
        ASSERT_TRUE(TestSupport::waitFor([&] { return cache.getLoadState() == SampleStartCache::Loaded; }))
            << "state " << cache.getLoadState();
        EXPECT_EQ(files.dataByte(5), cache.getData()[5]);
        // One open of the pipe and one of the real file: the new user's load ran exactly once.
        EXPECT_EQ(2, source.opened.load()) << "loaded once more";
        EXPECT_EQ(1, cache.getUseCount());
        EXPECT_EQ(0, cache.releaseReference(true));
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return loader.getJobs().empty() && loader.getCurrentObject() == nullptr; }));
    }
}
