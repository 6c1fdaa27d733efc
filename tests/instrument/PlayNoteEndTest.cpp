// Every note ends as a sequencer plays the running simulator: raw MIDI over
// the event service, keys struck again while held, pedals, a program change
// and a performance switch between a note-on and its note-off, all notes
// off, and a long seeded stream sent as fast as the service takes it.
#include "../support/RandomNoteStream.h"
#include "../support/WaitFor.h"
#include "PlayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace play = PlaySupport;
using TestSupport::waitFor;

namespace
{

using Stream = std::vector<std::vector<std::uint8_t>>;

/** The default performance selected on a playing simulator. */
class PlayNoteEndTest : public play::DefaultPerformanceTest
{
protected:
    void SetUp() override
    {
        play::DefaultPerformanceTest::SetUp();
        if (HasFatalFailure())
            return;
        // A released old sound fades at once instead of holding on.
        ASSERT_TRUE(play::setValue(client(), "|System Preferences|QFT Hold Time", 0));
    }

    ::testing::AssertionResult send(const Stream& stream)
    {
        for (const std::vector<std::uint8_t>& bytes : stream)
            if (!play::sendMidi(client(), bytes))
                return ::testing::AssertionFailure() << "a message was not taken";
        return ::testing::AssertionSuccess();
    }
    /** No voice sounds, no sample streams and the performance holds no key. */
    ::testing::AssertionResult idle()
    {
        if (!play::waitForMeter(client(), "Voice Count", 0))
            return ::testing::AssertionFailure() << "voices stay: " << play::describeVoices(client());
        std::vector<float> gate;
        if (!waitFor([&] { return play::readSources(client(), {play::gateSource}, gate) && gate[0] == 0.0f; },
                     play::waitMs))
            return ::testing::AssertionFailure() << "a key is still held";
        if (!play::waitForMeter(client(), "Voice Vector Count", 0))
            return ::testing::AssertionFailure() << "vectors stay: " << play::describeVoices(client());
        if (!play::waitForMeter(client(), "Streaming Buffer Count", 0))
            return ::testing::AssertionFailure() << "sample streams stay open";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(PlayNoteEndTest, EveryStreamEndsWithNoVoiceAndNoHeldKey)
{
    // The playing performance and its first track's program become library
    // rows of their own: the program is the bank's program 5, and selecting
    // row 0 switches to another performance.
    const std::int64_t program =
        play::storeInLibrary(client(), std::string(play::currentPerformance) + "|Tracks|0|Object|Program");
    ASSERT_NE(0, program);
    ASSERT_TRUE(play::putInProgramBank(client(), program, 5));
    ASSERT_NE(0, play::storeInLibrary(client(), play::currentPerformance));

    struct Row
    {
        const char* name;
        std::function<void()> stream;
    };
    const std::vector<Row> rows = {
        {"struck twice, 8n note-offs",
         [&] {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}}));
         }},
        {"struck twice, 9n velocity-0 note-offs",
         [&] {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 0}, {0x90, 60, 0}}));
         }},
        {"struck three times",
         [&] {
             EXPECT_TRUE(
                 send({{0x90, 60, 100}, {0x90, 60, 90}, {0x90, 60, 80}, {0x80, 60, 0}, {0x90, 60, 0}, {0x80, 60, 0}}));
         }},
        {"a note-on and note-off afterwards",
         [&] {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x80, 60, 0}}));
         }},
        {"struck twice under the damper",
         [&]
         {
             EXPECT_TRUE(send({{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}}));
             EXPECT_TRUE(send({{0xB0, 64, 0}}));
         }},
        {"struck twice under sostenuto",
         [&]
         {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}}));
             EXPECT_TRUE(send({{0xB0, 66, 0}}));
         }},
        {"a program change between",
         [&]
         {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x90, 60, 100}}));
             EXPECT_TRUE(play::waitForMeter(client(), "Voice Count", 2)) << play::describeVoices(client());
             EXPECT_TRUE(send({{0xC0, 5}}));
             EXPECT_TRUE(play::waitForMeter(client(), "Patch Slot Count", 2)) << "the new program sounds";
             EXPECT_TRUE(send({{0x90, 64, 100}, {0x80, 60, 0}, {0x80, 60, 0}, {0x80, 64, 0}}));
         }},
        {"a performance switch between",
         [&]
         {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x90, 60, 100}}));
             EXPECT_TRUE(play::waitForMeter(client(), "Voice Count", 2)) << play::describeVoices(client());
             EXPECT_TRUE(play::selectPerformance(client(), 0));
             EXPECT_TRUE(send({{0x80, 60, 0}, {0x80, 60, 0}}));
         }},
        {"all notes off",
         [&] {
             EXPECT_TRUE(send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 64, 100}, {0xB0, 123, 0}}));
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.stream();
        EXPECT_TRUE(idle());
        // The key comes up again after an all notes off; whatever a row
        // left, the next starts from silence.
        EXPECT_TRUE(send({{0x80, 60, 0}, {0x80, 60, 0}, {0x80, 64, 0}, {0xB0, 120, 0}}));
        ASSERT_TRUE(play::waitForMeter(client(), "Voice Count", 0));
    }
}

TEST_F(PlayNoteEndTest, ALongRandomStreamAsFastAsTheServiceTakesItEndsIdle)
{
    constexpr int numPairs = 6000;
    const std::uint32_t seed = 146;
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestSupport::RandomNoteStream player(seed);
    int messages = 0;
    const auto start = std::chrono::steady_clock::now();
    while (!player.done(numPairs))
        for (const TestSupport::RandomNoteStream::Event& event : player.next(numPairs))
        {
            ASSERT_TRUE(play::sendMidi(client(), event.bytes)) << "message " << messages;
            ++messages;
        }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << messages << " messages in " << took << " ms" << std::endl;
    EXPECT_TRUE(idle());
}
