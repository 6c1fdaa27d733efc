// A performance selected through the sound-transition manager and played by
// the stepped offline driver, its MIDI queued as the engine's input: the
// solo mode in the tracks' mixer channels, a controller modulating a track's
// mute, pan and sends, the arpeggiator fed with the transposed keys and
// playing past Hold, and layer rotation next to an aux track.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "../support/SlotPerformances.h"
#include "Bank/Arpeggiator.pb.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SubrateEventProcessor.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/LayerRotate.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Tracks/TrackSend.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

/** A loaded performance with tracks of the given types in its list,
    selected and then played block by block. */
class PerformanceSlotStepsTest : public ::testing::Test
{
protected:
    PerformanceSlotStepsTest()
    {
        registry().addInput("In1", "Input In1");
        registry().addInput("In2", "Input In2");
        MidiTest::handleAllMidi(context);
    }
    // Ends the driver first, so no block runs while the performance and the context are taken
    // down.
    ~PerformanceSlotStepsTest() override { driver.reset(); }

    /** The performance with its tracks; set it up, then select(). */
    Performance& build(const std::vector<TrackType>& types)
    {
        // The performances helper owns the object; the pointer kept here is only borrowed.
        performance = &performances.make({});
        TrackList& list = performance->getTrackList();
        EXPECT_EQ(static_cast<int>(types.size()),
                  list.createChildren(-1, static_cast<int>(types.size()), Object::ChangedInternallyDirect));
        for (std::size_t i = 0; i < types.size(); ++i)
        {
            setDirect(slot(static_cast<int>(i)).getTypeParameter(), types[i]);
            // Tracks without a program are left as they are. The others get one patch with a
            // single voice per note.
            if (Program* program = track(static_cast<int>(i)).getProgram())
                program->addPatch(std::make_unique<ProgramPatchBase>()).getNoteVoices().voices = 1;
        }
        return *performance;
    }
    /** Selected as the performance selection does it, then the driver runs
        until every track is active. */
    void select()
    {
        performances.play(*performance);
        driver = std::make_unique<OfflineAudioDriver>(context);
        ASSERT_TRUE(driver->start());
        // Activation needs blocks to run, so the driver is stepped until it is done. The limit of
        // 100 turns a stuck activation into a failure.
        for (int block = 0; block < 100 && !allActive(); ++block)
            driver->runBlocks(1);
        ASSERT_TRUE(allActive());
    }
    bool allActive()
    {
        for (int i = 0; i < performance->getTrackList().getNumChildren(); ++i)
            if (!track(i).isTrackActive())
                return false;
        return true;
    }
    /** A change made while the driver keeps running blocks (it may wait for one). */
    void whilePlaying(const std::function<void()>& change)
    {
        changeWhilePlaying(*driver, change);
        // One more block after the change, so that the mixer records are up to date when the test
        // reads them.
        driver->runBlocks(1);
    }
    // Only queues the message. Nothing reaches a track until blocks run, so a deliver() or a run
    // of blocks has to follow before the result is checked.
    void queue(uint8_t status, int data1, int data2)
    {
        ASSERT_TRUE(context.get<EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
            nullptr, message(status, data1, data2)));
    }

    /** Runs blocks until the engine has taken every queued message. */
    void deliver()
    {
        // The limit of 10000 blocks makes a queue that is never emptied fail the assertion instead
        // of looping forever.
        SubrateEventProcessor& input = *context.get<EngineResources>().engine->getSubrateEventProcessor();
        for (int block = 0; block < 10000 && input.getNumQueued() != 0; ++block)
            driver->runBlocks(1);
        ASSERT_EQ(0u, input.getNumQueued());
    }

    AudioBusRegistry& registry() { return *context.get<AudioBusResources>().audioBusRegistry; }
    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    Track& track(int i) { return *slot(i).getTrack(); }
    /** The keys track i holds, in press order. */
    Keys keys(int i)
    {
        const ChannelValues& values = *track(i).getChannelValues();
        Keys held;
        for (int k = 0; k < values.getNumHeldKeys(); ++k)
            held.push_back(values.getHeldKey(k));
        return held;
    }
    /** Track i's gains of its output (path 0) or of send path - 1. */
    MixerChannelAudioRateParams::GainMatrix pathGains(int i, int path)
    {
        const SoundingTrackData* data = slot(i).getCurrentSoundingData();
        const MixerChannelAudioRateParams* record =
            data != nullptr ? registry().getChannelRecord(data->getMixerChannel()) : nullptr;
        // Without sounding data or a channel record the gains are all zero, which looks like
        // silence. Tests that expect silence therefore check outputGain() first.
        if (record == nullptr)
            return MixerChannelAudioRateParams::GainMatrix{};
        return path == 0 ? record->outputGains : record->sends[static_cast<size_t>(path - 1)].gains;
    }
    float outputGain(int i)
    {
        const SoundingTrackData* data = slot(i).getCurrentSoundingData();
        const MixerChannelAudioRateParams* record =
            data != nullptr ? registry().getChannelRecord(data->getMixerChannel()) : nullptr;
        if (record == nullptr)
            return -1.0f;
        float sum = 0.0f;
        for (float gain : record->outputGains)
            sum += gain;
        return sum;
    }

    // Members are destroyed from the bottom up: the driver, then the performances, then the
    // context they all use.
    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    TestSupport::SlotPerformances performances{context};
    std::unique_ptr<OfflineAudioDriver> driver;
    Performance* performance = nullptr;
};

} // namespace

