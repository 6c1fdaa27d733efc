// Flat banks: the metadata verifier, the values read in place, validity,
// and the precache block with its start caches.
#include "../support/EngineOptions.h"
#include "Bank/PCM/SampleResources.h"
#include "TestBank.h"

#include "../support/TempFolder.h"

#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

using namespace Calypter;
namespace Meta = Calypter::SampleBankMetadata;

namespace
{

/** A bank of one multisample over two zones and three samples: sample 0
    with its own mono data in file 0, sample 1 sharing it, sample 2 with
    stereo data in file fileOfLast. */
Meta::Bank smallBank(uint8_t fileOfLast = 1)
{
    Meta::Bank bank;
    // Wider than 16 bits on purpose: the bank reports 7, the low half.
    bank.collectionIndex = 0x10007;
    bank.vendorName = "Zarv";
    bank.bankName = "Piano";
    Meta::MultiSample multi;
    multi.name = "Grand";
    multi.labels = {"soft", "bright"};
    Meta::KeyZone low;
    low.sampleIndex = 0;
    low.topKey = 59;
    low.originalKey = 48;
    // The same -0.25 is stored as the loop tune of sample 0 below, yet the zone reads it as -3 and
    // the sample as -2. The two conversions do not round alike and must not be merged.
    low.tune = -0.25f;
    low.levels = {50.0f};
    Meta::KeyZone high;
    high.sampleIndex = 7; // beyond the samples: no sample
    high.bottomKey = 60;
    high.topKey = 127;
    high.extras[2] = 2.5f;
    high.channelSelect = 2;
    multi.keyZones = {low, high};
    bank.multiSamples = {multi};

    Meta::Sample own;
    own.data.fileIndex = 0;
    own.data.dataOffset = 0;
    own.data.dataFrameCount = 1000;
    own.data.bytesPerSample = 2;
    // One entry for one channel. Asking for the gain of channel 1 must therefore give the default
    // of 1 and not read past the list.
    own.data.channelInfo = {Meta::ChannelInfo{{100, -200}, 0.5f}};
    // Each entry is an offset in the precache block and a range of bytes with both ends included.
    // 0 to 199 takes 200 + 32 look-ahead bytes = 232, where the second begins; that one takes 100
    // + 32 = 132.
    own.data.startCaches = {{0, 0, 199}, {232, 1000, 1099}};
    own.frameCount = 1000;
    own.additionalStarts = {10, 20};
    own.loopTune = -0.25f;
    Meta::Sample sharing;
    // Type 2 marks a sample that takes its data from the one named by sharedIndex.
    sharing.dataType = 2;
    sharing.sharedIndex = 0;
    Meta::Sample stereo;
    // The bank counts its PCM files as the highest index plus one, so 1 gives two files and 3
    // gives four.
    stereo.data.fileIndex = fileOfLast;
    stereo.data.channels = 2;
    stereo.data.bytesPerSample = 2;
    stereo.data.dataFrameCount = 10;
    stereo.reverseEnd = 5;
    stereo.withStartStates = true;
    // Start states are stored with 16 fraction bits: 5 * 65536 reads back as 5.
    stereo.startStates.type0 = {{3 * 65536, -65536}, {5 * 65536, 7 * 65536}};
    bank.samples = {own, sharing, stereo};
    return bank;
}

// Overwrites four bytes in place to damage a finished buffer. The offset need not be aligned, but
// offset + 4 must not pass the end.
void putWord(std::vector<uint8_t>& buffer, size_t offset, uint32_t value)
{
    std::memcpy(buffer.data() + offset, &value, 4);
}

} // namespace

