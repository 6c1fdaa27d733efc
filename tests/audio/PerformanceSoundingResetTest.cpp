// A sounding performance selected through the sound-transition manager,
// stepped block by block, when a setting releases or resets all its notes
// ("Local Control" off, a transposition), and when "Hold" or the
// arpeggiator's "Latch" starts a new latched chord.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "Bank/NoteAndVelocity.h"
#include "Bank/ProgramChordProcessor.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/VoicePool.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch whose voices end once released, not before. */
class ReleaseEndsVoicePatch : public ProgramPatchBase
{
public:
    // A voice counts as ended from stateReleasing on, later states included, so a released note
    // leaves the pool without a tail and voices() falling to 0 shows that a release arrived.
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

/** One performance of one instrument track (a one-voice patch) selected
    through the sound-transition manager, MIDI queued as the engine's input. */
class SoundingPerformance
{
public:
    // The driver is not started here. Parameters can therefore be set directly until play() runs;
    // after that, changes go through setWhilePlaying().
    SoundingPerformance()
    {
        // With the timer stopped, the manager acts on a request when play() calls timerCallback()
        // itself, so the selection does not depend on wall-clock time.
        context().get<EngineResources>().qftManager->stopTimer();
        MidiTest::handleAllMidi(context());
        performance = std::make_unique<Performance>("Pool Object", context());
        // EXPECT is used because the ASSERT macros contain a return statement, which a constructor
        // does not allow.
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        // The type has to be set before track() is called: track() casts by reference and would
        // throw std::bad_cast on another kind of track.
        setDirect(slot().getTypeParameter(), TrackTypeInstrument);
        // One voice per note makes voices() equal to the number of sounding notes: two keys give
        // 2.
        track().getProgram()->addPatch(std::make_unique<ReleaseEndsVoicePatch>()).getNoteVoices().voices = 1;
        performance->setLoadState(PoolObject::Loaded);
    }
    /** Selected, then blocks until its track sounds. */
    void play()
    {
        context().get<EngineResources>().qftManager->requestPerformance(performance.get());
        context().get<EngineResources>().qftManager->timerCallback();
        ASSERT_TRUE(driver.start());
        // Waiting for the track to become active lets a test call send() straight after play().
        ASSERT_TRUE(runBlocksUntil([&] { return track().isTrackActive(); }));
    }
    ~SoundingPerformance()
    {
        // The order matters: no blocks run any more, then the manager lets go of the performance,
        // then it is destroyed. Leaving it to the member's own destructor would destroy it without
        // the write lock.
        driver.stop();
        context().get<EngineResources>().qftManager->releaseAll();
        // The lock is a local and is given up at the end of this body, before the engine member it
        // was taken on is destroyed.
        Context::WriteLock exclusive(context());
        performance.reset();
    }

