// MIDI through the engine's devices: the event manager's messages, the note
// echo to the external output, identity and MIDI-CI SysEx, and the device
// information of MIDI-CI.
#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Engine/EngineResources.h"
#include "MIDI/MidiResources.h"
#include "MidiTestSupport.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EventManager.h"
#include "Engine/MidiCiDeviceInfo.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "MIDI/MidiDeviceGroup.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Thread/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace Calypter;
using namespace MidiTest;

namespace
{

/** A MUID as it travels: four 7-bit groups, lowest first. */
/** Answers identity requests; offers MIDI-CI when asked to before the context is made. */
class IdentityProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    // Null is a valid answer here: the context comes up without product settings.
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    bool buildIdentityReply(Context& context, std::array<uint8_t, 13>& bytes) override
    {
        // The 13 bytes are the identity reply without its F0 and F7; the whole message has 15.
        makeIdentityReplyBytes(context, bytes);
        return true;
    }
    // Needs two 7-bit groups on the wire, low one first: 0x1234 & 0x7F = 0x34 and 0x1234 >> 7 =
    // 0x24.
    int32_t getMidiCiFamilyId() const override { return 0x1234; }
    int32_t getMidiCiModelId() const override { return 0x21; }
    // Becomes the software revision 16503 in the MIDI-CI tests, so a new text here changes the
    // number expected there.
    std::string getVersionString() const override { return "1.12.15"; }
    std::string getFamilyName() const override { return "Zarv morphline"; }
    std::string getModelName() const override { return "Morphline 61"; }
    // Counts the calls, so a test can tell one notification from several.
    void midiCiMuidInvalidated(Context&) override { ++invalidations; }

    std::atomic<int> invalidations{0};
};

/** Makes the instrument's own MIDI device, and keeps where it is. */
class LocalKeysProduct : public IdentityProduct
{
public:
    std::unique_ptr<MidiInputDevice> createLocalMidiDevice(Context& context, int32_t) override
    {
        auto device = std::make_unique<MidiInputDevice>(&context, nullptr, "Local Keys");
        // Ownership leaves with the returned pointer, so this address is good only as long as the
        // new owner keeps the device.
        made = device.get();
        return device;
    }

    // Null until the device has been asked for, which happens while the context is built.
    MidiInputDevice* made = nullptr;
};

// An engine context with one local input in the internal group and a recording output in the
// external one. The groups get raw pointers to both, so TearDown takes them out before anything is
// destroyed.
struct RoutingFixture : ::testing::Test
{
    void SetUp() override { makeContext(); }

    void makeContext()
    {
        context = std::make_unique<EngineContext>();
        engine = context->get<EngineResources>().engine;
        qft = context->get<EngineResources>().qftManager;
        handleAllMidi(*context);
        // Built with the address of the context, so it has to be made after it and destroyed
        // before it.
        keys = std::make_unique<MidiInputDevice>(context.get(), nullptr, "Keys");
        engine->getInternalMidiGroup().addInput(keys.get());
        engine->getExternalMidiGroup().addOutput(&output);
    }

    void TearDown() override
    {
        // The groups belong to the engine, so they can be reached only while there is a context.
        if (context)
        {
            engine->getExternalMidiGroup().removeOutput(&output);
            engine->getInternalMidiGroup().removeInput(keys.get());
        }
        // Goes before the context whose address it was given.
        keys.reset();
        context.reset();
    }

