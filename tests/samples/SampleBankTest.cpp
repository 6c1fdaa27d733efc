// The bank bases: collection and file names, descriptors opened on demand,
// and the start caches of a data source.
#include "../support/EngineOptions.h"
#include "Bank/PCM/SampleResources.h"
#include "TestBank.h"

#include "../support/TempFolder.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Pool/BackgroundLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace Calypter;
using namespace SampleTest;

TEST(SampleBank, NamesItsCollectionAndFilesAndOpensDescriptorsOnDemand)
{
    TestSupport::TempFolder folder("bank");
    TestBank bank(nullptr, folder.path, 1, 0x0A0B, 2);
    // Bank id 1 shows as 0100, storage type 1 as 0001, and index 0x0A0B as 0b0a because its low
    // byte comes first. The trailing ffffffff marks the collection itself.
    EXPECT_EQ(bank.getCollectionUuid().toString(), "5a617276-0100-0000-0001-0b0affffffff");
    EXPECT_EQ(bank.getVendorName(), "Dunmo");
    EXPECT_TRUE(bank.isFactoryBank());
    EXPECT_EQ(bank.dataFilePath(3), folder.path + "/5a617276-0100-0000-0004-0b0a03000000");
    const std::string precache = bank.dataFilePath(SampleBankBase::precacheFileIndex);
    EXPECT_EQ(precache.substr(precache.size() - 8), "feffffff") << "object index -2, low byte first";
    // The last argument makes this a single-file bank, so even the precache index leads to the
    // bank file instead of a name built from a uuid.
    TestBank single(nullptr, folder.file("bank.file"), 2, 1, 0, true);
    EXPECT_EQ(single.dataFilePath(SampleBankBase::precacheFileIndex), folder.file("bank.file"));
    EXPECT_EQ(single.getVendorName(), "User");
    EXPECT_FALSE(single.isFactoryBank());
    TestBank unknown(nullptr, folder.path, 3, 1, 0);
    EXPECT_EQ(unknown.getVendorName(), "Unknown");

    ASSERT_TRUE(bank.writeImage(1, "frames"));
    EXPECT_EQ(bank.descriptors(), (std::vector<int>{-1, -1}));
    // Asking for file 5 fails, yet it grows the table from 2 to 6 entries, all at -1. The file
    // count of 6 at the end of the test comes from this call.
    EXPECT_EQ(bank.getFileDescriptor(5), -1) << "no such file";
    EXPECT_EQ(bank.descriptors(), (std::vector<int>(6, -1)));
    const int fd = bank.getFileDescriptor(1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bank.getFileDescriptor(1), fd) << "kept open";
    bank.closeDataFile(1);
    EXPECT_EQ(bank.descriptors()[1], -1);

    const std::atomic<bool> cancel{false};
    // File 1 is the one image written, so it alone can be opened; the missing file 0 keeps -1 and
    // does not stop the pass.
    bank.openAllDataFiles(nullptr, 5, cancel);
    EXPECT_GE(bank.descriptors()[1], 0);
    EXPECT_EQ(bank.descriptors()[0], -1);
    EXPECT_EQ(bank.getPcmFileCount(), 6);
}

