// Notes played on the running simulator from a client: they reach the
// performance and its voices, voices end when released, and program and
// performance changes fade the old sound over to the new one.
#include "../support/WaitFor.h"
#include "PlayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace play = PlaySupport;
using TestSupport::waitFor;

namespace
{

/** The default performance selected on a playing simulator. */
class PlayNotesTest : public play::DefaultPerformanceTest
{
protected:
    /** Waits until the system meter shows value; on failure the voice meters are named. */
    ::testing::AssertionResult meterReaches(const std::string& name, std::int64_t value)
    {
        if (play::waitForMeter(client(), name, value))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << " never showed " << value << " (" << play::describeVoices(client()) << ")";
    }

    /** The performance's "Gate" and "Note Number" sources. */
    std::vector<float> gateAndNote()
    {
        std::vector<float> values;
        EXPECT_TRUE(play::readSources(client(), {play::gateSource, play::noteNumberSource}, values));
        values.resize(2, -1.0f);
        return values;
    }
    bool waitForGateAndNote(float gate, int note)
    {
        const float noteValue = static_cast<float>(note - 60) / 60.0f;
        return waitFor(
            [&]
            {
                const std::vector<float> values = gateAndNote();
                return values[0] == gate && std::abs(values[1] - noteValue) < 1e-4f;
            },
            play::waitMs);
    }
    /** The sum of an activity monitor group's three per-thread counts. */
    std::int64_t activityTotal(const std::string& group)
    {
        std::int64_t total = 0;
        for (int thread = 0; thread < 3; ++thread)
        {
            std::int64_t count = 0;
            if (!play::readValue(client(), "|Meters|Activity Monitor|" + group + "|" + std::to_string(thread), count))
                return -1;
            total += count;
        }
        return total;
    }
};

} // namespace

TEST_F(PlayNotesTest, HeldKeysReachThePerformanceAndSoundVoicesThatEndWhenReleased)
{
    ASSERT_TRUE(play::setValue(client(), "|Meters|Activity Monitor|Update Interval", 10));
    ASSERT_TRUE(play::setValue(client(), "|Meters|Activity Monitor|Enable", 1));
    EXPECT_TRUE(meterReaches("Patch Slot Count", 1)) << "the default program's patch holds a slot";
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Patches Before Voices") == 1; }, play::waitMs));
    EXPECT_EQ(0, play::meter(client(), "Voice Count"));

    ASSERT_TRUE(play::noteOn(client(), 1, 60));
    EXPECT_TRUE(meterReaches("Voice Count", 1));
    EXPECT_TRUE(waitForGateAndNote(1.0f, 60));
    ASSERT_TRUE(play::noteOn(client(), 1, 72));
    EXPECT_TRUE(meterReaches("Voice Count", 2));
    EXPECT_TRUE(waitForGateAndNote(1.0f, 72));
    EXPECT_TRUE(meterReaches("Voice Vector Count", 1)) << "one patch's voices share a vector";
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Voice Vectors") == 1; }, play::waitMs));

    // The gate stays open while a key is held; the note number is the last note played.
    ASSERT_TRUE(play::noteOff(client(), 1, 72));
    EXPECT_TRUE(meterReaches("Voice Count", 1)) << "the released voice ends";
    EXPECT_TRUE(waitForGateAndNote(1.0f, 72));
    ASSERT_TRUE(play::noteOff(client(), 1, 60));
    EXPECT_TRUE(waitForGateAndNote(0.0f, 72));
    EXPECT_TRUE(meterReaches("Voice Count", 0));
    EXPECT_TRUE(meterReaches("Voice Vector Count", 0));
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Voice Vectors") == 0; }, play::waitMs));
    EXPECT_EQ(1, play::meter(client(), "Patch Slot Count")) << "the patch keeps its slot while its program plays";
}

TEST_F(PlayNotesTest, EffectCountFollowsAnInsertEffectAddedAndRemoved)
{
    const std::string effects =
        std::string(play::currentPerformance) + "|Tracks|0|Object|Program|Effect Rack|Insert Effects";
    ASSERT_TRUE(meterReaches("Effect Count", 0));
    ASSERT_TRUE(play::appendChild(client(), effects));
    EXPECT_TRUE(meterReaches("Effect Count", 1)) << "the sounding program's insert effect takes an effect slot";
    ASSERT_TRUE(play::appendChild(client(), effects));
    EXPECT_TRUE(meterReaches("Effect Count", 2));
    ASSERT_TRUE(play::deleteChild(client(), effects, 0));
    EXPECT_TRUE(meterReaches("Effect Count", 1)) << "a removed effect gives its slot back";
    ASSERT_TRUE(play::deleteChild(client(), effects, 0));
    EXPECT_TRUE(meterReaches("Effect Count", 0));
}

