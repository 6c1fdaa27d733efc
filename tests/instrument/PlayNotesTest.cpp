// Notes played on the running simulator from a client: they reach the
// performance and its voices, voices end when released, and program and
// performance changes fade the old sound over to the new one.
#include "PlayTestSupport.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "../support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifndef PLAY_SESSION
#define PLAY_SESSION PlayTest::Session
#endif

using namespace PlayTest;
using Calypter::VKMClient;
using TestSupport::waitFor;
namespace pb = ZarvProtocolMessage;

namespace
{

/** The default performance selected on a playing simulator. */
class PlayNotesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(session.ready(why)) << why;
        ASSERT_TRUE(stopStealingForLateBlocks(client()));
        ASSERT_TRUE(selectPerformance(client(), 0)) << "the default performance does not sound";
    }

    VKMClient& client() { return session.client; }

    /** The performance's "Gate" and "Note Number" sources. */
    std::vector<float> gateAndNote()
    {
        std::vector<float> values;
        EXPECT_TRUE(readSources(client(), {gateSource, noteNumberSource}, values));
        values.resize(2, -1.0f);
        return values;
    }
    bool waitForGateAndNote(float gate, int note)
    {
        const float noteValue = static_cast<float>(note - 60) / 60.0f;
        return waitFor(
            [&] {
                const std::vector<float> values = gateAndNote();
                return values[0] == gate && std::abs(values[1] - noteValue) < 1e-4f;
            },
            waitMs);
    }
    /** The sum of an activity monitor group's three per-thread counts. */
    std::int64_t activityTotal(const std::string& group)
    {
        std::int64_t total = 0;
        for (int thread = 0; thread < 3; ++thread)
        {
            std::int64_t count = 0;
            if (!readValue(client(), "|Meters|Activity Monitor|" + group + "|" + std::to_string(thread), count))
                return -1;
            total += count;
        }
        return total;
    }

    PLAY_SESSION session;
};

} // namespace

TEST_F(PlayNotesTest, HeldKeysReachThePerformanceAndSoundVoicesThatEndWhenReleased)
{
    ASSERT_TRUE(setValue(client(), "|Meters|Activity Monitor|Update Interval", 10));
    ASSERT_TRUE(setValue(client(), "|Meters|Activity Monitor|Enable", 1));
    EXPECT_TRUE(waitForMeter(client(), "Patch Slot Count", 1)) << "the default program's patch holds a slot; " << describeVoices(client());
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Patches Before Voices") == 1; }, waitMs));
    EXPECT_EQ(0, meter(client(), "Voice Count"));

    ASSERT_TRUE(noteOn(client(), 1, 60));
    EXPECT_TRUE(waitForMeter(client(), "Voice Count", 1)) << describeVoices(client());
    EXPECT_TRUE(waitForGateAndNote(1.0f, 60));
    ASSERT_TRUE(noteOn(client(), 1, 72));
    EXPECT_TRUE(waitForMeter(client(), "Voice Count", 2)) << describeVoices(client());
    EXPECT_TRUE(waitForGateAndNote(1.0f, 72));
    EXPECT_TRUE(waitForMeter(client(), "Voice Vector Count", 1)) << "one patch's voices share a vector; " << describeVoices(client());
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Voice Vectors") == 1; }, waitMs));

    // The gate stays open while a key is held; the note number is the last note played.
    ASSERT_TRUE(noteOff(client(), 1, 72));
    EXPECT_TRUE(waitForMeter(client(), "Voice Count", 1)) << "the released voice ends; " << describeVoices(client());
    EXPECT_TRUE(waitForGateAndNote(1.0f, 72));
    ASSERT_TRUE(noteOff(client(), 1, 60));
    EXPECT_TRUE(waitForGateAndNote(0.0f, 72));
    EXPECT_TRUE(waitForMeter(client(), "Voice Count", 0)) << describeVoices(client());
    EXPECT_TRUE(waitForMeter(client(), "Voice Vector Count", 0)) << describeVoices(client());
    EXPECT_TRUE(waitFor([&] { return activityTotal("# Voice Vectors") == 0; }, waitMs));
    EXPECT_EQ(1, meter(client(), "Patch Slot Count")) << "the patch keeps its slot while its program plays";
}