    // Enters the message as if the device had just received it; listeners and the echo run on the
    // calling thread before this returns.
    void play(MidiInputDevice& device, const Bytes& bytes) { device.handleIncomingMessage(&device, message(bytes), 0); }
    // State 1 makes the engine echo local notes and 0 stops that; transpose is added to the note
    // number of an echo.
    void setSlot(int32_t state, int32_t transpose)
    {
        QftManager::PerformanceSlot* slot = qft->getCurrentPerformanceSlot();
        slot->state.store(state);
        slot->transpose.store(transpose);
    }
    EventManager& eventManager() { return *dynamic_cast<EventManager*>(engine->getEventManager()); }
    /** Sets a system setting the way a client's edit does. */
    void set(const char* name, int32_t value)
    {
        Object* setting = engine->findSystemSetting(name);
        ASSERT_NE(setting, nullptr) << name;
        setting->setValue(ParameterValue(value), 2);
        // Reads the value back, as a setting that refused or limited it would make the rest of the
        // test meaningless. A failed ASSERT leaves this helper only, and the test goes on.
        ASSERT_EQ(setting->getValue().toInt(), value) << name;
    }

    // Declared before the context, so it is destroyed after it and the engine cannot outlive an
    // output it may still know.
    RecordingOutput output;
    std::unique_ptr<Context> context;
    // Belongs to the context, like the pointer below; both are valid from makeContext until
    // TearDown.
    Engine* engine = nullptr;
    QftManager* qft = nullptr;
    std::unique_ptr<MidiInputDevice> keys;
};

} // namespace

TEST_F(RoutingFixture, TheEventManagerPlaysThroughItsDevice)
{
    ASSERT_NE(engine->getEventManager(), nullptr);
    EventManager& manager = eventManager();
    EXPECT_EQ(manager.getName(), "Event Manager");
    // The manager is itself an input of the external group, which is why its notes count as
    // external MIDI.
    EXPECT_TRUE(engine->getExternalMidiGroup().containsInputDevice(&manager));
    RecordingListener seen;
    manager.addListener(&seen);

    const uint8_t six[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // Channels count from 1 and are limited to 1..16, so 0 and -7 give status 90 and 20 gives 9F.
    // Note 200 keeps its low seven bits, 72. Velocity 200 is limited to 127, but 256 wraps to 0
    // and 300 to 44. A null pointer with length 0 still yields a message, an empty one.
    const struct
    {
        std::function<void()> call;
        Bytes expected;
    } cases[] = {
        {[&] { manager.noteOn(1, 60, 100); }, {0x90, 0x3C, 0x64}},
        {[&] { manager.noteOn(0, 60, 100); }, {0x90, 0x3C, 0x64}},
        {[&] { manager.noteOn(-7, 60, 100); }, {0x90, 0x3C, 0x64}},
        {[&] { manager.noteOn(20, 60, 100); }, {0x9F, 0x3C, 0x64}},
        {[&] { manager.noteOn(2, 200, 200); }, {0x91, 72, 127}},
        {[&] { manager.noteOn(1, 60, 256); }, {0x90, 0x3C, 0x00}},
        {[&] { manager.noteOff(16, 60, 0); }, {0x8F, 0x3C, 0x00}},
        {[&] { manager.noteOff(3, 61, 300); }, {0x82, 61, 44}},
        {[&] { manager.rawMidiMessage(six, sizeof(six)); }, Bytes(six, six + 6)},
        {[&] { manager.rawMidiMessage(nullptr, 0); }, {}},
    };
    for (const auto& c : cases)
        c.call();
    const std::vector<Bytes> messages = seen.taken();
    // Messages and cases are paired by index below, so the counts have to agree first.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], cases[i].expected) << "case " << i;
    manager.removeListener(&seen);

    // The same notes reach the performance as external MIDI once a block ran.
    engine->processBlock();
    // Eight of the ten cases are notes, and these have to have come through.
    ASSERT_GE(qft->getNumHandedMessages(), 8u);
    const QftManager::HandedMessage first = qft->getHandedMessage(0);
    EXPECT_EQ(first.kind, MidiMessageDescription::externalGlobalChannel) << "channel 0 is the global channel";
    EXPECT_EQ(Bytes(first.bytes.begin(), first.bytes.begin() + 3), (Bytes{0x90, 0x3C, 0x64}));
    // Index 3 is the note for channel 20, sent as 9F, which is not the global channel.
    EXPECT_EQ(qft->getHandedMessage(3).kind, MidiMessageDescription::externalOtherChannel);
    EXPECT_TRUE(output.taken().empty()) << "external notes are not echoed";
}

TEST(EchoedNoteNumber, TransposedNotesFoldIntoTheLowestAndHighestOctave)
{
    // A sum outside 0..127 is moved by an octave, which keeps the note's name: 127 + 5 = 132
    // becomes 120, and 2 - 5 = -3 becomes 9. The sum 64 + 63 = 127 just fits and stays as it is.
    const struct
    {
        int note;
        int transpose;
        int sent;
    } cases[] = {{127, 5, 120}, {2, -5, 9}, {60, 0, 60}, {0, -1, 11}, {0, -12, 0},
                 {127, 12, 127}, {120, 8, 116}, {5, -17, 0}, {64, 63, 127}};
    for (const auto& c : cases)
        EXPECT_EQ(Engine::echoedNoteNumber(c.note, c.transpose), c.sent) << c.note << " " << c.transpose;
}

TEST_F(RoutingFixture, LocalNotesAreEchoedWhileTheSlotIsActiveAndReleasedAfterwards)
{
    play(*keys, {0x90, 60, 100});
    EXPECT_TRUE(output.taken().empty()) << "no active slot";

    // Transpose applies before MIDI conversion ("Convert Position" 0, its default).
    setSlot(1, 5);
    // 61 + 5 = 66, and the channel played on, 3 in the status byte, is replaced by the global
    // channel 0.
    play(*keys, {0x93, 61, 100});
    play(*keys, {0x90, 62, 127});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x90, 66, 100}, {0x90, 67, 127}})) << "on the global channel";

    // Transpose goes back to 0 as well, so a note off for 66 can come only from the remembered
    // echo and not from adding the transpose again.
    setSlot(0, 0);
    play(*keys, {0x80, 61, 30});
    // A note on with velocity 0 is a note off; the echo ends as a real 0x80 with velocity 64.
    play(*keys, {0x90, 62, 0});
    play(*keys, {0x80, 63, 30});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x80, 66, 30}, {0x80, 67, 64}}))
        << "remembered notes end after the slot stopped; a note never echoed sends nothing";

    // Every local message also goes on to the performance.
    engine->processBlock();
    // One note before the slot was active, two while it was and three note offs after it: the
    // performance gets them whether they were echoed or not.
    EXPECT_EQ(qft->getNumHandedMessages(), 6u);
    EXPECT_EQ(qft->getHandedMessage(0).kind, MidiMessageDescription::internalSource);
}

