/*
 * Checks that stored objects, single or in collections, come back as written, and that the
 * collection cache and the backup scheme hold up when files change, vanish or are damaged. A
 * stored file is a header naming its sections, followed by the records of each section in header
 * order; an ObjectInfo, when present, is a section of its own. Helpers build such files in a
 * temporary folder, and the tests read them through the object, the cache or loadWithBackup().
 * Reads from a collection go through one shared cache, so an earlier read in a test decides what a
 * later one finds there.
 */
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/SafeSave.h"
#include "Storage/StorableObjectBase.h"
#include "Storage/StoredFile.h"

#include "TempFolder.h"
#include "TestObjects.h"

#include "Storage/ObjectInfo.pb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using ObjectsTest::StoredValueObject;
using ObjectsTest::TempFolder;

namespace
{

ZarvProtocolMessage::ObjectInfo objectInfoNamed(const std::string& name)
{
    ZarvProtocolMessage::ObjectInfo info;
    info.set_name(name);
    return info;
}

// Writes a stored file with the given header and records (raw record bytes).
void writeStored(const std::string& path, const ZarvProtocolMessage::FileInfo& header,
                 const std::vector<std::string>& records)
{
    CodedStreamOutput output;
    ASSERT_TRUE(output.openFile(path, 0, true, true));
    // The records have to match the header's sections in order and number, since they are written
    // one after another with nothing between the sections.
    FileInfo::writeTo(header, output);
    for (const std::string& record : records)
        output.writeBytes(record);
    ASSERT_TRUE(output.close());
}

// A collection of "Value" objects holding the ints given, with an ObjectInfo section.
void writeValueCollection(const std::string& path, const std::vector<int>& ints)
{
    ZarvProtocolMessage::FileInfo header = FileInfo::create();
    // Version 3 is the one a default StoredValueObject accepts; the tests use StoredValueObject(4)
    // to see a file refused.
    FileInfo::addPayloadInfo(header, "Value", 3, static_cast<int32_t>(ints.size()));
    FileInfo::addPayloadInfo(header, objectInfoPayloadType, 0, static_cast<int32_t>(ints.size()));
    std::vector<std::string> records;
    for (int i : ints)
    {
        ZarvProtocolMessage::Value value;
        value.set_int_value(i);
        records.push_back(value.SerializeAsString());
    }
    // The infos form the second section, in the same order as the values, so record n there
    // describes value n.
    for (int i : ints)
        records.push_back(objectInfoNamed("info " + std::to_string(i)).SerializeAsString());
    writeStored(path, header, records);
}

// A file of one section with count empty records.
void writeEmptyRecords(const std::string& path, int count)
{
    ZarvProtocolMessage::FileInfo header = FileInfo::create();
    FileInfo::addPayloadInfo(header, "Empty", 0, count);
    // Empty records keep big files cheap: each takes only 4 bytes but counts fully towards the
    // cache's record limit.
    writeStored(path, header, std::vector<std::string>(static_cast<size_t>(count)));
}

// Adds two extra sections and records the order of the hook calls.
class SectionedObject : public StoredValueObject
{
public:
    void addExtraPayloadInfo(ZarvProtocolMessage::FileInfo& info) const override
    {
        // The order here has to be that of writeExtraSections(), which writes one record for each
        // entry.
        FileInfo::addPayloadInfo(info, "Extra1", 0, 1);
        FileInfo::addPayloadInfo(info, "Extra2", 0, 1);
    }
    bool acceptExtraPayloadInfo(const ZarvProtocolMessage::FileInfo& info, int index) override
    {
        log.push_back("accept " + info.payload_info(index).type());
        return true;
    }
    bool readFromStream(CodedStreamInput& input) override
    {
        log.push_back("object");
        return StoredValueObject::readFromStream(input);
    }
    bool readExtraSection(CodedStreamInput& input, const ZarvProtocolMessage::PayloadInfo& entry) override
    {
        std::string bytes;
        log.push_back("read " + entry.type());
        // The bytes name their section, so a record handed over with the wrong entry makes this
        // return false.
        return input.readBytes(bytes) && bytes == entry.type() + " data";
    }
    void writeExtraSections(CodedStreamOutput& output) const override
    {
        output.writeBytes("Extra1 data");
        output.writeBytes("Extra2 data");
    }

