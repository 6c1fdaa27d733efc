/*
 * These tests pin down how a UUID maps to bytes, folder names and paths, with expected texts and
 * byte values written out in full. UUIDs are assembled byte by byte, turned into a Poco::UUID,
 * passed to the functions under test and compared as text or again as bytes. The byte positions
 * are the shared ground: bytes 0 to 3 hold the maker word, 4 the vendor, 9 the storage type, 10
 * and 11 the collection index, 12 to 15 the object index. Path results are compared in Unix form
 * so that the expected strings do not depend on the platform's separator.
 */
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Calypter;

namespace
{
// Fills the array from the front; positions the list does not reach stay zero. The list may hold
// at most sixteen values, because the index is not checked against the array size.
UuidBytes uuidBytesOf(std::initializer_list<unsigned> values)
{
    UuidBytes bytes = {};
    size_t i = 0;
    // The cast keeps the low eight bits of a value, so a caller has to split wider numbers into
    // bytes first, as builtIn does.
    for (unsigned v : values)
        bytes[i++] = static_cast<unsigned char>(v);
    return bytes;
}

/** "Zarv", vendor, four zero bytes, storage type, collection index (low byte first), object index. */
Poco::UUID builtIn(unsigned vendor, unsigned storageType, unsigned collectionLow, unsigned collectionHigh,
                   uint32_t objectIndex)
{
    // Bytes 5 to 8 are the four zeros. Example: vendor 1, type 1, collection 3 and index
    // 0xFFFFFFFF give 5a617276-0100-0000-0001-0300ffffffff, where the group 0300 is the collection
    // index 0x0003 with its low byte first.
    UuidBytes bytes = uuidBytesOf({'Z', 'a', 'r', 'v', vendor, 0, 0, 0, 0, storageType, collectionLow, collectionHigh,
                               objectIndex & 0xFF, (objectIndex >> 8) & 0xFF, (objectIndex >> 16) & 0xFF,
                               objectIndex >> 24});
    return uuidFromByteArray(bytes);
}
} // namespace

