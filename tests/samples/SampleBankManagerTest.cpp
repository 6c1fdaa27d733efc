// The sample-bank manager: scanning installed collections, the bank table
// and its listeners, preloading and opening PCM files while banks come and go.
#include "../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "TestBank.h"

#include "../support/TempFolder.h"
#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"

#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/QftManager.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ServerObject.h"
#include "Pool/BackgroundLoader.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace Calypter;
namespace Meta = Calypter::SampleBankMetadata;

namespace
{

/** One multisample over one mono sample of 1000 frames in PCM file 0, with
    one start-cache entry of 100 bytes. */
Meta::Bank bankOf(const std::string& name, uint16_t collectionIndex)
{
    Meta::Bank bank;
    bank.collectionIndex = collectionIndex;
    bank.vendorName = "Zarv";
    bank.bankName = name;
    Meta::MultiSample multi;
    multi.name = name;
    multi.keyZones.resize(1);
    bank.multiSamples = {multi};
    Meta::Sample sample;
    // Here 1000 frames of 2 bytes make 2000 bytes, the length of the image writeCollection writes
    // for PCM file 0. Keep the two in step when changing either.
    sample.data.dataFrameCount = 1000;
    sample.data.bytesPerSample = 2;
    // The last byte is inclusive, so 0 to 99 covers 100 bytes, which is frames 0 to 49 at 2 bytes
    // a frame. The single-file test reads frame 10 and relies on it lying in this range.
    sample.data.startCaches = {{0, 0, 99}};
    sample.frameCount = 1000;
    bank.samples = {sample};
    return bank;
}

std::string collectionName(uint8_t bankId, uint16_t index)
{
    // Storage type 1 with object index 0xFFFFFFFF names the collection itself rather than an
    // object in it. In the text form the type stands at characters 19 to 22 and the object index
    // at 28 to 35; the scan test edits those positions to spoil a name.
    return uuidFromByteArray(builtInUuidBytes(bankId, 1, index, 0xFFFFFFFFu)).toString();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // An ofstream does not create missing folders, so the parent path is made first. Truncation
    // lets a second call replace a file, which the scan test uses to corrupt metadata already
    // written.
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/** A collection folder with its metadata file (named metadataName), PCM file
    0 and a precache file whose size word is sizeWord. */
std::string writeCollection(const std::string& root, const std::string& folderName, uint16_t index,
                            const std::string& metadataName, int32_t sizeWord = 132)
{
    const std::string folder = root + "/" + folderName;
    writeFile(folder + "/" + metadataName, Meta::build(bankOf("Bank " + std::to_string(index), index)));
    SampleTest::TestBank writer(nullptr, folder, 0, index, 0);
    EXPECT_TRUE(writer.writeImage(0, std::string(2000, '\x05')));
    // The block written below is 132 bytes whatever sizeWord says. The default therefore matches
    // the content, while a caller passing 99999 gets a header that promises more than the file
    // holds.
    MonolithicPcmFile precache(folder, "", 0, index, MonolithicPcmFile::precacheObjectIndex, sizeWord);
    const std::string block(132, '\x07');
    // The chain stops at the first step that fails. EXPECT is used because the fatal ASSERT macros
    // need a function returning void, and this one returns the folder.
    EXPECT_TRUE(precache.writeHeader(true) && precache.writeRaw(block.data(), 132) && precache.close());
    return folder;
}

// Both callbacks append to one list, so a test can compare the order of the two notifications as
// well as their number and their collection.
struct Recorder : SampleBankManager::Listener
{
    void sampleBankWillClose(SampleBankManager&, Poco::UUID collection) override
    {
        events.push_back("close " + collection.toString());
    }
    void sampleBankRemoved(SampleBankManager&, Poco::UUID collection) override
    {
        events.push_back("removed " + collection.toString());
    }
    std::vector<std::string> events;
};

// No test hands this product to a manager. Creating one in a scope is enough for the manager to
// see its choice, and the sizes test expects preload sizes of zero while it exists.
class NoPreloadProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    // This answer is what the sizes test depends on; the other overrides do nothing or return
    // null.
    bool preloadsSampleCollections() const override { return false; }
};

} // namespace

