// The legacy upload bank: its records, names, the metadata it is saved as
// and the remap table of the earlier workstation's identifiers.
#include "../support/TempFolder.h"

#include "Bank/PCM/LegacyBankMetadataWriter.h"
#include "Bank/PCM/LegacyImageRecords.h"
#include "Bank/PCM/LegacyMultiSampleRemapTable.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankMetadata_generated.h"
#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::LegacyImageRecords;

namespace
{

// Stores the value high byte first, the order the legacy records use. Only the low 16 bits
// survive, so 0xFFFF fills both bytes. Nothing checks the range: at + 1 must lie inside the
// vector.
void putBe16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void putBe32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    // The shift falls from 24 to 0, so the highest byte lands first: 48000, which is 0x0000BB80,
    // becomes 00 00 BB 80.
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::string padded(const std::string& text, char fill)
{
    std::string name = text;
    // resize both fills and cuts: a shorter text is filled up to the 24 bytes of a name field, and
    // a longer one loses its tail.
    name.resize(24, fill);
    return name;
}

// The defaults describe a sample that applySampleRecord accepts, so a test changes just the field
// it is about.
struct SampleFields
{
    uint32_t frameCount = 1000;
    uint8_t channels = 1;
    uint8_t bytesPerSample = 2;
    uint16_t fileIndex = 0;
    // 0xFFFF means that no data is shared. It has to differ from an ordinary index, because an
    // index at or above the sample count gets the record rejected.
    uint16_t shared = 0xFFFF;
    uint32_t reverseStart = 0;
    uint32_t reverseEnd = 0;
    std::vector<uint32_t> additional;  // start types 1 to 6
};

// Builds the raw bytes that applySampleRecord reads. Bytes that are not set stay 0, so a start
// missing from the list reads as 0.
std::vector<uint8_t> sampleRecord(const SampleFields& f)
{
    std::vector<uint8_t> r(sampleRecordSize, 0);
    putBe32(r, 0, 48000);
    r[6] = f.channels;
    r[7] = f.bytesPerSample;
    putBe32(r, 20, f.frameCount);
    putBe32(r, 24, f.reverseStart);
    putBe32(r, 28, f.reverseEnd);
    // The starts are not contiguous: type 1 sits at byte 12, while types 2 to 6 follow from byte
    // 32 in steps of four, ending at 48. Entries beyond the sixth are ignored.
    for (size_t i = 0; i < f.additional.size() && i < 6; ++i)
        putBe32(r, i == 0 ? 12 : 32 + 4 * (i - 1), f.additional[i]);
    putBe16(r, 64, f.fileIndex);
    putBe16(r, 84, f.shared);
    return r;
}

// The record carries a top key but no bottom key. The bank has to derive the bottom from the
// neighbouring zone, which is what the key zone test checks.
std::vector<uint8_t> zoneRecord(uint16_t sample, uint8_t topKey, uint8_t channel = 0)
{
    std::vector<uint8_t> r(keyZoneRecordSize, 0);
    putBe16(r, 0, sample);
    r[2] = channel;
    r[3] = topKey;
    r[4] = 60;
    // 99 is the value scaledPercent turns into 100, and the 64 below is the one centredPercent
    // turns into 0.
    r[8] = 99;
    r[9] = 64;
    return r;
}

std::vector<uint8_t> multiSampleRecord(uint16_t firstZone, uint8_t zones, const std::string& name)
{
    std::vector<uint8_t> r(multiSampleRecordSize, 0);
    putBe16(r, 0, firstZone);
    r[2] = zones;
    // The copy stops at 24 bytes so that a long name cannot run into the fields after it. A
    // shorter name leaves zeros behind it, not spaces, hence the calls that pass padded names.
    std::memcpy(r.data() + 4, name.data(), std::min<size_t>(24, name.size()));
    return r;
}

// GoogleTest builds a new fixture for each test, so banks and rows do not carry over. The member
// order matters: bank takes its path from root, and writer fills rows.
class LegacyBankTest : public ::testing::Test
{
protected:
    TestSupport::TempFolder root{"zarv-legacy-bank"};
    // The 3 is the bank number, and it reappears in the identifiers expected from
    // multiSampleUuid(3, 0).
    SampleBankBellflow bank{nullptr, 3, Poco::Path(root.path + "/")};
    std::vector<std::pair<Poco::UUID, std::string>> rows;
    // Stands in for the database: it keeps the row and returns the new row count as its id, so the
    // first call returns 1.
    RowWriter writer = [this](const Poco::UUID& uuid, const std::string& name) {
        rows.emplace_back(uuid, name);
        return static_cast<long long>(rows.size());
    };
};

} // namespace

