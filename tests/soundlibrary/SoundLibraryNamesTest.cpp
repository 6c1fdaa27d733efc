/*
 * Checks the fixed mappings between the names, numbers, file extensions and UUIDs of stored
 * sounds. The first test runs literal inputs through the lookups, including unknown ones and names
 * that differ in case. The second follows the byte layout of built-in UUIDs in both directions,
 * from index to UUID and back to a match. The last walks the table of stored data types against
 * the protobuf enum, so a type added to the schema without a row makes it fail.
 */
#include "Utility/SoundLibraryNames.h"
#include "Utility/StorageTypeName.h"

#include "Utility/ObjectUuid.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

using namespace Calypter;
using ZarvProtocolMessage::SoundDatabase::DataType;

namespace
{

/** "Zarv", vendor, bytes 5-8 zero, storage type, collection index and object index (low bytes first). */
Poco::UUID builtIn(unsigned vendor, unsigned storageType, unsigned collectionIndex, uint32_t objectIndex)
{
    // The bytes not listed start as zero, so just the type and the two indices remain to be filled
    // in.
    UuidBytes bytes = {'Z', 'a', 'r', 'v', static_cast<unsigned char>(vendor)};
    bytes[9] = static_cast<unsigned char>(storageType);
    // The collection index takes two bytes: 0x0102 gives 02 in byte 10 and 01 in byte 11.
    bytes[10] = static_cast<unsigned char>(collectionIndex & 0xFF);
    bytes[11] = static_cast<unsigned char>(collectionIndex >> 8);
    // Each step shifts by another 8 bits, so object index 0x01020304 fills bytes 12 to 15 with 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = static_cast<unsigned char>(objectIndex >> (8 * i));
    return uuidFromByteArray(bytes);
}

} // namespace

