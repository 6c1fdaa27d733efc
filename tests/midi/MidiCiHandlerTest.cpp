// The MIDI-CI responder on hostile and well-formed input: Discovery and its
// device table, Invalidate MUID, Property Exchange capabilities, Get, Set and
// Subscription inquiries, addressing, and a seeded run of mutated inquiries
// whose replies must all be well-formed 7-bit system-exclusive messages.
#include "../support/MidiCiReplyForm.h"
#include "../support/TestProductBase.h"
#include "MIDI/MidiResources.h"
#include "MidiTestSupport.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiHandler.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "Object/ServerObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Midi::MidiCi;
using MidiTest::Bytes;
using MidiTest::muidBytes;

namespace
{

// Packed from 7-bit groups, lowest first, so it equals the bytes of remoteMuidBytes in order: 17 +
// 34 * 128 + 51 * 16384 + 4 * 2097152 = 9228561. Change both together, since messages carry the
// bytes while the device table is queried with the number.
constexpr uint32_t remoteMuid = 0x11 | (0x22 << 7) | (0x33 << 14) | (0x04 << 21);
const Bytes remoteMuidBytes = {0x11, 0x22, 0x33, 0x04};
const Bytes broadcast = {0x7F, 0x7F, 0x7F, 0x7F};
// The 16 bytes that follow the two MUIDs in a Discovery body: manufacturer (3), family (2), model
// (2), version (4), category flags (1) and the largest receivable message (4, lowest 7 bits first,
// so 0, 2, 0, 0 is 256).
const Bytes remoteIdentity = {0x41, 0x01, 0x02, 3, 0, 4, 0, 1, 2, 3, 4, 0x0E, 0, 2, 0, 0};

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/** A MIDI-CI body (after F0, with F7) of the type from source to destination. */
Bytes ciBody(uint8_t type, const Bytes& source, const Bytes& destination, const Bytes& rest)
{
    // Fixes the offsets that later edits rely on: the source MUID sits at index 5 to 8, the
    // destination at 9 to 12 and the type's own fields start at 13. In a full message with F0 in
    // front each of these is one higher.
    return join({{0x7E, 0x7F, 0x0D, type, 0x01}, source, destination, rest, {0xF7}});
}

// Reply to Discovery carries the same fields as the inquiry, so passing 0x71 as the type is enough
// to build one.
Bytes discoveryFrom(const Bytes& source, uint8_t type = 0x70)
{
    return ciBody(type, source, broadcast, remoteIdentity);
}

/** A Property Exchange inquiry body. */
Bytes propertyInquiry(uint8_t type, const Bytes& source, const Bytes& destination, uint8_t requestId,
                      const std::string& header, const std::string& data = std::string())
{
    // The header length goes out as two 7-bit bytes, low first. The 18 characters of
    // {"resource":"Foo"} give 18, 0 at body index 14 and 15, and the text starts at index 16.
    Bytes rest = {requestId, static_cast<uint8_t>(header.size() & 0x7F), static_cast<uint8_t>(header.size() >> 7)};
    rest.insert(rest.end(), header.begin(), header.end());
    // Chunk count 1 and chunk number 1, again as 7-bit pairs, then the data length. With no data
    // the length is 0, 0 and F7 follows directly.
    rest.insert(rest.end(), {1, 0, 1, 0, static_cast<uint8_t>(data.size() & 0x7F),
                             static_cast<uint8_t>(data.size() >> 7)});
    rest.insert(rest.end(), data.begin(), data.end());
    return ciBody(type, source, destination, rest);
}

/** Offers MIDI-CI; accepts subscriptions when asked to. */
class ResponderProduct : public TestSupport::MidiCiTestProduct
{
public:
    int32_t getMidiCiFamilyId() const override { return 0x1234; }
    int32_t getMidiCiModelId() const override { return 0x21; }
    std::string getFamilyName() const override { return "Zarv morphline"; }

    // Returning false leaves the answer to the handler, which then sends a 404 status. Returning
    // true means that reply has been filled in completely: message header, property header and
    // chunk numbers.
    bool subscribe(const HeaderProperties& header, const std::string& command, const std::string& subscribeId,
                   Context& context, MidiCiPropertyExchangeMessagePayloadBase& reply, uint32_t muid) override
    {
        if (!acceptSubscriptions)
            return false;
        lastResource = header.resource;
        lastCommand = command;
        // The reply travels the other way, so the own MUID is the source and the inquirer's muid
        // the destination.
        makeMessageHeader(reply, 0x39, context.get<MidiResources>().midiCiDeviceManager->getOwnMuid(), muid);
        reply.setHeader(buildSubscribeReplyHeader(subscribeId, 200));
        reply.setChunkNumbers(1, 1);
        return true;
    }