TEST(SampleBankManager, TheScanOpensWhatIsNamedAsACollectionAndSkipsTheRest)
{
    TestSupport::TempFolder root("bankscan");
    const std::string good = collectionName(0, 1);
    writeCollection(root.path, "00-0001", 1, good);
    struct Case
    {
        const char* name;
        std::string fileName;
    };
    // Each entry spoils one property of a valid name while the folder's content stays well formed,
    // so the name alone must keep it out. For index 2, the type at character 19 changes from 0001
    // to 0004.
    const Case ignored[] = {
        {"storage type 4", collectionName(0, 2).replace(19, 4, "0004")},
        {"another object index", collectionName(0, 3).replace(28, 8, "00000000")},
        {"35 characters", collectionName(0, 4).substr(0, 35)},
        {"37 characters", collectionName(0, 5) + "0"},
    };
    // Every collection gets its own index, so the key list checked below shows exactly which
    // folders were opened.
    uint16_t index = 2;
    for (const Case& c : ignored)
    {
        writeCollection(root.path, "00-000" + std::to_string(index), index, c.fileName);
        ++index;
    }
    // A corrupt metadata file is skipped; the collection after it opens.
    writeCollection(root.path, "00-0006", 6, collectionName(0, 6));
    // The file keeps its valid name and only its content is replaced, so the scan gets as far as
    // reading it and must carry on to 00-0007 after the failure.
    writeFile(root.path + "/00-0006/" + collectionName(0, 6), {1, 2, 3, 4, 'Z', 'B', 'n', 'k', 0, 0, 0, 0});
    writeCollection(root.path, "deeper/00-0007", 7, collectionName(0, 7));
    // A link to a folder is not followed.
    TestSupport::TempFolder outside("bankoutside");
    // This collection is valid in itself. If the scan went through the link, key 8 would turn up
    // in the list below.
    writeCollection(outside.path, "00-0008", 8, collectionName(0, 8));
    ASSERT_EQ(::symlink(outside.path.c_str(), (root.path + "/linked").c_str()), 0);

    SampleBankManager manager(nullptr);
    // Skipped entries do not make the scan fail; it returns false for a folder that is missing, as
    // the last check of this test shows.
    EXPECT_TRUE(manager.scanCollectionFolder(Poco::Path(root.path)));
    // With bank id 0 the key is just the collection index, so the two opened collections have keys
    // 1 and 7.
    EXPECT_EQ(manager.getKeys(), (std::vector<int32_t>{1, 7}));
    EXPECT_EQ(manager.countSamples(), 2);
    EXPECT_EQ(manager.countPcmFiles(), 2u);
    SampleBankBase* bank = manager.findBank(Poco::UUID(good));
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->getName(), "Bank 1");
    // Lookup also accepts the uuid of an object inside a collection and leads back to the bank
    // that holds it.
    EXPECT_EQ(manager.findBank(bank->getMultiSample(0)->getUuid()), bank) << "an object of the collection";
    EXPECT_EQ(SampleBankManager::collectionUuidOf(Poco::UUID(good)), Poco::UUID(good)) << "built-in: unchanged";

    // A missing PCM file makes the bank invalid: not opened.
    Poco::File(bank->dataFilePath(0)).remove();
    // A second manager starts with an empty table, so its keys show what the folder yields now and
    // not what the first manager still has open.
    SampleBankManager again(nullptr);
    again.scanCollectionFolder(Poco::Path(root.path));
    EXPECT_EQ(again.getKeys(), (std::vector<int32_t>{7}));
    EXPECT_FALSE(again.scanCollectionFolder(Poco::Path(root.path + "/missing")));
}

