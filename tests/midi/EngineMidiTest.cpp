// Received MIDI on its way to the performances: the 129-slot hand-over to
// the audio thread, the note-off form and the curves, the system settings
// that choose them and filter external input, without allocation.
#include "../support/AllocationCounter.h"
#include "../support/WaitFor.h"
#include "Engine/EngineResources.h"
#include "MidiTestSupport.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EventManagerBase.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiCurveTables.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Object/ParameterValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

MidiMessage bytes(std::initializer_list<uint8_t> list)
{
    const std::vector<uint8_t> data(list);
    return MidiMessage(data.data(), static_cast<int32_t>(data.size()));
}

std::vector<uint8_t> handed(const QftManager& qft, uint32_t index)
{
    const QftManager::HandedMessage message = qft.getHandedMessage(index);
    return std::vector<uint8_t>(message.bytes.begin(), message.bytes.begin() + std::min(message.size, 4));
}

struct EngineMidiFixture : ::testing::Test
{
    void SetUp() override
    {
        engine = context.get<EngineResources>().engine;
        qft = context.get<EngineResources>().qftManager;
        processor = engine->getSubrateEventProcessor();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // the pointer unchecked.
        ASSERT_NE(processor, nullptr);
        MidiTest::handleAllMidi(context);
    }

    /** Sets a system setting the way a client's edit does. */
    void set(const char* name, int32_t value)
    {
        Object* setting = engine->findSystemSetting(name);
        ASSERT_NE(setting, nullptr) << name;
        setting->setValue(ParameterValue(value), 2);
        ASSERT_EQ(setting->getValue().toInt(), value) << name;
    }

    // The pointers below come out of this context and are valid as long as it lives. Each test
    // gets a new fixture, so its message counts start at 0.
    EngineContext context;
    Engine* engine = nullptr;
    QftManager* qft = nullptr;
    SubrateEventProcessor* processor = nullptr;
};

} // namespace

