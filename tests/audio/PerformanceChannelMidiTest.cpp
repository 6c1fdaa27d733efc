// MIDI through the engine's devices into a performance selected through the
// sound-transition manager, stepped block by block: which audio channels
// take a message, an audio channel's smoothed controller gliding its volume,
// an aux track on its own MIDI channel, controllers modulating the unison
// voice count and the chord's "Enable", the mode messages that end a
// track's notes, all sound off, malformed channel messages, and the
// arpeggiator's grid query that the playing patches answer.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "PerformanceTestHelpers.h"

#include "Bank/ProgramChordProcessor.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EventManagerBase.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch that answers the arpeggiator's grid query, and counts the
    queries. Its voices never end by their release, only when damped. */
class GridPatch : public ProgramPatchBase
{
public:
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() == Voice::stateDamped; }
    // Stores the arguments before it raises the count, so a test that sees the new count also sees
    // the arguments that belong to it. The fields are mutable because the query is const, and
    // atomic because the engine may ask from another thread than the test's.
    bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const override
    {
        lastClockUnit.store(clockUnit);
        lastSlot.store(slot);
        ++queries;
        delay = 7.5;
        return true;
    }

    mutable std::atomic<int> queries{0};
    // Both start at -1, which neither a slot index nor a clock unit of a real query has, so a
    // query that never came cannot look like one.
    mutable std::atomic<int32_t> lastClockUnit{-1};
    mutable std::atomic<int32_t> lastSlot{-1};
};

/** A performance with one instrument track (a one-voice patch), selected
    through the sound-transition manager once the test has set it up, and a
    local and an external MIDI input of the engine. The driver is stepped:
    edits after select would wait for a block, so they come before. */