TEST(SampleBankManager, ListenersHearABankReplacedOrClosedOnce)
{
    TestSupport::TempFolder root("banktable");
    writeCollection(root.path, "a/00-0009", 9, collectionName(0, 9));
    // Both folders hold the same collection uuid and so compete for key 9. The test expects the
    // same events whichever folder the scan reaches first.
    writeCollection(root.path, "b/00-0009", 9, collectionName(0, 9));
    SampleBankManager manager(nullptr);
    Recorder recorder;
    Recorder leaving;
    manager.addListener(&recorder);
    // The recorder is added twice on purpose. The event lists below hold one pair per closed bank,
    // so a repeated add must not lead to repeated calls.
    manager.addListener(&recorder);
    manager.addListener(&leaving);
    // A listener that leaves during a notification is not called again.
    struct Leaver : SampleBankManager::Listener
    {
        void sampleBankWillClose(SampleBankManager& m, Poco::UUID) override
        {
            ++calls;
            // The listener list changes while the manager is in the middle of notifying, so the
            // manager's loop has to tolerate a removal from inside a callback. Two closes follow
            // in this test, yet calls stays at 1.
            m.removeListener(this);
        }
        int calls = 0;
    } leaver;
    manager.addListener(&leaver);

    EXPECT_TRUE(manager.scanCollectionFolder(Poco::Path(root.path)));
    const std::string uuid = collectionName(0, 9);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"close " + uuid, "removed " + uuid}))
        << "the second file replaced the first";
    EXPECT_EQ(manager.getKeys(), (std::vector<int32_t>{9}));

    // Clearing the list makes the later comparisons cover closeBank alone, without the pair left
    // by the replacement.
    recorder.events.clear();
    manager.closeBank(10);
    EXPECT_TRUE(recorder.events.empty()) << "an absent key";
    // Leaving before the second close keeps this recorder at two events, the close and the removal
    // from the replacement.
    manager.removeListener(&leaving);
    manager.closeBank(9);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"close " + uuid, "removed " + uuid}));
    EXPECT_EQ(leaving.events.size(), 2u) << "heard only the replacement";
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(manager.findBank(Poco::UUID(uuid)), nullptr);
    // The recorder is declared after the manager and so is destroyed before it. Removing it here
    // leaves the manager without a pointer to a dead listener.
    manager.removeListener(&recorder);
}

TEST(SampleBankManager, SizesFollowThePrecacheFilesAndTheProductsChoice)
{
    TestSupport::TempFolder root("banksizes");
    writeCollection(root.path, "00-0011", 11, collectionName(0, 11), 132);
    // The header claims 99999 bytes while the block behind it has 132, which sets up the oversized
    // case checked further down.
    writeCollection(root.path, "00-0012", 12, collectionName(0, 12), 99999);
    EngineContext context(TestSupport::sampleMemoryOptions(1));
    SampleBankManager manager(&context);
    ASSERT_TRUE(manager.scanCollectionFolder(Poco::Path(root.path)));
    EXPECT_EQ(manager.getCollectionPreloadSize(Poco::UUID(collectionName(0, 11))), 132);
    EXPECT_EQ(manager.getCollectionPreloadSize(Poco::UUID(collectionName(0, 13))), 0) << "no such bank";
    EXPECT_GE(manager.getFreePcmMemory(), 0);

    // A size word beyond the file: the bank opens, loads nothing and plays from lazy caches.
    SampleBankBase& bank = *manager.findBank(Poco::UUID(collectionName(0, 12)));
    const std::atomic<bool> cancel{false};
    // A size word that cannot be met is not reported as a failure: the call returns true, the
    // precache size stays 0 and the start cache remains pooled.
    EXPECT_TRUE(bank.loadPrecache(nullptr, cancel));
    EXPECT_EQ(static_cast<SampleBankFlat&>(bank).getPrecacheSize(), 0);
    EXPECT_TRUE(bank.getSample(0)->getDataSource()->getStartCache(0).isPooled());

    {
        NoPreloadProduct product;
        EXPECT_EQ(manager.getPreloadSize(), 0u);
        EXPECT_EQ(manager.getCollectionPreloadSize(Poco::UUID(collectionName(0, 11))), 0);
        // Collection 11 is used because its size word matches its file, so the product's choice is
        // the only reason left for its precache not to load.
        SampleBankBase& other = *manager.findBank(Poco::UUID(collectionName(0, 11)));
        manager.preloadBanks(nullptr, cancel);
        EXPECT_FALSE(other.isPrecacheLoaded());
        EXPECT_GE(manager.getFreePcmMemory(), 0);
    }
}