TEST_F(RoutingFixture, AfterConversionTheEchoIsNotTransposed)
{
    set("Convert Position", 1);
    setSlot(1, 5);
    // The slot still transposes by 5, yet with this setting 60 goes out as 60.
    play(*keys, {0x90, 60, 100});
    play(*keys, {0x80, 60, 0});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}}));

    set("Convert Position", 0);
    // Struck under the first setting, so 60 + 5 = 65 goes out. The setting then changes while the
    // key is held.
    play(*keys, {0x90, 60, 100});
    set("Convert Position", 1);
    play(*keys, {0x80, 60, 0});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x90, 65, 100}, {0x80, 65, 0}}))
        << "the note-off ends the note that was sent, whatever the setting says now";
}

TEST_F(RoutingFixture, AKeyStruckAgainIsEchoedAgainAndEachNoteOffEndsOneEcho)
{
    setSlot(1, 0);
    play(*keys, {0x90, 60, 100});
    // A different transpose for the second strike makes the two echoes tell apart: 60 and 62.
    setSlot(1, 2);
    play(*keys, {0x90, 60, 90});
    play(*keys, {0x80, 60, 0});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 62, 90}, {0x80, 60, 0}}))
        << "the first note-off ends the older echo only";
    // Velocity 0 ends one echo just as a 0x80 message does.
    play(*keys, {0x90, 60, 0});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x80, 62, 64}})) << "the second ends the newer one";
    // Both echoes have ended, so this note off finds nothing to release.
    play(*keys, {0x80, 60, 0});
    EXPECT_TRUE(output.taken().empty());
}