TEST(SampleBankMetadata, TheVerifierRejectsBrokenBuffersAndLeavesUnionsItNeedNotRead)
{
    // The undamaged buffer has to pass first, otherwise the rejections below would prove nothing.
    const std::vector<uint8_t> good = Meta::build(smallBank());
    ASSERT_TRUE(Meta::verify(good.data(), good.size()));
    // A FlatBuffer starts with the four-byte offset of its root table, and the file identifier
    // follows in bytes 4 to 7.
    EXPECT_EQ(std::string(good.begin() + 4, good.begin() + 8), "ZBnk");

    const auto bankName = std::search(good.begin(), good.end(), std::begin("Piano"), std::end("Piano") - 1);
    ASSERT_NE(bankName, good.end());
    // Five letters after the start of "Piano" lies its closing zero.
    const size_t terminator = static_cast<size_t>(bankName - good.begin()) + 5;
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Word 0 is the root offset, so the first three cases send the reader to a bad place. Seven
    // bytes are too few for the offset and the identifier together.
    const Case cases[] = {
        {"root offset 0", [](std::vector<uint8_t>& b) { putWord(b, 0, 0); }},
        {"root offset 2^31", [](std::vector<uint8_t>& b) { putWord(b, 0, 0x80000000u); }},
        {"root offset beyond the end", [](std::vector<uint8_t>& b) { putWord(b, 0, static_cast<uint32_t>(b.size())); }},
        {"another identifier", [](std::vector<uint8_t>& b) { b[4] = 'X'; }},
        {"a string without its zero", [terminator](std::vector<uint8_t>& b) { b[terminator] = 'x'; }},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
        {"seven bytes", [](std::vector<uint8_t>& b) { b.resize(7); }},
    };
    for (const Case& c : cases)
    {
        // Every case works on a new copy, so the damage does not add up.
        std::vector<uint8_t> broken = good;
        c.damage(broken);
        EXPECT_FALSE(Meta::verify(broken.data(), broken.size())) << c.name;
    }

    // A buffer that passes can still hold a sample without a data table or with an unknown type.
    // Code reading it has to check for both.
    Meta::Bank unions = smallBank();
    unions.samples[0].withDataTable = false;
    unions.samples[1].dataType = 3;
    const std::vector<uint8_t> passing = Meta::build(unions);
    EXPECT_TRUE(Meta::verify(passing.data(), passing.size())) << "tag 1 without a table, tag 3";
}

