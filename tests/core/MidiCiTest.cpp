// MIDI-CI building blocks: message headers with clamped MUIDs, the 14-bit
// lengths of Property Exchange records, the JSON texts and the device table.
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Calypter::Midi::MidiCi;

namespace
{

std::vector<uint8_t> bytesOf(const uint8_t* data, size_t count)
{
    return std::vector<uint8_t>(data, data + count);
}

} // namespace

TEST(MidiCi, MessageHeadersClampTheirMuids)
{
    const struct
    {
        int64_t muid;
        std::vector<uint8_t> wire;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {1, {1, 0, 0, 0}},
        {0x81, {0x01, 0x01, 0, 0}},
        {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F}},
        {268435456, {0x7F, 0x7F, 0x7F, 0x7F}},
        {0xFFFFFFFFll, {0x7F, 0x7F, 0x7F, 0x7F}},
        {-1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        MidiCiPropertyExchangeMessagePayloadBase message;
        message.setHeader("left over");
        message.setPropertyData("left over");
        message.requestId = 9;
        makeMessageHeader(message, 0x35, c.muid, 5);
        EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x7F, 0x0D, 0x35, 0x01}), bytesOf(message.messageHeader, 5));
        EXPECT_EQ(c.wire, bytesOf(message.messageHeader + 5, 4)) << c.muid;
        EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0}), bytesOf(message.messageHeader + 9, 4));
        EXPECT_EQ(std::min<int64_t>(std::max<int64_t>(c.muid, 0), 0x0FFFFFFF),
                  readSevenBitGroups(message.messageHeader + 5));
        EXPECT_TRUE(message.header.empty());
        EXPECT_TRUE(message.propertyData.empty());
        EXPECT_EQ(22, message.getSysExBodyLength()) << "both lengths emptied";
        EXPECT_EQ(9, message.requestId) << "left to the caller";
    }
}

TEST(MidiCi, RecordLengthsAreFourteenBitValues)
{
    MidiCiPropertyExchangeMessagePayloadBase message;
    message.setHeader(std::string(10, 'h'));
    message.setPropertyData(std::string(100, 'd'));
    EXPECT_EQ(132, message.getSysExBodyLength());
    EXPECT_EQ((std::vector<uint8_t>{100, 0}), bytesOf(message.propertyDataLength, 2));

    message.setHeader(std::string(20000, 'h'));
    EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F}), bytesOf(message.headerLength, 2));
    EXPECT_EQ(20000u, message.header.size()) << "the text is kept whole";
    message.setPropertyData(std::string(300, 'd'));
    EXPECT_EQ((std::vector<uint8_t>{300 & 0x7F, 300 >> 7}), bytesOf(message.propertyDataLength, 2));

    message.setChunkNumbers(3, -4);
    EXPECT_EQ((std::vector<uint8_t>{3, 0}), bytesOf(message.numberOfChunks, 2));
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), bytesOf(message.chunkNumber, 2));
}

TEST(MidiCi, StatusHeadersAndResourceLists)
{
    EXPECT_EQ("{\"status\":404}", buildStatusHeader(404));
    EXPECT_EQ("{\"status\":200,\"subscribeId\":\"s1\",\"n\":3}",
              buildStatusHeader(200, {{"subscribeId", "\"s1\""}, {"n", "3"}}));

    EXPECT_EQ("", buildResourceListJson({}, {{"X", "t", "r", 1, true}})) << "no name-only entries: empty";
    EXPECT_EQ("[{\"resource\":\"DeviceInfo\"},{\"resource\":\"ProgramList\",\"canSubscribe\":true}]",
              buildResourceListJson({{"DeviceInfo", false}, {"ProgramList", true}}, {}));
    EXPECT_EQ("[{\"resource\":\"A\"},"
              "{\"resource\":\"B\",\"canSet\":\"partial\",\"canSubscribe\":true,\"schema\": "
              "{\"title\":\"Bee\",\"type\":\"object\",\"$ref\":\"midi+jsonschema://bee\"}},"
              "{\"resource\":\"C\",\"canSet\":\"none\",\"canSubscribe\":false,\"schema\": "
              "{\"title\":\"Sea\",\"type\":\"object\",\"$ref\":\"midi+jsonschema://sea\"}}]",
              buildResourceListJson({{"A", false}}, {{"B", "Bee", "bee", 1, true}, {"C", "Sea", "sea", 7, false}}));
}

TEST(MidiCi, DeviceInfoOnlyForADeviceWithAManufacturer)
{
    CiDevice device;
    device.description.manufacturer = "ZARV Inc.";
    device.description.family = "F";
    device.description.model = "M";
    device.description.version = "1.2";
    EXPECT_EQ("", buildDeviceInfoJson(device));

    device.identity = {0x7D, 0, 0, 0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4, 0, 0, 1, 0, 0};
    EXPECT_EQ("{\"manufacturerId\":[125,0,0],\"manufacturer\":\"ZARV Inc.\",\"familyId\":[1,2],\"family\":\"F\","
              "\"modelId\":[3,4],\"model\":\"M\",\"versionId\":[1,2,3,4],\"version\":\"1.2\"}",
              buildDeviceInfoJson(device));
}

TEST(MidiCi, TheDeviceTableKeepsFirstEntriesAndAnswersUnknownMuidsWithZeros)
{
    MIDI_CI_DeviceManager devices;
    const int32_t own = devices.getOwnMuid();
    EXPECT_GE(own, 0);
    EXPECT_LE(own, 0x0FFFFEFF);

    CiDevice remote;
    remote.identity[0] = 0x41;
    remote.identity[12] = 0x10;
    EXPECT_TRUE(devices.addDevice(77, remote));
    CiDevice other;
    other.identity[0] = 0x42;
    EXPECT_FALSE(devices.addDevice(77, other)) << "an existing entry stays";
    EXPECT_EQ(0x41, devices.getDevice(77).identity[0]);
    EXPECT_EQ(DeviceIdentity{}, devices.getDevice(78).identity);
    EXPECT_TRUE(devices.isKnownMuid(77));
    EXPECT_TRUE(devices.forgetMuid(77));
    EXPECT_FALSE(devices.forgetMuid(77));
    EXPECT_FALSE(devices.isKnownMuid(77));

    for (int i = 0; i < 50; ++i)
    {
        devices.generateMuid();
        ASSERT_LE(devices.getOwnMuid(), 0x0FFFFEFF);
        ASSERT_GE(devices.getOwnMuid(), 0);
    }
}