TEST_F(RoutingFixture, TheGlobalChannelSettingChoosesEchoChannelAndClassification)
{
    set("Global Channel", 9);
    setSlot(1, 0);
    // The setting counts from 0, so 9 appears unchanged as the low half of the status bytes 99 and
    // 89.
    play(*keys, {0x90, 60, 100});
    play(*keys, {0x80, 60, 10});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x99, 60, 100}, {0x89, 60, 10}}));
    // Channel messages sent by the engine are moved as well: B2 becomes B9.
    engine->sendToExternalMidi(message({0xB2, 7, 100}));
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0xB9, 7, 100}}));

    // The manager counts channels from 1, so its channel 10 is the global channel 9 of the
    // setting.
    eventManager().noteOn(10, 60, 100);
    eventManager().noteOn(1, 60, 100);
    engine->processBlock();
    // Read from the end, because the two local notes were queued earlier and are handed over in
    // the same block.
    const uint32_t count = qft->getNumHandedMessages();
    ASSERT_GE(count, 2u);
    EXPECT_EQ(qft->getHandedMessage(count - 2).kind, MidiMessageDescription::externalGlobalChannel);
    EXPECT_EQ(qft->getHandedMessage(count - 1).kind, MidiMessageDescription::externalOtherChannel);
}

TEST(LocalMidiDevice, EachNoteGoesOutOnceAndTheOtherMessagesPassThrough)
{
    // Made before the context, which asks the product for the local device while it is being
    // built.
    LocalKeysProduct product;
    auto context = std::make_unique<EngineContext>();
    ASSERT_NE(product.made, nullptr);
    MidiInputDevice& keys = *product.made;
    Engine& engine = *context->get<EngineResources>().engine;
    EXPECT_TRUE(engine.getInternalMidiGroup().containsInputDevice(&keys));
    RecordingOutput output;
    engine.getExternalMidiGroup().addOutput(&output);
    QftManager::PerformanceSlot* slot = context->get<EngineResources>().qftManager->getCurrentPerformanceSlot();
    const auto play = [&](const Bytes& bytes) { keys.handleIncomingMessage(&keys, message(bytes), 0); };

    play({0x90, 60, 100});
    play({0xB0, 64, 127});
    play({0x80, 60, 0});
    // The controller passes without an active slot, while the note on and off around it are held
    // back.
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0xB0, 64, 127}})) << "no performance: no note goes out";

    slot->state.store(1);
    slot->transpose.store(2);
    play({0x90, 60, 100});
    play({0xE0, 0, 80});
    play({0xD0, 33});
    // Ends the echo on 62, so the release carries the transposed note and the velocity 64 of a
    // velocity-0 note on.
    play({0x90, 60, 0});
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0x90, 62, 100}, {0xE0, 0, 80}, {0xD0, 33}, {0x80, 62, 64}}))
        << "the transposed echo once, the rest as played";

    engine.getExternalMidiGroup().removeOutput(&output);
    context.reset();
}

