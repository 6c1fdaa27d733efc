// MIDI-CI building blocks: message headers with clamped MUIDs, the 14-bit
// lengths of Property Exchange records and their parsing, the JSON header
// scanners, the JSON texts and the device table.
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiHeaders.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Calypter::Midi::MidiCi;

namespace
{

// Copies the raw array into a vector, so that EXPECT_EQ compares contents rather than addresses
// and prints the bytes on a mismatch. The caller must pass a count that lies within the field.
std::vector<uint8_t> bytesOf(const uint8_t* data, size_t count)
{
    return std::vector<uint8_t>(data, data + count);
}

} // namespace

TEST(MidiCi, MessageHeadersClampTheirMuids)
{
    const struct
    {
        // Held in 64 bits so that a case can lie outside the 28-bit range on either side. In 32
        // bits 0xFFFFFFFF would turn into -1 and be clamped to 0 instead of the maximum.
        int64_t muid;
        // Four groups of seven bits, lowest first: 0x81 is 1 + 1 * 128 and so becomes 01 01 00 00,
        // while 268435456 is one past the maximum and gives four times 7F.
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
        // The texts and the request id are filled beforehand to show what makeMessageHeader
        // resets: both texts go, the request id stays.
        message.setHeader("left over");
        message.setPropertyData("left over");
        message.requestId = 9;
        makeMessageHeader(message, 0x35, c.muid, 5);
        EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x7F, 0x0D, 0x35, 0x01}), bytesOf(message.messageHeader, 5));
        EXPECT_EQ(c.wire, bytesOf(message.messageHeader + 5, 4)) << c.muid;
        // The second MUID argument, 5, fills the last four of the 13 header bytes, behind the
        // clamped first one at offsets 5 to 8.
        EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0}), bytesOf(message.messageHeader + 9, 4));
        EXPECT_EQ(std::min<int64_t>(std::max<int64_t>(c.muid, 0), 0x0FFFFFFF),
                  readSevenBitGroups(message.messageHeader + 5));
        EXPECT_TRUE(message.header.empty());
        EXPECT_TRUE(message.propertyData.empty());
        // 22 is the fixed part of the body: 13 header bytes, 1 request id, and 2 bytes each for
        // the header length, number of chunks, chunk number and data length.
        EXPECT_EQ(22, message.getSysExBodyLength()) << "both lengths emptied";
        EXPECT_EQ(9, message.requestId) << "left to the caller";
    }
}

TEST(MidiCi, RecordLengthsAreFourteenBitValues)
{
    MidiCiPropertyExchangeMessagePayloadBase message;
    message.setHeader(std::string(10, 'h'));
    message.setPropertyData(std::string(100, 'd'));
    // 22 fixed bytes + 10 of header + 100 of property data. The F0 and F7 around the body are not
    // counted.
    EXPECT_EQ(132, message.getSysExBodyLength());
    EXPECT_EQ((std::vector<uint8_t>{100, 0}), bytesOf(message.propertyDataLength, 2));

    // 20000 does not fit into 14 bits, so the length field stops at 16383, which is 7F 7F. From
    // here on the length field and the size of the stored text disagree.
    message.setHeader(std::string(20000, 'h'));
    EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F}), bytesOf(message.headerLength, 2));
    EXPECT_EQ(20000u, message.header.size()) << "the text is kept whole";
    message.setPropertyData(std::string(300, 'd'));
    // The low seven bits come first: 300 is 44 + 2 * 128, so the bytes are 44 and 2.
    EXPECT_EQ((std::vector<uint8_t>{300 & 0x7F, 300 >> 7}), bytesOf(message.propertyDataLength, 2));

    // A negative number is clamped to 0 rather than masked to seven-bit groups, which would have
    // turned -4 into a large chunk number.
    message.setChunkNumbers(3, -4);
    EXPECT_EQ((std::vector<uint8_t>{3, 0}), bytesOf(message.numberOfChunks, 2));
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), bytesOf(message.chunkNumber, 2));
}