TEST(SoundLibraryNamesTest, NamesOfVendorsStorageTypesAndDataTypes)
{
    // Numbers and truth values are turned into text, so that lookups with different result types
    // fit into one table. A name without a match gives 255 for a vendor and 0 for a data type.
    struct Case
    {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {vendorName(0), "Zarv"},
        {vendorName(1), "Dunmo"},
        {vendorName(2), "User"},
        {vendorName(3), "Unknown"},
        {vendorName(-1), "Unknown"},
        {std::to_string(vendorFromName("Zarv")), "0"},
        {std::to_string(vendorFromName("Dunmo")), "1"},
        {std::to_string(vendorFromName("User")), "2"},
        {std::to_string(vendorFromName("user")), "255"}, // case matters
        {std::to_string(vendorFromName("")), "255"},

        {storageTypeName(1), "Sample"},
        {storageTypeName(2), "Sample"},
        {storageTypeName(3), "Sample"},
        {storageTypeName(4), "Sample"},
        {storageTypeName(7), "VoiceModel"},
        {storageTypeName(0), "Unknown"},
        {storageTypeName(9), "Unknown"},
        {storageTypeFullName(2), "MultiSample"},
        {storageTypeFullName(4), "Monolithic PCM"},
        {storageTypeFullName(7), "VoiceModel"},
        {storageTypeFullName(8), "Effect"},
        {storageTypeFullName(0), "Unknown"},
        {storageTypeFullName(9), "Unknown"},
        {builtInObjectKindName(builtIn(0, 7, 0, 3)), "Synth Engine"},
        {builtInObjectKindName(builtIn(1, 1, 3, 0xFFFFFFFFu)), "Sample Library"},
        {builtInObjectKindName(builtIn(1, 1, 3, 5)), "Sample"},
        {builtInObjectKindName(builtIn(1, 2, 3, 5)), "Multisample"},
        {builtInObjectKindName(builtIn(1, 3, 3, 5)), "Multisample Set"},
        {builtInObjectKindName(builtIn(1, 9, 3, 5)), "Unknown"},

        {fileExtensionForDataType(static_cast<DataType>(0)), ".calypter"},
        {fileExtensionForDataType(static_cast<DataType>(ZarvProtocolMessage::SoundDatabase::DataType_MAX + 1)),
         ".calypter"},
        {fileExtensionForDataType(static_cast<DataType>(-1)), ".calypter"},
        {fileExtensionForDataType(static_cast<DataType>(4)), ".program"},
        {fileExtensionForDataType(static_cast<DataType>(7)), ".tqppianotype"},
        {fileExtensionForDataType(static_cast<DataType>(9)), ".waveseq"},
        {fileExtensionForDataType(static_cast<DataType>(19)), ".wavetable"},
        {std::to_string(dataTypeFromStorageTypeName("WaveSequencer")), "9"},
        {std::to_string(dataTypeFromStorageTypeName("RhythmicStepGenerator")), "9"},
        {std::to_string(dataTypeFromStorageTypeName("waveSequencer")), "0"},
        {std::to_string(dataTypeFromStorageTypeName("TimingLane")), "14"},
        {std::to_string(dataTypeFromStorageTypeName("RhythmicStepGeneratorLane")), "15"},
        {std::to_string(dataTypeFromStorageTypeName("WaveTable")), "19"},
        {std::to_string(dataTypeFromStorageTypeName("")), "0"},
        // The package is optional; nothing else before the name is.
        {std::to_string(dataTypeFromStorageTypeName("ZarvProtocolMessage.Performance")), "5"},
        {std::to_string(dataTypeFromStorageTypeName("ZarvProtocolMessage.WhirlaPhysics")), "18"},
        {std::to_string(dataTypeFromStorageTypeName("ZarvProtocolMessage.")), "0"},
        {std::to_string(dataTypeFromStorageTypeName("Other.Performance")), "0"},
        {bareStorageTypeName("ZarvProtocolMessage.Performance.Bus"), "Performance.Bus"},
        {std::to_string(sameStorageTypeName("ZarvProtocolMessage.Program", "Program")), "1"},
        {std::to_string(sameStorageTypeName("Program", "ZarvProtocolMessage.Program")), "1"},
        {std::to_string(sameStorageTypeName("ZarvProtocolMessage.Program", "ZarvProtocolMessage.Programs")), "0"},
        {std::to_string(sameStorageTypeName("program", "Program")), "0"},
    };
    // The position in the table goes into the message, as the case itself does not say which
    // lookup it came from.
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(SoundLibraryNamesTest, BuiltInVoiceModelAndEffectUuids)
{
    // 16909060 is 0x01020304, which appears as 04030201 in the last four bytes. The 08 before the
    // last group is byte 9, the storage type of an effect; a voice model has 07 there.
    EXPECT_EQ(makeBuiltInEffectUuid(16909060).toString(), "5a617276-0000-0000-0008-000004030201");
    EXPECT_EQ(makeBuiltInVoiceModelUuid(2).toString(), "5a617276-0000-0000-0007-000002000000");

    // Only bytes 9 to 15 count.
    UuidBytes bytes = uuidByteArray(makeBuiltInVoiceModelUuid(16909060));
    // Overwrites bytes 0 to 8 with A0 to A8, including the leading "Zarv", so a check that
    // compared the whole UUID would now fail.
    for (int i = 0; i < 9; ++i)
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    const Poco::UUID model = uuidFromByteArray(bytes);
    EXPECT_TRUE(isBuiltInVoiceModelUuid(model, 16909060));
    // The next index differs in byte 12 alone, 05 instead of 04.
    EXPECT_FALSE(isBuiltInVoiceModelUuid(model, 16909061));
    // The object index is the same, but byte 9 holds 7 where an effect has 8.
    EXPECT_FALSE(isBuiltInEffectUuid(model, 16909060));
    EXPECT_TRUE(isBuiltInEffectUuid(makeBuiltInEffectUuid(0), 0));

    bytes[10] = 1; // a collection index other than 0
    EXPECT_FALSE(isBuiltInVoiceModelUuid(uuidFromByteArray(bytes), 16909060));
}

TEST(SoundLibraryNamesTest, EveryDataTypeOfTheSchemaHasOneRowWithNamesOfItsOwn)
{
    const google::protobuf::EnumDescriptor& types = *ZarvProtocolMessage::SoundDatabase::DataType_descriptor();
    std::set<std::string> names;
    std::set<std::string> extensions;
    size_t rows = 0;
    for (const StoredDataType& row : storedDataTypes())
    {
        ++rows;
        EXPECT_NE(types.FindValueByNumber(row.type), nullptr) << row.storageName;
        // Compares addresses, so the lookup must return this very row. Two rows with the same type
        // would fail here, because one lookup cannot give both.
        EXPECT_EQ(findStoredDataType(row.type), &row) << row.storageName;
        // Main and alternative names go into the same set, so neither may repeat a name of another
        // row. insert() reports false for a duplicate.
        EXPECT_TRUE(names.insert(row.storageName).second) << row.storageName;
        if (row.otherStorageName != nullptr)
            EXPECT_TRUE(names.insert(row.otherStorageName).second) << row.otherStorageName;
        EXPECT_TRUE(extensions.insert(row.fileExtension).second) << row.fileExtension;
        // A row may have no message function; where there is one, its descriptor name must equal
        // the storage name without the package.
        if (row.message != nullptr)
            EXPECT_EQ(row.message()->GetDescriptor()->name(), row.storageName) << "the row's message is its stored one";
    }
    // Every value but DATA_TYPE_UNKNOWN.
    EXPECT_EQ(rows, static_cast<size_t>(types.value_count() - 1));
    // The unknown type has no row, so callers must be ready for null.
    EXPECT_EQ(findStoredDataType(0), nullptr);
}