class PerformanceChannelMidiTest : public ::testing::Test
{
protected:
    PerformanceChannelMidiTest()
    {
        // The manager's timer is stopped so that it does not fire between steps; select() calls
        // its callback by hand instead.
        context.get<EngineResources>().qftManager->stopTimer();
        // The two devices differ by their group alone. That is what makes one the instrument's own
        // keys and the other an external input in the channel rules tested below.
        context.get<EngineResources>().engine->getInternalMidiGroup().addInput(&local);
        context.get<EngineResources>().engine->getExternalMidiGroup().addInput(&external);
        performance = std::make_unique<Performance>("Performance", context);
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        setDirect(slot().getTypeParameter(), TrackTypeInstrument);
        auto patch = std::make_unique<GridPatch>();
        // The pointer is taken before the program gets ownership. It stays usable as long as the
        // performance keeps the program.
        gridPatch = patch.get();
        track().getProgram()->addPatch(std::move(patch)).getNoteVoices().voices = 1;
        performance->addTrack(slot());
        // Nothing loads samples here, so the state that a loader would report is set by hand.
        performance->setLoadState(PoolObject::Loaded);
    }
    ~PerformanceChannelMidiTest() override
    {
        // The order matters: the driver stops first, so that no block runs while the manager lets
        // go of the performance, the inputs leave their groups and the performance is destroyed
        // under the write lock.
        driver.stop();
        context.get<EngineResources>().qftManager->releaseAll();
        context.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&local);
        context.get<EngineResources>().engine->getExternalMidiGroup().removeInput(&external);
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    /** Selects the performance and runs blocks until its track sounds. */
    void select()
    {
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        // Stands in for the stopped timer: the request is taken up here, before the driver starts.
        qft.timerCallback();
        ASSERT_TRUE(driver.start());
        // How many blocks the transition takes is not fixed, so blocks run until the track is
        // active. The limit turns a transition that never ends into a failed assertion instead of
        // a hang.
        for (int i = 0; i < 5000 && !track().isTrackActive(); ++i)
            driver.runBlocks(1);
        ASSERT_TRUE(track().isTrackActive());
        ASSERT_EQ(Performance::Active, performance->getState());
    }
    /** The message arrives at the input; two blocks take it in and compute. */
    void play(MidiInputDevice& input, const std::vector<uint8_t>& bytes)
    {
        input.handleIncomingMessage(&input, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        driver.runBlocks(2);
    }
    /** Runs blocks until done() holds, at most maxBlocks; whether it held. */
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 1000)
    {
        // The condition is tested before each block, so no block runs if it already holds. It is
        // evaluated once more for the result, so done must be free of side effects.
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }
    /** The voices the pool holds (the "Voice Count" meter's), read between blocks. */
    int voices() { return context.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }
    /** Voices that must not be stolen: the engine's stealing for late blocks off. */
    void stopStealingForLateBlocks()
    {
        // The setting is looked up by its displayed name, so a changed name fails the assertion
        // here.
        Object* stealing = context.get<EngineResources>().engine->findSystemSetting("Enable Reactive Stealing");
        ASSERT_NE(nullptr, stealing);
        stealing->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    }
    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    /** Adds a modulation of parameter by controller at the intensity's maximum. */
    static void modulateByController(ServerObject& parameter, int controller)
    {
        // The new child is appended, so the number of children before the call is its index.
        const int index = parameter.getNumChildren();
        ASSERT_EQ(1, parameter.createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(index));
        // The sources for controllers follow one another from entry 6 for controller 1, so
        // controller 20 is entry 25.
        setDirect(modulation.getSourceSelector(), 6 + controller - 1); // "CC n (+)"
        modulation.getIntensityParameter().setValue(modulation.getIntensityParameter().getMaxValue(),
                                                    Object::ChangedInternallyDirect);
    }
    int heldKeys() { return track().getChannelValues()->getNumHeldKeys(); }
    // Reads the level of the first output from the parameters that the last block computed for the
    // performance's slot. The performance has to be selected, since its slot index is used.
    float mainGain()
    {
        return context.getPerformanceAudioRateParams(performance->getSlotIndex())->outputParams[0].level;
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    MidiInputDevice local{&context, nullptr, "Local Keys"};
    MidiInputDevice external{&context, nullptr, "External Keys"};
    std::unique_ptr<Performance> performance;
    GridPatch* gridPatch = nullptr;
    OfflineAudioDriver driver{context};
};

} // namespace

TEST_F(PerformanceChannelMidiTest, AnAudioChannelOnItsOwnMidiChannelTakesOnlyThatChannelsControllers)
{
    AudioOutputChannel& channel = *performance->getAudioOutputChannels().getChannel(0);
    setDirect(channel.getMixerMidiControl().getCc7Switch(), 1);
    setDirect(channel.getMixerMidiControl().getCc11Switch(), 1);
    // With the global channel off, the channel's own number counts. It is zero-based: 4 is MIDI
    // channel 5, whose controller messages have the status 0xB4.
    setDirect(channel.getUseGlobalMidiChannel(), 0);
    setDirect(channel.getMidiChannelParameter(), 4);
    select();
    ASSERT_EQ(0, context.getGlobalMidiChannel());
    ASSERT_FLOAT_EQ(1.0f, mainGain());

    struct Case
    {
        const char* what;
        MidiInputDevice& input;
        std::vector<uint8_t> bytes;
        float gain;
    };
    // The cases build on each other, as nothing is reset between them. The first three would
    // silence the output if they were taken. The fourth is taken, and 64 gives 0.25, not a half.
    // The last would silence it again, so the gain has to stay at 0.25.
    const Case cases[] = {
        {"local playing on channel 1", local, {0xB0, 7, 0}, 1.0f},
        {"external on the global channel 1", external, {0xB0, 7, 0}, 1.0f},
        {"external on channel 3", external, {0xB2, 7, 0}, 1.0f},
        {"external on channel 5", external, {0xB4, 7, 64}, 0.25f},
        {"local expression on channel 1", local, {0xB0, 11, 0}, 0.25f},
    };
    for (const Case& c : cases)
    {
        play(c.input, c.bytes);
        EXPECT_FLOAT_EQ(c.gain, mainGain()) << c.what;
    }
}