    std::vector<std::string> log;
};

} // namespace

TEST(ObjectStorageTest, StoredObjectWithObjectInfo)
{
    TempFolder folder;
    const std::string path = folder.path("a/b/object.zarv");
    StoredValueObject object;
    object.message.set_string_value("hello");
    const ZarvProtocolMessage::ObjectInfo info = objectInfoNamed("Pad");
    ASSERT_TRUE(object.writeStoredObjectFile(path, &info));

    StoredValueObject read;
    ZarvProtocolMessage::ObjectInfo readInfo;
    EXPECT_TRUE(read.readStoredObjectFromFile(path, &readInfo));
    EXPECT_EQ(read.message.string_value(), "hello");
    EXPECT_EQ(readInfo.name(), "Pad");

    StoredValueObject otherVersion(4);
    EXPECT_FALSE(otherVersion.readStoredObjectFromFile(path, nullptr));

    const std::string bytes = ObjectsTest::readFile(path);
    StoredValueObject fromString;
    EXPECT_TRUE(fromString.readStoredObjectFromString(bytes, nullptr));
    EXPECT_EQ(fromString.message.string_value(), "hello");
    EXPECT_FALSE(fromString.readStoredObjectFromString(bytes.substr(0, bytes.size() - 1), &readInfo));
}

TEST(ObjectStorageTest, ExtraSectionsAreAcceptedBeforeAndReadAfterTheObject)
{
    TempFolder folder;
    const std::string path = folder.path("sectioned.zarv");
    SectionedObject object;
    object.message.set_int_value(5);
    const ZarvProtocolMessage::ObjectInfo info = objectInfoNamed("info");
    ASSERT_TRUE(object.writeStoredObjectFile(path, &info));

    std::string type;
    ASSERT_TRUE(readStoredTypeNameFromFile(path, type));
    EXPECT_EQ(type, "Value");

    SectionedObject read;
    ZarvProtocolMessage::ObjectInfo readInfo;
    ASSERT_TRUE(read.readStoredObjectFromFile(path, &readInfo));
    // The ObjectInfo section is absent from this log: it is read without going through the
    // extra-section hooks.
    EXPECT_EQ(read.log, (std::vector<std::string>{"accept Extra1", "accept Extra2", "object", "read Extra1",
                                                  "read Extra2"}));
    EXPECT_EQ(read.message.int_value(), 5);
    EXPECT_EQ(readInfo.name(), "info");
}

TEST(ObjectStorageTest, ObjectsFromACollectionFile)
{
    TempFolder folder;
    const std::string path = folder.path("collection.zarv");
    writeValueCollection(path, {10, 20, 30});

    StoredValueObject object;
    ZarvProtocolMessage::ObjectInfo info;
    // The arguments are section, then record: record 2 of section 0 holds 30, and its info is
    // record 2 of section 1.
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 2, &info));
    EXPECT_EQ(object.message.int_value(), 30);
    EXPECT_EQ(info.name(), "info 30");
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 0, nullptr));
    EXPECT_EQ(object.message.int_value(), 10);

    // Indexes out of range, a section of another type, or no ObjectInfo section after it.
    EXPECT_FALSE(object.readStoredObjectFromCollection(path, 0, 3, nullptr));
    EXPECT_FALSE(object.readStoredObjectFromCollection(path, 0, -1, nullptr));
    // The file has sections 0 and 1 only. Section 1 exists but holds ObjectInfo records, so it is
    // refused for its type, as reading with StoredValueObject(4) is for its version.
    EXPECT_FALSE(object.readStoredObjectFromCollection(path, 2, 0, nullptr));
    EXPECT_FALSE(object.readStoredObjectFromCollection(path, -1, 0, nullptr));
    EXPECT_FALSE(object.readStoredObjectFromCollection(path, 1, 0, nullptr));
    EXPECT_FALSE(StoredValueObject(4).readStoredObjectFromCollection(path, 0, 0, nullptr));
    EXPECT_FALSE(object.readStoredObjectFromCollection(folder.path("missing"), 0, 0, nullptr));

    // A stored single object reads its ObjectInfo by position only when every
    // section holds one record.
    EXPECT_FALSE(object.readStoredObjectFromFile(path, &info));
}

