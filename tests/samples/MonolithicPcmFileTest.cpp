// Monolithic PCM files: the header layout, images written chunk by chunk,
// write failures, and the precache file built from a bank's start caches.
#include "TestBank.h"

#include "../support/TempFolder.h"

#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Storage/ObjectInfo.pb.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Calypter;
using namespace SampleTest;

namespace
{

// Copies the bytes because the offset need not be aligned for an int32_t. The caller must make
// sure that four bytes exist there.
int32_t wordAt(const std::string& bytes, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

/** The length-prefixed ObjectInfo at offset; false when it does not parse. */
bool objectInfoAt(const std::string& bytes, size_t offset, ZarvProtocolMessage::ObjectInfo& info)
{
    if (bytes.size() < offset + 4)
        return false;
    const int32_t length = wordAt(bytes, offset);
    // The sign is tested before the cast, as a negative length would become a huge size. Demanding
    // equality means the ObjectInfo must end the file: bytes left over fail as well as missing
    // ones.
    return length >= 0 && bytes.size() == offset + 4 + static_cast<size_t>(length)
           && info.ParseFromArray(bytes.data() + offset + 4, length);
}

// Steps of 7 make neighbouring bytes differ, so data written at a slightly wrong offset shows up.
// The sequence repeats after 256 bytes, and the seed keeps two images apart.
std::string pattern(size_t n, int seed)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return bytes;
}

} // namespace

TEST(MonolithicPcmFile, AnImageInOneChunkHasTheStandardHeaderDataAndObjectInfo)
{
    TestSupport::TempFolder folder("pcmfile");
    const std::string data = pattern(1000, 1);
    {
        MonolithicPcmFile file(folder.path, "Strings", 0, 0x0102, 0, 1000);
        ASSERT_TRUE(file.writeHeader(false));
        // The size word is the last four bytes of the 64-byte header, directly before the PCM
        // data.
        EXPECT_EQ(file.getSizeWordOffset(), 60);
        ASSERT_TRUE(file.writeRaw(data.data(), 1000));
        ASSERT_TRUE(file.writeObjectInfo());
        EXPECT_TRUE(file.close());
    }
    // The name is the object's UUID. The 0x0102 passed above appears as 0201, because numbers go
    // into it low byte first.
    const std::string path = folder.file("5a617276-0000-0000-0004-020100000000");
    const std::string bytes = TestSupport::readWholeFile(path);
    // 64 header bytes plus 1000 of data. The assertion also protects the substr calls below, which
    // throw when they start beyond the end.
    ASSERT_GE(bytes.size(), 1064u);
    // The parts add up to 8 + 40 + 4 + 8 + 4 = 64 bytes. 0x28 is the length of the 40-byte
    // description, and E8 03 is 1000. The explicit lengths are needed because the literals contain
    // zero bytes, where a plain conversion would stop.
    const std::string header = std::string("Zarv\x28\0\0\0", 8)
                               + std::string("\x08\x01\x12\x07\x0A\x03PCM\x18\x01\x12\x0B\x0A\x07padding\x18\x01"
                                             "\x12\x0E\x0A\x0AObjectInfo\x18\x01",
                                             40)
                               + std::string("\x08\0\0\0", 4) + std::string(8, '\0') + std::string("\xE8\x03\0\0", 4);
    EXPECT_EQ(bytes.substr(0, 64), header);
    EXPECT_EQ(bytes.substr(64, 1000), data);
    ZarvProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(objectInfoAt(bytes, 1064, info));
    EXPECT_EQ(info.uuid(), std::string("Zarv\0\0\0\0\0\x04\x02\x01\0\0\0\0", 16));
    EXPECT_EQ(info.author(), "Zarv");
    EXPECT_EQ(info.collection_name(), "Strings");
}

TEST(MonolithicPcmFile, ChunksWriteTheObjectInfoOnceAfterTheLastAndFailuresAreReported)
{
    TestSupport::TempFolder folder("pcmchunks");
    const int32_t n = 300;
    const std::string data = pattern(3 * n, 5);
    // A new file object for each chunk shows that nothing has to be remembered between chunks
    // except what is on disk.
    for (int32_t offset : {0, n, 2 * n})
    {
        MonolithicPcmFile file(folder.path, "Keys", 0, 7, 2, 3 * n);
        // Only the first chunk writes the header, already with the full size of 900. Later ones
        // reopen the file behind the 64 header bytes, at 364 and 664.
        ASSERT_TRUE(offset == 0 ? file.writeHeader(false) : file.openAt(64 + offset)) << offset;
        ASSERT_TRUE(file.writeRaw(data.data() + offset, n));
        if (offset + n == 3 * n)
        {
            ASSERT_TRUE(file.writeObjectInfo());
        }
        EXPECT_TRUE(file.close());
        const std::string bytes =
            TestSupport::readWholeFile(folder.file("5a617276-0000-0000-0004-070002000000"));
        if (offset < 2 * n)
        {
            // Expected sizes are 364 after the first chunk and 664 after the second.
            EXPECT_EQ(bytes.size(), static_cast<size_t>(64 + offset + n)) << "no ObjectInfo yet";
        }
    }
    const std::string bytes = TestSupport::readWholeFile(folder.file("5a617276-0000-0000-0004-070002000000"));
    EXPECT_EQ(bytes.substr(64, 3 * n), data);
    ZarvProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(objectInfoAt(bytes, 64 + 3 * n, info));
    EXPECT_EQ(wordAt(bytes, 60), 3 * n);

    // The folder cannot hold the file (a file stands in its place): every
    // step reports failure.
    TestSupport::TempFolder other("pcmfail");
    other.write("blocked", "x");
    MonolithicPcmFile blocked(other.file("blocked"), "Keys", 0, 7, 0, 10);
    EXPECT_FALSE(blocked.writeHeader(true));
    EXPECT_FALSE(blocked.openAt(64));
    // Both attempts to open have failed by now, so the remaining calls run without an open file
    // and must return false.
    EXPECT_FALSE(blocked.writeRaw("abc", 3));
    EXPECT_FALSE(blocked.writeObjectInfo());
    EXPECT_FALSE(blocked.close());
    MonolithicPcmFile far(folder.path, "Keys", 0, 7, 3, 10);
    // Cut down to 32 bits, 2^32 would become 0, the start of the header.
    EXPECT_FALSE(far.openAt(int64_t{1} << 32)) << "beyond a 32-bit offset";
}

