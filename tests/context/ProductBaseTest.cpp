// The products' shared behaviour: the release-message filter, the default
// product's identity and discovery replies and its MIDI-CI property replies
// through a real context and its device manager, and the product base's
// process-wide instance count.
#include "../support/TestProductBase.h"
#include "Engine/EngineResources.h"
#include "MIDI/MidiResources.h"

#include "Context/Context.h"
#include "Database/SoundList.pb.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiMessage.h"
#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"
#include "Performance/Performance.h"
#include "Product/ProductResources.h"

#include <Poco/UUID.h>
#include <gtest/gtest.h>

#include <vector>

using namespace Calypter;
using namespace Calypter::Midi::MidiCi;

namespace
{

// A product whose identity numbers, SysEx limit and schema are plain fields, so a test can change
// them between calls. Passing false leaves the MIDI-CI resources unregistered, and contexts made
// under it then have no device manager.
class MidiCiProduct : public TestSupport::TestProductBase
{
public:
    explicit MidiCiProduct(bool offersMidiCi = true)
    {
        if (offersMidiCi)
            registerMidiCiResources();
    }
    ~MidiCiProduct() override
    {
        // Reports the deletion to a flag outside the object, which has to outlive the product.
        if (destroyed != nullptr)
            *destroyed = true;
    }

    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    int32_t getMidiCiFamilyId() const override { return familyId; }
    int32_t getMidiCiModelId() const override { return modelId; }
    int32_t getMidiCiMaxSysExSize(Context&, uint32_t) const override { return maxSysExSize; }
    // An id other than "known" yields an empty schema, which the property reply turns into status
    // 404.
    std::string getJsonSchema(const std::string& id) const override { return id == "known" ? schema : ""; }

    int32_t familyId = 0x4000;
    int32_t modelId = 0x1234;
    int32_t maxSysExSize = 128;
    std::string schema;
    bool* destroyed = nullptr;
};

std::vector<uint8_t> bytesOf(const MidiMessage& message)
{
    return std::vector<uint8_t>(message.getData(), message.getData() + message.getSize());
}

HeaderProperties headerFor(const std::string& resource, const std::string& resId = std::string())
{
    HeaderProperties header;
    header.resource = resource;
    header.resId = resId;
    return header;
}

/** A performance that keeps what reaches its MIDI input. */
class RecordingPerformance : public Performance
{
public:
    using Performance::Performance;
    void receiveMidiMessage(const MidiMessage& message) override
    {
        // Recorded before the base class handles the message. The base call has to stay, since the
        // sustain test also reads the held pedal value that it updates.
        received.push_back(bytesOf(message));
        Performance::receiveMidiMessage(message);
    }
    std::vector<std::vector<uint8_t>> received;
};

/** A remote device that announced the maximum SysEx size. */
CiDevice remoteAnnouncing(uint32_t maxSysEx)
{
    CiDevice device;
    device.identity[0] = 0x41;
    // The size is stored in the same seven-bit groups as a MUID, so the MUID writer serves for it.
    writeMuid(maxSysEx, &device.identity[maxSysExSizeOffset]);
    return device;
}

} // namespace