TEST_F(PerformanceChannelMidiTest, AnAudioChannelsSmoothedControllerGlidesItsModulatedVolume)
{
    AudioOutputChannel& channel = *performance->getAudioOutputChannels().getChannel(0);
    // The volume starts low to leave the modulation room to raise it.
    setDirect(channel.getVolume(), -300);
    modulateByController(channel.getVolume(), 1);
    // A quarter of the range: the controller's top stays inside it.
    auto& modulation = dynamic_cast<Modulation&>(*channel.getVolume().getChild(0));
    setDirect(modulation.getIntensityParameter(), modulation.getIntensityParameter().getMaxValue().toInt() / 4);
    select();
    // The gain has to be at rest before it is read, because the glide is measured against this
    // value.
    driver.runBlocks(2);
    const float resting = mainGain();

    // Controller 1 is read from its smoothed lane, which the channel's block step moves.
    local.handleIncomingMessage(&local, message(0xB0, 1, 127), 0);
    std::vector<float> gains;
    for (int block = 0; block < 40; ++block)
    {
        driver.runBlocks(1);
        gains.push_back(mainGain());
    }
    const float settled = gains.back();
    EXPECT_GT(settled, resting);
    // Two equal gains at the end show that 40 blocks were enough. Without that the last value
    // could still be part of the glide.
    EXPECT_FLOAT_EQ(settled, gains[gains.size() - 2]) << "it settles";
    // Counts the gains strictly between rest and the settled value. A jump within a single block
    // would leave none there.
    const auto gliding = std::count_if(gains.begin(), gains.end(), [&](float g) { return g > resting && g < settled; });
    EXPECT_GE(gliding, 2) << "in steps over blocks: " << ::testing::PrintToString(gains);
}

TEST_F(PerformanceChannelMidiTest, AnAuxTrackOnItsOwnMidiChannelFollowsOnlyThatChannelsControllers)
{
    ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicTrack& auxSlot = *performance->getTrackList().getSignal(1);
    setDirect(auxSlot.getTypeParameter(), TrackTypeAux);
    auto& aux = dynamic_cast<AuxTrack&>(*auxSlot.getTrack());
    setDirect(aux.getUseGlobalMidiChannel(), 0);
    // Again zero-based, so the aux track listens to channel 5 while the global channel is 1.
    setDirect(aux.getMidiInputChannelParameter(), 4);
    setDirect(aux.getMixerMidiControl().getCc7Switch(), 1);
    setDirect(aux.getOutput().getVolume(), -300);
    modulateByController(aux.getOutput().getVolume(), 20);
    // The slot is added once its type, channel and modulation are set, and before the selection,
    // after which an edit would have to wait for a block.
    performance->addTrack(auxSlot);
    select();
    // select() waits for the instrument track alone, so the aux track's activation is awaited
    // separately.
    ASSERT_TRUE(runBlocksUntil([&] { return aux.isTrackActive(); }));
    driver.runBlocks(2);
    // Returns -1 while the track has no sounding data or mixer record. None of the expectations
    // accepts that value: rest and raised compare with a positive gain, and silent asks for
    // exactly zero.
    const auto gain = [&]
    {
        const SoundingTrackData* data = auxSlot.getCurrentSoundingData();
        const MixerChannelAudioRateParams* record =
            data != nullptr
                ? context.get<AudioBusResources>().audioBusRegistry->getChannelRecord(data->getMixerChannel())
                : nullptr;
        return record != nullptr ? record->outputGains[0] : -1.0f;
    };
    const float resting = gain();
    ASSERT_GT(resting, 0.0f);

    enum Expected
    {
        rest,
        raised,
        silent
    };
    struct Case
    {
        const char* what;
        MidiInputDevice& input;
        std::vector<uint8_t> bytes;
        Expected expected;
    };
    // The state carries over from case to case. The third message raises the gain and it stays
    // raised through the fourth, which is ignored. In the last one controller 7 at zero silences
    // the track although controller 20 is still up.
    const Case cases[] = {
        {"local CC 20 on the global channel 1", local, {0xB0, 20, 127}, rest},
        {"external CC 20 on channel 1", external, {0xB0, 20, 127}, rest},
        {"external CC 20 on channel 5", external, {0xB4, 20, 127}, raised},
        {"local CC 7 on the global channel 1", local, {0xB0, 7, 0}, raised},
        {"external CC 7 on channel 5", external, {0xB4, 7, 0}, silent},
    };
    for (const Case& c : cases)
    {
        play(c.input, c.bytes);
        const float now = gain();
        if (c.expected == rest)
            EXPECT_FLOAT_EQ(resting, now) << c.what;
        else if (c.expected == raised)
            EXPECT_GT(now, resting) << c.what;
        else
            EXPECT_EQ(0.0f, now) << c.what;
    }
}