TEST(MidiCiDeviceInfo, SoftwareRevisionOfVersionTexts)
{
    // The major part counts 16384, the second part 10 and the third 1, so 2.3 gives 2 * 16384 +
    // 30. Missing or empty parts count 0, a fourth is ignored, and so is text after the digits:
    // 4.1b2 counts as 4.1. The 12 and 15 of the second case are limited, adding 119 and not 135. A
    // huge major part stops at 2147483647.
    const struct
    {
        const char* text;
        int64_t revision;
    } cases[] = {{"unknown", 0},
                 {"1.12.15", 16384 + 110 + 9},
                 {"2.3", 2 * 16384 + 30},
                 {"1.2.3.4", 16384 + 23},
                 {"3..7", 3 * 16384 + 7},
                 {"4.1b2", 4 * 16384 + 10},
                 {"", 0},
                 {"99999999999999.1.1", 2147483647ll * 16384 + 11}};
    for (const auto& c : cases)
        EXPECT_EQ(MidiCiDeviceInfo::softwareRevision(c.text), c.revision) << c.text;

    // 0x4005 does not fit into two 7-bit groups and becomes 7F 7F; 1 << 28 is one too large for
    // four and becomes four times 7F. The revision 16503 fits: 1 * 16384 + 0 * 128 + 0x77 gives 77
    // 00 01 00.
    const Midi::MidiCi::DeviceIdentity bytes =
        MidiCiDeviceInfo::makeDiscoveryData(0x7D, 0x4000 + 5, 0x21, 16503, 3, 1 << 28);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              (Bytes{0x7D, 0, 0, 0x7F, 0x7F, 0x21, 0, 0x77, 0x00, 0x01, 0, 3, 0x7F, 0x7F, 0x7F, 0x7F}))
        << "values beyond their groups are clamped";
}