TEST(ProductBase, ReleaseMessagesAndAvailableBanks)
{
    MidiCiProduct product(false);
    // A note-on counts as a release at velocity 0 but not at velocity 1. Controllers 64 and 66
    // count at the values given, while their neighbour 65 does not. The last row is a note-on
    // without its velocity byte, which must be refused without reading past the end.
    const struct
    {
        std::vector<uint8_t> bytes;
        bool release;
    } cases[] = {
        {{0x80, 60, 0}, true},   {{0x8F, 60, 64}, true},  {{0x90, 60, 0}, true},  {{0x93, 60, 1}, false},
        {{0xE0, 0, 64}, true},   {{0xB0, 64, 0}, true},   {{0xB5, 66, 127}, true}, {{0xB0, 120, 0}, true},
        {{0xB0, 123, 0}, true},  {{0xB0, 1, 10}, false},  {{0xB0, 65, 0}, false}, {{0xC0, 5}, false},
        {{0xD0, 5}, false},      {{0xF8}, false},          {{0x90, 60}, false},
    };
    for (const auto& c : cases)
    {
        const MidiMessage message(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(c.release, isReleaseMessage(message)) << int(c.bytes[0]) << " " << int(c.bytes.size());
    }
    EXPECT_FALSE(isReleaseMessage(MidiMessage()));

    // Byte 4 of the raw UUID decides the answer here: of the values 0 to 3, only 2 marks a bank as
    // unavailable.
    for (int byte4 = 0; byte4 < 4; ++byte4)
    {
        char raw[16] = {};
        raw[4] = static_cast<char>(byte4);
        Poco::UUID uuid;
        uuid.copyFrom(raw);
        EXPECT_EQ(byte4 != 2, product.isSampleBankAvailable(uuid)) << byte4;
    }
}

TEST(ProductBase, IdentityReplyAndSustainHandOver)
{
    MidiCiProduct product(false);
    std::array<uint8_t, 13> bytes;
    // Numbers go out as two seven-bit bytes, low part first. The family 0x4000 is one more than 14
    // bits can hold and becomes 0x3FFF, sent as 7F 7F. The model 0x1234 splits into 0x34 and 0x24.
    product.makeIdentityReplyBytes(5, bytes);
    EXPECT_EQ((std::array<uint8_t, 13>{0x7E, 5, 0x06, 0x02, 0x7D, 0x7F, 0x7F, 0x34, 0x24, 0, 0, 0, 0}), bytes);
    // A negative family is raised to 0 instead of spilling its sign bits into the data bytes.
    product.familyId = -3;
    product.makeIdentityReplyBytes(0, bytes);
    EXPECT_EQ(0, bytes[5]);
    EXPECT_EQ(0, bytes[6]);

    // The channel is limited to 0 to 15 and the value to 0 to 127: channel 20 gives status 0xBF,
    // channel -2 gives 0xB0, and a held value of 300 is sent as 127.
    const struct
    {
        int32_t channel;
        int32_t held;
        std::vector<uint8_t> sent;
    } sustains[] = {
        {20, 100, {0xBF, 0x40, 100}},
        {0, 0, {0xB0, 0x40, 0}},
        {-2, 300, {0xB0, 0x40, 127}},
        {9, 64, {0xB9, 0x40, 64}},
    };
    for (const auto& c : sustains)
        EXPECT_EQ(c.sent, bytesOf(ProductMidi::makeSustainTransfer(c.channel, c.held))) << c.channel;
}

TEST(ProductBase, TheSustainHandOverSendsTheHeldValueOnTheGlobalChannel)
{
    MidiCiProduct product(false);
    EngineContext context;
    IntParameter& globalChannel = context.get<EngineResources>().engine->getSystemPreferences()->getGlobalChannel();
    RecordingPerformance fading("Pool Object", context);
    const struct
    {
        int32_t channel;
        int32_t held;
        std::vector<uint8_t> sent;
    } handOvers[] = {
        {0, 100, {0xB0, 0x40, 100}},
        {3, 127, {0xB3, 0x40, 127}},
        {20, 100, {0xBF, 0x40, 100}}, // a stored channel beyond 15 is clamped
        {20, 0, {0xBF, 0x40, 0}},
    };
    for (const auto& c : handOvers)
    {
        globalChannel.setValueFromVariant(ParameterValue(c.channel));
        // The pedal arrives on channel 5, which no row uses as the global channel, so the expected
        // status byte can only come from the preference.
        const uint8_t pedal[3] = {0xB5, 0x40, static_cast<uint8_t>(c.held)};
        fading.receiveMidiMessage(MidiMessage(pedal, 3));
        // A fresh performance for each row, so that its list holds just the one handed-over
        // message. The fading one is reused, and the last row shows that a pedal released after
        // being held is handed over as 0.
        RecordingPerformance next("Pool Object", context);
        product.transferSustain(fading, next);
        ASSERT_EQ(next.received.size(), 1u) << c.channel;
        EXPECT_EQ(next.received[0], c.sent) << c.channel;
        EXPECT_EQ(next.getHeldSustainValue(), c.held) << "the new performance holds the pedal";
    }
}

TEST(ProductBase, CollectionEntriesAreStampedWithTheCollectionAndTheirIndex)
{
    // Overrides the hook to note which payloads it receives and in what order.
    struct StampingProduct : MidiCiProduct
    {
        StampingProduct() : MidiCiProduct(false) {}
        void collectionEntryStamped(ZarvProtocolMessage::Performance& payload) override
        {
            stamped.push_back(payload.name());
        }
        std::vector<std::string> stamped;
    } product;

    ZarvProtocolMessage::SoundListBundle bundle;
    auto* program = bundle.add_item();
    program->mutable_program();
    program->mutable_info()->set_name("Lead");
    // Starts with a wrong collection name and index, to show that stamping overwrites them and
    // keeps the entry's own name.
    program->mutable_info()->set_collection_name("Elsewhere");
    program->mutable_info()->set_index_in_collection(9);
    bundle.add_item()->mutable_performance()->set_name("Pads");
    // An entry without a program or a performance still gets an info and takes up index 2, so
    // "Keys" is stamped with 3.
    bundle.add_item(); // neither member
    bundle.add_item()->mutable_performance()->set_name("Keys");

    ServerObject collection("Factory Set");
    product.stampCollectionEntries(collection, bundle);
    for (int i = 0; i < bundle.item_size(); ++i)
    {
        ASSERT_TRUE(bundle.item(i).has_info()) << i;
        EXPECT_EQ(bundle.item(i).info().collection_name(), "Factory Set") << i;
        EXPECT_EQ(bundle.item(i).info().index_in_collection(), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(bundle.item(0).info().name(), "Lead") << "the rest of the info stays";
    EXPECT_EQ(product.stamped, (std::vector<std::string>{"Pads", "Keys"})) << "performances only, in order";
}

TEST(ProductBase, ContextsHaveADeviceManagerOnlyForAProductWithMidiCi)
{
    {
        MidiCiProduct product(false);
        EXPECT_FALSE(product.hasMidiCiResources());
        EngineContext context;
        EXPECT_EQ(nullptr, context.get<MidiResources>().midiCiDeviceManager);
        // Filled beforehand, to show that a refused reply also empties the buffer.
        std::vector<uint8_t> reply{1, 2};
        EXPECT_FALSE(product.makeDiscoveryReply(context, reply, 5));
        EXPECT_TRUE(reply.empty());
    }

    MidiCiProduct product;
    EXPECT_TRUE(product.hasMidiCiResources());
    EngineContext context;
    MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager;
    ASSERT_NE(nullptr, devices);
    CiDevice own;
    // Sixteen different bytes, so a shifted or reordered copy would show in the comparison.
    for (size_t i = 0; i < own.identity.size(); ++i)
        own.identity[i] = static_cast<uint8_t>(0x10 + i);
    devices->setOwnDevice(own);

    std::vector<uint8_t> reply;
    // 0x10000000 is one above the largest number four seven-bit groups can hold, so the reply
    // carries the maximum, 7F four times, as its destination.
    ASSERT_TRUE(product.makeDiscoveryReply(context, reply, 0x10000000u));
    // 13 header bytes followed by the 16 identity bytes.
    ASSERT_EQ(29u, reply.size());
    EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x7F, 0x0D, 0x71, 0x01}), std::vector<uint8_t>(reply.begin(), reply.begin() + 5));
    EXPECT_EQ(static_cast<uint32_t>(devices->getOwnMuid()), readSevenBitGroups(&reply[5]));
    EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F, 0x7F, 0x7F}), std::vector<uint8_t>(reply.begin() + 9, reply.begin() + 13));
    EXPECT_EQ(std::vector<uint8_t>(own.identity.begin(), own.identity.end()),
              std::vector<uint8_t>(reply.begin() + 13, reply.end()));
}