TEST(SampleBank, StartCachesCoverStartRangesAndMergeWhereTheyOverlap)
{
    TestSupport::TempFolder folder("startranges");
    TestBank bank(nullptr, folder.path, 0, 1, 1);
    TestSample& sample = bank.addSample(0, 10, 20000);
    TestSource& source = bank.source(sample);

    // Ranges in bytes: frame f at 2f + 10.
    source.addStartCacheRange(0, 99, false, false);
    // Frames 0 to 99 and 50 to 199 join into 0 to 199. With 2 bytes a frame and data starting at
    // byte 10, that is bytes 10 to 409.
    source.addStartCacheRange(50, 199, false, false);
    ASSERT_EQ(source.getNumStartCaches(), 1) << "an overlapping range widens";
    EXPECT_EQ(source.getStartCache(0).getFirst(), 10);
    EXPECT_EQ(source.getStartCache(0).getLast(), 2 * 200 + 10 - 1);
    // The range asks for 19000 frames but is cut to 8192, frames 1000 to 9191, so its last byte is
    // 18393. It does not touch the first cache and stays separate.
    source.addStartCacheRange(1000, 19999, false, false);
    ASSERT_EQ(source.getNumStartCaches(), 2);
    EXPECT_EQ(source.getStartCache(1).getLast(), 2 * (1000 + 8192) + 10 - 1) << "8192 frames at most";
    source.addStartCacheRange(0, 10, true, false);
    EXPECT_EQ(source.getNumStartCaches(), 2) << "reverse ranges are never cached";
    EXPECT_EQ(source.findStartCache(150, true), nullptr);
    EXPECT_EQ(source.findStartCache(150, false), &source.getStartCache(0));
    EXPECT_EQ(source.findStartCache(500, false), nullptr);

    struct Case
    {
        const char* name;
        int32_t frames;
        int32_t start;
        bool whole;
        bool reverse;
        int32_t caches;
        int32_t lastFrameOfFirst;
    };
    const Case cases[] = {
        {"8193 frames from the start: whole", 8193, 0, false, false, 1, 8192},
        {"8194 frames: 8192-frame ranges", 8194, 0, false, false, 2, 8191},
        {"marked whole", 20000, 0, true, false, 1, 19999},
        {"reverse: none", 100, 0, false, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSample& s = bank.addSample(0, 0, c.frames);
        TestSource& src = bank.source(s);
        // The ninth start, 8193, separates the first two cases. With 8194 frames the ranges are 0
        // to 8191 and the single frame 8193; frame 8192 lies between them, so they do not merge.
        // With 8193 frames one cache covers 0 to 8192.
        src.buildStartCaches({c.start, 0, 0, 0, 0, 0, 0, 0, 8193}, c.frames, c.whole, c.reverse);
        ASSERT_EQ(src.getNumStartCaches(), c.caches);
        if (c.caches > 0)
        {
            EXPECT_EQ(src.getStartCache(0).getLast(), 2 * c.lastFrameOfFirst + 1);
        }
    }

    // No frame size: no caches, and lookups find nothing.
    TestSample& empty = bank.addSample(0, 0, 100, 0, 2);
    bank.source(empty).addStartCacheRange(0, 10, false, false);
    // Starting at -1 lets the last check prove that a failed lookup sets the frame count to 0 and
    // does not leave it untouched.
    int32_t frames = -1;
    EXPECT_EQ(bank.source(empty).getNumStartCaches(), 0);
    EXPECT_EQ(bank.source(empty).getCachedFrames(0, frames, false), nullptr);
    EXPECT_EQ(frames, 0);
}

TEST(SampleBank, VoicesReadCachedFramesOnceTheCacheIsLoaded)
{
    TestSupport::TempFolder folder("cachedframes");
    EngineContext context(TestSupport::sampleMemoryOptions(1));
    TestBank bank(&context, folder.path, 0, 1, 1);
    std::string image(64, '\0');
    for (int f = 0; f < 1000; ++f)
    {
        // Each frame stores its own number, after 64 bytes of zeros that stand for data before the
        // sample. The value is written and read back in the host's byte order, so the check does
        // not depend on it.
        const uint16_t value = static_cast<uint16_t>(f);
        image.append(reinterpret_cast<const char*>(&value), 2);
    }
    ASSERT_TRUE(bank.writeImage(0, image));
    TestSample& sample = bank.addSample(0, 64, 1000);
    TestSource& source = bank.source(sample);
    // Frames 100 to 199 lie at bytes 264 to 463 of the file. Adding the range only describes the
    // cache; its data is loaded by the acquire below.
    source.addStartCacheRange(100, 199, false, false);
    EXPECT_EQ(source.getSampleMemoryPool(), context.get<SampleResources>().sampleMemoryPool);

    EXPECT_FALSE(source.acquireStartCache(300, false, BackgroundLoader::Immediate, nullptr)) << "not cached";
    EXPECT_FALSE(source.isCacheLoadedAt(120, false));
    ASSERT_TRUE(source.acquireStartCache(120, false, BackgroundLoader::Immediate, nullptr));
    EXPECT_TRUE(source.isCacheLoadedAt(120, false));
    int32_t frames = 0;
    const uint8_t* data = source.getCachedFrames(120, frames, false);
    ASSERT_NE(data, nullptr);
    // The cache ends at frame 199, so from frame 120 there are 80 frames left to read, counting
    // both ends.
    EXPECT_EQ(frames, 80);
    uint16_t value = 0;
    std::memcpy(&value, data, 2);
    EXPECT_EQ(value, 120);
    // This balances the one successful acquire and brings the use count back to 0. The failed
    // acquire at frame 300 took nothing and needs no release.
    source.releaseStartCache(120, false, false);
    EXPECT_EQ(source.getStartCache(0).getUseCount(), 0);
    EXPECT_TRUE(source.isCacheLoadedAt(120, false)) << "kept for the next voice";
}