TEST_F(PlayNotesTest, ManyShortNotesLeaveNoVoiceAndNoMemoryBehind)
{
    // Pools and caches reach their working size first.
    const auto play = [&](int pairs, std::chrono::milliseconds span) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pairs; ++i)
        {
            const int note = 36 + (i * 7) % 48;
            ASSERT_TRUE(noteOn(client(), 1, note));
            ASSERT_TRUE(noteOff(client(), 1, note));
            std::this_thread::sleep_until(start + span * (i + 1) / pairs); // the pace of a player
        }
    };
    play(100, std::chrono::milliseconds(1000));
    ASSERT_TRUE(waitForMeter(client(), "Voice Count", 0)) << describeVoices(client());
    const std::int64_t before = session.process.statusKiB("VmRSS");
    ASSERT_GT(before, 0);

    play(500, std::chrono::milliseconds(5000));
    EXPECT_TRUE(waitForMeter(client(), "Voice Count", 0)) << "a voice hangs; " << describeVoices(client());
    EXPECT_TRUE(waitForMeter(client(), "Voice Vector Count", 0)) << describeVoices(client());
    const std::int64_t after = session.process.statusKiB("VmRSS");
    EXPECT_LT(after - before, 4096) << "KiB more after 500 notes: " << before << " -> " << after;
}

namespace
{

/** The default performance's first track's program container. */
const std::string trackProgram = std::string(currentPerformance) + "|Tracks|0|Object|Program";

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
        ASSERT_TRUE(setValue(client(), "|System Preferences|QFT Hold Time", 0));
        ASSERT_TRUE(waitForMeter(client(), "Patch Slot Count", 1)) << describeVoices(client());
    }

    void playAcross(const std::function<void()>& change)
    {
        ASSERT_TRUE(noteOn(client(), 1, 60));
        ASSERT_TRUE(waitForMeter(client(), "Voice Count", 1)) << describeVoices(client());
        change();
        EXPECT_TRUE(waitForMeter(client(), "Patch Slot Count", 2)) << "the old patch still holds its slot; " << describeVoices(client());
        ASSERT_TRUE(noteOn(client(), 1, 67));
        EXPECT_TRUE(waitForMeter(client(), "Voice Count", 2)) << "the new sound plays the next note; " << describeVoices(client());
        EXPECT_TRUE(waitFor(
            [&] {
                std::vector<float> values;
                return readSources(client(), {noteNumberSource}, values) && std::abs(values[0] - 7.0f / 60.0f) < 1e-4f;
            },
            waitMs));

        ASSERT_TRUE(noteOff(client(), 1, 60));
        EXPECT_TRUE(waitForMeter(client(), "Voice Count", 1)) << "the old sound's voice ends; " << describeVoices(client());
        EXPECT_TRUE(waitForMeter(client(), "Patch Slot Count", 1)) << "the old sound fades and gives its slot back; " << describeVoices(client());
        ASSERT_TRUE(noteOff(client(), 1, 67));
        EXPECT_TRUE(waitForMeter(client(), "Voice Count", 0)) << describeVoices(client());
        ASSERT_TRUE(noteOn(client(), 1, 72));
        EXPECT_TRUE(waitForMeter(client(), "Voice Count", 1)) << "the new sound goes on playing; " << describeVoices(client());
        ASSERT_TRUE(noteOff(client(), 1, 72));
        EXPECT_TRUE(waitForMeter(client(), "Voice Count", 0)) << describeVoices(client());
    }
};

} // namespace

TEST_F(SoundChangeTest, AProgramChangeByMidiFadesTheOldProgramOver)
{
    const std::int64_t row = [&] {
        // The track's program, stored as a library program of its own.
        pb::WriteToDatabaseRequest request;
        request.mutable_object_path()->set_path(trackProgram);
        pb::WriteToDatabaseResponse response;
        const bool ok = client().call(&pb::ObjectService_Stub::WriteToDatabase, request, response, callMs).isOk()
                        && response.result() == pb::RESULT_OK;
        return ok ? response.database_row_id() : std::int64_t(0);
    }();
    ASSERT_NE(0, row);
    ASSERT_TRUE(putInProgramBank(client(), row, 5));
    playAcross([&] { ASSERT_TRUE(sendMidi(client(), {0xC0, 5})); });
}

TEST_F(SoundChangeTest, APerformanceChangeFadesTheOldPerformanceOver)
{
    // The playing performance becomes a library row of its own; row 0 then
    // selects another one, the default.
    const std::int64_t row = storeCurrentPerformance(client());
    ASSERT_NE(0, row);
    std::int64_t selected = -1;
    ASSERT_TRUE(readValue(client(), "|Current Performance|Select", selected));
    ASSERT_EQ(row, selected) << "the selection follows the performance to its row";
    playAcross([&] { ASSERT_TRUE(selectPerformance(client(), 0)); });
}
