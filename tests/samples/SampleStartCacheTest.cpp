// Sample-start caches: ranges, positions, loads into sample memory and the
// states a load ends in.
#include "PlainFileSource.h"

#include "../support/TempFolder.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Engine/SampleStartCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

using namespace Calypter;
using namespace SampleTest;

namespace
{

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

TEST(SampleStartCache, RangesOverlapAndPositionsCountFromEitherEnd)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    uint8_t bytes[100 + SampleStartCache::readPastBytes] = {};
    SampleStartCache cache(source, bytes, 100, 199, false);
    EXPECT_EQ(cache.getLoadState(), SampleStartCache::loaded);
    EXPECT_EQ(cache.getUseCount(), 1);
    EXPECT_EQ(cache.getSize(), 100);

    struct Range
    {
        int32_t a;
        int32_t b;
        bool overlaps;
    };
    for (const Range& r : {Range{150, 300, true}, Range{0, 100, true}, Range{199, 199, true}, Range{0, 99, false},
                           Range{200, 210, false}, Range{120, 130, true}})
        EXPECT_EQ(cache.overlaps(r.a, r.b), r.overlaps) << r.a << ".." << r.b;

    int32_t left = 0;
    EXPECT_EQ(cache.getFrames(120, left), bytes + 20);
    EXPECT_EQ(left, 80);
    SampleStartCache reversed(source, bytes, 100, 199, true);
    EXPECT_EQ(reversed.getFrames(120, left), bytes + 79);
    EXPECT_EQ(left, 21);
}

TEST(SampleStartCache, ALoadReadsTheRangeAndAnExtendedRangeLoadsAgain)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    source.memory = &files.memory;
    {
        SampleStartCache cache(source, 100, 199, false);
        EXPECT_EQ(cache.getUseCount(), 0);
        EXPECT_EQ(cache.getLoadState(), SampleStartCache::notLoaded);
        const std::atomic<bool> cancel{false};
        cache.setLoadState(cache.load(cancel));
        ASSERT_EQ(cache.getLoadState(), SampleStartCache::loaded);
        for (int32_t p = 100; p <= 199; ++p)
            ASSERT_EQ(cache.getData()[p - 100], files.dataByte(p)) << p;
        EXPECT_EQ(files.memory.getFreeBytes(), files.memory.getCapacityBytes() - (136 + 8)) << "100 + 32 bytes, rounded";

        cache.extendRange(50, 150);
        EXPECT_EQ(cache.getFirst(), 50);
        EXPECT_EQ(cache.getLast(), 199);
        ASSERT_EQ(cache.getLoadState(), SampleStartCache::loaded);
        for (int32_t p = 50; p <= 199; ++p)
            ASSERT_EQ(cache.getData()[p - 50], files.dataByte(p)) << p;
        EXPECT_EQ(files.memory.getReleaseCount(), 1) << "the old data went back";

        cache.acquire();
        cache.unload();
        EXPECT_NE(cache.getData(), nullptr) << "referenced caches keep their data";
        EXPECT_EQ(cache.releaseReference(false), 0);
        cache.unload();
        EXPECT_EQ(cache.getData(), nullptr);
        EXPECT_EQ(cache.getLoadState(), SampleStartCache::notLoaded);
    }
    EXPECT_EQ(files.memory.getFreeBytes(), files.memory.getCapacityBytes());
}

TEST(SampleStartCache, ReferencesStopAtZero)
{
    CacheFiles files;
    PlainFileSource source(files.path);
    SampleStartCache cache(source, 0, 9, false);
    EXPECT_EQ(cache.releaseReference(false), 0);
    EXPECT_EQ(cache.getUseCount(), 0);
    cache.acquire();
    cache.acquire();
    EXPECT_EQ(cache.releaseReference(true), 1);
    EXPECT_FALSE(cache.isRetired()) << "still referenced";
    EXPECT_EQ(cache.releaseReference(true), 0);
    EXPECT_TRUE(cache.isRetired());
    EXPECT_EQ(cache.releaseReference(false), 0);
}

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
    const Case cases[] = {
        {"a pool without room", &present, &tiny, 0, 999, false, SampleStartCache::outOfMemory},
        {"a missing file", &missing, &files.memory, 0, 99, false, SampleStartCache::loadFailed},
        {"a range past the file's end", &present, &files.memory, 1900, 2100, false, SampleStartCache::loadFailed},
        {"a cancelled load", &present, &files.memory, 0, 99, true, SampleStartCache::loadCancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.source->memory = c.memory;
        SampleStartCache cache(*c.source, c.first, c.last, false);
        const std::atomic<bool> cancel{c.cancelled};
        EXPECT_EQ(cache.load(cancel), c.state);
        EXPECT_EQ(cache.getData(), nullptr);
        EXPECT_EQ(c.memory->getFreeBytes(), c.memory->getCapacityBytes()) << "nothing kept";
    }
}
