// A sounding performance selected through the sound-transition manager,
// stepped block by block, when a system setting releases all its notes
// ("Local Control" off).
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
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
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

/** One performance of one instrument track (a one-voice patch) selected
    through the sound-transition manager, MIDI queued as the engine's input. */
class PerformanceSoundingResetTest : public ::testing::Test
{
protected:
    PerformanceSoundingResetTest()
    {
        context().getQftManager()->stopTimer();
        MidiTest::handleAllMidi(context());
        performance = std::make_unique<Performance>("Pool Object", context());
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        setDirect(slot().getTypeParameter(), TrackTypeInstrument);
        track().getProgram()->addPatch(std::make_unique<ReleaseEndsVoicePatch>()).getNoteVoices().voices = 1;
        performance->setLoadState(PoolObject::Loaded);
    }
    /** Selected, then blocks until its track sounds. */
    void play()
    {
        context().getQftManager()->requestPerformance(performance.get());
        context().getQftManager()->timerCallback();
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(runBlocksUntil([&] { return track().isTrackActive(); }));
    }
    ~PerformanceSoundingResetTest() override
    {
        driver.stop();
        context().getQftManager()->releaseAll();
        Context::WriteLock exclusive(context());
        performance.reset();
    }

    /** Queued, then blocks until the engine took every message. */
    void send(const std::vector<MidiMessage>& messages)
    {
        SubrateEventProcessor& input = *context().getEngine()->getSubrateEventProcessor();
        for (const MidiMessage& m : messages)
            ASSERT_TRUE(input.queueMidiMessage(nullptr, m));
        ASSERT_TRUE(runBlocksUntil([&] { return input.getNumQueued() == 0; }));
        driver.runBlocks(2);
    }
    /** A system setting changed while blocks run, as the engine takes the change. */
    void setSystem(const std::string& name, int32_t value)
    {
        Object* setting = context().getEngine()->findSystemSetting(name);
        ASSERT_NE(nullptr, setting) << name;
        changeWhilePlaying(driver, [&] { setting->setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
        driver.runBlocks(2);
    }
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 10000000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    Keys keys()
    {
        const ChannelValues& values = *track().getChannelValues();
        Keys held;
        for (int k = 0; k < values.getNumHeldKeys(); ++k)
            held.push_back(values.getHeldKey(k));
        return held;
    }
    int voices() { return context().getVoicePool()->getVoices(VoicePool::Active).size(); }
    EngineContext& context() { return engine; }

    AudioTest::AudioTestProduct product;
    EngineContext engine{TestSupport::clockedOptions(2)};
    OfflineAudioDriver driver{engine};
    std::unique_ptr<Performance> performance;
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

    setSystem("Local Control", 0);
    for (int set = 0; set < 2; ++set)
        EXPECT_EQ(0, output->getChannelValues(set).getNumHeldKeys()) << set;
    EXPECT_TRUE(performance->getActiveNotes().empty()) << "the note tables are cleared";
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; }, 100)) << "the voices are released";

    setSystem("Local Control", 1);
    send({MidiMessage::noteOff(0, 60, 0), MidiMessage::noteOn(0, 62, 100)});
    EXPECT_EQ(1, voices()) << "a late note-off of a released note ends nothing";
}