TEST(MidiCi, StatusHeadersAndResourceLists)
{
    EXPECT_EQ("{\"status\":404}", buildStatusHeader(404));
    // The extra values are inserted as finished JSON text: the caller supplies the quotes around
    // s1, and 3 stays a number because it has none. The keys get their quotes from the function.
    EXPECT_EQ("{\"status\":200,\"subscribeId\":\"s1\",\"n\":3}",
              buildStatusHeader(200, {{"subscribeId", "\"s1\""}, {"n", "3"}}));

    // The first list holds entries with just a name and a subscribe flag, the second those with a
    // schema. An empty first list gives an empty string even though the second has an entry.
    EXPECT_EQ("", buildResourceListJson({}, {{"X", "t", "r", 1, true}})) << "no name-only entries: empty";
    EXPECT_EQ("[{\"resource\":\"DeviceInfo\"},{\"resource\":\"ProgramList\",\"canSubscribe\":true}]",
              buildResourceListJson({{"DeviceInfo", false}, {"ProgramList", true}}, {}));
    // A name-only entry mentions canSubscribe just when it is true, whereas an entry with a schema
    // states it either way. The number in the fourth field selects the canSet word: 1 gives
    // "partial", and 7 gives "none". The third field ends up in the $ref.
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
    // The descriptive texts alone are not enough: as long as the identity bytes are not set, the
    // result is an empty string rather than a partial object.
    EXPECT_EQ("", buildDeviceInfoJson(device));

    // The identity splits into 3 manufacturer bytes, 2 family, 2 model and 4 version bytes, which
    // appear as number arrays in the JSON. The five bytes after them do not show up in it.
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
    // The own MUID stays out of the top 256 values of the 28-bit range. One of them, 0x0FFFFFFF,
    // is the destination sendDiscovery uses to address everyone.
    EXPECT_LE(own, 0x0FFFFEFF);

    CiDevice remote;
    remote.identity[0] = 0x41;
    remote.identity[12] = 0x10;
    EXPECT_TRUE(devices.addDevice(77, remote));
    CiDevice other;
    other.identity[0] = 0x42;
    EXPECT_FALSE(devices.addDevice(77, other)) << "an existing entry stays";
    EXPECT_EQ(0x41, devices.getDevice(77).identity[0]);
    // Looking up an unknown MUID yields a zeroed identity instead of an error, so a caller that
    // must tell the two apart has to ask isKnownMuid.
    EXPECT_EQ(DeviceIdentity{}, devices.getDevice(78).identity);
    EXPECT_TRUE(devices.isKnownMuid(77));
    EXPECT_TRUE(devices.forgetMuid(77));
    EXPECT_FALSE(devices.forgetMuid(77));
    EXPECT_FALSE(devices.isKnownMuid(77));

    // Fills the table until addDevice refuses. The assertion runs after each successful add, so it
    // ends the loop with a failure should the table accept more than maxKnownDevices entries.
    for (int32_t muid = 1000; devices.addDevice(muid, remote); ++muid)
        ASSERT_LT(muid, 1000 + int32_t{MIDI_CI_DeviceManager::maxKnownDevices});
    EXPECT_FALSE(devices.isKnownMuid(1000 + int32_t{MIDI_CI_DeviceManager::maxKnownDevices}))
        << "the table is bounded";
    // Forgetting one entry is enough for the next add to succeed: a refusal for lack of room does
    // not last.
    EXPECT_TRUE(devices.forgetMuid(1000));
    EXPECT_TRUE(devices.addDevice(5, remote)) << "room again";

    // The MUID differs from run to run, so the range is checked over many draws instead of a
    // single value.
    for (int i = 0; i < 50; ++i)
    {
        devices.generateMuid();
        ASSERT_LE(devices.getOwnMuid(), 0x0FFFFEFF);
        ASSERT_GE(devices.getOwnMuid(), 0);
    }
}