TEST_F(PerformanceChannelMidiTest, ControllersModulatingUnisonCountAndChordEnableMultiplyANotesVoices)
{
    constexpr int unisonController = 20;
    constexpr int chordController = 21;
    // The voices of all five cases add up to 17, as no key is released. A voice stolen in between
    // would make the differences wrong.
    stopStealingForLateBlocks();
    VoiceAssignmentSettings& assign = track().getProgram()->getVoiceAssignSettings();
    modulateByController(assign.getNumUnisonVoices(), unisonController);
    auto& unisonModulation = dynamic_cast<Modulation&>(*assign.getNumUnisonVoices().getChild(0));
    // The intensity is cut from its maximum to 2, so the controller's top gives 1 + 2 = 3 unison
    // voices and its zero leaves one.
    setDirect(unisonModulation.getIntensityParameter(), 2); // "# of Unison Voices" 1 + 2
    ProgramChordProcessor& chord = assign.getChordProcessor();
    ASSERT_EQ(3, chord.getNotes().createChildren(-1, 3, Object::ChangedInternallyDirect));
    // The chord's notes are 60, 64 and 68, three in all, so an enabled chord triples the voices of
    // a key.
    for (int i = 0; i < 3; ++i)
        setDirect(dynamic_cast<NoteAndVelocity&>(*chord.getNotes().getChild(i)).getNoteParameter(), 60 + 4 * i);
    // The stored value is off, so the chord plays only while the controller raises it.
    setDirect(chord.getEnable(), 0);
    modulateByController(chord.getEnable(), chordController);
    // The program plays the chord it read.
    std::string stored;
    ASSERT_TRUE(track().getProgram()->writeToBuffer(stored));
    ASSERT_TRUE(track().getProgram()->readFromBuffer(stored));
    select();

    struct Case
    {
        int unison;
        int chord;
        int voices;
    };
    // The two factors multiply: 3 unison voices for each of 3 chord notes make 9. The last case
    // repeats the first to show that both go back to one when the controllers do.
    const Case cases[] = {{0, 0, 1}, {127, 0, 3}, {0, 127, 3}, {127, 127, 9}, {0, 0, 1}};
    int key = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "CC " << unisonController << " " << c.unison << ", CC " << chordController << " " << c.chord);
        // Both controllers are sent and computed before the key goes down, since the note takes
        // its number of voices when it starts.
        play(local, {0xB0, unisonController, static_cast<uint8_t>(c.unison)});
        play(local, {0xB0, chordController, static_cast<uint8_t>(c.chord)});
        const int before = voices();
        // The key is raised before use, so the cases play 41 to 45. A repeated key could end the
        // voices of its earlier note and spoil the difference.
        play(local, {0x90, static_cast<uint8_t>(++key), 100});
        EXPECT_EQ(c.voices, voices() - before);
    }
}