TEST_F(PerformanceSlotStepsTest, SoloingOneTrackSilencesTheMixerChannelOfTheOther)
{
    build({TrackTypeAudio, TrackTypeAudio});
    select();
    driver->runBlocks(2);
    // Both tracks must sound beforehand, otherwise the silence checked later would prove nothing
    // about the solo.
    ASSERT_GT(outputGain(0), 0.0f);
    ASSERT_GT(outputGain(1), 0.0f);

    whilePlaying([&] { setDirect(*track(0).getSolo(), 1); });
    EXPECT_GT(outputGain(0), 0.0f) << "the soloed track sounds";
    EXPECT_EQ(0.0f, outputGain(1)) << "the other one is muted";

    whilePlaying([&] { setDirect(*track(0).getSolo(), 0); });
    EXPECT_GT(outputGain(1), 0.0f) << "without a solo every track sounds again";
}

TEST_F(PerformanceSlotStepsTest, AControllerModulatingATracksMutePanOrSendMovesItsMixerChannel)
{
    constexpr int controller = 20;
    using Gains = MixerChannelAudioRateParams::GainMatrix;
    // Adding up the four gains is enough, as a muted or closed path has zeros throughout.
    const auto silent = [](const Gains& g) { return g[0] + g[1] + g[2] + g[3] == 0.0f; };
    struct Case
    {
        const char* what;
        TrackType type;
        // Picks the parameter to be modulated on the case's track. The matching test in moved must
        // be false before the controller arrives and true after it.
        std::function<ServerObject&(Track&)> parameter;
        /** 0: the output; 1: the first send. */
        int path;
        std::function<bool(const Gains&)> moved;
    };
    // Makes the track's first send on the first call and returns that same one later. The return
    // type is spelled out because a lambda would otherwise return a copy.
    const auto send = [](Track& t) -> TrackSend&
    {
        if (t.getSends().getNumChildren() == 0)
            EXPECT_EQ(1, t.getSends().createChildren(-1, 1, Object::ChangedInternallyDirect));
        return *t.getSends().getSend(0);
    };
    const Case cases[] = {
        {"Mute", TrackTypeAudio, [](Track& t) -> ServerObject& { return t.getMute(); }, 0, silent},
        {"Pan", TrackTypeAudio, [](Track& t) -> ServerObject& { return t.getOutput().getPan(); }, 0,
         [](const Gains& g) { return g[1] + g[3] > 2.0f * (g[0] + g[2]); }},
        {"send Volume", TrackTypeAudio, [&](Track& t) -> ServerObject& { return send(t).getVolume(); }, 1,
         [&](const Gains& g) { return !silent(g); }},
        // An instrument track's mixer channel reads the controllers of its own channel values.
        {"instrument track Mute", TrackTypeInstrument, [](Track& t) -> ServerObject& { return t.getMute(); }, 0,
         silent},
        {"instrument track send Volume", TrackTypeInstrument,
         [&](Track& t) -> ServerObject& { return send(t).getVolume(); }, 1, [&](const Gains& g) { return !silent(g); }},
    };
    // One track per case, all in one performance.
    std::vector<TrackType> types;
    // Track i belongs to case i, so the later loops can use one index for both.
    for (const Case& c : cases)
        types.push_back(c.type);
    build(types);
    for (int i = 0; i < static_cast<int>(types.size()); ++i)
    {
        ServerObject& parameter = cases[i].parameter(track(i));
        ASSERT_EQ(1, parameter.createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(0));
        // The selector counts controllers from 6 for CC 1, so CC 20 is 6 + 20 - 1 = 25.
        setDirect(modulation.getSourceSelector(), 6 + controller - 1); // "CC 20 (+)"
        setDirect(modulation.getIntensityParameter(), 100);
    }
    select();
    driver->runBlocks(2);
    for (int i = 0; i < static_cast<int>(types.size()); ++i)
    {
        const Case& c = cases[i];
        // Shows that the track is sounding with its output open, so a silent output after the
        // controller can only come from the modulation.
        ASSERT_GT(outputGain(i), 0.0f) << c.what;
        EXPECT_FALSE(c.moved(pathGains(i, c.path))) << c.what << ::testing::PrintToString(pathGains(i, c.path));
    }

    // The highest controller value at an intensity of 100 drives each parameter as far as it goes.
    // Two more blocks then let the new gains reach the mixer records.
    queue(0xB0, controller, 127);
    deliver();
    driver->runBlocks(2);
    for (int i = 0; i < static_cast<int>(types.size()); ++i)
    {
        const Case& c = cases[i];
        EXPECT_TRUE(c.moved(pathGains(i, c.path))) << c.what << ::testing::PrintToString(pathGains(i, c.path));
    }
}