TEST(MidiCi, ParsingWhatToSysExWroteRestoresEveryField)
{
    MidiCiPropertyExchangeMessagePayloadBase written;
    // The values use more than one seven-bit group where they can, here and for the 300 chunks
    // below, so that a swapped or dropped group would show after the round trip.
    makeMessageHeader(written, 0x34, 0x0123456, 0x0FFFFFFF);
    written.requestId = 0x5A;
    written.setHeader(std::string(10, 'h'));
    written.setPropertyData(std::string(100, 'd'));
    written.setChunkNumbers(300, 2);
    const Calypter::MidiMessage message = written.toSysEx();
    // The body of 132 bytes plus the leading F0 and the trailing F7.
    ASSERT_EQ(134, message.getSize());

    MidiCiPropertyExchangeMessagePayloadBase read;
    // Parsing starts behind the F0, but the final F7 is still included: 133 bytes are handed over
    // for a body of 132. The lengths inside the message decide where the texts end, so the extra
    // byte does not become property data.
    ASSERT_TRUE(MidiCiPropertyExchangeMessagePayloadBase::parse(message.getData() + 1,
                                                                static_cast<size_t>(message.getSize() - 1), read));
    EXPECT_EQ(bytesOf(written.messageHeader, 13), bytesOf(read.messageHeader, 13));
    EXPECT_EQ(written.requestId, read.requestId);
    EXPECT_EQ(bytesOf(written.headerLength, 2), bytesOf(read.headerLength, 2));
    EXPECT_EQ(written.header, read.header);
    EXPECT_EQ(bytesOf(written.numberOfChunks, 2), bytesOf(read.numberOfChunks, 2));
    EXPECT_EQ(bytesOf(written.chunkNumber, 2), bytesOf(read.chunkNumber, 2));
    EXPECT_EQ(bytesOf(written.propertyDataLength, 2), bytesOf(read.propertyDataLength, 2));
    EXPECT_EQ(written.propertyData, read.propertyData);
    EXPECT_EQ(132, read.getSysExBodyLength());
}

TEST(MidiCi, ParsingRejectsOtherMessagesAndShortBodiesAndCutsTextsAtZeroBytes)
{
    MidiCiPropertyExchangeMessagePayloadBase written;
    makeMessageHeader(written, 0x36, 1, 2);
    written.setHeader("{\"resource\":\"X\"}");
    written.setPropertyData("abc");
    const Calypter::MidiMessage message = written.toSysEx();
    // Here both the F0 and the F7 are taken off, leaving 22 + 16 + 3 = 41 bytes, so that every
    // shorter size really cuts into the body.
    const std::vector<uint8_t> body(message.getData() + 1, message.getData() + message.getSize() - 1);

    // Every cut of the body is too short for what its lengths state.
    for (size_t size = 0; size < body.size(); ++size)
    {
        MidiCiPropertyExchangeMessagePayloadBase read;
        // Filled beforehand to show that a failed parse leaves the header text of the target as it
        // was.
        read.setHeader("kept");
        EXPECT_FALSE(MidiCiPropertyExchangeMessagePayloadBase::parse(body.data(), size, read)) << size;
        EXPECT_EQ("kept", read.header);
    }
    for (const uint8_t type : {0x20, 0x40, 0x70})
    {
        std::vector<uint8_t> other = body;
        // Index 3 holds the message type, behind 7E 7F 0D. The types used successfully in this
        // test and the one before are 0x34; these values lie outside that group.
        other[3] = type;
        MidiCiPropertyExchangeMessagePayloadBase read;
        EXPECT_FALSE(MidiCiPropertyExchangeMessagePayloadBase::parse(other.data(), other.size(), read)) << int(type);
    }

    // A zero byte drops the rest of its 31-byte piece; the lengths follow the text kept.
    std::string header(40, 'a');
    // The assignment puts the zero inside the string without shortening it, so setHeader still
    // sees 40 characters.
    header[5] = '\0';
    MidiCiPropertyExchangeMessagePayloadBase zeroed;
    makeMessageHeader(zeroed, 0x34, 1, 2);
    zeroed.setHeader(header);
    const Calypter::MidiMessage withZero = zeroed.toSysEx();
    MidiCiPropertyExchangeMessagePayloadBase read;
    ASSERT_TRUE(MidiCiPropertyExchangeMessagePayloadBase::parse(withZero.getData() + 1,
                                                                static_cast<size_t>(withZero.getSize() - 1), read));
    // The first piece covers characters 0 to 30 and keeps the 5 before the zero. The second covers
    // the remaining 9, which survive because the cut ends with its piece.
    EXPECT_EQ(std::string(5, 'a') + std::string(9, 'a'), read.header);
    EXPECT_EQ(14, MidiCiPropertyExchangeMessagePayloadBase::fourteenBitValue(read.headerLength));
    // Were the original length of 40 kept, the body length would no longer match what toSysEx
    // writes. The 2 stands for F0 and F7.
    EXPECT_EQ(static_cast<int32_t>(read.toSysEx().getSize()), read.getSysExBodyLength() + 2);
}