TEST(EngineSysEx, IdentityRequestsToTheGlobalChannelOrAllAreAnswered)
{
    IdentityProduct product;
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    RecordingOutput output;
    engine.getExternalMidiGroup().addOutput(&output);
    EventManager& manager = *dynamic_cast<EventManager*>(engine.getEventManager());

    // The third byte addresses the device: 7F means all, other values a channel.
    const uint8_t toAll[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const uint8_t toChannel0[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    const uint8_t toChannel3[] = {0xF0, 0x7E, 0x03, 0x06, 0x01, 0xF7};
    manager.rawMidiMessage(toAll, sizeof(toAll));
    manager.rawMidiMessage(toChannel3, sizeof(toChannel3));
    manager.rawMidiMessage(toChannel0, sizeof(toChannel0));
    const std::vector<Bytes> sent = output.taken();
    // Three requests but two replies: the one for channel 3 is passed over while the global
    // channel is 0.
    ASSERT_EQ(sent.size(), 2u);
    // Byte 2 is the global channel even when the request went to all. After the manufacturer 7D
    // come family 34 24 and model 21 00, low group first.
    const Bytes expected = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x34, 0x24, 0x21, 0x00, 0, 0, 0, 0, 0xF7};
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(sent[1], expected);
    EXPECT_EQ(engine.getSubrateEventProcessor()->getNumQueued(), 0u) << "SysEx never reaches the audio thread";

    // Channel messages sent by the engine go out on the global channel.
    engine.sendToExternalMidi(message({0xB5, 7, 100}));
    // A realtime message has no channel in its status byte, so it must go out unchanged.
    engine.sendToExternalMidi(message({0xF8}));
    EXPECT_EQ(output.taken(), (std::vector<Bytes>{{0xB0, 7, 100}, {0xF8}}));
    engine.getExternalMidiGroup().removeOutput(&output);
}

TEST(EngineSysEx, IdentityRequestsFollowTheGlobalChannelSetting)
{
    IdentityProduct product;
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    RecordingOutput output;
    engine.getExternalMidiGroup().addOutput(&output);
    EventManager& manager = *dynamic_cast<EventManager*>(engine.getEventManager());
    Object* channel = engine.findSystemSetting("Global Channel");
    ASSERT_NE(channel, nullptr);
    // Moves the global channel away from 0, so a device number of 0 no longer matches.
    channel->setValue(ParameterValue(int32_t(3)), 2);

    const struct
    {
        uint8_t device;
        bool answered;
    } cases[] = {{0x03, true}, {0x00, false}, {0x7F, true}, {0x04, false}};
    for (const auto& c : cases)
    {
        const uint8_t request[] = {0xF0, 0x7E, c.device, 0x06, 0x01, 0xF7};
        manager.rawMidiMessage(request, sizeof(request));
        // taken() empties the record, so each case is judged by its own reply alone.
        EXPECT_EQ(output.taken().size(), c.answered ? 1u : 0u) << int(c.device);
    }
    engine.getExternalMidiGroup().removeOutput(&output);
}

TEST(EngineSysEx, MidiCiDeviceInformationAndInvalidateMuid)
{
    IdentityProduct product;
    // Has to come before the context is made, as the MIDI-CI managers are expected in it right
    // afterwards.
    product.registerMidiCiResources();
    EngineContext context;
    Midi::MidiCi::MIDI_CI_DeviceManager* ci = context.get<MidiResources>().midiCiDeviceManager;
    ASSERT_NE(ci, nullptr);
    const Midi::MidiCi::CiDevice own = ci->getOwnDevice();
    // 16503 is the revision of 1.12.15; category and SysEx size are asked from the product, so
    // they follow its answers.
    const Midi::MidiCi::DeviceIdentity expected = MidiCiDeviceInfo::makeDiscoveryData(
        0x7D, 0x1234, 0x21, 16503, product.getMidiCiCategory(), product.getMidiCiMaxSysExSize(context, 0));
    EXPECT_EQ(own.identity, expected);
    EXPECT_EQ(own.description.manufacturer, "ZARV Inc.");
    EXPECT_EQ(own.description.family, "Zarv morphline");
    EXPECT_EQ(own.description.model, "Morphline 61");
    EXPECT_EQ(own.description.version, "1.12.15");

    Engine& engine = *context.get<EngineResources>().engine;
    RecordingOutput output;
    engine.getExternalMidiGroup().addOutput(&output);
    engine.sendMidiCiInvalidateMuid();
    const uint32_t muid = static_cast<uint32_t>(ci->getOwnMuid());
    const Bytes groups = muidBytes(muid);
    Bytes expectedMessage = {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01};
    // The own MUID stands twice, as the sender and as the one declared invalid; the four 7F
    // between them address every device.
    expectedMessage.insert(expectedMessage.end(), groups.begin(), groups.end());
    expectedMessage.insert(expectedMessage.end(), {0x7F, 0x7F, 0x7F, 0x7F});
    expectedMessage.insert(expectedMessage.end(), groups.begin(), groups.end());
    expectedMessage.push_back(0xF7);
    EXPECT_EQ(output.taken(), std::vector<Bytes>{expectedMessage});
    EXPECT_EQ(product.invalidations.load(), 1);

    // A Discovery too short for its type gets no reply, and is not queued.
    EventManager& manager = *dynamic_cast<EventManager*>(engine.getEventManager());
    const uint8_t discovery[] = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x02, 1, 2, 3, 4, 0x7F, 0x7F, 0x7F, 0x7F, 0xF7};
    manager.rawMidiMessage(discovery, sizeof(discovery));
    EXPECT_TRUE(output.taken().empty());
    EXPECT_EQ(engine.getSubrateEventProcessor()->getNumQueued(), 0u);

    // A whole Discovery is answered on the external output.
    Bytes whole = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, 1, 2, 3, 4, 0x7F, 0x7F, 0x7F, 0x7F, 0x41};
    // Zeros fill the message up to 30 bytes, and the F7 makes it 31.
    whole.resize(30, 0);
    whole.push_back(0xF7);
    manager.rawMidiMessage(whole.data(), static_cast<int32_t>(whole.size()));
    const std::vector<Bytes> replies = output.taken();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].size(), 31u);
    // 0x71 is the reply to a Discovery, which is 0x70.
    EXPECT_EQ(Bytes(replies[0].begin(), replies[0].begin() + 5), (Bytes{0xF0, 0x7E, 0x7F, 0x0D, 0x71}));
    // Bytes 6 to 9 hold the sender and 10 to 13 the destination, so the requester's MUID has to
    // come back here.
    EXPECT_EQ(Bytes(replies[0].begin() + 10, replies[0].begin() + 14), (Bytes{1, 2, 3, 4}));
    engine.getExternalMidiGroup().removeOutput(&output);
}