TEST(LegacyNameTest, NamesLoseTheirPaddingAndStereoEnding)
{
    // Padding means spaces here. With zero bytes behind it the "-L" is not at the end, so that
    // name comes back unchanged. Trailing separators go too, a bare "-L" keeps its text, and a
    // lower-case "-l" is not taken as a stereo ending.
    const struct
    {
        std::string raw;
        std::string name;
    } cases[] = {
        {padded("Piano 1-L", ' '), "Piano 1"},
        {padded("Piano 1-L", '\0'), padded("Piano 1-L", '\0')},
        {padded("Kick_ _", ' '), "Kick"},
        {"-L", "-L"},
        {padded("- -", ' '), ""},
        {padded("Strings-l", ' '), "Strings-l"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, normalizeLegacyName(c.raw)) << '"' << c.raw << '"';
    // The centre is 64, so there are 64 steps below it and 63 above, yet both ends must reach a
    // full 100 percent.
    EXPECT_FLOAT_EQ(-100.0f, centredPercent(0));
    EXPECT_FLOAT_EQ(0.0f, centredPercent(64));
    EXPECT_NEAR(100.0f, centredPercent(127), 1e-4);
    EXPECT_FLOAT_EQ(100.0f, scaledPercent(99));
    EXPECT_FLOAT_EQ(50.5f, scaledPercent(50));
}

TEST_F(LegacyBankTest, KeyZonesTakeTheirRangesFromTheirMultisample)
{
    // One multisample, four key zones and two samples. The rejections below sit right at these
    // limits.
    bank.allocate(1, 4, 2);
    // Order matters: a multisample record must claim a zone before the zone's own record can be
    // applied, since the zone takes its range from its place in the multisample.
    EXPECT_FALSE(applyKeyZoneRecord(bank, 0, zoneRecord(0, 47).data())) << "no multisample holds zone 0 yet";
    EXPECT_FALSE(applyMultisampleRecord(bank, 0, multiSampleRecord(3, 2, "Bad").data(), writer))
        << "zones 3 and 4 of a bank of 4";
    // The rejected record before this one wrote no row, so exactly one row is expected afterwards,
    // holding the name without padding and ending.
    ASSERT_TRUE(applyMultisampleRecord(bank, 0, multiSampleRecord(0, 3, padded("Piano-L", ' ')).data(), writer));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Piano", rows[0].second);
    EXPECT_EQ(LegacyImageRecords::multiSampleUuid(3, 0), rows[0].first);
    EXPECT_FALSE(applyKeyZoneRecord(bank, 0, zoneRecord(2, 47).data())) << "sample index = sample count";
    // Each bottom key is the top key of the zone before plus one: 47 gives 48 and 59 gives 60,
    // while the first zone starts at 0. The zones are applied in ascending order.
    const uint8_t tops[] = {47, 59, 127};
    for (int32_t z = 0; z < 3; ++z)
        ASSERT_TRUE(applyKeyZoneRecord(bank, z, zoneRecord(1, tops[z], z == 2 ? 7 : 1).data()));
    EXPECT_EQ(0, bank.getKeyZone(0)->getBottomKey());
    EXPECT_EQ(48, bank.getKeyZone(1)->getBottomKey());
    EXPECT_EQ(60, bank.getKeyZone(2)->getBottomKey());
    EXPECT_EQ(1, bank.getKeyZone(1)->getChannelSelect());
    EXPECT_EQ(0, bank.getKeyZone(2)->getChannelSelect()) << "a channel select above 2 reads as original";
    EXPECT_EQ(bank.getSample(1), bank.getMultiSample(0)->getKeyZone(2)->getSample());
    // A negative index has to be refused by the multisample itself. Added to the first zone's
    // number it would point outside the bank's zones.
    EXPECT_EQ(nullptr, bank.getMultiSample(0)->getKeyZone(-4));
    EXPECT_EQ("Piano", bank.getMultiSample(0)->getName());
}

TEST_F(LegacyBankTest, SampleRecordsOutsideTheBankAreRejectedUnstored)
{
    bank.allocate(1, 1, 3);
    SampleFields bad;
    // Each entry breaks one field and keeps the defaults elsewhere. 256 is the first file index
    // that no longer fits a byte, and shared index 3 equals the sample count.
    const std::vector<SampleFields> rejected = [] {
        std::vector<SampleFields> list(4);
        list[0].channels = 3;
        list[1].bytesPerSample = 0;
        list[2].fileIndex = 256;
        list[3].shared = 3;
        return list;
    }();
    for (const SampleFields& fields : rejected)
    {
        EXPECT_FALSE(applySampleRecord(bank, 0, sampleRecord(fields).data()));
        // The channel count is still the 0 left by allocate, which shows that the checks run
        // before anything is copied into the bank.
        EXPECT_EQ(0u, bank.sampleAt(0)->record.channels) << "nothing stored";
    }
    SampleFields shared;
    shared.shared = 2;
    shared.frameCount = 1000;
    SampleFields small;
    small.frameCount = 10;
    ASSERT_TRUE(applySampleRecord(bank, 2, sampleRecord(small).data()));
    ASSERT_TRUE(applySampleRecord(bank, 0, sampleRecord(shared).data()));
    EXPECT_TRUE(bank.getSample(0)->sharesData());
    // The owner was stored with 10 frames, and the record sharing its data names 1000. Applying
    // the second one raises the frame count of the common data source.
    EXPECT_EQ(1000, bank.getSample(2)->getDataSource()->getDataFrameCount());
    EXPECT_EQ(bank.getSample(2)->getDataSource(), bank.getSample(0)->getDataSource());
    SampleFields reverse;
    reverse.reverseStart = 500;
    reverse.reverseEnd = 300;
    ASSERT_TRUE(applySampleRecord(bank, 1, sampleRecord(reverse).data()));
    // A reverse start of 500 behind the reverse end of 300 is accepted, but pulled back to the
    // end.
    EXPECT_EQ(300u, bank.getSample(1)->getReverseStart());

    // Allocating again with a smaller count drops samples 1 and 2. Sample 0 stays, but must let go
    // of the data source it had from sample 2.
    bank.allocate(1, 1, 1);
    EXPECT_EQ(nullptr, bank.getSample(2));
    EXPECT_FALSE(bank.getSample(0)->sharesData()) << "the shared sample went";
}

TEST_F(LegacyBankTest, SavedMetadataReadsBackAsAFlatBank)
{
    bank.setName("Bank");
    bank.allocate(1, 1, 2);
    SampleFields fields;
    // Six starts go in and two come out: the repeated 200 and the zeros after it are not saved.
    // The start states are cut to the same length.
    fields.additional = {100, 200, 200, 0, 0, 0};
    fields.reverseEnd = 500;
    ASSERT_TRUE(applySampleRecord(bank, 0, sampleRecord(fields).data()));
    SampleFields none;
    none.additional = {5000};
    ASSERT_TRUE(applySampleRecord(bank, 1, sampleRecord(none).data()));
    ASSERT_TRUE(applyMultisampleRecord(bank, 0, multiSampleRecord(0, 1, padded("Pad", ' ')).data(), writer));
    ASSERT_TRUE(applyKeyZoneRecord(bank, 0, zoneRecord(0, 127).data()));

    std::vector<uint8_t> buffer = LegacyBankMetadataWriter::writeBankMetadata(bank, 3, "Bank");
    // GetSampleBankMetadata copies nothing. The pointers taken from it below point into buffer,
    // which must stay alive and unchanged while they are used.
    const Flat::SampleBankMetadata* stored = Flat::GetSampleBankMetadata(buffer.data());
    const Flat::Sample* first = stored->samples()->Get(0);
    ASSERT_NE(nullptr, first->additionalStarts());
    EXPECT_EQ((std::vector<uint32_t>{100, 200}),
              std::vector<uint32_t>(first->additionalStarts()->begin(), first->additionalStarts()->end()));
    EXPECT_EQ(500u, first->reverseEnd());
    EXPECT_EQ(2u, first->startStates()->types1to6()->size());
    const Flat::Sample* second = stored->samples()->Get(1);
    EXPECT_EQ(999u, second->additionalStarts()->Get(0)) << "a start beyond the frames is clamped";
    const Flat::KeyZone* zone = stored->multiSamples()->Get(0)->keyZones()->Get(0);
    // One level is stored although a zone has two. A reader has to take a missing second level as
    // 0.
    EXPECT_EQ((std::vector<float>{100.0f}), std::vector<float>(zone->levels()->begin(), zone->levels()->end()));
    EXPECT_EQ(nullptr, zone->extras()) << "all extras 0";
    EXPECT_EQ(0u, first->data_as_SampleData()->channelInfo()->size());
    EXPECT_EQ(0u, first->data_as_SampleData()->extraCaches()->size());

    SampleBankFlat flat(nullptr, buffer, root.path, false, nullptr);
    ASSERT_TRUE(flat.isVerified());
    EXPECT_EQ("Bank", flat.getName());
    // The saved 500 counts as one past the end for a flat bank, which answers 499. The legacy bank
    // hands out the number from its record as it is.
    EXPECT_EQ(499, flat.getSample(0)->getReverseEnd());
    EXPECT_EQ(500, bank.getSample(0)->getReverseEnd());
    EXPECT_EQ(200u, flat.getSample(0)->getStart(2));
    EXPECT_EQ("Pad", flat.getMultiSample(0)->getName());
    EXPECT_EQ(LegacyImageRecords::multiSampleUuid(3, 0), flat.getMultiSample(0)->getUuid());
}

namespace
{

/** A "BankMetaData.img" of the earlier workstation. */
std::string metadataImage(uint16_t version, const std::vector<std::string>& names,
                          const std::vector<std::pair<uint16_t, uint16_t>>& stereo, uint32_t forgedCount = 0)
{
    // Tag and version take 10 bytes and the eleven counts another 44, so the lists start at byte
    // 54.
    std::string bytes = "TAVOKMTD";
    bytes += static_cast<char>(version & 0xFF);
    bytes += static_cast<char>(version >> 8);
    // Entry 0 counts the names and entry 5 the stereo pairs. Entry 2 can announce elements that
    // are not in the image, to test an oversized count.
    uint32_t counts[11] = {static_cast<uint32_t>(names.size()), 0, forgedCount, 0, 0,
                           static_cast<uint32_t>(stereo.size()), 0, 0, 0, 0, 0};
    for (uint32_t count : counts)
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((count >> (8 * i)) & 0xFF);
    for (const auto& pair : stereo)
        for (uint16_t value : {pair.first, pair.second})
        {
            bytes += static_cast<char>(value & 0xFF);
            bytes += static_cast<char>(value >> 8);
        }
    // A name entry takes 28 bytes: 24 of text filled with spaces and four zeros. The names come
    // after the stereo pairs.
    for (const std::string& name : names)
        bytes += padded(name, ' ') + std::string(4, '\0');
    return bytes;
}

} // namespace

TEST_F(LegacyBankTest, RemapTableMapsOldIdentifiersToTheNewMultisamples)
{
    EXPECT_EQ("Bank03", LegacyMultiSampleRemapTable::sourceFolderName(0x8003));
    EXPECT_EQ("Bank00", LegacyMultiSampleRemapTable::sourceFolderName(0x8000));
    // The two banks show that the byte is not simply the bank number: 3 gives 4, while 0 stays 0.
    EXPECT_EQ(4, LegacyMultiSampleRemapTable::referenceByte(0x8003));
    EXPECT_EQ(0, LegacyMultiSampleRemapTable::referenceByte(0x8000));

    bank.allocate(2, 2, 1);
    ASSERT_TRUE(applyMultisampleRecord(bank, 0, multiSampleRecord(0, 1, padded("Strings", ' ')).data(), writer));
    ASSERT_TRUE(applyMultisampleRecord(bank, 1, multiSampleRecord(1, 1, padded("Choir Soft", ' ')).data(), writer));
    LegacyMultiSampleRemapTable table(bank, 0, 0x8003);
    const std::string source =
        root.write("old.img", metadataImage(3, {"Strings-L", "Strings-R", "Choir", "Nothing"}, {{0, 1}, {0, 9}}));
    std::ostringstream log;
    ASSERT_TRUE(table.read(source, log));
    // Neither the pair with the index out of range nor the unmatched name counts as an error, so
    // nothing is printed.
    EXPECT_EQ("", log.str());
    // Reduces each entry to the last identifier byte and index on one side, and the target index
    // and channel on the other, so the comparison does not depend on the table's own order.
    std::map<std::pair<int, int32_t>, std::pair<uint32_t, int32_t>> seen;
    for (const auto& entry : table.getTable())
    {
        EXPECT_EQ(0, std::memcmp(entry.first.uuid.data(), "ZARV", 4));
        const UuidBytes target = uuidByteArray(entry.second.uuid);
        // Byte 9 of a built-in identifier holds the kind of object, and 2 is a multisample. An
        // entry without a match lacks it and is recorded as 0xFFFFFFFF.
        const bool found = target[9] == 2;
        seen[{entry.first.uuid[15], entry.first.index}] = {found ? builtInObjectIndex(target) : 0xFFFFFFFFu,
                                                           entry.second.channel};
    }
    // "Strings-L" and "Strings-R" both lead to multisample 0 and differ in the channel, 1 or 2,
    // while the pair as a whole gets channel 0. "Nothing" keeps its entry, but without a target.
    const std::map<std::pair<int, int32_t>, std::pair<uint32_t, int32_t>> expected = {
        {{9, 0}, {0, 0}},  // the stereo pair, whose second entry names an index out of range
        {{8, 0}, {0, 1}},
        {{8, 1}, {0, 2}},
        {{8, 2}, {1, 0}},  // "Choir" begins "Choir Soft"
        {{8, 3}, {0xFFFFFFFFu, 0}},
    };
    EXPECT_EQ(expected, seen);
    ASSERT_TRUE(table.write(root.file("out/MultiSampleRemapTable")));

    // Thirty bytes hold the 10-byte start and just five of the eleven counts. The forged count is
    // refused without a message.
    const struct
    {
        std::string image;
        std::string printed;
    } broken[] = {
        {metadataImage(2, {"A"}, {}), "Bad metadata file\n"},
        {metadataImage(3, {"A"}, {}).substr(0, 30), "Read array sizes failed\n"},
        {metadataImage(3, {"A"}, {}, 0xFFFFFFFFu), ""},
    };
    for (const auto& c : broken)
    {
        std::ostringstream printed;
        EXPECT_FALSE(table.read(root.write("broken.img", c.image), printed));
        EXPECT_EQ(c.printed, printed.str());
        // The same table held five entries from the good image, so a failed read must also clear
        // what an earlier one left.
        EXPECT_TRUE(table.getTable().empty());
    }
}
