// Voices on a program's patch: the lane a note record gives, the program's
// Hold, the channel, and the voice model's hooks over the life cycle.
#include "../../support/AllocationCounter.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Voices/VoiceCluster.h"
#include "Utility/PearsonHash.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch that records the hooks its voices reach. */
class HookPatch : public ProgramPatchBase
{
public:
    void voiceStarted(Voice&, bool legato) override { calls.push_back(legato ? "start legato" : "start"); }
    void voiceReleased(Voice&) override { calls.push_back("release"); }
    void voiceCut(Voice&) override { calls.push_back("cut"); }
    void voiceStopped(Voice&) override { calls.push_back("stop"); }
    void voiceEnded(Voice&) override { calls.push_back("end"); }
    void prepareVector(SoundingVoiceVector&) override { calls.push_back("prepare"); }
    // Adding 1000 makes the answer differ from the argument, so a query that came back without
    // reaching the patch would show: 4 gives 1004.
    int32_t queryVoice(Voice&, uint8_t what) override { return what + 1000; }
    // Hook names in the order they arrive. Tests compare the whole list, so an extra, missing or
    // misplaced hook fails them.
    std::vector<std::string> calls;
};

// Drives lane 0 of one vector through one note record that every startVoice call overwrites, so a
// voice started earlier in a test shares the record of the latest one.
class ProgramVoiceTest : public ::testing::Test
{
protected:
    ProgramVoiceTest()
    {
        // The raw pointer is taken before the move, which leaves owned null. The program then owns
        // the patch, and the fixture only looks at what it recorded.
        auto owned = std::make_unique<HookPatch>();
        patch = owned.get();
        program.addPatch(std::move(owned));
    }

    /** Binds a record of the patch with message to lane 0 and starts the voice. */
    Voice& startVoice(std::vector<uint8_t> message, uint8_t chordNote = 0xFF, uint8_t chordVelocity = 127)
    {
        return startVoice(MidiMessage(message.data(), static_cast<int32_t>(message.size())), chordNote,
                          chordVelocity);
    }
    // A chordNote of 0xFF stands for a note that is not part of a chord; the chord velocity then
    // has no effect on the lane. This overload takes a finished message, so a caller can avoid
    // building a byte vector.
    Voice& startVoice(const MidiMessage& message, uint8_t chordNote = 0xFF, uint8_t chordVelocity = 127)
    {
        // The record is filled before start gets its address. The second message equals the first
        // here; startNote is the way to give the two different notes.
        record.patch = patch;
        record.message = message;
        record.secondMessage = record.message;
        record.chordNoteIndex = chordNote;
        record.chordVelocity = chordVelocity;
        Voice& voice = vector.getVoice(0);
        // The voice is only queued after this call. A test that needs it sounding must call
        // beginSounding, or startNote, on the returned voice.
        voice.start(&record, false);
        return voice;
    }

    // Members are built in this order and destroyed in reverse, so the context exists before the
    // vector that is constructed on it and outlives it.
    EngineContext context;
    SoundingVoiceVector vector{context, 0};
    Program program;
    HookPatch* patch = nullptr;
    VoiceNoteRecord record;
};

} // namespace

TEST_F(ProgramVoiceTest, HoldKeepsVoicesWithinItsRange)
{
    Program::HoldSettings hold;
    hold.on = true;
    // Both ends belong to the range: keys 36 and 60 are held, and 61 is the first key above it
    // that is not.
    hold.bottomKey = 36;
    hold.topKey = 60;
    program.setHoldSettings(hold);
    EXPECT_TRUE(startVoice({0x90, 60, 100}).isHeld());
    EXPECT_FALSE(startVoice({0x90, 61, 100}).isHeld());
    EXPECT_TRUE(startVoice({0x90, 36, 100}).isHeld());
    hold.on = false;
    program.setHoldSettings(hold);
    // Key 60 was held above with the same range, so this result comes from the switch alone.
    EXPECT_FALSE(startVoice({0x90, 60, 100}).isHeld());
}