TEST(SampleBankManager, LoadingWhileBanksComeAndGoNeitherDeadlocksNorStallsReaders)
{
    TestSupport::TempFolder root("bankrace");
    for (uint16_t i = 20; i < 24; ++i)
        writeCollection(root.path, "00-00" + std::to_string(i), i, collectionName(0, i));
    EngineContext context(TestSupport::sampleMemoryOptions(4));
    SampleBankManager manager(&context);
    ASSERT_TRUE(manager.scanCollectionFolder(Poco::Path(root.path)));
    // The transition manager takes the context's write lock when told of a
    // closing bank.
    manager.addListener(context.get<EngineResources>().qftManager);
    const std::atomic<bool> cancel{false};

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // This thread opens files and preloads over the whole table while the other thread removes and
    // replaces banks in it, so both calls have to cope with a bank going away between their steps.
    std::thread loader([&] {
        for (int round = 0; round < 30; ++round)
        {
            manager.openAllPcmFiles(nullptr, SampleBankManager::bytesPerPcmFile, cancel);
            manager.preloadBanks(nullptr, cancel);
            (void)manager.getPreloadSize();
        }
    });
    std::atomic<int> unanswered{0};
    std::thread changer([&] {
        for (int round = 0; round < 30; ++round)
        {
            // A reader under the shared lock gets through between two changes.
            const int before = reads.load();
            if (!TestSupport::waitFor([&] { return reads.load() > before; }))
                ++unanswered;
            // Even rounds close banks 20 and 22 without the lock, odd rounds close 21 and 23 while
            // holding it. In the odd rounds the transition manager asks for a write lock that its
            // own thread already has.
            if (round % 2 == 0)
                manager.closeBank(20 + round % 4);
            Context::WriteLock lock(context);
            if (round % 2 == 1)
                manager.closeBank(20 + round % 4);
            // The bank closed in this round is opened again from its file, so each round ends with
            // all four collections in the table, as the final key count expects.
            manager.openCollectionMetadataFile(
                Poco::Path(root.path + "/00-00" + std::to_string(20 + round % 4) + "/" + collectionName(0, 20 + round % 4)));
        }
    });
    std::thread reader([&] {
        while (!stop.load())
        {
            Context::ReadLock lock(context);
            ++reads;
        }
    });
    loader.join();
    changer.join();
    // The reader is stopped only after the changer has finished, because each of the changer's
    // rounds waits for a new read. Stopping it sooner would make those waits run out.
    stop = true;
    reader.join();
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(manager.getKeys().size(), 4u);
}