TEST(MidiCi, RequestHeaders)
{
    const struct
    {
        const char* header;
        // The expected fields are resource, resId, mutualEncoding, offset, limit and setPartial.
        // Numbers must follow the colon directly: a space, a lone minus or a value beyond 32 bits
        // leaves -1, whereas 12abc reads as 12. Missing braces or an empty resource give a
        // default-constructed result, even if other keys could be read.
        HeaderProperties expected;
    } cases[] = {
        {R"({"resource":"DeviceInfo"})", {"DeviceInfo", "", "ASCII", -1, -1, false}},
        {R"({"resource":"ProgramList","offset":10,"limit":5})", {"ProgramList", "", "ASCII", 10, 5, false}},
        {R"({"resource":"ProgramList","offset": 10})", {"ProgramList", "", "ASCII", -1, -1, false}},
        {R"({"resource":"X","offset":-7,"limit":-2147483648})", {"X", "", "ASCII", -7, -2147483647 - 1, false}},
        {R"({"resource":"X","offset":99999999999})", {"X", "", "ASCII", -1, -1, false}},
        {R"({"resource":"X","offset":2147483648,"limit":2147483647})", {"X", "", "ASCII", -1, 2147483647, false}},
        {R"({"resource":"X","offset":-,"limit":-x})", {"X", "", "ASCII", -1, -1, false}},
        {R"({"resource":"X","offset":12abc})", {"X", "", "ASCII", 12, -1, false}},
        {R"({"resource":"X","offset":})", {"X", "", "ASCII", -1, -1, false}},
        {R"({"resource":"X","offset":3)", {}},
        {R"({"resource":"X","setPartial":true})", {"X", "", "ASCII", -1, -1, true}},
        {R"({"resource":"X","setPartial":0})", {"X", "", "ASCII", -1, -1, false}},
        {R"({"resource":"X","resId":"p1","mutualEncoding":"Mcoded7"})", {"X", "p1", "Mcoded7", -1, -1, false}},
        {R"({"resource":"","offset":3})", {}},
        {R"({"offset":3})", {}},
        {R"("resource":"X")", {}},
        {"", {}},
        {"{", {}},
    };
    for (const auto& c : cases)
    {
        const HeaderProperties parsed = parseRequestHeader(c.header);
        EXPECT_EQ(c.expected.resource, parsed.resource) << c.header;
        EXPECT_EQ(c.expected.resId, parsed.resId) << c.header;
        EXPECT_EQ(c.expected.mutualEncoding, parsed.mutualEncoding) << c.header;
        EXPECT_EQ(c.expected.offset, parsed.offset) << c.header;
        EXPECT_EQ(c.expected.limit, parsed.limit) << c.header;
        EXPECT_EQ(c.expected.setPartial, parsed.setPartial) << c.header;
    }
    EXPECT_EQ("v", extractJsonValue(R"({"a":"b","k":"v"})", "k", "d"));
    // The value has no closing quote, so the default is returned rather than the text up to the
    // end.
    EXPECT_EQ("d", extractJsonValue(R"({"k":"v)", "k", "d"));
    // The last two arguments replace the quotes as delimiters, which lets the same scanner cut out
    // the inside of an array.
    EXPECT_EQ("x", extractJsonValue(R"({"k":[x]})", "k", "d", '[', ']'));
    EXPECT_EQ(5, extractJsonInt(R"({"k":5})", "k", 0)) << "ended by the closing brace";
}

TEST(MidiCi, ReplyHeaders)
{
    const ReplyHeaderProperties unbraced = parseReplyHeader(R"("status":200)");
    EXPECT_EQ(-1, unbraced.status);
    // A header without braces leaves cacheTime at 0, while a braced one that lacks the key gives
    // -1, as the next case shows. Code that reads this field must expect both.
    EXPECT_EQ(0, unbraced.cacheTime);
    EXPECT_EQ("ASCII", unbraced.mutualEncoding);

    const ReplyHeaderProperties plain = parseReplyHeader(R"({"status":200})");
    EXPECT_EQ(200, plain.status);
    EXPECT_EQ(-1, plain.cacheTime);

    const ReplyHeaderProperties full =
        parseReplyHeader(R"({"status":404,"message":"gone","mutualEncoding":"Mcoded7","cacheTime":30})");
    EXPECT_EQ(404, full.status);
    EXPECT_EQ("gone", full.message);
    EXPECT_EQ("Mcoded7", full.mutualEncoding);
    EXPECT_EQ(30, full.cacheTime);

    // The id is the first argument and the status the second, although the status comes first in
    // the text.
    EXPECT_EQ(R"({"status":200,"subscribeId":"sub-1"})", buildSubscribeReplyHeader("sub-1", 200));
}

TEST(MidiCi, EscapedTextsStaySevenBitJson)
{
    const struct
    {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"back\\slash", R"(back\\slash)"},
        {std::string("tab\tnl\n\x01", 8), R"(tab\u0009nl\u000A\u0001)"},
        {"caf\xC3\xA9", R"(caf\u00E9)"},
        {"\xE3\x83\x94", R"(\u30D4)"},
        {"\xF0\x9F\x8E\xB9", R"(\uD83C\uDFB9)"},
        {"bad\xFF", R"(bad\uFFFD)"},
        {"cut\xE3\x83", R"(cut\uFFFD\uFFFD)"},
        {"\xC0\xAF", R"(\uFFFD\uFFFD)"},
        {"\xED\xA0\x80", R"(\uFFFD\uFFFD\uFFFD)"},
    };
    for (const auto& c : cases)
    {
        const std::string escaped = escapeJsonString(c.text);
        EXPECT_EQ(c.escaped, escaped) << c.text;
        // The cast matters: where char is signed, a byte of 0x80 or more would be negative and
        // pass the comparison.
        for (const char ch : escaped)
            EXPECT_LT(static_cast<uint8_t>(ch), 0x80) << c.text;
    }
}