TEST_F(PerformanceSlotStepsTest, TheArpeggiatorPlaysTheTransposedKeysAndHoldLatchesNoneOfItsNotes)
{
    build({TrackTypeInstrument});
    ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(playingArpeggiator()));
    setDirect(performance->getTranspose(), 2);
    // Hold is on from the start, so the arpeggiator's own releases would be latched if they took
    // the same way as those of played keys.
    setDirect(performance->getHold(), 1);
    select();

    queue(0x90, 60, 100);
    // Every step plays the one key: its note, then its release, twice over.
    std::vector<Keys> seen;
    // Collects only changes: the empty state before the first note is skipped, and a key held over
    // several blocks counts once. It stops after four entries, two notes with their releases.
    for (int block = 0; block < 400 && seen.size() < 4; ++block)
    {
        driver->runBlocks(1);
        if (seen.empty() ? !keys(0).empty() : seen.back() != keys(0))
            seen.push_back(keys(0));
    }
    EXPECT_EQ((std::vector<Keys>{{62}, {}, {62}, {}}), seen) << "2 up, and the arpeggiator's releases pass Hold";

    // Hold keeps the released key in the arpeggiator until it is turned off.
    queue(0x80, 60, 0);
    deliver();
    // The player has let go of 60, but the withheld release keeps its active note, so the
    // arpeggiator goes on playing.
    EXPECT_FALSE(performance->getActiveNotes().empty());
    whilePlaying([&] { setDirect(performance->getHold(), 0); });
    // Gives the running step time to end after the release has come through.
    driver->runBlocks(400);
    EXPECT_EQ(Keys{}, keys(0));
    EXPECT_TRUE(performance->getActiveNotes().empty()) << "the withheld release reached the arpeggiator";
}

TEST_F(PerformanceSlotStepsTest, WithLayerRotationAnAuxTrackGetsEveryNoteOn)
{
    build({TrackTypeInstrument, TrackTypeInstrument, TrackTypeAux});
    // Rotation is set up before the performance sounds, so it applies from the very first note.
    setDirect(performance->getLayerRotate()->getEnable(), 1);
    select();

    for (int key : {60, 61, 62, 63})
        queue(0x90, key, 100);
    deliver();
    // 60 goes to the first layer, 61 to the second, 62 to the first and 63 to the second, whereas
    // the aux track gets all four.
    EXPECT_EQ((Keys{60, 62}), keys(0)) << "the layers take turns";
    EXPECT_EQ((Keys{61, 63}), keys(1));
    EXPECT_EQ((Keys{60, 61, 62, 63}), keys(2)) << "the aux track is no layer";

    // Each release must go where its note-on went and not take a turn in the rotation, or a key
    // would be left hanging on the other layer.
    for (int key : {60, 61, 62, 63})
        queue(0x80, key, 0);
    deliver();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Keys{}, keys(i)) << "track " << i;
}