TEST_F(ProgramVoiceTest, LaneVelocityOfChordNotesAndPlainNotes)
{
    // The scaled case is 100 * 63 / 127 = 49.6, and 49 is expected, so the fraction is dropped.
    // With the fixed setting the chord velocity 63 replaces the message's 100. A note-on of
    // velocity 0 counts as a release with the neutral velocity 64, while a true note-off keeps its
    // own 30.
    const struct
    {
        const char* name;
        std::vector<uint8_t> message;
        uint8_t chordNote;
        uint8_t chordVelocity;
        bool fixed;
        int32_t velocity;
    } cases[] = {
        {"chord velocity scales the message's", {0x90, 60, 100}, 0, 63, false, 49},
        {"fixed chord velocity", {0x90, 60, 100}, 0, 63, true, 63},
        {"no chord note", {0x90, 60, 100}, 0xFF, 63, false, 100},
        {"note-on of velocity 0", {0x90, 60, 0}, 0xFF, 127, false, 64},
        {"note-off", {0x80, 60, 30}, 0xFF, 127, false, 30},
        {"other message", {0xB0, 60, 30}, 0xFF, 127, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set on each round and before the start, because the program is shared by the cases and a
        // fixed setting would otherwise carry over into the next one.
        program.setChordVelocityFixed(c.fixed);
        startVoice(c.message, c.chordNote, c.chordVelocity);
        // The voice is still queued here, so the lane velocity has to be in place from the start
        // call, before any sounding.
        EXPECT_EQ(c.velocity, vector.getLaneVelocity(0));
    }
}

TEST_F(ProgramVoiceTest, ChannelOfTheTriggeringMessage)
{
    // Channels count from 0 and come from the low four bits of the status byte: 0x93 gives 3 and
    // 0x8F gives 15. System messages from 0xF0 up have no channel, so 0xFE gives 255 and not 14.
    const struct
    {
        std::vector<uint8_t> message;
        int32_t channel;
    } cases[] = {{{0x93, 60, 100}, 3}, {{0x8F, 60, 0}, 15}, {{0xF0, 0x7E, 0xF7}, 255}, {{0xFE}, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(c.channel, startVoice(c.message).getChannel()) << int(c.message[0]);
}

TEST_F(ProgramVoiceTest, LifeCycleReachesTheModelHooksAndTheVoiceIndex)
{
    Voice& voice = startVoice({0x90, 64, 100});
    EXPECT_EQ(Voice::stateQueuedForStart, voice.getState());
    EXPECT_EQ(-1, voice.getPatchVoiceIndex());

    // The patch hands out a voice index only now; a queued voice still has -1.
    voice.beginSounding();
    EXPECT_EQ(Voice::stateSounding, voice.getState());
    EXPECT_EQ(0, voice.getPatchVoiceIndex());
    // The key is derived from the index just given (0) and the patch's seed, so it can only be
    // checked once the voice has an index.
    EXPECT_EQ(PearsonHash::hash(patch->getVoiceHashSeed(), uint8_t(0)), voice.getIdentityKey());
    EXPECT_TRUE(vector.isLaneActive(0));
    EXPECT_FLOAT_EQ(64.0f, vector.getLaneValues().pitch[0]);
    EXPECT_EQ(1004, voice.query(4));

    voice.beginRelease(100);
    EXPECT_EQ(64, vector.getLaneReleaseVelocity(0)) << "release velocity at most 64";
    voice.cut();
    voice.stop();
    voice.free();
    // No "start" appears, because this path goes through start and beginSounding; that hook is
    // reached by startNote.
    EXPECT_EQ((std::vector<std::string>{"prepare", "release", "cut", "stop", "end"}), patch->calls);
    EXPECT_EQ(Voice::stateFree, voice.getState());
    // Freeing the voice gives its index back to the patch, which leaves none in use.
    EXPECT_EQ(0, patch->getNumVoiceIndices());
    EXPECT_EQ(0, vector.getLaneNote(0)) << "an idle vector's lanes are reset";
    // A reset lane has note 0 but pitch 69, so the two do not correspond while the lane is idle.
    EXPECT_FLOAT_EQ(69.0f, vector.getLaneValues().pitch[0]);
}

TEST_F(ProgramVoiceTest, StartNoteSoundsAtOnceWithFreshRandomValues)
{
    Voice& voice = startVoice({0x90, 60, 100});
    // Copied as a plain float, because startNote overwrites the lane's value with a new draw.
    const float before = vector.getLaneValues().unipolarRandom[0][0];
    const uint8_t trigger[3] = {0x90, 67, 90};
    const uint8_t second[3] = {0x90, 55, 90};
    // The voice goes from queued straight to sounding without beginSounding. Key 67 of the first
    // message becomes the lane's note, key 55 of the second its trigger note, and 7 ends up in the
    // bound record.
    voice.startNote(MidiMessage(trigger, 3), MidiMessage(second, 3), 7, false, 0);
    EXPECT_EQ(Voice::stateSounding, voice.getState());
    EXPECT_EQ(67, vector.getLaneNote(0));
    EXPECT_EQ(55, vector.getLaneValues().triggerNotes[0]);
    EXPECT_EQ(7, record.value);
    EXPECT_NE(before, vector.getLaneValues().unipolarRandom[0][0]);
    EXPECT_GE(vector.getLaneValues().unipolarRandom[0][0], 0.0f);
    EXPECT_LT(vector.getLaneValues().unipolarRandom[0][0], 1.0f);
    EXPECT_EQ((std::vector<std::string>{"start"}), patch->calls);
}

// The voice's draws are what Random 1 to 4 read, and a legato start is what
// "Poly Legato" reads, lane by lane.
TEST_F(ProgramVoiceTest, RandomAndLegatoSourcesReadTheVoicesDraws)
{
    Voice& voice = startVoice({0x90, 60, 100});
    const uint8_t trigger[3] = {0x90, 64, 90};
    // The same voice is restarted, first plainly and then legato, so the legato source has to
    // change from 0 to 1 on a voice that already sounds.
    for (const bool legato : {false, true})
    {
        voice.startNote(MidiMessage(trigger, 3), MidiMessage(trigger, 3), 0, legato, 0);
        const SoundingVoiceVector::LaneValues& drawn = vector.getLaneValues();
        // The order matches the source ids: 313 and 314 read the two unipolar draws, 315 and 316
        // the two bipolar ones.
        const float expected[4] = {drawn.unipolarRandom[0][0], drawn.unipolarRandom[1][0], drawn.bipolarRandom[0][0],
                                   drawn.bipolarRandom[1][0]};
        for (int32_t i = 0; i < 4; ++i)
        {
            const ModulationSource* random = ModulationContext::findSourceById(nullptr, 313 + i);
            // Must stop the test on null, since the next line dereferences the source.
            ASSERT_NE(nullptr, random);
            EXPECT_EQ(expected[i], random->getValue(&vector, 0)[0]) << "Random " << i + 1;
        }
        // Unipolar draws lie in 0 up to but not including 1, bipolar ones in -1 up to but not
        // including 1.
        EXPECT_GE(expected[0], 0.0f);
        EXPECT_LT(expected[1], 1.0f);
        EXPECT_GE(expected[2], -1.0f);
        EXPECT_LT(expected[3], 1.0f);
        const ModulationSource* polyLegato = ModulationContext::findSourceById(nullptr, 312);
        EXPECT_EQ(legato ? 1.0f : 0.0f, polyLegato->getValue(&vector, 0)[0]);
    }
}

TEST_F(ProgramVoiceTest, VoiceLifeCycleAllocatesNothing)
{
    // One round runs before counting starts, so that anything set up on first use is not charged
    // to the rounds below.
    startVoice({0x90, 60, 100}).beginSounding();
    vector.getVoice(0).free();
    // The patch's own log must not grow while allocations are counted. Each round adds four names,
    // 16 in all, well within 64.
    patch->calls.reserve(64);

    const uint8_t bytes[3] = {0x90, 60, 100};
    // Built before the counter and passed as a message, because the overload that takes a byte
    // vector would allocate on each call.
    const MidiMessage message(bytes, 3);

    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 4; ++round)
    {
        // Chord note 0 with velocity 63 takes the rounds through the chord scaling as well.
        Voice& voice = startVoice(message, 0, 63);
        voice.beginSounding();
        voice.beginRelease(30);
        voice.stop();
        voice.free();
    }
    EXPECT_EQ(0u, counter.getCount());
}

TEST_F(ProgramVoiceTest, ClusterAudibilityWeighsEachVoicesPeakWithItsPatchGain)
{
    struct HalfGainPatch : ProgramPatchBase
    {
        float getVoiceOutputGain(const Voice&) const override { return 0.5f; }
    };
    HalfGainPatch half;
    VoiceCluster cluster(context, 0);
    // Lanes 1 and 2 are driven by hand through setState and setLevel, without startVoice or the
    // life cycle calls.
    Voice& first = vector.getVoice(1);
    Voice& second = vector.getVoice(2);
    VoiceNoteRecord records[2];
    for (VoiceNoteRecord& r : records)
        r.patch = &half;
    // Each voice needs its record, since that is what leads to the patch whose gain weighs its
    // level.
    first.setNoteRecord(&records[0]);
    second.setNoteRecord(&records[1]);
    cluster.addVoice(first);
    cluster.addVoice(second);

    first.setState(Voice::stateSounding);
    second.setState(Voice::stateQueuedForStart);
    cluster.updateAudibility();
    EXPECT_FLOAT_EQ(1.0f, cluster.score) << "a voice not yet sounding";

    // With both voices past the queue their levels count. Each is multiplied by the gain 0.5,
    // giving 0.4 and 0.3, and the squares add up: 0.16 + 0.09 = 0.25.
    second.setState(Voice::stateReleasing);
    first.setLevel(0.8f);
    second.setLevel(0.6f);
    cluster.updateAudibility();
    EXPECT_FLOAT_EQ(0.4f * 0.4f + 0.3f * 0.3f, cluster.score);

    // Protection overrides the levels, which are unchanged from the 0.25 above.
    cluster.isProtected = true;
    cluster.updateAudibility();
    EXPECT_FLOAT_EQ(0.0f, cluster.score);
    // The vector belongs to the fixture and outlives the cluster, the records and the patch, which
    // are locals. The voices are therefore detached from them before the test returns.
    cluster.removeVoice(first);
    cluster.removeVoice(second);
    first.setNoteRecord(nullptr);
    second.setNoteRecord(nullptr);
}