    bool acceptSubscriptions = false;
    std::string lastResource;
    std::string lastCommand;
};

struct HandlerFixture : ::testing::Test
{
    HandlerFixture()
        : context(std::make_unique<EngineContext>()), devices(*context->get<MidiResources>().midiCiDeviceManager)
    {
    }

    // Takes a body without its leading F0, while the returned replies do start with F0. Expected
    // replies therefore have one byte more in front than the inquiries built by ciBody.
    std::vector<Bytes> handle(const Bytes& body)
    {
        std::vector<Bytes> sent;
        for (const MidiMessage& reply :
             handlePropertyExchangeMessage(body.data(), static_cast<int32_t>(body.size()), *context, product))
            sent.push_back(MidiTest::bytesOf(reply));
        return sent;
    }
    // Reads the MUID anew on each call, because an Invalidate MUID can make the device manager
    // draw another one in the middle of a test.
    Bytes own() const { return muidBytes(static_cast<uint32_t>(devices.getOwnMuid())); }

    // Members are built in this order and destroyed in reverse: the product exists before the
    // context and outlives it, and devices can bind to a manager inside the context only once that
    // has been created.
    ResponderProduct product;
    std::unique_ptr<Context> context;
    MIDI_CI_DeviceManager& devices;
};

/** Whether a reply is F0, 7-bit bytes, F7, as long as its type's fields say. */
::testing::AssertionResult isWellFormedReply(const Bytes& reply)
{
    // The checker describes the first problem as text, and an empty text means the reply is well
    // formed. The text is passed on so that a failed assertion says what was wrong.
    const std::string fault = TestSupport::midiCiReplyFault(reply.data(), reply.size());
    if (fault.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fault;
}

} // namespace

TEST_F(HandlerFixture, DiscoveryIsAnsweredOnceThenInvalidated)
{
    EXPECT_FALSE(devices.isAnnounced());
    const std::vector<Bytes> first = handle(discoveryFrom(remoteMuidBytes));
    const DeviceIdentity identity = devices.getOwnDevice().identity;
    const Bytes ownIdentity(identity.begin(), identity.end());
    ASSERT_EQ(first.size(), 1u);
    // Source and destination have changed places against the inquiry. The length is 6 bytes up to
    // the version, 4 + 4 for the MUIDs, 16 of identity and the F7, 31 in all.
    EXPECT_EQ(first[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x01}, own(), remoteMuidBytes, ownIdentity, {0xF7}}));
    EXPECT_EQ(first[0].size(), 31u);
    EXPECT_TRUE(devices.isAnnounced());
    EXPECT_TRUE(devices.isKnownMuid(remoteMuid));
    EXPECT_EQ(devices.getDevice(remoteMuid).identity[0], 0x41);

    // A second Discovery from a MUID already in the table is taken as a collision: the answer is a
    // broadcast Invalidate MUID that names the remote's MUID as its target. It has 6 + 4 + 4 + 4 +
    // 1 = 19 bytes.
    const std::vector<Bytes> again = handle(discoveryFrom(remoteMuidBytes));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01}, own(), broadcast, remoteMuidBytes, {0xF7}}));
    EXPECT_EQ(again[0].size(), 19u);
    EXPECT_TRUE(devices.isKnownMuid(remoteMuid)) << "the entry stays";

    // A Reply to Discovery enters its sender and is not answered.
    const Bytes other = {0x05, 0x06, 0x07, 0x01};
    EXPECT_TRUE(handle(discoveryFrom(other, 0x71)).empty());
    EXPECT_TRUE(devices.isKnownMuid(0x05 | (0x06 << 7) | (0x07 << 14) | (0x01 << 21)));
}