TEST(ObjectStorageTest, CollectionCacheNoticesAChangedFile)
{
    TempFolder folder;
    const std::string path = folder.path("changing.zarv");
    writeValueCollection(path, {1, 2});
    StoredValueObject object;
    // This read puts the index of the two-record file into the cache. Were it used again after the
    // rewrite, record 2 would be out of range.
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 1, nullptr));
    EXPECT_EQ(object.message.int_value(), 2);

    // More records at other offsets: the file size changes.
    writeValueCollection(path, {1000000, 2000000, 3000000});
    ZarvProtocolMessage::ObjectInfo objectInfo;
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 2, &objectInfo));
    EXPECT_EQ(object.message.int_value(), 3000000);
    EXPECT_EQ(objectInfo.name(), "info 3000000");

    // Replaced by a rename with a file of the same size, possibly within the same clock tick.
    writeValueCollection(path + ".new", {4000000, 5000000, 6000000});
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 2, nullptr));
    EXPECT_EQ(object.message.int_value(), 6000000);
}

TEST(ObjectStorageTest, CollectionCacheEvictsOldestAndNeverLoops)
{
    TempFolder folder;
    const std::string f60 = folder.path("60000"), f50 = folder.path("50000"), f40 = folder.path("40000"),
                      huge = folder.path("huge");
    writeEmptyRecords(f60, 60000);
    writeEmptyRecords(f50, 50000);
    writeEmptyRecords(f40, 40000);
    writeEmptyRecords(huge, 120000);

    // A cache of its own, not the shared instance, so the record counts below start from zero.
    CollectionFileCacheManager cache;
    ASSERT_TRUE(cache.getFile(f60));
    ASSERT_TRUE(cache.getFile(f50));
    // The limit counts records: 60000 + 50000 = 110000 is too many, so the older file goes, while
    // 50000 + 40000 = 90000 fits.
    EXPECT_FALSE(cache.isCached(f60));
    EXPECT_TRUE(cache.isCached(f50));
    ASSERT_TRUE(cache.getFile(f40));
    EXPECT_TRUE(cache.isCached(f50));
    EXPECT_TRUE(cache.isCached(f40));
    EXPECT_EQ(cache.getCachedRecordCount(), 90000);

    // One file larger than the whole cache: kept alone, no endless eviction.
    const auto index = cache.getFile(huge);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->recordCount, 120000);
    EXPECT_EQ(cache.getCachedRecordCount(), 120000);
    ASSERT_TRUE(cache.getFile(f40));
    EXPECT_FALSE(cache.isCached(huge));
    EXPECT_EQ(cache.getCachedRecordCount(), 40000);
    // The handle keeps its index alive after the cache has dropped the file. Empty records lie 4
    // bytes apart, so the last of 120000 starts 4 * 119999 = 479996 bytes after the first.
    EXPECT_EQ(index->getOffset(0, 119999), index->getOffset(0, 0) + 4 * 119999); // still usable
    EXPECT_EQ(index->getOffset(0, 120000), -1);
    EXPECT_EQ(index->getOffset(1, 0), -1);

    EXPECT_FALSE(cache.getFile(folder.path("missing")));
}

TEST(ObjectStorageTest, CollectionCacheFromSeveralThreads)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
    {
        paths.push_back(folder.path("c" + std::to_string(i)));
        // File i holds i, i + 100 and i + 200, so a value shows which file and which record it
        // came from.
        writeValueCollection(paths.back(), {i, i + 100, i + 200});
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            StoredValueObject object;
            ZarvProtocolMessage::ObjectInfo info;
            for (int round = 0; round < 200; ++round)
            {
                // Threads begin at different files but soon share them. Files repeat every 4
                // rounds and records every 3, so 12 rounds visit each pair once; thread 1 in round
                // 5 reads record 2 of file 2 and expects 202.
                const int file = (t + round) % 4;
                const int item = round % 3;
                if (!object.readStoredObjectFromCollection(paths[static_cast<size_t>(file)], 0, item, &info)
                    || object.message.int_value() != file + 100 * item)
                    ++failures;
            }
        });
    // The threads use local variables by reference, so they have to be joined before the count is
    // read and those variables go.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ObjectStorageTest, SaveSafelyKeepsTheLastVersionAsBackup)
{
    TempFolder folder;
    const std::string path = folder.path("settings.zarv");
    StoredValueObject object;

    object.message.set_string_value("v1");
    // On the first save there is no file to back up. That is reported but does not stop the save;
    // the system's reason inside the parentheses is not compared.
    testing::internal::CaptureStderr();
    saveSafely(object, path);
    const std::string firstLog = testing::internal::GetCapturedStderr();
    EXPECT_NE(firstLog.find("Cannot make backup ("), std::string::npos);
    EXPECT_NE(firstLog.find("): " + path + "\n"), std::string::npos);
    EXPECT_FALSE(ObjectsTest::exists(path + ".bak"));

    object.message.set_string_value("v2");
    testing::internal::CaptureStderr();
    saveSafely(object, path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ObjectsTest::exists(path + ".tmp"));

    StoredValueObject current, backup;
    ASSERT_TRUE(current.readStoredObjectFromFile(path, nullptr));
    EXPECT_EQ(current.message.string_value(), "v2");
    ASSERT_TRUE(backup.readStoredObjectFromFile(path + ".bak", nullptr));
    EXPECT_EQ(backup.message.string_value(), "v1");
}