    /** Queued, then blocks until the engine took every message. */
    void send(const std::vector<MidiMessage>& messages)
    {
        SubrateEventProcessor& input = *context().get<EngineResources>().engine->getSubrateEventProcessor();
        // The messages are queued before the next block runs, so the notes of a chord wait in the
        // queue together.
        for (const MidiMessage& m : messages)
            ASSERT_TRUE(input.queueMidiMessage(nullptr, m));
        ASSERT_TRUE(runBlocksUntil([&] { return input.getNumQueued() == 0; }));
        // An empty queue shows that the messages were taken; two more blocks let their effect
        // reach the keys and voices the tests read next.
        driver.runBlocks(2);
    }
    /** A system setting changed while blocks run, as the engine takes the change. */
    void setSystem(const std::string& name, int32_t value)
    {
        Object* setting = context().get<EngineResources>().engine->findSystemSetting(name);
        ASSERT_NE(nullptr, setting) << name;
        setWhilePlaying(*setting, value);
    }
    void setWhilePlaying(Object& setting, int32_t value)
    {
        // The setter may wait for the engine to take the change, so it runs on another thread
        // while this one steps the blocks. Called here without blocks running, it could wait
        // forever.
        changeWhilePlaying(driver, [&] { setting.setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
        driver.runBlocks(2);
    }
    /** The performance's arpeggiator plays every key; "Latch" as given. */
    void useArpeggiator(bool latch)
    {
        // The helper's stored state is parsed and written back with just the latch replaced. The
        // tests call this before play(), as it hands nothing over to running blocks.
        ZarvProtocolMessage::DynamicArpeggiator stored;
        ASSERT_TRUE(stored.ParseFromString(playingArpeggiator()));
        stored.mutable_arpeggiator_standard()->mutable_latch()->set_value(latch ? 1 : 0);
        ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(stored.SerializeAsString()));
    }
    /** The key sets the track sounds over the given blocks, each change once. */
    std::vector<Keys> keysOver(int blocks)
    {
        // Equal neighbours are merged: blocks showing {60}, {60}, {}, {64} give three entries, and
        // a steady state gives exactly one. Keys are read after each block, so a change that comes
        // and goes within a block is not seen.
        std::vector<Keys> seen;
        for (int i = 0; i < blocks; ++i)
        {
            driver.runBlocks(1);
            if (seen.empty() || seen.back() != keys())
                seen.push_back(keys());
        }
        return seen;
    }
    // The condition is tested before each block and once more at the end, so one that already
    // holds runs no block and one that turns true in the last block still counts.
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 10000000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    Keys keys() { return keysOf(*track().getChannelValues()); }
    // Keys stay in the order in which the channel values list them, and comparisons such as
    // Keys{60, 64} depend on that order.
    static Keys keysOf(const ChannelValues& values)
    {
        Keys held;
        for (int k = 0; k < values.getNumHeldKeys(); ++k)
            held.push_back(values.getHeldKey(k));
        return held;
    }
    // This counts the active voices of the whole engine, which equals those of the track because
    // the engine plays one performance with one track.
    int voices() { return context().get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }
    EngineContext& context() { return engine; }

    AudioTest::AudioTestProduct product;
    // The engine is declared before the driver and the performance that refer to it, so it is
    // destroyed after them.
    EngineContext engine{TestSupport::clockedOptions(2)};
    OfflineAudioDriver driver{engine};
    std::unique_ptr<Performance> performance;
};

// Tests call the rig's methods directly through this base; the rig is a class of its own so that a
// test can also build a fresh one for each case.
class PerformanceSoundingResetTest : public ::testing::Test, public SoundingPerformance
{
};

} // namespace

TEST_F(PerformanceSoundingResetTest, LocalControlOffReleasesEveryNote)
{
    play();
    send({MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOn(0, 64, 100)});
    ASSERT_EQ((Keys{60, 64}), keys());
    ASSERT_EQ(2, voices());
    ASSERT_EQ(2u, performance->getActiveNotes().size());
    AudioOutputChannel* output = performance->getAudioOutputChannels().getChannel(0);
    ASSERT_NE(nullptr, output);
    ASSERT_EQ(2, output->getChannelValues(0).getNumHeldKeys());

    // No note-off has been sent, so whatever is released from here on is due to the setting.
    setSystem("Local Control", 0);
    for (int set = 0; set < 2; ++set)
        EXPECT_EQ(0, output->getChannelValues(set).getNumHeldKeys()) << set;
    EXPECT_TRUE(performance->getActiveNotes().empty()) << "the note tables are cleared";
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100)) << "the voices are released";

    setSystem("Local Control", 1);
    // Key 60 went down before the reset and its note-off comes after it. The one voice expected
    // below is that of key 62.
    send({MidiMessage::noteOff(0, 60, 0), MidiMessage::noteOn(0, 62, 100)});
    EXPECT_EQ(1, voices()) << "a late note-off of a released note ends nothing";
}

TEST_F(PerformanceSoundingResetTest, EachNoteReleaseForgetsTheSoundingKeys)
{
    struct Case
    {
        const char* name;
        std::function<void()> release;
        // False means that getActiveNotes() is expected to still hold entries after the release,
        // although the held keys and voices are gone.
        bool clearsNoteList;
    };
    // The transpositions release the notes at once; the global one resets the note state.
    Object* convert = context().get<EngineResources>().engine->findSystemSetting("Convert Position");
    ASSERT_NE(nullptr, convert);
    convert->setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    const std::vector<Case> cases = {
        {"Local Control off",
         [&]
         {
             // The setting ends at 1 so that the cases after this one do not run with it off.
             setSystem("Local Control", 0);
             setSystem("Local Control", 1);
         },
         true},
        {"performance Transpose", [&] { setWhilePlaying(performance->getTranspose(), 2); }, true},
        {"global Transpose", [&] { setSystem("Transpose", 2); }, false},
    };
    play();
    AudioOutputChannel* output = performance->getAudioOutputChannels().getChannel(0);
    ASSERT_NE(nullptr, output);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One performance goes through the cases in turn and its transpositions are not set back,
        // so the shift is read anew each time. With a shift of 2, keys 60 and 64 are expected as
        // 62 and 66.
        const int shift = performance->getNoteShift();
        send({MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOn(0, 64, 100)});
        ASSERT_EQ((Keys{60 + shift, 64 + shift}), keys());
        ASSERT_EQ(2, voices());

        c.release();
        EXPECT_EQ(c.clearsNoteList, performance->getActiveNotes().empty());
        for (int set = 0; set < 2; ++set)
            EXPECT_EQ(Keys{}, keysOf(output->getChannelValues(set))) << set;
        EXPECT_EQ(Keys{}, keys()) << "no note-off reaches the track any more";
        EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100));

        // The release itself may have changed the shift, so the value read before it no longer
        // applies to new notes.
        const int now = performance->getNoteShift();
        send({MidiMessage::noteOff(0, 60, 0), MidiMessage::noteOn(0, 62, 100)});
        EXPECT_EQ(Keys{62 + now}, keys());
        EXPECT_EQ(1, voices()) << "a late note-off of a released note ends nothing";
        // Key 64 still owes its note-off from the start of the case; sending it along with that of
        // 62 leaves the next case with no key down.
        send({MidiMessage::noteOff(0, 62, 0), MidiMessage::noteOff(0, 64, 0)});
        EXPECT_EQ(Keys{}, keys());
        ASSERT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100));
    }
}