TEST_F(PlayNotesTest, AllSoundOffEndsHeldVoicesWithTheDamperUpOrDown)
{
    for (const bool damper : {false, true})
    {
        SCOPED_TRACE(damper ? "damper down" : "damper up");
        if (damper)
            ASSERT_TRUE(play::sendMidi(client(), {0xB0, 64, 127}));
        for (const int note : {60, 64, 67})
            ASSERT_TRUE(play::noteOn(client(), 1, note));
        ASSERT_TRUE(meterReaches("Voice Count", 3));

        ASSERT_TRUE(play::sendMidi(client(), {0xB0, 120, 0}));
        EXPECT_TRUE(meterReaches("Voice Count", 0)) << "all sound off leaves no voice";
        ASSERT_TRUE(play::noteOn(client(), 1, 72));
        EXPECT_TRUE(meterReaches("Voice Count", 1)) << "the track goes on playing";

        for (const int note : {60, 64, 67, 72})
            ASSERT_TRUE(play::noteOff(client(), 1, note));
        ASSERT_TRUE(play::sendMidi(client(), {0xB0, 64, 0}));
        ASSERT_TRUE(meterReaches("Voice Count", 0));
    }
}

TEST_F(PlayNotesTest, AMalformedChannelMessageIsAnsweredButLeavesNoVoice)
{
    const std::vector<std::vector<std::uint8_t>> shapes = {
        {0x90, 0xBC, 0x64}, {0x90, 0xFF, 0xFF}, {0x90, 0x80, 0x64}, {0x90, 0x3C}, {0x90, 0x90, 0x3C},
    };
    for (const std::vector<std::uint8_t>& shape : shapes)
        EXPECT_TRUE(play::sendMidi(client(), shape)) << ::testing::PrintToString(shape) << " is answered RESULT_OK";
    // What might still end a voice those started.
    ASSERT_TRUE(play::noteOff(client(), 1, 60, 0));
    ASSERT_TRUE(play::sendMidi(client(), {0xB0, 123, 0}));

    // A note played after them: once it has ended, no voice is left.
    ASSERT_TRUE(play::noteOn(client(), 1, 62));
    ASSERT_TRUE(waitFor([&] { return play::meter(client(), "Voice Count") >= 1; }, play::waitMs));
    ASSERT_TRUE(play::noteOff(client(), 1, 62));
    EXPECT_TRUE(meterReaches("Voice Count", 0)) << "a malformed note left a voice";
    EXPECT_TRUE(waitForGateAndNote(0.0f, 62)) << "the gate is closed and the last note is the well-formed one";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAY_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PLAY_ADDRESS_SANITIZER)
constexpr bool addressSanitizerBuild = true;
#else
constexpr bool addressSanitizerBuild = false;
#endif

TEST_F(PlayNotesTest, ManyShortNotesLeaveNoVoiceAndNoMemoryBehind)
{
    // Pools and caches reach their working size first.
    const auto play = [&](int pairs, std::chrono::milliseconds span)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pairs; ++i)
        {
            const int note = 36 + (i * 7) % 48;
            ASSERT_TRUE(play::noteOn(client(), 1, note));
            ASSERT_TRUE(play::noteOff(client(), 1, note));
            std::this_thread::sleep_until(start + span * (i + 1) / pairs); // the pace of a player
        }
    };
    play(100, std::chrono::milliseconds(1000));
    ASSERT_TRUE(meterReaches("Voice Count", 0));
    const std::int64_t before = session.process.statusKiB("VmRSS");
    ASSERT_GT(before, 0);

    play(500, std::chrono::milliseconds(5000));
    EXPECT_TRUE(meterReaches("Voice Count", 0)) << "a voice hangs";
    EXPECT_TRUE(meterReaches("Voice Vector Count", 0));
    const std::int64_t after = session.process.statusKiB("VmRSS");
    RecordProperty("VmRSSGrowthKiB", std::to_string(after - before));
    // Under AddressSanitizer freed memory waits in its quarantine; its leak
    // check at the simulator's exit covers what this measures.
    if (!addressSanitizerBuild)
        EXPECT_LT(after - before, 4096) << "KiB more after 500 notes: " << before << " -> " << after;
}