TEST_F(EngineMidiFixture, NotesAndPressureReachThePerformanceInTheirProcessedForm)
{
    // The first list is what a sender queues, the second what the block hands over. The channel in
    // the low four bits stays: 0x91 with velocity 0 becomes 0x81. The note 200 keeps its low seven
    // bits, 200 - 128 = 72.
    const struct
    {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {{0x91, 60, 0}, {0x81, 60, 64}},      // note on of velocity 0: note off, velocity 64
        {{0x80, 200 & 0xFF, 12}, {0x80, 72, 12}}, // note off keeps its velocity; note to 7 bits
        {{0x9F, 60, 100}, {0x9F, 60, 100}},   // near-linear velocity row
        {{0x90, 61, 1}, {0x90, 61, 1}},
        {{0xD2, 55}, {0xD2, 55}},             // pressure through the identity row
        {{0xA1, 60, 127}, {0xA1, 60, 127}},
        {{0xB0, 7, 90}, {0xB0, 7, 90}},       // controllers pass unchanged
        {{0xC3, 5}, {0xC3, 5}},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(processor->queueMidiMessage(nullptr, MidiMessage(c.in.data(), static_cast<int32_t>(c.in.size()))));
    // Queueing only stores the messages; the hand-over waits for processBlock.
    EXPECT_EQ(qft->getNumHandedMessages(), 0u) << "nothing before the block";

    engine->processBlock();
    // The count is asserted first, so that the loop reads no index past the handed messages.
    ASSERT_EQ(qft->getNumHandedMessages(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(handed(*qft, i), cases[i].out) << "case " << i;
        EXPECT_NE(qft->getHandedMessage(i).kind, MidiMessageDescription::internalSource);
    }
}

TEST_F(EngineMidiFixture, ASenderFasterThanTheBlocksWaitsForRoomAndLosesNoNoteOff)
{
    // 150 notes from the event manager, whose calls wait while the ring is full.
    constexpr int notes = 150;
    std::atomic<bool> sent{false};
    std::thread sender(
        [&]
        {
            // The loop sends 300 messages but the ring takes 128, so with no block running this
            // thread must get stuck inside a call.
            EventManagerBase& events = *engine->getEventManager();
            for (int i = 0; i < notes; ++i)
            {
                events.noteOn(1, 60, 100);
                events.noteOff(1, 60, 0);
            }
            sent = true;
        });
    // One of the 129 slots stays free, so 128 queued messages are a full ring. No block has run
    // yet, so the count can only rise to that.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return processor->getNumQueued() == SubrateEventProcessor::numSlots - 1; }, 10000))
        << "the ring fills";
    // The blocks take the messages: the waiting sender goes on.
    while (!sent.load() || processor->getNumQueued() != 0)
        engine->processBlock();
    // The loop reads the flag before the queue count. Once the flag is true nothing more is added,
    // so a count of 0 seen after it is final and the sender has nothing left to wait for.
    sender.join();
    // A full ring makes the event manager wait, whereas a direct queueMidiMessage call refuses the
    // message and counts it as dropped.
    EXPECT_EQ(processor->getNumDropped(), 0u);
    EXPECT_EQ(qft->getNumHandedMessages(), 2u * notes) << "every note-on and note-off arrived";
}

TEST_F(EngineMidiFixture, TheQueueHolds128AndKeepsTheirOrder)
{
    for (int i = 0; i < SubrateEventProcessor::numSlots - 1; ++i)
        ASSERT_TRUE(processor->queueMidiMessage(nullptr, bytes({0xB0, 1, static_cast<uint8_t>(i % 128)})));
    // Message 129 finds no free slot: the call returns false and raises the dropped count instead
    // of waiting or overwriting the oldest.
    EXPECT_FALSE(processor->queueMidiMessage(nullptr, bytes({0xB0, 2, 0}))) << "full: dropped";
    EXPECT_EQ(processor->getNumDropped(), 1u);

    engine->processBlock();
    ASSERT_EQ(qft->getNumHandedMessages(), 128u);
    // The third byte carries the queueing index from 0 to 127, so it shows the order and that the
    // refused message did not get in.
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(qft->getHandedMessage(i).bytes[2], i % 128) << i;
    EXPECT_EQ(processor->getNumQueued(), 0u);
    EXPECT_TRUE(processor->queueMidiMessage(nullptr, bytes({0xB0, 2, 0}))) << "room again after the block";
}

TEST_F(EngineMidiFixture, TheAudioSideAllocatesAndFreesNothing)
{
    // A long message waits on the heap; handing it over copies nothing.
    const std::vector<uint8_t> longMessage = {0xB0, 1, 2, 0xB0, 3, 4, 0xB0, 5, 6};
    // Each round queues 40 * 3 = 120 messages, which fits the 128 free places. The second round
    // runs past the end of the ring and reuses slots that still hold earlier messages.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 40; ++i)
        {
            processor->queueMidiMessage(nullptr, bytes({0x90, static_cast<uint8_t>(i), 0}));
            processor->queueMidiMessage(nullptr, bytes({0xD0, static_cast<uint8_t>(i)}));
            processor->queueMidiMessage(nullptr, MidiMessage(longMessage.data(), 9));
        }
        // Counting starts after the queueing, so what the sender allocates for the messages is
        // left out and only the block is measured.
        TestSupport::AllocationCounter counter;
        engine->processBlock();
        EXPECT_EQ(counter.getCount(), 0u) << round;
        EXPECT_EQ(counter.getReleaseCount(), 0u) << "the slots keep their messages " << round;
    }
    EXPECT_EQ(qft->getNumHandedMessages(), 360u);
}

TEST_F(EngineMidiFixture, WithExternalInputOffOnlyTheInstrumentsOwnMessagesPass)
{
    MidiInputDevice keys(&context, nullptr, "Keys");
    MidiInputDevice port(&context, nullptr, "Port");
    engine->getInternalMidiGroup().addInput(&keys);
    engine->getExternalMidiGroup().addInput(&port);
    const auto playAll = [&] {
        processor->queueMidiMessage(&port, bytes({0x90, 60, 100}));
        processor->queueMidiMessage(nullptr, bytes({0xB0, 1, 2}));
        processor->queueMidiMessage(&keys, bytes({0x90, 61, 100}));
        processor->queueMidiMessage(&port, bytes({0xC0, 4}));
        engine->processBlock();
    };

    set("Enable External MIDI Input", 0);
    playAll();
    // The two messages of port and the one without a device are dropped; only the one from keys is
    // left. So a null device counts as external here.
    ASSERT_EQ(qft->getNumHandedMessages(), 1u) << "external sources are dropped";
    EXPECT_EQ(qft->getHandedMessage(0).kind, MidiMessageDescription::internalSource);
    EXPECT_EQ(handed(*qft, 0), (std::vector<uint8_t>{0x90, 61, 100}));

    set("Enable External MIDI Input", 1);
    playAll();
    EXPECT_EQ(qft->getNumHandedMessages(), 5u) << "all four pass again";
    // The devices are locals and the engine outlives them, so they leave the groups before the
    // test ends.
    engine->getExternalMidiGroup().removeInput(&port);
    engine->getInternalMidiGroup().removeInput(&keys);
}

TEST_F(EngineMidiFixture, ConvertPositionChoosesBetweenTheLinearRowsAndTheChosenCurves)
{
    // The last two columns name the table rows that must be applied. With position 0 the chosen
    // curves have no effect: {0, 8, 7} still gives 50 for velocity 50. With position 1 the curve
    // numbers are the rows themselves, so {1, 8, 7} reads velocityCurves[8][50] and
    // pressureCurvesB[7][90].
    const struct
    {
        int32_t convertPosition;
        int32_t velocityCurve;
        int32_t aftertouchCurve;
        int velocityRow;
        int pressureRow;
    } cases[] = {
        // Before conversion the instrument's curves are not applied here: linear rows.
        {0, 0, 5, MidiCurveTables::linearVelocityCurve, MidiCurveTables::identityPressureCurveB},
        {0, 8, 7, MidiCurveTables::linearVelocityCurve, MidiCurveTables::identityPressureCurveB},
        {1, 0, 5, 0, 5},
        {1, 8, 7, 8, 7},
        {1, 3, 2, 3, 2},
    };
    // Index of the case's first message. Handed messages add up over the blocks, and each case
    // adds 3.
    uint32_t first = 0;
    for (const auto& c : cases)
    {
        // The curves first and the position last: a position change alone recomputes both.
        set("Velocity Curve", c.velocityCurve);
        set("Aftertouch Curve", c.aftertouchCurve);
        set("Convert Position", c.convertPosition);
        processor->queueMidiMessage(nullptr, bytes({0x90, 60, 50}));
        processor->queueMidiMessage(nullptr, bytes({0xD3, 90}));
        processor->queueMidiMessage(nullptr, bytes({0xA1, 60, 20}));
        engine->processBlock();
        ASSERT_EQ(qft->getNumHandedMessages(), first + 3);
        const uint8_t velocity = MidiCurveTables::velocityCurves[c.velocityRow][50];
        EXPECT_EQ(handed(*qft, first), (std::vector<uint8_t>{0x90, 60, velocity})) << c.convertPosition;
        EXPECT_EQ(handed(*qft, first + 1),
                  (std::vector<uint8_t>{0xD3, MidiCurveTables::pressureCurvesB[c.pressureRow][90]}));
        EXPECT_EQ(handed(*qft, first + 2),
                  (std::vector<uint8_t>{0xA1, 60, MidiCurveTables::pressureCurvesB[c.pressureRow][20]}));
        // The expected values above come from the tables; here plain numbers check the linear rows
        // themselves.
        if (c.convertPosition == 0)
        {
            EXPECT_EQ(velocity, 50) << "row 3 keeps the velocity";
            EXPECT_EQ(handed(*qft, first + 1)[1], 90) << "pressure passes unchanged";
        }
        first += 3;
    }
    // If both rows gave the same value at 50, the velocity checks could not tell which of the two
    // was applied.
    EXPECT_NE(MidiCurveTables::velocityCurves[0][50], MidiCurveTables::velocityCurves[8][50])
        << "the chosen rows differ where the cases look";
}