TEST(SampleBankManager, ASingleFileBankHoldsItsSectionsAndIsCheckedAgainstItsSize)
{
    TestSupport::TempFolder root("bankfile");
    // The sections: a precache file and one PCM image, as their own files first.
    writeCollection(root.path, "parts", 30, collectionName(0, 30));
    SampleTest::TestBank names(nullptr, root.path + "/parts", 0, 30, 1);
    std::string pcm(2000, '\0');
    // Each byte holds its own offset modulo 128, so a value read back shows where it came from.
    // This image replaces the constant one that writeCollection left in the folder.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<char>(i & 0x7F);
    ASSERT_TRUE(names.writeImage(0, pcm));
    const std::string precache = TestSupport::readWholeFile(names.dataFilePath(SampleBankBase::precacheFileIndex));
    const std::string image = TestSupport::readWholeFile(names.dataFilePath(0));
    const std::vector<uint8_t> metadata = Meta::build(bankOf("Single", 30));

    // Each section at the version of the table of stored versions; newer: one section's version one above.
    const char* const sections[] = {"Metadata", "Precache", "PCM", "ObjectInfo"};
    // The parameter newer is compared by address, not by text. Callers must pass a pointer taken
    // from sections, or null to leave every version as it is.
    const auto writeBankFile = [&](const std::string& file, const char* newer)
    {
        CodedStreamOutput out;
        ZarvProtocolMessage::FileInfo info = FileInfo::create();
        for (const char* section : sections)
            FileInfo::addPayloadInfo(info, section, readableStorageVersion(section) + (section == newer ? 1 : 0), 1);
        // The payloads are written in the order in which the loop above listed them, metadata,
        // precache, PCM and then object info. The first write to fail ends the chain and makes the
        // result false.
        return out.openFile(file, 0, true, false) && FileInfo::writeTo(info, out)
               && out.writeBytes(std::string(metadata.begin(), metadata.end())) && out.writeBytes(precache)
               && out.writeBytes(image) && out.writeMessage(ZarvProtocolMessage::ObjectInfo()) && out.close();
    };
    const std::string path = root.file("bank.single");
    ASSERT_TRUE(writeBankFile(path, nullptr));
    SampleBankManager::BankFileLayout layout;
    ASSERT_TRUE(SampleBankManager::readBankFileLayout(path, layout));
    EXPECT_EQ(layout.metadataSize, metadata.size());
    EXPECT_EQ(layout.precacheSize, precache.size());
    ASSERT_EQ(layout.pcmSizes, (std::vector<uint64_t>{image.size()}));
    // The offsets point at the data itself. The 4 extra bytes are the length word that stands
    // between the end of the metadata and the precache data.
    EXPECT_EQ(layout.precacheOffset, layout.metadataOffset + metadata.size() + 4);

    EngineContext context(TestSupport::sampleMemoryOptions(1));
    SampleBankManager manager(&context);
    // The metadata inside was built for index 30, but the bank is opened as 31 with bank id 1. The
    // key follows the arguments: 1 shifted left by 16 is 65536, plus 31 gives 65567.
    SampleBankBase* bank = manager.openSingleFileBank(path, 31, 1);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(manager.getKeys(), (std::vector<int32_t>{(1 << 16) | 31}));
    EXPECT_EQ(bank->dataFilePath(0), path);
    SampleDataSourceBase& source = *bank->getSample(0)->getDataSource();
    ASSERT_TRUE(source.acquireStartCache(10, false, BackgroundLoader::Immediate, nullptr));
    int32_t frames = 0;
    const uint8_t* data = source.getCachedFrames(10, frames, false);
    ASSERT_NE(data, nullptr) << "read from the PCM chunk inside the file";
    // Frame 10 begins at byte 20 of the image and the pattern stores 20 there. Another value would
    // mean the read did not start at the PCM section's data.
    EXPECT_EQ(data[0], 20);
    source.releaseStartCache(10, false, true);
    const std::atomic<bool> cancel{false};
    EXPECT_TRUE(bank->loadPrecache(nullptr, cancel));
    EXPECT_EQ(static_cast<SampleBankFlat*>(bank)->getPrecacheSize(), 132);

    // Lengths that run past the end, a cut file, another magic: no layout.
    const std::string whole = TestSupport::readWholeFile(path);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    std::string longer = whole;
    const size_t lengthAt = static_cast<size_t>(layout.precacheOffset) - 4;
    // This is the highest byte of the precache length word, so 0x10 makes the section claim more
    // than 268 million bytes, far past the end of the file.
    longer[lengthAt + 3] = '\x10';
    const Case broken[] = {
        {"cut inside the PCM chunk", whole.substr(0, static_cast<size_t>(layout.pcmOffsets[0]) + 10)},
        {"a length beyond the file", longer},
        {"another magic", "Xarv" + whole.substr(4)},
    };
    for (const Case& c : broken)
    {
        const std::string file = root.file("broken.single");
        root.write("broken.single", c.bytes);
        EXPECT_FALSE(SampleBankManager::isValidBankFile(file)) << c.name;
        EXPECT_EQ(manager.openSingleFileBank(file, 32, 1), nullptr) << c.name;
    }
    for (const char* newer : sections)
    {
        const std::string file = root.file("newer.single");
        ASSERT_TRUE(writeBankFile(file, newer));
        EXPECT_FALSE(SampleBankManager::readBankFileLayout(file, layout)) << newer << " of a newer version";
        EXPECT_EQ(manager.openSingleFileBank(file, 33, 1), nullptr) << newer << " of a newer version";
    }
}