TEST_F(HandlerFixture, CapabilitiesAreAnsweredOnlyAfterDiscovery)
{
    CiDevice self = devices.getOwnDevice();
    // The own count of 3 differs from the 5 in the inquiry, so the test can tell the two
    // directions apart: the reply must carry 3, and the remote's table entry must end up with 5.
    self.description.simultaneousRequests = 3;
    devices.setOwnDevice(self);
    const Bytes inquiry = ciBody(0x30, remoteMuidBytes, broadcast, {0x05});
    EXPECT_TRUE(handle(inquiry).empty()) << "before Discovery";

    // The very same inquiry that got nothing above is answered once this has put its sender into
    // the device table.
    handle(discoveryFrom(remoteMuidBytes));
    const std::vector<Bytes> replies = handle(inquiry);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x31, 0x01}, own(), remoteMuidBytes, {3, 0xF7}}));
    EXPECT_EQ(devices.getDevice(remoteMuid).description.simultaneousRequests, 5);
}

TEST_F(HandlerFixture, GetSetAndSubscriptionInquiries)
{
    // Unlike the capabilities inquiry, a Get is answered although its sender has not been
    // discovered. An unknown resource yields a status of 404 with no data: 14 + 3 + 14 + 6 + 1 =
    // 38 bytes, of which the status text takes 14 (0x0E).
    const std::vector<Bytes> unknown = handle(propertyInquiry(0x34, remoteMuidBytes, own(), 9, R"({"resource":"Foo"})"));
    const std::string status = R"({"status":404})";
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x35, 0x01}, own(), remoteMuidBytes, {0x09, 0x0E, 0x00},
                                Bytes(status.begin(), status.end()), {1, 0, 1, 0, 0, 0, 0xF7}}));
    EXPECT_EQ(unknown[0].size(), 38u);

    // A refused Set has the same 404 header as the Get above, but its data is an empty JSON
    // object, hence the data length of 2.
    const std::vector<Bytes> set =
        handle(propertyInquiry(0x36, remoteMuidBytes, own(), 4, R"({"resource":"DeviceInfo"})", R"({"a":1})"));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x37, 0x01}, own(), remoteMuidBytes, {0x04, 0x0E, 0x00},
                            Bytes(status.begin(), status.end()), {1, 0, 1, 0, 2, 0, '{', '}', 0xF7}}));

    EXPECT_TRUE(handle(propertyInquiry(0x34, remoteMuidBytes, own(), 1, R"({"resource":"ChannelList"})")).empty())
        << "the base product offers no channels";

    // DeviceInfo takes several chunks of the product's 128-byte messages.
    handle(discoveryFrom(remoteMuidBytes));
    const std::vector<Bytes> info =
        handle(propertyInquiry(0x34, remoteMuidBytes, broadcast, 0x22, R"({"resource":"DeviceInfo"})"));
    ASSERT_GT(info.size(), 1u);
    std::string data;
    for (size_t i = 0; i < info.size(); ++i)
    {
        const Bytes& chunk = info[i];
        ASSERT_TRUE(isWellFormedReply(chunk));
        EXPECT_LE(chunk.size(), 128u);
        // Offsets in a full reply: the request id at 14, the header length at 15 and 16, the
        // header from 17. After a header of h bytes come the chunk count at 17 + h, the chunk
        // number at 19 + h, the data length at 21 + h and the data at 23 + h, up to the closing
        // F7.
        EXPECT_EQ(chunk[14], 0x22) << "the inquiry's request id";
        const size_t header = chunk[15] + 128u * chunk[16];
        // Compares just the low 7-bit byte of the count, as does the next check for the chunk
        // number, so both hold while the reply needs fewer than 128 chunks.
        EXPECT_EQ(chunk[17 + header], info.size());
        EXPECT_EQ(chunk[19 + header], i + 1);
        data.append(chunk.begin() + 23 + static_cast<std::ptrdiff_t>(header), chunk.end() - 1);
    }
    // The chunks joined in sending order must give back the whole JSON text, so a byte lost or
    // doubled at a chunk border shows here.
    EXPECT_EQ(data, buildDeviceInfoJson(devices.getOwnDevice()));

    // Sent twice unchanged, so that the product's consent is the one difference between the
    // declined and the accepted run.
    const Bytes subscription =
        propertyInquiry(0x38, remoteMuidBytes, own(), 7, R"({"resource":"ChannelList","command":"start"})");
    const std::vector<Bytes> declined = handle(subscription);
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_EQ(declined[0], join({{0xF0, 0x7E, 0x7F, 0x0D, 0x39, 0x01}, own(), remoteMuidBytes, {0x07, 0x0E, 0x00},
                                 Bytes(status.begin(), status.end()), {1, 0, 1, 0, 0, 0, 0xF7}}));
    product.acceptSubscriptions = true;
    const std::vector<Bytes> accepted = handle(subscription);
    ASSERT_EQ(accepted.size(), 1u);
    MidiCiPropertyExchangeMessagePayloadBase reply;
    // The parser expects a body without F0, like the handler, so the first byte of the reply is
    // skipped.
    ASSERT_TRUE(MidiCiPropertyExchangeMessagePayloadBase::parse(accepted[0].data() + 1, accepted[0].size() - 1, reply));
    EXPECT_EQ(reply.requestId, 7);
    EXPECT_EQ(reply.header, R"({"status":200,"subscribeId":""})");
    EXPECT_EQ(product.lastResource, "ChannelList");
    EXPECT_EQ(product.lastCommand, "start");

    // Replies to Subscription are read, never answered.
    EXPECT_TRUE(handle(propertyInquiry(0x39, remoteMuidBytes, own(), 7, R"({"status":200})")).empty());
}