TEST_F(PlayNotesTest, KeysBeyondTheVoicePoolWaitForTheirStolenVoicesAndAllSound)
{
    // A sequencer's 128 note-ons back to back, more than the 96 voices: each
    // note that finds the pool full waits for the voices stolen for it and
    // starts, so that the voices end up sounding notes (when blocks run late
    // a few may stay free, never a note's worth for each waiting note); then
    // every note ends with its note-off. Three rounds, each from a quiet pool.
    constexpr std::int64_t nearlyAll = 92;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        for (int note = 0; note < 128; ++note)
            ASSERT_TRUE(play::noteOn(client(), 1, note));
        EXPECT_TRUE(waitFor([&] { return play::meter(client(), "Voice Count") >= nearlyAll; }, play::waitMs))
            << "notes were lost (" << play::describeVoices(client()) << ")";
        for (int note = 0; note < 128; ++note)
            ASSERT_TRUE(play::noteOff(client(), 1, note));
        ASSERT_TRUE(meterReaches("Voice Count", 0));
    }
}

namespace
{

/** The default performance's first track's program container. */
const std::string trackProgram = std::string(play::currentPerformance) + "|Tracks|0|Object|Program";

/** Notes held across a change of sound: the old sound keeps its voices and
    its patch slot until its keys are released and it has faded; the new one
    sounds the notes played after the change. */
class SoundChangeTest : public PlayNotesTest
{
protected:
    void SetUp() override
    {
        PlayNotesTest::SetUp();
        // A released old sound fades at once instead of holding on.
        ASSERT_TRUE(play::setValue(client(), "|System Preferences|QFT Hold Time", 0));
        ASSERT_TRUE(meterReaches("Patch Slot Count", 1));
    }

    void playAcross(const std::function<bool()>& change)
    {
        ASSERT_TRUE(play::noteOn(client(), 1, 60));
        ASSERT_TRUE(meterReaches("Voice Count", 1));
        ASSERT_TRUE(change());
        EXPECT_TRUE(meterReaches("Patch Slot Count", 2)) << "the old patch still holds its slot";
        ASSERT_TRUE(play::noteOn(client(), 1, 67));
        EXPECT_TRUE(meterReaches("Voice Count", 2)) << "the new sound plays the next note";
        EXPECT_TRUE(waitFor(
            [&]
            {
                std::vector<float> values;
                return play::readSources(client(), {play::noteNumberSource}, values)
                       && std::abs(values[0] - 7.0f / 60.0f) < 1e-4f;
            },
            play::waitMs));

        ASSERT_TRUE(play::noteOff(client(), 1, 60));
        EXPECT_TRUE(meterReaches("Voice Count", 1)) << "the old sound's voice ends";
        EXPECT_TRUE(meterReaches("Patch Slot Count", 1)) << "the old sound fades and gives its slot back";
        ASSERT_TRUE(play::noteOff(client(), 1, 67));
        EXPECT_TRUE(meterReaches("Voice Count", 0));
        ASSERT_TRUE(play::noteOn(client(), 1, 72));
        EXPECT_TRUE(meterReaches("Voice Count", 1)) << "the new sound goes on playing";
        ASSERT_TRUE(play::noteOff(client(), 1, 72));
        EXPECT_TRUE(meterReaches("Voice Count", 0));
    }
};

} // namespace

TEST_F(SoundChangeTest, AProgramChangeByMidiFadesTheOldProgramOver)
{
    // The track's program, stored as a library program of its own, is the bank's program 5.
    const std::int64_t row = play::storeInLibrary(client(), trackProgram);
    ASSERT_NE(0, row);
    ASSERT_TRUE(play::putInProgramBank(client(), row, 5));
    playAcross([&] { return play::sendMidi(client(), {0xC0, 5}); });
}

TEST_F(SoundChangeTest, APerformanceChangeFadesTheOldPerformanceOver)
{
    // The playing performance becomes a library row of its own; row 0 then
    // selects another one, the default.
    const std::int64_t row = play::storeInLibrary(client(), play::currentPerformance);
    ASSERT_NE(0, row);
    std::int64_t selected = -1;
    ASSERT_TRUE(play::readValue(client(), "|Current Performance|Select", selected));
    ASSERT_EQ(row, selected) << "the selection follows the performance to its row";
    playAcross([&] { return play::selectPerformance(client(), 0); });
}