TEST(ObjectUuidTest, BytesFromTheWireMustBeSixteen)
{
    const Poco::UUID sample("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    std::string wire;
    uuidToBytes(sample, wire);
    // Stops the test on a wrong size, since the next lines index the string up to position 15.
    ASSERT_EQ(wire.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x6b); // network order: the text form's first byte
    EXPECT_EQ(static_cast<unsigned char>(wire[15]), 0xc8);

    // Sixteen zero bytes are an accepted read whose result happens to be the null UUID. The
    // returned flag is therefore what tells a stored null UUID from a refused input of 0, 15 or 17
    // bytes, which leaves null as well.
    struct
    {
        std::string bytes;
        bool accepted;
        Poco::UUID expected;
    } cases[] = {
        {wire, true, sample},
        {std::string(16, '\0'), true, Poco::UUID::null()},
        {wire.substr(0, 15), false, Poco::UUID::null()},
        {wire + "x", false, Poco::UUID::null()},
        {std::string(), false, Poco::UUID::null()},
    };
    for (const auto& c : cases)
    {
        Poco::UUID read = sample; // a failed read must not leave the old value
        EXPECT_EQ(uuidFromBytes(c.bytes, read), c.accepted) << c.bytes.size();
        EXPECT_EQ(read, c.expected) << c.bytes.size();
    }

    // The text is replaced whatever it held before.
    std::string text = "a longer text than sixteen bytes";
    uuidToBytes(sample, text);
    EXPECT_EQ(text, wire);
    EXPECT_TRUE(uuidToBytesIfSet(sample, text));
    EXPECT_EQ(text, wire);
    // The text still holds the sixteen bytes of the previous call, so the empty text below shows
    // that a null UUID clears it and does not just return false.
    EXPECT_FALSE(uuidToBytesIfSet(Poco::UUID::null(), text));
    EXPECT_TRUE(text.empty());
}

// Each refusal below starts again from the accepted UUID and changes one byte, so it can only come
// from that byte.
TEST(ObjectUuidTest, BuiltInUuidsStartWithTheMakerWordAndZeroBytesSixAndSeven)
{
    const Poco::UUID collection = builtIn(1, 1, 3, 0, 0xFFFFFFFFu);
    EXPECT_EQ(collection.toString(), "5a617276-0100-0000-0001-0300ffffffff");
    EXPECT_TRUE(isBuiltInObjectUuid(collection));
    EXPECT_TRUE(isBuiltInObjectUuid(makeBuiltInEffectUuid(0)));

    UuidBytes bytes = uuidByteArray(collection);
    bytes[6] = 1;
    EXPECT_FALSE(isBuiltInObjectUuid(uuidFromByteArray(bytes)));
    bytes = uuidByteArray(collection);
    // 0x40 lands in the low half of the second time field, which shows that byte 7 is tested on
    // its own and not only together with byte 6.
    bytes[7] = 0x40;
    EXPECT_FALSE(isBuiltInObjectUuid(uuidFromByteArray(bytes)));
    bytes = uuidByteArray(collection);
    bytes[0] = 'z'; // case matters
    EXPECT_FALSE(isBuiltInObjectUuid(uuidFromByteArray(bytes)));
    EXPECT_FALSE(isBuiltInObjectUuid(Poco::UUID::null()));
    EXPECT_FALSE(isBuiltInObjectUuid(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
}

// 16909060 is 0x01020304, so bytes 12 to 15 read 04 03 02 01. Vendor and collection index stay
// zero, and the storage type in byte 9 is 8, the one whose folder is called Effect.
TEST(ObjectUuidTest, BuiltInEffectUuidCarriesTheIndexLowByteFirst)
{
    EXPECT_EQ(makeBuiltInEffectUuid(0).toString(), "5a617276-0000-0000-0008-000000000000");
    EXPECT_EQ(makeBuiltInEffectUuid(16909060).toString(), "5a617276-0000-0000-0008-000004030201");
}

TEST(ObjectUuidTest, CollectionFolderNamesReadIntoTheCallersUuid)
{
    // The caller prepares the bytes the name does not carry.
    const UuidBytes prepared =
        uuidBytesOf({'Z', 'a', 'r', 'v', 0x77, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01, 0x02, 0x03, 0x04});
    // A folder name is two vendor digits, a hyphen or underscore, then one to four collection
    // digits in either letter case. The number is written high byte first but stored low byte
    // first: abCD gives low 0xCD and high 0xAB. The path may end with a slash or not, although
    // Poco::Path takes the last part as a directory in one case and as a file name in the other.
    struct
    {
        const char* path;
        bool accepted;
        unsigned vendor;
        unsigned collectionLow;
        unsigned collectionHigh;
    } cases[] = {
        {"/library/Collections/Sample/0A-0012", true, 0x0A, 0x12, 0x00},
        {"/library/Collections/Sample/0A-0012/", true, 0x0A, 0x12, 0x00},
        {"01-0003", true, 0x01, 0x03, 0x00},
        {"01_0003", true, 0x01, 0x03, 0x00},
        {"01-3", true, 0x01, 0x03, 0x00},
        {"ff-abCD", true, 0xFF, 0xCD, 0xAB},
        {"02-12345", true, 0x02, 0x34, 0x12}, // at most four digits are read
        {"01-", false, 0, 0, 0},
        {"zz-0001", false, 0, 0, 0},
        {"0A-00G2", false, 0, 0, 0},
        // Each part is hexadecimal digits only: no prefix, blank or sign.
        {"01-0x03", false, 0, 0, 0},
        {"01- 3", false, 0, 0, 0},
        {"01-+3", false, 0, 0, 0},
        {" 1-0003", false, 0, 0, 0},
        {"+1-0003", false, 0, 0, 0},
        {"01-3 ", false, 0, 0, 0},
        {"ab", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        // Each row starts from the prepared bytes again. They differ from the expected result at
        // every position the reader has to write, so a byte it forgot would show.
        Poco::UUID uuid = uuidFromByteArray(prepared);
        ASSERT_EQ(getUuidFromPath(Poco::Path(c.path), uuid), c.accepted) << c.path;
        // For a refused name only the return value is checked; what the UUID holds afterwards is
        // left open.
        if (!c.accepted)
            continue;
        const UuidBytes read = uuidByteArray(uuid);
        EXPECT_EQ(read[4], c.vendor) << c.path;
        // The storage type is written by the reader itself: the prepared value here was 0x55, and
        // the folder name carries no type.
        EXPECT_EQ(read[9], 1) << c.path;
        EXPECT_EQ(read[10], c.collectionLow) << c.path;
        EXPECT_EQ(read[11], c.collectionHigh) << c.path;
        // Together these four bytes are the object index 0xFFFFFFFF, the one the other tests use
        // for the collection itself.
        for (int i = 12; i < 16; ++i)
            EXPECT_EQ(read[i], 0xFF) << c.path;
        // Maker word and bytes 5 to 8 must come through untouched, which is why a caller has to
        // supply them.
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
            EXPECT_EQ(read[i], prepared[i]) << c.path << " byte " << i;
    }
}

TEST(ObjectUuidTest, FolderAndFilePathsOfBuiltInCollections)
{
    const Poco::Path base("/library/Collections/");
    const Poco::UUID collection = builtIn(0x0A, 1, 0x12, 0x00, 0xFFFFFFFFu);

    const Poco::Path folder = getUuidFolderPath(base, collection);
    // Guards the two lookups below, which count back from the depth and need at least two
    // directories.
    ASSERT_GE(folder.depth(), 2);
    EXPECT_EQ(folder[folder.depth() - 2], "Sample");
    EXPECT_EQ(folder[folder.depth() - 1], "0A-0012");
    EXPECT_EQ(folder.toString(Poco::Path::PATH_UNIX), "/library/Collections/Sample/0A-0012/");

    const Poco::Path file = getUuidFilePath(base, collection);
    EXPECT_EQ(file.toString(Poco::Path::PATH_UNIX),
              "/library/Collections/Sample/0A-0012/" + collection.toString());

    // Reading the folder back gives the same collection UUID.
    Poco::UUID read = builtIn(0, 0, 0, 0, 0);
    // The starting UUID supplies the maker word and the zero bytes; the reader adds vendor, type
    // 1, collection index and 0xFFFFFFFF. The round trip is exact only for a UUID with that type
    // and object index, as this collection has.
    ASSERT_TRUE(getUuidFromPath(folder, read));
    EXPECT_EQ(read, collection);

    // Types 1 and 4 share one folder, and the values 0 and 9, just outside the named range, fall
    // back to Unknown.
    struct
    {
        unsigned storageType;
        const char* folderName;
    } kinds[] = {{1, "Sample"},       {4, "Sample"},     {5, "Performance"}, {6, "Program"},
                 {7, "VoiceModel"},   {8, "Effect"},     {0, "Unknown"},     {9, "Unknown"}};
    for (const auto& k : kinds)
    {
        // Collection bytes 0x34 and 0x12 appear as 1234, high byte first. The object index 7 has
        // no effect on the folder.
        const Poco::Path path = getUuidFolderPath(Poco::Path("base/"), builtIn(2, k.storageType, 0x34, 0x12, 7));
        EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX), std::string("base/") + k.folderName + "/02-1234/")
            << k.storageType;
    }
    EXPECT_EQ(collectionFolderName(1, 3), "01-0003");
    EXPECT_EQ(collectionFolderName(0xAB, 0xFFFF), "AB-FFFF");
}

// The bucket folder is the sum of the sixteen bytes modulo 256, as two hexadecimal digits. The
// maker word alone adds up to 419, so vendor 1, type 6 and collection 3 make 429, which is 0x1AD,
// and the file goes to AD.
TEST(ObjectUuidTest, LibraryFilesLieInTheirCollectionOrInTheDataBucketOfTheirByteSum)
{
    const Poco::Path data("/Internal/Database/Data/");
    const Poco::Path collections("/Internal/Collections/");
    auto withByte = [](Poco::UUID uuid, int index, unsigned value) {
        UuidBytes bytes = uuidByteArray(uuid);
        bytes[index] = static_cast<unsigned char>(value);
        return uuidFromByteArray(bytes);
    };
    // 16 bytes with the given sum: the first byte carries what is above 15 * 0x11.
    auto withSum = [](unsigned sum) {
        // Fifteen bytes of 0x11 add up to 255, so sums from 255 to 510 can be built. 256 needs a
        // first byte of 1 and wraps to bucket 00, while 255 needs 0 and gives FF.
        UuidBytes bytes;
        bytes.fill(0x11);
        bytes[0] = static_cast<unsigned char>(sum - 15 * 0x11);
        return uuidFromByteArray(bytes);
    };
    // Of the built-in rows, types 1 and 4 go to the collection folder and types 2 and 6 to the
    // data folder. The row with byte 6 changed has type 1 too, but no longer counts as built-in,
    // so it gets a bucket: its sum is 1461, or 0x5B5, hence B5.
    struct
    {
        Poco::UUID uuid;
        const char* path;
    } cases[] = {
        {builtIn(1, 1, 3, 0, 0xFFFFFFFFu),
         "/Internal/Collections/Sample/01-0003/5a617276-0100-0000-0001-0300ffffffff"},
        {builtIn(1, 6, 3, 0, 0), "/Internal/Database/Data/AD/5a617276-0100-0000-0006-030000000000"},
        // PCM data files of a collection lie beside it, whatever their object index.
        {builtIn(2, 4, 0x34, 0x12, 0xFFFFFFFEu),
         "/Internal/Collections/Sample/02-1234/5a617276-0200-0000-0004-3412feffffff"},
        {builtIn(1, 2, 3, 0, 5), "/Internal/Database/Data/AE/5a617276-0100-0000-0002-030005000000"},
        // Not built-in (a time-based UUID's version nibble in byte 6): data folder.
        {withByte(builtIn(1, 1, 3, 0, 0xFFFFFFFFu), 6, 0x11),
         "/Internal/Database/Data/B5/5a617276-0100-1100-0001-0300ffffffff"},
        {withSum(256), "/Internal/Database/Data/00/01111111-1111-1111-1111-111111111111"},
        {withSum(255), "/Internal/Database/Data/FF/00111111-1111-1111-1111-111111111111"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyObjectUuid(data, collections, c.uuid).toString(Poco::Path::PATH_UNIX), c.path)
            << c.uuid.toString();
}