TEST(ObjectStorageTest, FailedSaveLeavesTheOldContentRecoverable)
{
    if (!ObjectsTest::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available";
    TempFolder folder;
    const std::string path = folder.path("settings.zarv");
    StoredValueObject object;
    object.message.set_string_value(std::string(200000, 'o'));
    saveSafely(object, path);
    const std::string good = ObjectsTest::readFile(path);

    // The temporary file lands on a full disk.
    ASSERT_EQ(::symlink("/dev/full", (path + ".tmp").c_str()), 0);
    object.message.set_string_value(std::string(200000, 'n'));
    testing::internal::CaptureStderr();
    // Writing to the temporary path follows the link to /dev/full and fails, so the save stops
    // before it replaces the old file.
    saveSafely(object, path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot save temporary file: " + path + "\n");
    EXPECT_EQ(ObjectsTest::readFile(path), good);
    // The first save had nothing to back up, so this backup was made by the save that failed, and
    // the file itself stayed in place beside it.
    EXPECT_EQ(ObjectsTest::readFile(path + ".bak"), good);

    // A file damaged some other way comes back from the backup.
    ObjectsTest::writeFile(path, good.substr(0, good.size() / 2));
    StoredValueObject loaded;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadWithBackup(loaded, path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Restoring from backup file: " + path + "\n");
    EXPECT_EQ(loaded.message.string_value(), std::string(200000, 'o'));
    // Restoring uses the backup up: afterwards the file at path is the only copy.
    EXPECT_FALSE(ObjectsTest::exists(path + ".bak"));
}

TEST(ObjectStorageTest, LoadWithBackupReadsTheFileOrReportsAMissingBackup)
{
    TempFolder folder;
    const std::string path = folder.path("settings.zarv");
    StoredValueObject object;
    object.message.set_int_value(8);
    ASSERT_TRUE(object.writeStoredObjectFile(path, nullptr));

    StoredValueObject loaded;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadWithBackup(loaded, path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded.message.int_value(), 8);

    const std::string missing = folder.path("missing.zarv");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadWithBackup(loaded, missing));
    const std::string log = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, which leaves the system's reason at the end
    // of the log unchecked.
    EXPECT_EQ(log.rfind("Restoring from backup file: " + missing + "\nCannot restore from backup file (", 0), 0u);
}

TEST(ObjectStorageTest, CacheSingletonIsDeletedAtShutdownAndMadeAgain)
{
    TempFolder folder;
    const std::string path = folder.path("collection.zarv");
    writeValueCollection(path, {1});
    StoredValueObject object;
    ASSERT_TRUE(object.readStoredObjectFromCollection(path, 0, 0, nullptr));
    EXPECT_TRUE(CollectionFileCacheManager::getInstance().isCached(path));

    // deleteAll() destroys the shared cache with what it held, and the next getInstance() makes an
    // empty one, so reads work again after it.
    DeletedAtShutdown::deleteAll();
    EXPECT_FALSE(CollectionFileCacheManager::getInstance().isCached(path));
    EXPECT_TRUE(object.readStoredObjectFromCollection(path, 0, 0, nullptr));
    DeletedAtShutdown::deleteAll();
}