TEST_F(PerformanceChannelMidiTest, ModeMessagesEndTheNotesOfTheirSourceOnTheirChannel)
{
    select();
    // These are the MIDI mode messages omni off, omni on, mono on and poly on, which also end the
    // notes of their channel.
    for (const uint8_t controller : {124, 125, 126, 127})
    {
        SCOPED_TRACE(static_cast<int>(controller));
        // Both notes are on MIDI channel 1 and differ only in the device they come from, so the
        // source has to decide which one ends.
        play(local, {0x90, 60, 100});
        play(external, {0x90, 62, 100});
        ASSERT_EQ(2, heldKeys());
        ASSERT_EQ(2u, performance->getActiveNotes().size());

        // The status 0xB1 is channel 2, where nothing is held, so both keys must stay.
        play(local, {0xB1, controller, 0});
        EXPECT_EQ(2, heldKeys()) << "another channel";
        play(local, {0xB0, controller, 0});
        EXPECT_EQ(1, heldKeys()) << "the local note ended, the external one still held";
        EXPECT_EQ(1u, performance->getActiveNotes().size());
        // The external note needs its own note-off. Without it the next controller would start
        // with a key already held.
        play(external, {0x80, 62, 0});
        ASSERT_EQ(0, heldKeys());
    }
}

TEST_F(PerformanceChannelMidiTest, AllSoundOffEndsTheHeldVoicesAlsoUnderTheDamper)
{
    stopStealingForLateBlocks();
    select();
    // Both passes use the same performance, so the first has to leave no voice, key or pedal
    // behind for the second.
    for (const bool damper : {false, true})
    {
        SCOPED_TRACE(damper ? "damper down" : "damper up");
        if (damper)
            play(local, {0xB0, 64, 127});
        for (const uint8_t note : {60, 64, 67})
            play(local, {0x90, note, 100});
        // Voices may start some blocks after their notes, so the test waits for all three before
        // it ends them.
        ASSERT_TRUE(runBlocksUntil([&] { return voices() == 3; })) << voices();

        // Controller 120 is all sound off. The patch's voices do not end by a release, so reaching
        // zero shows that they were damped, even with the pedal down.
        play(local, {0xB0, 120, 0});
        EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; })) << voices() << " voices still sound";
        EXPECT_EQ(3, heldKeys()) << "the keys are still down";
        EXPECT_EQ(QftStateMachine::Active, slot().getCurrentSoundingData()->getState()) << "the track's sound goes on";
        play(local, {0x90, 72, 100});
        // Exactly one voice: the new note sounds, and the three keys that are still down do not
        // start again.
        EXPECT_TRUE(runBlocksUntil([&] { return voices() == 1; })) << "the track still plays";

        for (const uint8_t note : {60, 64, 67, 72})
            play(local, {0x80, note, 0});
        play(local, {0xB0, 64, 0});
        // Note-offs and the raised pedal do not end the voices of this patch, so the last one is
        // damped by a second all sound off.
        play(local, {0xB0, 120, 0});
        ASSERT_TRUE(runBlocksUntil([&] { return voices() == 0; }));
    }
}