TEST_F(PerformanceSoundingResetTest, AReleasedKeyDoesNotComeBackInAMonoProgram)
{
    setDirect(track().getProgram()->getVoiceAssignSettings().getModeParameter(), VoiceAssignmentSettings::ModeMono);
    play();
    send({MidiMessage::noteOn(0, 60, 100)});
    ASSERT_EQ(1, voices());
    // Key 60 gets no note-off in this test, so it is still down as far as the player is concerned
    // when its note is released here.
    setSystem("Local Control", 0);
    setSystem("Local Control", 1);
    ASSERT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100));

    send({MidiMessage::noteOn(0, 62, 100)});
    ASSERT_EQ(1, voices());
    // A mono program can fall back to an older key when the newest is let go. If key 60 were still
    // remembered, its voice would sound again and the count would not stay at 0.
    send({MidiMessage::noteOff(0, 62, 0)});
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100)) << "no voice returns to the released key";
    EXPECT_EQ(Keys{}, keys());
}

TEST_F(PerformanceSoundingResetTest, ANewLatchedChordReplacesThePreviousOne)
{
    struct Case
    {
        const char* name;
        bool hold;
        bool arpeggiator;
        bool latch;
    };
    const Case cases[] = {
        {"Hold", true, false, false},
        {"Hold with the arpeggiator", true, true, false},
        {"arpeggiator Latch", false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig per case keeps the latched keys and the Hold and Latch settings of one case
        // out of the next.
        SoundingPerformance rig;
        setDirect(rig.performance->getHold(), c.hold ? 1 : 0);
        if (c.arpeggiator)
            rig.useArpeggiator(c.latch);
        rig.play();
        rig.send({MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOn(0, 64, 100)});
        rig.send({MidiMessage::noteOff(0, 60, 0), MidiMessage::noteOff(0, 64, 0)});
        const std::vector<Keys> latched = rig.keysOver(400);
        // Hold alone may show both keys in one set, while an arpeggio may show them in separate
        // sets, so each key is looked for across the recorded sets.
        const auto sounds = [&](int key)
        {
            return std::any_of(latched.begin(), latched.end(),
                               [key](const Keys& seen) { return std::count(seen.begin(), seen.end(), key) == 1; });
        };
        EXPECT_TRUE(sounds(60) && sounds(64)) << "the released chord goes on";

        // Both earlier keys are up by now, so 67 starts a new chord and does not join the latched
        // one.
        rig.send({MidiMessage::noteOn(0, 67, 100)});
        EXPECT_EQ(Keys{67}, rig.keys()) << "the new chord starts at once";
        EXPECT_EQ(1, rig.voices()) << "the previous chord's voices are released";
        // Empty sets are accepted because an arpeggio pauses between steps. The message is
        // evaluated just on failure, when the set is not empty, so front() has an element to
        // return.
        for (const Keys& seen : rig.keysOver(400))
            EXPECT_TRUE(seen.empty() || seen == Keys{67}) << seen.front();
    }
}

TEST_F(PerformanceSoundingResetTest, EachNoteReleaseStopsTheArpeggio)
{
    struct Case
    {
        const char* name;
        std::function<void(SoundingPerformance&)> release;
    };
    const std::vector<Case> cases = {
        {"Local Control off",
         [](SoundingPerformance& rig)
         {
             rig.setSystem("Local Control", 0);
             rig.setSystem("Local Control", 1);
         }},
        {"performance Transpose",
         [](SoundingPerformance& rig) { rig.setWhilePlaying(rig.performance->getTranspose(), 2); }},
        {"global Transpose", [](SoundingPerformance& rig) { rig.setSystem("Transpose", 2); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoundingPerformance rig;
        rig.context()
            .get<EngineResources>()
            .engine->findSystemSetting("Convert Position")
            ->setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
        rig.useArpeggiator(false);
        rig.play();
        rig.send({MidiMessage::noteOn(0, 60, 100), MidiMessage::noteOn(0, 64, 100)});
        // Two keys simply held would give the single entry {60, 64}; more than one entry shows
        // that the sounding keys change.
        ASSERT_LT(1u, rig.keysOver(400).size()) << "the held keys are arpeggiated";

        c.release(rig);
        // The result is not checked here, since the next line fails if a key is still held.
        rig.runBlocksUntil([&] { return rig.keys().empty(); }, 100);
        // Keys 60 and 64 are still down, yet one empty entry is expected: a single further
        // arpeggio step within the 400 blocks would add another.
        EXPECT_EQ(std::vector<Keys>{Keys{}}, rig.keysOver(400)) << "no key is held any more";
        const int shift = rig.performance->getNoteShift();
        rig.send({MidiMessage::noteOn(0, 67, 100)});
        // With a shift of 2 the new key must appear as 69 and alone; a leftover of the old chord
        // would show up in one of these sets.
        for (const Keys& seen : rig.keysOver(400))
            EXPECT_TRUE(seen.empty() || seen == Keys{67 + shift}) << seen.front();
    }
}