TEST(ProductBase, PropertyRepliesAreSplitToTheRoomOfTheSmallerDevice)
{
    MidiCiProduct product;
    EngineContext context;
    MIDI_CI_DeviceManager& devices = *context.get<MidiResources>().midiCiDeviceManager;
    // 300 letters in a repeating alphabet, so that a lost or swapped chunk changes the joined
    // text.
    for (size_t i = 0; i < 300; ++i)
        product.schema.push_back(static_cast<char>('a' + i % 26));

    // The smaller of the two limits applies. With 100 the first message has room for 59 bytes and
    // later ones for 73, so 59 + 73 + 73 + 73 + 22 makes 300. A limit of 30 is below the 41 bytes
    // the first message needs around its data, so the schema goes out unsplit.
    const struct
    {
        const char* what;
        int32_t ownMax;
        int64_t announced;  // -1: the device is not known
        std::vector<size_t> chunks;
    } cases[] = {
        // First message: 14 header bytes + 22 + 5 leave 87 of 128; then 128 - 27 = 101.
        {"own limit", 128, -1, {87, 101, 101, 11}},
        {"announced 0 counts as none", 128, 0, {87, 101, 101, 11}},
        {"the device's smaller limit", 128, 100, {59, 73, 73, 73, 22}},
        {"the product's smaller limit", 100, 128, {59, 73, 73, 73, 22}},
        {"no room: one message", 128, 30, {300}},
        {"room for all at once", 4000, -1, {300}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        product.maxSysExSize = c.ownMax;
        const uint32_t muid = 0x1234;
        // The MUID is the same in all rows, so the device of an earlier row must be removed before
        // a row that expects an unknown one.
        devices.forgetMuid(muid);
        if (c.announced >= 0)
            devices.addDevice(muid, remoteAnnouncing(static_cast<uint32_t>(c.announced)));

        // Begins with one leftover payload, which the call must replace; otherwise the count below
        // would be one too high.
        ProductMidiCi::PropertyReplies replies{MidiCiReplyToGetPropertyDataPayload()};
        ASSERT_TRUE(product.getPropertyData(headerFor("JSONSchema", "known"), context, replies, muid));
        ASSERT_EQ(c.chunks.size(), replies.size());
        std::string joined;
        for (size_t i = 0; i < replies.size(); ++i)
        {
            const MidiCiReplyToGetPropertyDataPayload& message = replies[i];
            EXPECT_EQ(0x35, message.messageHeader[3]);
            EXPECT_EQ(static_cast<uint32_t>(devices.getOwnMuid()), readSevenBitGroups(message.messageHeader + 5));
            EXPECT_EQ(muid, readSevenBitGroups(message.messageHeader + 9));
            // The status goes with the first chunk, and the later ones have an empty header. That
            // shorter overhead is why they have room for more data.
            EXPECT_EQ(i == 0 ? "{\"status\":200}" : "", message.header) << i;
            EXPECT_EQ(c.chunks[i], message.propertyData.size()) << i;
            joined += message.propertyData;
        }
        EXPECT_EQ(product.schema, joined);
    }
}

TEST(ProductBase, ResourcesAnswerStatusDataOrNothing)
{
    MidiCiProduct product;
    EngineContext context;
    MIDI_CI_DeviceManager& devices = *context.get<MidiResources>().midiCiDeviceManager;
    ProductMidiCi::PropertyReplies replies;

    // An unknown schema id is still an answered request: the call returns true and the status
    // carries the failure.
    ASSERT_TRUE(product.getPropertyData(headerFor("JSONSchema", "unknown"), context, replies, 3));
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("{\"status\":404}", replies[0].header);
    EXPECT_TRUE(replies[0].propertyData.empty());

    for (const char* silent : {"ChannelList", "ProgramList"})
    {
        // Two stale entries show that the list is cleared. These resources return true with no
        // reply, whereas a resource nobody registered returns false.
        replies.resize(2);
        EXPECT_TRUE(product.getPropertyData(headerFor(silent), context, replies, 3)) << silent;
        EXPECT_TRUE(replies.empty()) << silent;
    }
    replies.resize(2);
    EXPECT_FALSE(product.getPropertyData(headerFor("Nope"), context, replies, 3));
    EXPECT_TRUE(replies.empty());

    CiDevice own;
    // The DeviceInfo text below is built from these bytes in order: three for the manufacturer,
    // where 0x7D prints as 125, two for the family, two for the model and four for the version.
    own.identity = {0x7D, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0};
    own.description.resources = {{"DeviceInfo", false}};
    own.description.manufacturer = "ZARV Inc.";
    devices.setOwnDevice(own);
    ASSERT_TRUE(product.getPropertyData(headerFor("ResourceList"), context, replies, 3));
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("{\"status\":200}", replies[0].header);
    EXPECT_EQ("[{\"resource\":\"DeviceInfo\"}]", replies[0].propertyData);
    ASSERT_TRUE(product.getPropertyData(headerFor("DeviceInfo"), context, replies, 3));
    ASSERT_EQ(2u, replies.size()) << "longer than one message of 128 bytes";
    EXPECT_EQ("{\"manufacturerId\":[125,0,0],\"manufacturer\":\"ZARV Inc.\",\"familyId\":[1,0],\"family\":\"\","
              "\"modelId\":[2,0],\"model\":\"\",\"versionId\":[3,0,0,0],\"version\":\"\"}",
              replies[0].propertyData + replies[1].propertyData);

    // A product's own resource replaces a registered one.
    product.registerMidiCiResource("ChannelList", [](const HeaderProperties&, Context&, uint32_t) {
        // Two empty payloads are enough to tell this handler from the registered one, which gave
        // none.
        return ProductMidiCi::PropertyReplies(2);
    });
    ASSERT_TRUE(product.getPropertyData(headerFor("ChannelList"), context, replies, 3));
    EXPECT_EQ(2u, replies.size());
}

TEST(ProductBase, LargeRepliesNeverOverflowTheFourteenBitLength)
{
    MidiCiProduct product;
    EngineContext context;
    // Far above what a 14-bit length can express, so the length field and not the SysEx limit
    // decides the split: 16383 bytes first, then the remaining 3617.
    product.maxSysExSize = 1 << 20;
    product.schema = std::string(20000, 'x');
    ProductMidiCi::PropertyReplies replies;
    ASSERT_TRUE(product.getPropertyData(headerFor("JSONSchema", "known"), context, replies, 3));
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ(0x3FFFu, replies[0].propertyData.size());
    EXPECT_EQ(20000u - 0x3FFF, replies[1].propertyData.size());
}

TEST(ProductBase, AContextsProductRoleNamesThePartsOfTheInstalledProduct)
{
    MidiCiProduct first(false);
    EngineContext context;
    // Held by reference, so the checks below see the same object change as products come and go,
    // without making a new context.
    const ProductResources& parts = context.get<ProductResources>();
    const auto expectParts = [&parts](DefaultProduct* product)
    {
        EXPECT_EQ(product, parts.product.load());
        // The parts point to different base classes of one product and may hold different
        // addresses, so they are cast back to DefaultProduct before comparing. A null pointer
        // stays null through the cast.
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.engine.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.soundData.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.identity.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.server.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.capabilities.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.soundLibrary.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.performances.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.midi.load()));
        EXPECT_EQ(product, static_cast<DefaultProduct*>(parts.midiCi.load()));
    };
    expectParts(&first);
    EXPECT_EQ(&parts, &ProductResources::of(nullptr)) << "without a context: the installed product's parts";
    {
        // Constructing a second product takes over all the parts, although the first one is still
        // alive. Its destruction clears them and does not bring the first one back.
        MidiCiProduct newer(false);
        SCOPED_TRACE("the newest product is the installed one while it lives");
        expectParts(&newer);
    }
    SCOPED_TRACE("none is installed once the installed one is gone");
    expectParts(nullptr);
}

TEST(ProductBase, TheLastReleaseOfTheInstanceDeletesTheProduct)
{
    bool destroyed = false;
    // Not deleted here, because the last releaseInstance does that.
    auto* product = new MidiCiProduct(false);
    product->destroyed = &destroyed;
    // Nothing has been retained yet. If this call lowered the count to -1, the two retains would
    // bring it to 1 and the first release after them would already delete the product.
    ProductBase::releaseInstance();
    EXPECT_EQ(product, ProductBase::instance()) << "a count of 0 is not lowered";

    ProductBase::retainInstance();
    ProductBase::retainInstance();
    ProductBase::releaseInstance();
    EXPECT_FALSE(destroyed);
    ProductBase::releaseInstance();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(nullptr, ProductBase::instance());
    // With no product left, a further release must do nothing.
    ProductBase::releaseInstance();
}