TEST_F(PerformanceChannelMidiTest, AMalformedChannelMessageIsDroppedWhereItEntersAndCounted)
{
    stopStealingForLateBlocks();
    select();
    EventManagerBase& events = *context.get<EngineResources>().engine->getEventManager();
    // The shapes cover data bytes above 127, messages that are too short or too long, and a status
    // byte in the place of data. Besides notes they include controllers, key and channel pressure,
    // pitch bend and program change.
    const std::vector<std::vector<uint8_t>> shapes = {
        {0x90, 0xBC, 0x64}, // note above 127
        {0x90, 0xFF, 0xFF},
        {0x90, 0x80, 0x64},
        {0x90, 0x3C, 0x80}, // velocity above 127
        {0x90, 0x3C},       // too short
        {0x90},
        {0x90, 0x90, 0x3C},       // a status byte where the note belongs
        {0x90, 0x3C, 0x64, 0x40}, // too long
        {0xB0, 64, 0xFF},         // damper value above 127
        {0xB0, 0xC0, 0x7F},
        {0xA0, 0x3C, 0x80},
        {0xE0, 0x00, 0x80},
        {0xC0, 0x85},
        {0xD0},
    };
    // A null device stands for the event manager, which the event service feeds.
    const struct Source
    {
        const char* name;
        MidiInputDevice* device;
    } sources[] = {
        {"the event manager", nullptr}, {"an external device", &external}, {"the instrument's keys", &local}};
    // Sends the bytes unchanged by the way that belongs to the source: the raw entry of the event
    // manager or the device's own handler.
    const auto send = [&](MidiInputDevice* device, const std::vector<uint8_t>& bytes)
    {
        if (device == nullptr)
            events.rawMidiMessage(bytes.data(), bytes.size());
        else
            device->handleIncomingMessage(device, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    };
    const EngineMidi& midi = context.get<EngineResources>().engine->getMidi();
    SubrateEventProcessor& processor = *context.get<EngineResources>().engine->getSubrateEventProcessor();
    for (const Source& source : sources)
        for (const std::vector<uint8_t>& shape : shapes)
        {
            SCOPED_TRACE(::testing::Message() << source.name << ", " << ::testing::PrintToString(shape));
            // The count is read anew for each message, so a message has to be counted exactly
            // once. Dropping it at two places on the way would fail as well.
            const uint32_t dropped = midi.getNumMalformedDropped();
            send(source.device, shape);
            driver.runBlocks(2);
            // The message must have left no trace in the queue, the voices, the held keys, the
            // gate, the active notes or the damper's value. Values left over from one shape would
            // also show up under the next.
            EXPECT_EQ(0u, processor.getNumQueued());
            EXPECT_EQ(dropped + 1, midi.getNumMalformedDropped());
            EXPECT_EQ(0, voices());
            EXPECT_EQ(0, heldKeys());
            EXPECT_FALSE(performance->getChannelValues(0).getGate());
            EXPECT_EQ(0u, performance->getActiveNotes().size());
            EXPECT_EQ(0, track().getChannelValues()->getController(64).value);
        }

    // The same way in, a well-formed note sounds.
    const uint32_t dropped = midi.getNumMalformedDropped();
    // Without this counterpart the test would also pass if the event manager let nothing through
    // at all.
    send(nullptr, {0x90, 0x3C, 0x64});
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 1; }));
    EXPECT_EQ(1, heldKeys());
    EXPECT_EQ(dropped, midi.getNumMalformedDropped());
}

TEST_F(PerformanceChannelMidiTest, TheArpeggiatorsGridQueryIsAnsweredByThePlayingPatches)
{
    // The settings go in as a stored message that the arpeggiator reads, before the performance is
    // selected.
    ZarvProtocolMessage::DynamicArpeggiator stored;
    ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
    standard.mutable_on_off()->set_value(1);
    standard.mutable_tempo_resolution()->set_value(3); // "1/16"
    // The upper ends of the zone are set so that key 60 with velocity 100 lies inside it and
    // reaches the pattern.
    standard.mutable_scan_zone_params()->mutable_scan_zone_key_top()->set_value(127);
    standard.mutable_scan_zone_params()->mutable_scan_zone_velocity_top()->set_value(127.0f);
    ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(stored.SerializeAsString()));
    select();
    // The selection alone must not ask for the grid, so the query counted below belongs to the
    // key.
    ASSERT_EQ(0, gridPatch->queries.load());

    play(local, {0x90, 60, 100});
    EXPECT_EQ(1, gridPatch->queries.load()) << "the first key starts the pattern on the grid";
    EXPECT_EQ(performance->getSlotIndex(), gridPatch->lastSlot.load());
    // Any positive unit will do; it also rules out the initial -1.
    EXPECT_GT(gridPatch->lastClockUnit.load(), 0);
}
