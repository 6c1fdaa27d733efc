// The running simulator over RPC: the performance's arpeggiator, switched on
// while the performance sounds, turns held keys into a sequence of notes on
// the performance's musical clock, which a client sees in the performance's
// "Note Number" and "Gate" modulation sources.
#include "../support/WaitFor.h"
#include "PlayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace play = PlaySupport;
using TestSupport::waitFor;

namespace
{

const std::string arpeggiator = std::string(play::currentPerformance) + "|Arpeggiator";
const std::string arpSettings = arpeggiator + "|Object";

struct ArpCase
{
    const char* name;
    int octave; // "Octave" index: 0 plays one octave, 1 two
    std::set<int> notes;
};

void PrintTo(const ArpCase& arp, std::ostream* out)
{
    *out << arp.name;
}

class PlayArpTest : public play::PlayTest, public ::testing::WithParamInterface<ArpCase>
{
protected:
    /** The performance's note number and gate now; note -1 when the engine
        did not answer them. */
    std::pair<int, float> noteAndGate()
    {
        std::vector<float> values;
        if (!play::readSources(client(), {play::noteNumberSource, play::gateSource}, values))
            return {-1, 0.0f};
        // The source gives (note - 60) / 60.
        return {60 + static_cast<int>(std::lround(values[0] * 60.0f)), values[1]};
    }
};

} // namespace

TEST_P(PlayArpTest, HeldKeysPlayTheArpeggiatedNotes)
{
    const ArpCase& arp = GetParam();
    ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
    ASSERT_TRUE(play::setValue(client(), arpeggiator + "|Type", 1)) << "\"Standard\"";
    ASSERT_TRUE(waitFor([&] { return play::idOf(client(), arpSettings + "|Enable") != 0; }, play::waitMs));
    ASSERT_TRUE(play::setValue(client(), arpSettings + "|Octave", arp.octave));
    ASSERT_TRUE(play::setValue(client(), arpSettings + "|Enable", 1));

    for (int key : {60, 64, 67})
        ASSERT_TRUE(play::noteOn(client(), 1, key));

    // At 1/16 steps of 120 bpm a note starts every 125 ms: the performance's
    // last note runs through the pattern (the held keys keep its gate open).
    std::set<int> seen;
    const bool played = waitFor(
        [&]
        {
            const auto now = noteAndGate();
            if (now.first >= 0 && now.second == 1.0f)
                seen.insert(now.first);
            return seen == arp.notes;
        },
        play::waitMs);
    std::string seenText;
    for (int note : seen)
        seenText += std::to_string(note) + " ";
    EXPECT_TRUE(played) << "notes seen: " << seenText;
    for (int note : seen)
        EXPECT_EQ(1u, arp.notes.count(note)) << "note " << note << " is not in the pattern";

    // Released keys stop the pattern: once the last note has ended the gate
    // stays closed for more than four steps.
    for (int key : {60, 64, 67})
        ASSERT_TRUE(play::noteOff(client(), 1, key));
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto now = noteAndGate();
            return now.first >= 0 && now.second == 0.0f;
        },
        play::waitMs));
    const auto closedSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - closedSince < std::chrono::milliseconds(600))
    {
        const auto now = noteAndGate();
        ASSERT_GE(now.first, 0) << "the engine stopped answering";
        ASSERT_EQ(0.0f, now.second) << "the arpeggiator kept playing after the keys were released";
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, PlayArpTest,
                         ::testing::Values(ArpCase{"OneOctave", 0, {60, 64, 67}},
                                           ArpCase{"TwoOctaves", 1, {60, 64, 67, 72, 76, 79}}),
                         [](const ::testing::TestParamInfo<ArpCase>& info) { return std::string(info.param.name); });