TEST_F(PerformanceSlotStepsTest, AFiringOfTheLayerRotationsResetStartsTheRotationAgain)
{
    build({TrackTypeInstrument, TrackTypeInstrument});
    LayerRotate& rotate = *performance->getLayerRotate();
    setDirect(rotate.getEnable(), 1);
    constexpr int controller = 20;
    setDirect(rotate.getResetTrigger().getEnableParameter(), 1);
    // Counted as in the modulation test: CC 20 is selector value 25.
    setDirect(rotate.getResetTrigger().getSourceSelector(), 6 + controller - 1); // "CC 20 (+)"
    select();

    for (int key : {60, 61, 62})
        queue(0x90, key, 100);
    deliver();
    // After three notes the next turn would be the second layer's. That is what makes the reset
    // visible, as 63 then goes to the first layer instead.
    ASSERT_EQ((Keys{60, 62}), keys(0));
    ASSERT_EQ((Keys{61}), keys(1));

    queue(0xB0, controller, 127); // past the threshold of 50 %
    deliver();
    // Lets the trigger be evaluated before the next note is queued.
    driver->runBlocks(2);
    queue(0x90, 63, 100);
    deliver();
    EXPECT_EQ((Keys{60, 62, 63}), keys(0)) << "the rotation started again from the first layer";
    EXPECT_EQ((Keys{61}), keys(1));
}

TEST_F(PerformanceSlotStepsTest, TheGlobalTransposeMovesTheNotesOfTheSoundingPerformance)
{
    build({TrackTypeInstrument});
    setDirect(performance->getTranspose(), 1);
    select();
    Object& globalTranspose = *context.getGlobalKeyShiftSetting(true);

    whilePlaying([&] { globalTranspose.setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect); });
    // The performance's own 1 and the global 3 add up, so key 60 sounds as 64.
    EXPECT_EQ(4, performance->getNoteShift());
    queue(0x90, 60, 100);
    deliver();
    EXPECT_EQ(Keys{64}, keys(0));
    // The release of 60 has to end 64, the note that the shifted press started.
    queue(0x80, 60, 0);
    deliver();
    EXPECT_EQ(Keys{}, keys(0));
}

namespace
{

/** Notes the performance's pending edits when a macro is added. */
class PendingAtInsertion : public Object::Listener
{
public:
    explicit PendingAtInsertion(Performance& watched) : performance(watched) {}
    // Called while the list is being changed, so it catches the count in the middle of the edit,
    // which cannot be seen from outside once the edit is over.
    void objectChildAdded(Object*, int, int) override { pending = performance.getPendingCount(); }

    Performance& performance;
    // Atomic, so the callback may run on another thread than the one that reads it. The starting
    // value of -1 would show that no child was ever added.
    std::atomic<int32_t> pending{-1};
};

} // namespace

TEST_F(PerformanceSlotStepsTest, AddingAMacroToASoundingPerformanceIsAPendingEdit)
{
    build({TrackTypeInstrument});
    select();
    Performance::MacroList& macros = performance->getMacroModifiers();
    PendingAtInsertion watcher(*performance);
    macros.addListener(&watcher);

    int created = 0;
    whilePlaying([&] { created = macros.createChildren(-1, 1, Object::ChangedInternallyDirect); });
    // The watcher lives on this function's stack, so it has to leave the list before it goes out
    // of scope.
    macros.removeListener(&watcher);
    EXPECT_EQ(1, created);
    // One pending edit during the insertion and none afterwards: the pause is passed from the list
    // up to the performance and is balanced again.
    EXPECT_EQ(1, watcher.pending.load()) << "the list's pause reached the performance";
    EXPECT_EQ(0, performance->getPendingCount()) << "and ended with the edit";
}
