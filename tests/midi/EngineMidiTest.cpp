// Received MIDI on its way to the performances: the 129-slot hand-over to
// the audio thread, the note-off form and the curves, without allocation.
#include "../support/AllocationCounter.h"

#include "Bank/PCM/QftManager.h"
#include "Engine/Context.h"
#include "Engine/Engine.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiMessage.h"

#include <gtest/gtest.h>

#include <initializer_list>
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
        engine = context.getEngine();
        qft = context.getQftManager();
        processor = engine->getSubrateEventProcessor();
        ASSERT_NE(processor, nullptr);
    }

    Context context;
    Engine* engine = nullptr;
    QftManager* qft = nullptr;
    SubrateEventProcessor* processor = nullptr;
};

} // namespace

TEST_F(EngineMidiFixture, NotesAndPressureReachThePerformanceInTheirProcessedForm)
{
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
    EXPECT_EQ(qft->getNumHandedMessages(), 0u) << "nothing before the block";

    engine->processBlock();
    ASSERT_EQ(qft->getNumHandedMessages(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(handed(*qft, i), cases[i].out) << "case " << i;
        EXPECT_NE(qft->getHandedMessage(i).kind, MidiMessageDescription::internalSource);
    }
}

TEST_F(EngineMidiFixture, TheQueueHolds129AndKeepsTheirOrder)
{
    for (int i = 0; i < SubrateEventProcessor::numSlots; ++i)
        ASSERT_TRUE(processor->queueMidiMessage(nullptr, bytes({0xB0, 1, static_cast<uint8_t>(i % 128)})));
    EXPECT_FALSE(processor->queueMidiMessage(nullptr, bytes({0xB0, 2, 0}))) << "full: dropped";
    EXPECT_EQ(processor->getNumDropped(), 1u);

    engine->processBlock();
    ASSERT_EQ(qft->getNumHandedMessages(), 129u);
    for (uint32_t i = 0; i < 129; ++i)
        ASSERT_EQ(qft->getHandedMessage(i).bytes[2], i % 128) << i;
    EXPECT_EQ(processor->getNumQueued(), 0u);
    EXPECT_TRUE(processor->queueMidiMessage(nullptr, bytes({0xB0, 2, 0}))) << "room again after the block";
}

TEST_F(EngineMidiFixture, TheAudioSideAllocatesNothing)
{
    // A long message waits on the heap; handing it over copies nothing.
    const std::vector<uint8_t> longMessage = {0xB0, 1, 2, 0xB0, 3, 4, 0xB0, 5, 6};
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 40; ++i)
        {
            processor->queueMidiMessage(nullptr, bytes({0x90, static_cast<uint8_t>(i), 0}));
            processor->queueMidiMessage(nullptr, bytes({0xD0, static_cast<uint8_t>(i)}));
            processor->queueMidiMessage(nullptr, MidiMessage(longMessage.data(), 9));
        }
        TestSupport::AllocationCounter counter;
        engine->processBlock();
        EXPECT_EQ(counter.getCount(), 0u) << round;
    }
    EXPECT_EQ(qft->getNumHandedMessages(), 360u);
}