TEST(SampleBankFlat, ReadsItsValuesInPlace)
{
    TestSupport::TempFolder folder("flatbank");
    // No PCM file exists in this folder: the values below come from the metadata alone.
    SampleBankFlat bank(nullptr, Meta::build(smallBank()), folder.path, false, nullptr);
    ASSERT_TRUE(bank.isVerified());
    EXPECT_EQ(bank.getName(), "Piano");
    EXPECT_EQ(bank.getVendorName(), "Zarv");
    EXPECT_EQ(bank.getBankId(), 0);
    EXPECT_EQ(bank.getCollectionIndex(), 7);
    EXPECT_EQ(bank.getPcmFileCount(), 2);
    EXPECT_TRUE(bank.hasOnlyBuiltInMultiSamples()) << "no stored UUIDs";

    MultiSampleBase& multi = *bank.getMultiSample(0);
    EXPECT_EQ(bank.getMultiSample(1), nullptr);
    EXPECT_EQ(multi.getName(), "Grand");
    EXPECT_EQ(multi.getVendorName(), "Zarv");
    EXPECT_EQ(multi.getLabels(), (std::vector<std::string>{"soft", "bright"}));
    // Without a stored UUID one is built from the kind, 0002, the collection index 7, low byte
    // first, and the multisample's index 0.
    EXPECT_EQ(multi.getUuid().toString(), "5a617276-0000-0000-0002-070000000000");
    ASSERT_EQ(multi.getNumKeyZones(), 2);
    const MultiSampleKeyZoneBase& low = *multi.getKeyZone(0);
    const MultiSampleKeyZoneBase& high = *multi.getKeyZone(1);
    EXPECT_EQ(low.getSample(), bank.getSample(0));
    EXPECT_EQ(high.getSample(), nullptr) << "index beyond the samples";
    EXPECT_EQ(low.getTune(), -3);
    float first = -1;
    float second = -1;
    low.getLevels(first, second);
    // The stored 50 is a percentage and is read as a fraction. The second level is not stored and
    // gives 0.
    EXPECT_FLOAT_EQ(first, 0.5f);
    EXPECT_EQ(second, 0.0f);
    EXPECT_FALSE(low.hasExtras());
    EXPECT_TRUE(high.hasExtras());
    EXPECT_EQ(high.getExtra2(), 3) << "halves away from zero";
    EXPECT_EQ(high.getChannelSelect(), 2);

    const SampleBase& own = *bank.getSample(0);
    const SampleBase& sharing = *bank.getSample(1);
    const SampleBase& stereo = *bank.getSample(2);
    struct Case
    {
        const char* name;
        int64_t value;
        int64_t expected;
    };
    // Start types count from 1 here, so type 2 is the second stored start, 20, and types beyond
    // the list give 0. Gains are multiplied by 1000 so that they fit the table's integers.
    const Case cases[] = {
        {"getStart (3) with two additional starts", own.getStart(3), 0},
        {"getStart (2)", own.getStart(2), 20},
        {"getStart (9)", own.getStart(9), 0},
        {"loop tune -0.25", own.getLoopTune(), -2},
        {"last frame", own.getLastFrame(), 999},
        {"absent frame count", stereo.getLastFrame(), -1},
        {"reverse end absent: the last frame", own.getReverseEnd(), own.getLastFrame()},
        {"reverse end stored one past", stereo.getReverseEnd(), 4},
        {"mono gain of channel 1", static_cast<int64_t>(own.getDataSource()->getChannelGain(1) * 1000), 1000},
        {"gain of channel 0", static_cast<int64_t>(own.getDataSource()->getChannelGain(0) * 1000), 500},
        {"sharing", sharing.sharesData(), 1},
        {"bytes per sample", own.getDataSource()->getBytesPerSample(), 2},
        {"default channels", own.getDataSource()->getChannels(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
    // The very same object, not an equal copy.
    EXPECT_EQ(sharing.getDataSource(), own.getDataSource());
    int16_t a = 0;
    int16_t b = 0;
    own.getDataSource()->getChannelState(0, a, b);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, -200);
    stereo.getStartState(0, 1, a, b);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 7);
    // a and b still hold 5 and 7 from the call before, so the zeros show that the outputs are
    // written even when no state is stored.
    stereo.getStartState(3, 1, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    Meta::Bank foreign = smallBank();
    foreign.multiSamples[0].uuid = std::string("0123456789abcdef");
    SampleBankFlat other(nullptr, Meta::build(foreign), folder.path, false, nullptr);
    EXPECT_FALSE(other.hasOnlyBuiltInMultiSamples());
}

TEST(SampleBankFlat, ValidBanksHaveTheirFilesAndSoundData)
{
    TestSupport::TempFolder folder("flatvalid");
    const std::string bytes(4000, '\x11');
    // An ASSERT that fails in here leaves just the lambda, and the test itself goes on.
    auto writeFiles = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            SampleTest::TestBank writer(nullptr, folder.path, 0, 7, 0);
            ASSERT_TRUE(writer.writeImage(i, bytes));
        }
    };
    writeFiles(4);
    // With 3 as the last file index the bank expects files 0 to 3, although its samples use 0 and
    // 3 alone. That is why removing the unused file 2 makes it invalid.
    SampleBankFlat bank(nullptr, Meta::build(smallBank(3)), folder.path, false, nullptr);
    EXPECT_TRUE(bank.isValidBank());
    Poco::File(bank.dataFilePath(2)).remove();
    EXPECT_FALSE(bank.isValidBank()) << "data file 2 is missing";
    // Puts file 2 back, so the banks below fail because of their own change and not because of a
    // missing file.
    writeFiles(4);

    struct Case
    {
        const char* name;
        std::function<void(Meta::Bank&)> change;
    };
    const Case cases[] = {
        {"three channels", [](Meta::Bank& b) { b.samples[2].data.channels = 3; }},
        {"no bytes per sample", [](Meta::Bank& b) { b.samples[0].data.bytesPerSample = 0; }},
        {"no multisamples", [](Meta::Bank& b) { b.multiSamples.clear(); }},
        {"no samples", [](Meta::Bank& b) { b.samples.clear(); }},
    };
    for (const Case& c : cases)
    {
        Meta::Bank description = smallBank(3);
        c.change(description);
        SampleBankFlat broken(nullptr, Meta::build(description), folder.path, false, nullptr);
        EXPECT_FALSE(broken.isValidBank()) << c.name;
    }
    std::vector<uint8_t> corrupt = Meta::build(smallBank(3));
    putWord(corrupt, 0, 0);
    SampleBankFlat unverified(nullptr, corrupt, folder.path, false, nullptr);
    EXPECT_FALSE(unverified.isVerified());
    // An unverified buffer reports no samples, so nothing is read through its broken root offset.
    EXPECT_EQ(unverified.getNumSamples(), 0);
    EXPECT_FALSE(unverified.isValidBank());

    // Shared data only from a sample with its own: out of range or a chain gives none.
    Meta::Bank chains = smallBank(3);
    Meta::Sample outOfRange;
    outOfRange.dataType = 2;
    outOfRange.sharedIndex = 40;
    // Points at sample 1, which itself shares sample 0. Sharing is followed for one step, so this
    // sample ends up with no data.
    Meta::Sample chain;
    chain.dataType = 2;
    chain.sharedIndex = 1;
    chains.samples.push_back(outOfRange);
    chains.samples.push_back(chain);
    SampleBankFlat chained(nullptr, Meta::build(chains), folder.path, false, nullptr);
    EXPECT_FALSE(chained.getSample(3)->sharesData());
    EXPECT_FALSE(chained.getSample(4)->sharesData());
    // There is still a data source to ask, with 0 frames. Callers need not test for null here, and
    // such a sample does not make the bank invalid.
    EXPECT_EQ(chained.getSample(4)->getDataSource()->getDataFrameCount(), 0);
    EXPECT_TRUE(chained.isValidBank());
}