TEST(MidiCi, ChannelAndProgramLists)
{
    EXPECT_EQ(R"([{"title":"Main \"A\"","channel":3,"programTitle":"Grand","bankPC":[1,2,42],)"
              R"("links":[{"resource":"ProgramList","resId":"p"q","title":"All"},{"resource":"X"}]}])",
              buildChannelListJson("Main \"A\"", 3, "Grand", {1, 2, 42}, "p\"q", "All", {"X"}));

    // Row values start at 100 so that they differ from their indexes. The titles are looked up by
    // value, but the last bankPC number is the index in the array.
    std::vector<int64_t> rows(10);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int64_t>(100 + i);
    const ProgramTitleFunction titleOf = [](int64_t row) {
        return row == 109 ? std::string("Nine \"9\"") : row == 108 ? std::string() : "P" + std::to_string(row);
    };
    const auto entry = [](const std::string& title, int index) {
        return R"({"title":")" + title + R"(","bankPC":[0,0,)" + std::to_string(index)
               + R"(],"category":[],"tags":[]})";
    };
    // Offset 8 with limit 5 asks for more than is left, so only rows 8 and 9 appear. An empty
    // title still produces an entry.
    EXPECT_EQ("[" + entry("", 8) + "," + entry(R"(Nine \"9\")", 9) + "]",
              buildProgramListJson(rows.data(), rows.size(), titleOf, 8, 5));
    // A negative offset counts as 0 and a negative limit as no limit, whereas a limit of 0 gives
    // an empty list. The cases with the largest int32_t guard the end calculation: offset plus
    // limit would overflow in 32 bits.
    const struct
    {
        int32_t offset;
        int32_t limit;
        std::vector<int> indexes;
    } ranges[] = {
        {10, 5, {}},
        {11, -1, {}},
        {0, 0, {}},
        {-1, 2, {0, 1}},
        {-1, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {7, -1, {7, 8, 9}},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), {}},
        {3, std::numeric_limits<int32_t>::max(), {3, 4, 5, 6, 7, 8, 9}},
    };
    const ProgramTitleFunction none = [](int64_t) { return std::string(); };
    for (const auto& r : ranges)
    {
        std::string expected = "[";
        for (const int index : r.indexes)
            expected += entry("", index) + ",";
        // Removes the comma after the last entry. Without the check an empty range would lose its
        // opening bracket.
        if (!r.indexes.empty())
            expected.pop_back();
        expected += "]";
        EXPECT_EQ(expected, buildProgramListJson(rows.data(), rows.size(), none, r.offset, r.limit))
            << r.offset << " " << r.limit;
    }
}