TEST(SampleBankManager, AClosingBankGoesOnlyOnceTheEditJobsQueuedBeforeItHaveRun)
{
    EngineContext context(TestSupport::sampleMemoryOptions(1));
    ASSERT_TRUE(context.hasEditTransactionThread());
    SampleBankManager manager(&context);
    EditTransactionFifoSet& queues = *context.get<EditResources>().editTransactionFifoSet;

    /** A bank that says when it goes. */
    struct WatchedBank : SampleTest::TestBank
    {
        WatchedBank(Context& owner, std::atomic<bool>& gone, uint16_t index)
            : TestBank(&owner, "", 0, index, 0), gone(gone)
        {
            addSample(0, 0, 100);
        }
        // The flag is raised before the base class part is torn down, so a job that still sees
        // false runs before the bank's samples start to go.
        ~WatchedBank() override { gone.store(true); }
        std::atomic<bool>& gone;
    };
    // Closed with the context's write lock held (the legacy upload's way) and
    // without (an import's): a job that names the bank's data, queued before
    // the close (as a stopped voice's give-back is), still finds it.
    for (const bool holdingWriteLock : {true, false})
    {
        SCOPED_TRACE(holdingWriteLock ? "under the write lock" : "without it");
        std::atomic<bool> gone{false};
        // The values tell the outcomes apart: -1 means the job has not run, 0 that it ran after
        // the bank had gone, and 2, the frame size of the sample, that it ran in time.
        std::atomic<int> jobSaw{-1};
        manager.registerBank(40, std::make_unique<WatchedBank>(context, gone, 40));
        {
            Context::WriteLock lock(context);
            const SampleBankBase* bank = manager.findBank(SampleBankManager::collectionUuidOfKey(40));
            ASSERT_NE(nullptr, bank);
            // The job captures this raw pointer, which is valid only while the bank exists. It
            // keeps nothing alive by itself, so the close has to wait for the job.
            const SampleDataSourceBase* source = bank->getSample(0)->getDataSource();
            // The edit thread cannot run it while the lock is held.
            ASSERT_TRUE(queues.post(nullptr, [&jobSaw, &gone, source]
                                    { jobSaw.store(gone.load() ? 0 : source->getFrameSize()); }));
            if (holdingWriteLock)
            {
                // The edit thread needs the lock held here, so a close that waited for it would
                // deadlock. The bank leaves the table at once and is destroyed later.
                manager.closeBank(40);
                EXPECT_EQ(nullptr, manager.findBank(SampleBankManager::collectionUuidOfKey(40)));
            }
        }
        if (!holdingWriteLock)
        {
            manager.closeBank(40);
            EXPECT_TRUE(gone.load()) << "the close waited for the edit thread";
        }
        // Besides checking the delayed destruction, this wait keeps gone and jobSaw in scope until
        // the bank's destructor and the job have used them.
        ASSERT_TRUE(TestSupport::waitFor([&] { return gone.load(); }));
        EXPECT_EQ(2, jobSaw.load()) << "the job ran before the bank went";
    }
}