TEST(SampleBankFlat, ThePrecacheBlockHoldsTheStartCachesThatFitIt)
{
    TestSupport::TempFolder folder("flatprecache");
    // The context owns the pool the banks below take their blocks from, so it is declared before
    // them and destroyed after them.
    EngineContext context(TestSupport::sampleMemoryOptions(1));
    SampleMemoryPool& memory = *context.get<SampleResources>().sampleMemoryPool;
    const std::atomic<bool> cancel{false};

    // The block: 232 + 132 bytes for the two entries of sample 0.
    std::string block(400, '\0');
    // Each byte holds the low eight bits of its own position, so the data of a cache shows where
    // in the block it begins.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i & 0xFF);
    // The size word is chosen apart from the 400 bytes written, so the header can promise too
    // little, too much or a negative size.
    auto writePrecache = [&](int32_t sizeWord) {
        SampleTest::TestBank writer(nullptr, folder.path, 0, 7, 0);
        MonolithicPcmFile file(folder.path, "Piano", 0, 7, MonolithicPcmFile::precacheObjectIndex, sizeWord);
        ASSERT_TRUE(file.writeHeader(true));
        ASSERT_TRUE(file.writeRaw(block.data(), static_cast<int32_t>(block.size())));
        ASSERT_TRUE(file.close());
    };

    struct Case
    {
        const char* name;
        int32_t sizeWord;
        int32_t loaded;
        bool firstInBlock;
        bool secondInBlock;
    };
    // 364 is 232 + 132. With 300 bytes the first entry fits, but the second would end at 364. 5000
    // is more than the file holds.
    const Case cases[] = {
        {"the whole block", 364, 364, true, true},
        {"too short for the second entry", 300, 300, true, false},
        {"beyond the file: nothing", 5000, 0, false, false},
        {"negative: nothing", -4, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePrecache(c.sizeWord);
        SampleBankFlat bank(&context, Meta::build(smallBank()), folder.path, false, [](const SampleBankFlat&) { return true; });
        const int32_t freeBefore = memory.getFreeBytes();
        // A size word that cannot be used is no failure: loading succeeds with size 0, and both
        // caches fall back to the pool.
        ASSERT_TRUE(bank.loadPrecache(nullptr, cancel));
        EXPECT_TRUE(bank.isPrecacheLoaded());
        EXPECT_EQ(bank.getPrecacheSize(), c.loaded);
        SampleDataSourceBase& source = *bank.getSample(0)->getDataSource();
        ASSERT_EQ(source.getNumStartCaches(), 2);
        SampleStartCache& first = source.getStartCache(0);
        SampleStartCache& second = source.getStartCache(1);
        // A cache that is not pooled reads straight from the precache block.
        EXPECT_EQ(!first.isPooled(), c.firstInBlock);
        EXPECT_EQ(!second.isPooled(), c.secondInBlock);
        if (c.firstInBlock)
        {
            EXPECT_EQ(first.getData()[5], 5);
        }
        if (c.secondInBlock)
        {
            // The second entry starts at byte 232 of the block, whose value is 232 as well.
            EXPECT_EQ(second.getData()[0], 232);
        }
        if (c.loaded == 0)
        {
            EXPECT_EQ(memory.getFreeBytes(), freeBefore) << "no block";
        }
    }
    // The bank of each round was destroyed at the end of its round, so the pool must be full
    // again.
    EXPECT_EQ(memory.getFreeBytes(), memory.getCapacityBytes()) << "every block went back with its bank";

    // A read that fails gives its block back at once.
    writePrecache(364);
    SampleBankFlat cancelled(&context, Meta::build(smallBank()), folder.path, false, [](const SampleBankFlat&) { return true; });
    // Set before the call, so the load is stopped whatever the state of the file.
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(cancelled.loadPrecache(nullptr, stop));
    EXPECT_FALSE(cancelled.isPrecacheLoaded());
    // The bank is still alive here, so the memory came back through the failed load and not
    // through the destructor.
    EXPECT_EQ(memory.getFreeBytes(), memory.getCapacityBytes());
}