TEST_F(HandlerFixture, AddressingAndInvalidateMuid)
{
    const Bytes elsewhere = {0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(handle(ciBody(0x70, remoteMuidBytes, elsewhere, remoteIdentity)).empty());
    EXPECT_FALSE(devices.isKnownMuid(remoteMuid)) << "not addressed to the instrument";
    EXPECT_TRUE(handle(propertyInquiry(0x34, remoteMuidBytes, elsewhere, 1, R"({"resource":"Foo"})")).empty());
    EXPECT_TRUE(handle(propertyInquiry(0x34, own(), broadcast, 1, R"({"resource":"Foo"})")).empty())
        << "sent from the own MUID";

    handle(discoveryFrom(remoteMuidBytes));
    // Enters a second device, MUID 1, by way of a Reply to Discovery. It is the sender of the
    // invalidations below.
    handle(discoveryFrom({0x01, 0, 0, 0}, 0x71));
    // The MUID to forget is the one in the payload, not the sender's: the remote leaves the table
    // and device 1 stays.
    const std::vector<Bytes> forgotten = handle(ciBody(0x7E, {0x01, 0, 0, 0}, broadcast, remoteMuidBytes));
    EXPECT_TRUE(forgotten.empty());
    EXPECT_FALSE(devices.isKnownMuid(remoteMuid));
    EXPECT_TRUE(devices.isKnownMuid(1));

    // One draw might by chance give the old MUID again, so up to 20 invalidations are tried and
    // the test ends at the first new value. The range and the cleared announcement are checked
    // after each try.
    for (int i = 0; i < 20; ++i)
    {
        const int32_t before = devices.getOwnMuid();
        EXPECT_TRUE(handle(ciBody(0x7E, {0x01, 0, 0, 0}, broadcast, muidBytes(static_cast<uint32_t>(before)))).empty());
        const int32_t after = devices.getOwnMuid();
        EXPECT_GE(after, 0);
        // Four 7-bit bytes reach up to 0x0FFFFFFF, which is the broadcast MUID. The limit keeps a
        // drawn MUID below that and the reserved values just under it.
        EXPECT_LE(after, 0x0FFFFEFF);
        EXPECT_NE(after, 1) << "never a known MUID";
        EXPECT_FALSE(devices.isAnnounced());
        if (after != before)
            return;
    }
    ADD_FAILURE() << "Invalidate MUID of the own MUID never drew a new one";
}

TEST_F(HandlerFixture, HostileInputIsDroppedAsDecided)
{
    // Every cut of a valid inquiry short of what its type needs gets nothing;
    // without only its F7 it is still whole.
    const struct
    {
        const char* name;
        Bytes body;
    } valid[] = {
        {"discovery", discoveryFrom({0x09, 0x09, 0x09, 0x01})},
        {"get", propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Foo"})", "xyz")},
        {"subscription", propertyInquiry(0x38, {0x0B, 0, 0, 0}, broadcast, 3, R"({"resource":"X"})")},
        {"capabilities", ciBody(0x30, {0x0C, 0, 0, 0}, broadcast, {0x01})},
        {"invalidate", ciBody(0x7E, {0x0D, 0, 0, 0}, broadcast, {0x0E, 0, 0, 0})},
    };
    // The condition size + 1 < v.body.size() ends the cuts at two bytes missing. A body that lacks
    // nothing but its F7 is left out, as the Get checked below is still answered in that form.
    for (const auto& v : valid)
        for (size_t size = 0; size + 1 < v.body.size(); ++size)
        {
            const Bytes cut(v.body.begin(), v.body.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_TRUE(handle(cut).empty()) << v.name << " cut to " << size;
        }
    EXPECT_EQ(handle(Bytes(valid[1].body.begin(), valid[1].body.end() - 1)).size(), 1u) << "get without F7";

    Bytes longHeader = propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Foo"})");
    // Index 15 is the high byte of the header length, so the claimed length becomes 18 + 127 * 128
    // = 16274, far past the end of the body.
    longHeader[15] = 0x7F;
    Bytes longData = propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Foo"})", "ab");
    // Counted from the end there are F7, 'b', 'a' and then the high byte of the data length. The
    // claimed length becomes 2 + 127 * 128 = 16258.
    longData[longData.size() - 4] = 0x7F;
    // Raw string literals don't process escapes, so the two bytes above 0x7F come from an ordinary
    // literal placed between two raw ones.
    Bytes highByte = propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Fo)" "\xC3\xA9" R"("})");
    // Masked to 7 bits, the 0x80 would turn into 0 and the source into the valid MUID 0x0A. That
    // is why the end of the test looks for 0x0A in the table.
    Bytes highMuid = discoveryFrom({0x0A, 0x80, 0, 0});
    const struct
    {
        const char* name;
        Bytes body;
        // How many replies the body must get. A 1 marks odd input that is still a complete
        // inquiry: it gets an answer instead of being dropped.
        size_t replies;
    } cases[] = {
        {"header length beyond the body", longHeader, 0},
        {"data length beyond the body", longData, 0},
        {"byte >= 0x80 in the header", highByte, 0},
        {"byte >= 0x80 in a MUID", highMuid, 0},
        {"huge offset", propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3,
                                        R"({"resource":"ProgramList","offset":99999999999,"limit":-99999999999})"),
         0},
        {"huge offset, unknown resource",
         propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Foo","offset":99999999999})"), 1},
        {"not a braced header", propertyInquiry(0x34, {0x0A, 0, 0, 0}, broadcast, 3, "resource"), 1},
        {"ACK", ciBody(0x7D, {0x0A, 0, 0, 0}, broadcast, Bytes(20, 0)), 0},
        {"NAK", ciBody(0x7F, {0x0A, 0, 0, 0}, broadcast, Bytes(20, 0)), 0},
        {"Notify", ciBody(0x3F, {0x0A, 0, 0, 0}, broadcast, Bytes(20, 0)), 0},
        {"Has Property Data", propertyInquiry(0x32, {0x0A, 0, 0, 0}, broadcast, 3, R"({"resource":"Foo"})"), 0},
        {"not MIDI-CI", join({{0x7E, 0x7F, 0x06, 0x01}, Bytes(20, 0), {0xF7}}), 0},
        {"only F7", {0xF7}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases)
    {
        const std::vector<Bytes> replies = handle(c.body);
        EXPECT_EQ(replies.size(), c.replies) << c.name;
        for (const Bytes& reply : replies)
            EXPECT_TRUE(isWellFormedReply(reply)) << c.name;
    }
    EXPECT_FALSE(devices.isKnownMuid(0x0A)) << "the discovery with a high byte entered nothing";
}