TEST(MidiCiSubscriptions, QueuedMessagesMergeAndGoOutThroughTheEnginesOutput)
{
    using Midi::MidiCi::SubscriptionParameters;
    IdentityProduct product;
    product.registerMidiCiResources();
    EngineContext context;
    Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* manager = context.get<MidiResources>().midiCiSubscriptionManager;
    ASSERT_NE(manager, nullptr);
    Engine& engine = *context.get<EngineResources>().engine;
    RecordingOutput output;
    engine.getExternalMidiGroup().addOutput(&output);

    // This MUID fills more than one 7-bit group, so a wrong group order would show in the sent
    // bytes.
    manager->addSubscription("s1", 0x0ABCDEF, false);
    manager->addSubscription("s2", 5, true);
    // A later partial for the same subscription and path replaces the queued one and takes a place
    // at the end, and so does a repeated notify; ends are not merged. The eight calls therefore
    // leave six: b, a with 2, notify, end, end and the partial of s9.
    manager->sendPartial("s1", "a", "1");
    manager->sendPartial("s1", "b", "\"x\"");
    manager->sendNotify("s2");
    manager->sendPartial("s1", "a", "2");
    manager->sendNotify("s2");
    manager->sendEnd("s2");
    manager->sendEnd("s2");
    manager->sendPartial("s9", "a", "3");
    EXPECT_EQ(manager->getNumQueued(), 6u);
    EXPECT_TRUE(manager->hasSubscription("s9")) << "an unknown subscribe ID is entered";

    // Nothing goes out before this call, which sends the queue in order.
    manager->flushQueue();
    EXPECT_EQ(manager->getNumQueued(), 0u);
    const std::vector<Bytes> sent = output.taken();
    // The path gets a leading slash as its key, and the value is put in as JSON text, so a string
    // has to bring its own quotes. The unknown s9 goes to destination 0.
    const struct
    {
        uint32_t destination;
        std::string header;
        std::string data;
    } expected[] = {
        {0x0ABCDEF, R"({"command":"partial","subscribeId":"s1"})", R"({"/b":"x"})"},
        {0x0ABCDEF, R"({"command":"partial","subscribeId":"s1"})", R"({"/a":2})"},
        {5, R"({"command":"notify","subscribeId":"s2"})", ""},
        {5, R"({"command":"end","subscribeId":"s2"})", ""},
        {5, R"({"command":"end","subscribeId":"s2"})", ""},
        {0, R"({"command":"partial","subscribeId":"s9"})", R"({"/a":3})"},
    };
    ASSERT_EQ(sent.size(), std::size(expected));
    const uint32_t own = static_cast<uint32_t>(context.get<MidiResources>().midiCiDeviceManager->getOwnMuid());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, 0x38, 0x01};
        const Bytes source = muidBytes(own);
        const Bytes destination = muidBytes(expected[i].destination);
        message.insert(message.end(), source.begin(), source.end());
        message.insert(message.end(), destination.begin(), destination.end());
        // The request ID, 0 for each of these messages.
        message.push_back(0);
        // Lengths take two 7-bit bytes, low one first; the headers are shorter than 128
        // characters, so the high byte is 0.
        message.insert(message.end(), {static_cast<uint8_t>(expected[i].header.size()), 0});
        message.insert(message.end(), expected[i].header.begin(), expected[i].header.end());
        // Number of chunks 1, this chunk 1, then the data length. A message without data still has
        // these six bytes, with length 0.
        message.insert(message.end(), {1, 0, 1, 0, static_cast<uint8_t>(expected[i].data.size()), 0});
        message.insert(message.end(), expected[i].data.begin(), expected[i].data.end());
        message.push_back(0xF7);
        EXPECT_EQ(sent[i], message) << "message " << i;
    }

    // Without a send function the queue empties without sending.
    manager->setSendFunction(nullptr);
    manager->sendNotify("s2");
    manager->flushQueue();
    EXPECT_EQ(manager->getNumQueued(), 0u);
    EXPECT_TRUE(output.taken().empty());
    engine.getExternalMidiGroup().removeOutput(&output);
}