TEST(MonolithicPcmFile, ThePrecacheFileHoldsEveryStartCacheAndReplacesTheOldOneOnlyWhenComplete)
{
    TestSupport::TempFolder folder("precache");
    TestBank bank(nullptr, folder.path, 0, 9, 2);
    const std::string image0 = pattern(4000, 3);
    const std::string image1 = pattern(600, 11);
    ASSERT_TRUE(bank.writeImage(0, image0));
    ASSERT_TRUE(bank.writeImage(1, image1));

    // Sample 0: frames at byte 100 of image 0 (two ranges); sample 1 shares
    // its data; sample 2: the end of image 1, whose look-ahead runs into the
    // ObjectInfo.
    TestSample& first = bank.addSample(0, 100, 1000);
    // Ranges include both ends: frames 0 to 9 are 10 frames, or 20 bytes, and the 32 bytes of
    // look-ahead make 52.
    bank.source(first).addStartCacheRange(0, 9, false, false);
    bank.source(first).addStartCacheRange(500, 599, false, false);
    bank.addSharingSample(first);
    TestSample& last = bank.addSample(1, 400, 100);
    // Bytes 400 to 599 are the last of the 600-byte image, so all 32 look-ahead bytes come from
    // behind the PCM data.
    bank.source(last).addStartCacheRange(0, 99, false, false);

    ASSERT_TRUE(writePrecacheFile(bank));
    const std::string path = bank.dataFilePath(SampleBankBase::precacheFileIndex);
    EXPECT_EQ(path.substr(path.size() - 8), "feffffff") << "object index -2, low byte first";
    const std::string bytes = TestSupport::readWholeFile(path);
    // The whole file is read here, not image1, because the expected tail includes bytes of the
    // ObjectInfo.
    const std::string file1 = TestSupport::readWholeFile(bank.dataFilePath(1));
    // The blocks follow each other without gaps: 52 + 232 + 232 = 516 bytes. The sharing sample
    // adds nothing.
    const std::string expected = image0.substr(100, 20 + 32) + image0.substr(1100, 200 + 32)
                                 + file1.substr(64 + 400, 200 + 32);
    ASSERT_EQ(wordAt(bytes, 60), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(bytes.substr(64, expected.size()), expected);
    EXPECT_EQ(bank.source(first).getStartCache(0).getPrecacheOffset(), 0);
    EXPECT_EQ(bank.source(first).getStartCache(1).getPrecacheOffset(), 52);
    // 52 + 232 = 284. Offsets count from the start of the precache data, so the 64 header bytes
    // are not included.
    EXPECT_EQ(bank.source(last).getStartCache(0).getPrecacheOffset(), 284);
    ZarvProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(objectInfoAt(bytes, 64 + expected.size(), info));

    // A range that the PCM file no longer holds fails the build and keeps
    // the previous file.
    Poco::File(bank.dataFilePath(1)).setSize(64 + 450);
    EXPECT_FALSE(writePrecacheFile(bank));
    EXPECT_EQ(TestSupport::readWholeFile(path), bytes);
    // The new file is built under this name, and a failed build must remove it again.
    EXPECT_FALSE(Poco::File(path + ".partial").exists());

    // Samples that all share data give an empty precache.
    TestSupport::TempFolder sharedFolder("precacheshared");
    TestBank shared(nullptr, sharedFolder.path, 0, 9, 1);
    TestSample& owner = shared.addSample(0, 0, 100);
    TestBank onlySharing(nullptr, sharedFolder.path, 0, 10, 0);
    onlySharing.addSharingSample(owner);
    onlySharing.addSharingSample(owner);
    ASSERT_TRUE(writePrecacheFile(onlySharing));
    const std::string empty = TestSupport::readWholeFile(onlySharing.dataFilePath(SampleBankBase::precacheFileIndex));
    // With no data, the ObjectInfo follows directly behind the header at byte 64.
    EXPECT_EQ(wordAt(empty, 60), 0);
    EXPECT_TRUE(objectInfoAt(empty, 64, info));
}