TEST_F(HandlerFixture, MutatedInquiriesOnlyEverGetWellFormedReplies)
{
    // Lets the subscription seeds reach the reply built by the product as well as the handler's
    // own replies.
    product.acceptSubscriptions = true;
    const std::vector<Bytes> seeds = {
        discoveryFrom(remoteMuidBytes),
        discoveryFrom({0x21, 0, 0, 0}, 0x71),
        ciBody(0x30, remoteMuidBytes, broadcast, {0x02}),
        propertyInquiry(0x34, remoteMuidBytes, broadcast, 1, R"({"resource":"DeviceInfo"})"),
        propertyInquiry(0x34, remoteMuidBytes, broadcast, 2, R"({"resource":"ResourceList"})"),
        propertyInquiry(0x34, remoteMuidBytes, broadcast, 3, R"({"resource":"JSONSchema","resId":"a"})"),
        propertyInquiry(0x34, remoteMuidBytes, broadcast, 4, R"({"resource":"ProgramList","offset":1,"limit":2})"),
        propertyInquiry(0x36, remoteMuidBytes, broadcast, 5, R"({"resource":"X","setPartial":true})", "{\"a\":1}"),
        propertyInquiry(0x38, remoteMuidBytes, broadcast, 6, R"({"resource":"X","command":"start","subscribeId":"s"})"),
        propertyInquiry(0x39, remoteMuidBytes, broadcast, 7, R"({"status":200,"cacheTime":5})"),
        ciBody(0x7E, remoteMuidBytes, broadcast, {0x21, 0, 0, 0}),
    };
    // The constant seed repeats the same edits on each run, so a reported round can be reproduced.
    // The standard leaves the algorithm of uniform_int_distribution open, so another standard
    // library may give other edits.
    std::mt19937 random(20261214);
    // Yields 0 to bound - 1. Without the case for 0, bound - 1 would wrap around to the largest
    // size_t.
    const auto below = [&random](size_t bound) {
        return bound == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, bound - 1)(random);
    };
    size_t answered = 0;
    // The device table isn't reset between rounds: mutated discoveries and invalidations change
    // which senders are known to the rounds that follow.
    for (int round = 0; round < 100000; ++round)
    {
        Bytes body = seeds[below(seeds.size())];
        const size_t edits = 1 + below(4);
        for (size_t e = 0; e < edits; ++e)
        {
            switch (below(5))
            {
            case 0: // any byte
                // An earlier cut or drop in the same round may have emptied the body. below(0)
                // returns 0, which is no valid index then.
                if (!body.empty())
                    body[below(body.size())] = static_cast<uint8_t>(below(256));
                break;
            case 1: // a 7-bit byte, lengths and MUIDs included
                if (!body.empty())
                    body[below(body.size())] = static_cast<uint8_t>(below(128));
                break;
            case 2: // cut
                // The new size lies between 0 and the present one, so this may empty the body or
                // leave it as it is, but doesn't grow it.
                body.resize(below(body.size() + 1));
                break;
            case 3: // insert
                // One position more than there are bytes, so that the new byte can also land
                // behind the F7. This works for an empty body too.
                body.insert(body.begin() + static_cast<std::ptrdiff_t>(below(body.size() + 1)),
                            static_cast<uint8_t>(below(128)));
                break;
            default: // drop one
                if (!body.empty())
                    body.erase(body.begin() + static_cast<std::ptrdiff_t>(below(body.size())));
                break;
            }
        }
        for (const Bytes& reply : handle(body))
        {
            ++answered;
            ASSERT_TRUE(isWellFormedReply(reply)) << "round " << round;
        }
    }
    // Without this lower bound the test would also pass if the handler dropped all mutated bodies
    // and no reply were ever checked.
    EXPECT_GT(answered, 1000u) << "the mutations still reach the replies";
}