TEST(MidiCiSubscriptions, StartWatchesTheCurrentPerformanceOfTheServerWhileItIsThere)
{
    IdentityProduct product;
    product.registerMidiCiResources();
    EngineContext context;
    Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* manager = context.get<MidiResources>().midiCiSubscriptionManager;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(context.getServer(), nullptr);
    EXPECT_EQ(manager->getWatchedObject(), nullptr) << "no server: nothing watched";

    ServerObject root("Server");
    ServerObject other("Other Performance");
    // A child of another name must not be taken for the current performance.
    root.appendChild(&other);
    context.setServer(&root);
    manager->start();
    EXPECT_EQ(manager->getWatchedObject(), nullptr) << "no current performance: nothing watched";

    auto current = std::make_unique<ServerObject>("Current Performance");
    root.appendChild(current.get());
    // A second start has to find the object that was added after the first.
    manager->start();
    EXPECT_EQ(manager->getWatchedObject(), current.get());
    // Destroyed without a word to the manager, which has to drop its pointer by itself.
    current.reset();
    EXPECT_EQ(manager->getWatchedObject(), nullptr) << "forgotten when it goes";
    // The root is declared after the context and so is destroyed first; the context must not keep
    // its address.
    context.setServer(nullptr);
}

TEST(EngineActiveSensing, AfterAMessageOnExternalMidiFeFollowsEvery270Ms)
{
    EngineContext context;
    Engine& engine = *context.get<EngineResources>().engine;
    // Keeps the times of Active Sensing apart from the other messages, so both can be checked on
    // their own.
    struct TimedOutput : MidiOutputDevice
    {
        TimedOutput() : MidiOutputDevice("Timed") {}
        void sendMessage(const MidiMessage& sent) override
        {
            std::lock_guard<std::mutex> guard(lock);
            if (sent.getSize() == 1 && sent.getData()[0] == 0xFE)
                sensedAt.push_back(getMillisecondTime());
            else
                others.push_back(bytesOf(sent));
        }
        // Returns a copy made under the lock, as messages may arrive while the test polls.
        std::vector<int64_t> sensed()
        {
            std::lock_guard<std::mutex> guard(lock);
            return sensedAt;
        }
        std::mutex lock;
        std::vector<int64_t> sensedAt;
        std::vector<Bytes> others;
    } output;
    engine.getExternalMidiGroup().addOutput(&output);
    // Read before the message is sent, so the first gap can measure too long but not too short.
    const int64_t sentAt = getMillisecondTime();
    engine.sendToExternalMidi(message({0xB0, 7, 100}));
    // Three times give two gaps between them besides the one from the first message.
    ASSERT_TRUE(TestSupport::waitFor([&] { return output.sensed().size() >= 3; }))
        << "an idle External MIDI keeps sending Active Sensing";
    // Taken out before the results are read, as others is looked at below without the lock.
    engine.getExternalMidiGroup().removeOutput(&output);

    const std::vector<int64_t> sensed = output.sensed();
    EXPECT_GE(sensed[0] - sentAt, 270);
    // The times are whole milliseconds, so a period of 270 can measure 269.
    for (size_t i = 1; i < sensed.size(); ++i)
        EXPECT_GE(sensed[i] - sensed[i - 1], 269) << i;
    EXPECT_EQ(output.others, (std::vector<Bytes>{{0xB0, 7, 100}}));
}