TEST(MidiCi, SendDiscoveryAnnouncesTheOwnIdentityThroughTheCallback)
{
    MIDI_CI_DeviceManager devices;
    devices.sendDiscovery();
    EXPECT_FALSE(devices.isAnnounced()) << "nothing without a callback";

    CiDevice self;
    self.identity = {0x7D, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0};
    devices.setOwnDevice(self);
    std::vector<std::vector<uint8_t>> sent;
    // The callback runs within sendDiscovery, which is why the vector can be checked right after
    // the call without waiting.
    devices.setSendCallback([&sent](const Calypter::MidiMessage& message) {
        sent.push_back(bytesOf(message.getData(), static_cast<size_t>(message.getSize())));
    });
    devices.sendDiscovery();
    EXPECT_TRUE(devices.isAnnounced());
    ASSERT_EQ(1u, sent.size());
    std::vector<uint8_t> expected = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01};
    std::vector<uint8_t> own(4);
    writeMuid(devices.getOwnMuid(), own.data());
    expected.insert(expected.end(), own.begin(), own.end());
    // The destination is the broadcast MUID 0x0FFFFFFF. The 16 identity bytes follow unchanged,
    // which makes 31 bytes with the F0 and F7.
    expected.insert(expected.end(), {0x7F, 0x7F, 0x7F, 0x7F});
    expected.insert(expected.end(), self.identity.begin(), self.identity.end());
    expected.push_back(0xF7);
    EXPECT_EQ(expected, sent[0]);

    // The announcement belongs to the MUID it was sent with, so drawing a new one clears the flag
    // until the next discovery.
    devices.generateMuid();
    EXPECT_FALSE(devices.isAnnounced()) << "a new MUID is not announced yet";
}