TEST_F(HandlerFixture, AFullDeviceTableAnswersNoNewDevices)
{
    // MUIDs 1 to maxKnownDevices are all new, so each Discovery gets its reply and takes one place
    // until the table is full.
    for (uint32_t muid = 1; muid <= MIDI_CI_DeviceManager::maxKnownDevices; ++muid)
        ASSERT_EQ(handle(discoveryFrom(muidBytes(muid))).size(), 1u) << muid;
    const Bytes newcomer = muidBytes(MIDI_CI_DeviceManager::maxKnownDevices + 1);
    EXPECT_TRUE(handle(discoveryFrom(newcomer)).empty()) << "neither a reply nor an Invalidate MUID";
    EXPECT_FALSE(devices.isKnownMuid(MIDI_CI_DeviceManager::maxKnownDevices + 1));
    EXPECT_EQ(handle(discoveryFrom(muidBytes(1))).size(), 1u) << "a known device is still told to draw anew";

    // The newcomer isn't in the table, yet its Invalidate MUID for device 1 is carried out. That
    // frees the place its next Discovery needs.
    handle(ciBody(0x7E, newcomer, broadcast, muidBytes(1)));
    EXPECT_EQ(handle(discoveryFrom(newcomer)).size(), 1u) << "answered once there is room";
}
