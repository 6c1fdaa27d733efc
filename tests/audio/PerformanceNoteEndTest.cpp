// Every note ends as a sequencer or a keyboard plays it: streams of note-ons
// and note-offs through the engine's input and blocks (keys struck again
// while held, pedals, mono, the arpeggiator, Hold, the chord processor, a
// transposition, layer rotation, two sources, all notes off), and a long
// seeded stream over all sixteen channels; each ends with no voice, no held
// key and no note remembered.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "../support/RandomNoteStream.h"
#include "Bank/ChordProcessor.h"
#include "Bank/NoteAndVelocity.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/LayerRotate.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch whose voices end once released, not before. */
class NoteEndPatch : public ProgramPatchBase
{
public:
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

/** A performance of instrument tracks (a one-voice patch each) selected
    through the sound-transition manager, played from the instrument's own
    keys (local) and an external input, their MIDI queued as the engine's
    input. Track 0 listens on the global channel 1; track i > 0 on channel
    i + 1. */
class NoteEndRig
{
public:
    explicit NoteEndRig(int numTracks = 1)
    {
        engine.get<EngineResources>().qftManager->stopTimer();
        MidiTest::handleAllMidi(engine);
        engine.get<EngineResources>().engine->getInternalMidiGroup().addInput(&local);
        engine.get<EngineResources>().engine->getExternalMidiGroup().addInput(&external);
        performance = std::make_unique<Performance>("Performance", engine);
        EXPECT_EQ(numTracks,
                  performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int i = 0; i < numTracks; ++i)
        {
            setDirect(slot(i).getTypeParameter(), TrackTypeInstrument);
            ProgramPatchBase& patch = track(i).getProgram()->addPatch(std::make_unique<NoteEndPatch>());
            patch.getNoteVoices().voices = 1;
            // A key struck again sounds again beside its older note, as on a piano.
            patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
            if (i > 0)
            {
                setDirect(track(i).getUseGlobalMidiChannel(), 0);
                setDirect(track(i).getMidiInputChannelParameter(), i);
            }
            performance->addTrack(slot(i));
        }
        performance->setLoadState(PoolObject::Loaded);
    }
    ~NoteEndRig()
    {
        driver.stop();
        engine.get<EngineResources>().qftManager->releaseAll();
        engine.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&local);
        engine.get<EngineResources>().engine->getExternalMidiGroup().removeInput(&external);
        Context::WriteLock exclusive(engine);
        performance.reset();
    }

    /** Selected, then blocks until its tracks sound. */
    void play()
    {
        engine.get<EngineResources>().qftManager->requestPerformance(performance.get());
        engine.get<EngineResources>().qftManager->timerCallback();
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(runBlocksUntil(
            [&]
            {
                for (int i = 0; i < numTracks(); ++i)
                    if (!track(i).isTrackActive())
                        return false;
                return true;
            }));
    }
    /** Queued at the engine's input from input, then blocks until the engine took them. */
    void send(MidiInputDevice& input, const std::vector<std::vector<uint8_t>>& messages)
    {
        SubrateEventProcessor& queue = *engine.get<EngineResources>().engine->getSubrateEventProcessor();
        for (const std::vector<uint8_t>& bytes : messages)
            ASSERT_TRUE(queue.queueMidiMessage(&input, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()))));
        ASSERT_TRUE(runBlocksUntil([&] { return queue.getNumQueued() == 0; }));
        driver.runBlocks(2);
    }
    void send(const std::vector<std::vector<uint8_t>>& messages) { send(local, messages); }
    void setWhilePlaying(Object& setting, int32_t value)
    {
        changeWhilePlaying(driver, [&] { setting.setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
        driver.runBlocks(2);
    }
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 100000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }
    /** The performance's arpeggiator plays every key. */
    void useArpeggiator() { ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(playingArpeggiator())); }

    int numTracks() { return performance->getTrackList().getNumChildren(); }
    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    InstrumentTrack& track(int i) { return dynamic_cast<InstrumentTrack&>(*slot(i).getTrack()); }
    SoundingInstrumentTrackData* data(int i)
    {
        return dynamic_cast<SoundingInstrumentTrackData*>(slot(i).getCurrentSoundingData());
    }
    /** The voices the pool holds (the "Voice Count" meter's), read between blocks. */
    int voices() { return engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }

    /** What is left of the notes once the voices had time to end: empty when
        nothing holds a voice, a key, a cluster, a remembered note, a
        withheld note-off or a note-off that a key still waits for. */
    std::string leftovers()
    {
        runBlocksUntil([&] { return voices() == 0; }, 2000);
        std::ostringstream left;
        VoicePool& pool = *engine.get<EngineResources>().voicePool;
        if (voices() != 0)
            left << voices() << " voices; ";
        if (const int busy = pool.getNumClusters() - pool.getClusters(VoicePool::Free).size(); busy != 0)
            left << busy << " clusters not free; ";
        for (int i = 0; i < numTracks(); ++i)
        {
            if (const int held = track(i).getChannelValues()->getNumHeldKeys(); held != 0)
                left << "track " << i << " holds " << held << " keys (first "
                     << track(i).getChannelValues()->getHeldKey(0) << "); ";
            SoundingInstrumentTrackData* sounding = data(i);
            if (sounding == nullptr)
                continue;
            if (sounding->getNumHeldKeys() != 0)
                left << "track " << i << "'s sound holds " << sounding->getNumHeldKeys() << " keys; ";
            TimbreVoiceAllocator& allocator = sounding->getVoiceAllocator();
            for (int state = TimbreVoiceAllocator::KeyDown; state < TimbreVoiceAllocator::numHoldingStates; ++state)
                if (const int n =
                        allocator.getClusters(static_cast<TimbreVoiceAllocator::ClusterHoldingState>(state)).size();
                    n != 0)
                    left << "track " << i << ": " << n << " clusters in holding state " << state << "; ";
            if (allocator.getNumDelayedEvents() != 0)
                left << "track " << i << ": " << allocator.getNumDelayedEvents() << " waiting events; ";
            for (int key = 0; key < TimbreVoiceAllocator::numKeys; ++key)
                if (const int32_t owed = allocator.countKeyDownNotes(key); owed != 0)
                    left << "track " << i << ": key " << key << " still waits for " << owed << " note-offs; ";
        }
        if (!performance->getActiveNotes().empty())
            left << performance->getActiveNotes().size() << " remembered notes (first "
                 << performance->getActiveNotes().begin()->first << "); ";
        if (performance->getSuppressedEvents().isWithholding())
            left << performance->getSuppressedEvents().size() << " withheld note-offs; ";
        if (const int held = performance->getChannelValues(0).getNumHeldKeys(); held != 0)
            left << "the performance holds " << held << " keys; ";
        if (const auto* arp = dynamic_cast<const ArpeggiatorSlot*>(performance->getArpeggiator().getSlot()))
            if (const int held = arp->getEngine().getEngine().noteState.heldCount; held != 0)
                left << "the arpeggiator holds " << held << " keys; ";
        return left.str();
    }

    AudioTest::AudioTestProduct product;
    EngineContext engine{TestSupport::clockedOptions(2)};
    MidiInputDevice local{&engine, nullptr, "Local Keys"};
    MidiInputDevice external{&engine, nullptr, "External Keys"};
    std::unique_ptr<Performance> performance;
    OfflineAudioDriver driver{engine};
};

} // namespace

TEST(PerformanceNoteEndTest, EveryStreamEndsWithNoVoiceAndNoHeldKey)
{
    // Each stream gives every note-on its note-off.
    struct Row
    {
        const char* name;
        int tracks;
        std::function<void(NoteEndRig&)> setUp;
        std::function<void(NoteEndRig&)> stream;
    };
    const auto none = [](NoteEndRig&) {};
    const auto mono = [](bool legato)
    {
        return [legato](NoteEndRig& rig)
        {
            Program::VoiceAssignment& assignment = rig.track(0).getProgram()->getVoiceAssignment();
            assignment.mode = Program::MODE_MONO;
            assignment.monoLegato = legato;
            assignment.monoPriority = Program::MONO_PRIORITY_LAST;
        };
    };
    const std::vector<Row> rows = {
        {"struck twice, 8n note-offs", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(1, rig.voices()) << "one note-off ends the older note";
             rig.send({{0x80, 60, 0}});
         }},
        {"struck three times, 9n velocity-0 note-offs", 1, none,
         [](NoteEndRig& rig) {
             rig.send({{0x90, 60, 100}, {0x90, 60, 90}, {0x90, 60, 80}, {0x90, 60, 0}, {0x90, 60, 0}, {0x90, 60, 0}});
         }},
        {"struck twice, then once more between the note-offs", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"a one-shot that ended before its key-up, struck again", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}});
             // Its sample ran out: the voice model cuts it, between blocks.
             ASSERT_EQ(1, rig.voices());
             rig.engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active).head()->cut();
             ASSERT_TRUE(rig.runBlocksUntil([&] { return rig.voices() == 0; }, 100)) << "the one-shot ends";
             rig.send({{0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(1, rig.voices()) << "the one-shot's note-off leaves the new note sounding";
             rig.send({{0x80, 60, 0}});
         }},
        {"struck twice under the damper", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "the damper holds both";
             rig.send({{0xB0, 64, 0}});
         }},
        {"struck twice under sostenuto", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "sostenuto holds the key";
             rig.send({{0xB0, 66, 0}});
         }},
        {"mono", 1, mono(false),
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 62, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"mono legato", 1, mono(true),
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 62, 100}, {0x80, 60, 0}, {0x80, 62, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"arpeggiator on", 1, [](NoteEndRig& rig) { rig.useArpeggiator(); },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 64, 100}});
             rig.driver.runBlocks(300);
             rig.send({{0x80, 60, 0}, {0x80, 64, 0}});
             EXPECT_TRUE(rig.runBlocksUntil([&] { return rig.voices() == 1; }, 400))
                 << "the key struck twice still plays";
             rig.send({{0x80, 60, 0}});
         }},
        {"arpeggiator on, struck twice under the damper", 1, [](NoteEndRig& rig) { rig.useArpeggiator(); },
         [](NoteEndRig& rig)
         {
             rig.send({{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             rig.driver.runBlocks(300);
             rig.send({{0xB0, 64, 0}});
             rig.driver.runBlocks(300);
         }},
        {"Hold on", 1, [](NoteEndRig& rig) { setDirect(rig.performance->getHold(), 1); },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x92, 62, 100}});
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}, {0x82, 62, 0}});
             EXPECT_EQ(3, rig.voices()) << "Hold keeps the notes";
             rig.setWhilePlaying(rig.performance->getHold(), 0);
         }},
        {"chord trigger struck twice, and on channel 3", 1,
         [](NoteEndRig& rig) { addTriggerChord(rig.performance->getChordProcessor()); },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "the second press holds its chord";
             rig.send({{0x80, 60, 0}, {0x92, 60, 100}, {0x82, 60, 0}});
         }},
        {"transposition changed between", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}});
             rig.setWhilePlaying(rig.performance->getTranspose(), 3);
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}});
         }},
        {"layer rotation", 3,
         [](NoteEndRig& rig)
         {
             setDirect(rig.performance->getLayerRotate()->getEnable(), 1);
             for (int i = 1; i < 3; ++i)
                 setDirect(rig.track(i).getUseGlobalMidiChannel(), 1);
         },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}});
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}, {0x80, 60, 0}, {0x80, 60, 0}});
         }},
        {"two sources on one key", 2, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}});
             rig.send(rig.external, {{0x90, 60, 100}, {0x91, 60, 100}, {0x91, 60, 100}});
             rig.send({{0x80, 60, 0}});
             rig.send(rig.external, {{0x80, 60, 0}, {0x91, 60, 0}, {0x81, 60, 0}});
             rig.send({{0x80, 60, 0}});
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        NoteEndRig rig(row.tracks);
        row.setUp(rig);
        rig.play();
        row.stream(rig);
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceNoteEndTest, AllNotesOffEndsANoteWhoseEntryIsGone)
{
    for (const bool damper : {false, true})
    {
        SCOPED_TRACE(damper ? "damper down" : "damper up");
        NoteEndRig rig;
        rig.play();
        if (damper)
            rig.send({{0xB0, 64, 127}});
        // Remembered notes: one on channel 1, one on channel 2 of the same track.
        rig.send({{0x90, 60, 100}, {0x91, 64, 100}});
        // A note that reached the track without an entry, as a key struck
        // again used to leave one: between blocks, on the engine's side.
        const uint8_t lost[3] = {0x90, 60, 100};
        rig.track(0).processMidiMessage(MidiMessage(lost, 3));
        rig.driver.runBlocks(2);
        ASSERT_EQ(3, rig.voices());
        ASSERT_EQ(2u, rig.performance->getActiveNotes().size());

        rig.send({{0xB0, 123, 0}});
        EXPECT_EQ(1, rig.performance->getChannelValues(0).getNumHeldKeys()) << "the key of channel 2 is still down";
        if (damper)
        {
            EXPECT_EQ(3, rig.voices()) << "the damper holds them as after their key-ups";
            rig.send({{0xB0, 64, 0}});
        }
        EXPECT_TRUE(rig.runBlocksUntil([&] { return rig.voices() == 1; }, 100))
            << rig.voices() << ": both notes of channel 1 end, the one of channel 2 sounds on";
        ASSERT_EQ(1u, rig.performance->getActiveNotes().size());
        // The keys come up afterwards; the played key of channel 1 ends nothing more.
        rig.send({{0x80, 60, 0}, {0x81, 64, 0}});
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceNoteEndTest, ALongRandomStreamAtBlockRateEndsIdle)
{
    constexpr int numPairs = 12000;
    for (const uint32_t seed : {146u, 8146u, 20146u})
    {
        // The last stream plays the global channel through the arpeggiator.
        const bool arpeggiator = seed == 20146u;
        SCOPED_TRACE("seed " + std::to_string(seed) + (arpeggiator ? ", arpeggiator on" : ""));
        NoteEndRig rig(4);
        if (arpeggiator)
            rig.useArpeggiator();
        rig.play();
        SubrateEventProcessor& queue = *rig.engine.get<EngineResources>().engine->getSubrateEventProcessor();
        TestSupport::RandomNoteStream player(seed);
        int messages = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!player.done(numPairs))
        {
            // A few events a block, as a busy sequencer sends them.
            for (int i = 0; i < 3 && !player.done(numPairs); ++i)
                for (const TestSupport::RandomNoteStream::Event& event : player.next(numPairs))
                {
                    ASSERT_TRUE(queue.queueMidiMessage(
                        event.external ? &rig.external : &rig.local,
                        MidiMessage(event.bytes.data(), static_cast<int32_t>(event.bytes.size()))));
                    ++messages;
                }
            rig.driver.runBlocks(1);
        }
        ASSERT_TRUE(rig.runBlocksUntil([&] { return queue.getNumQueued() == 0; }));
        EXPECT_EQ(numPairs, player.getEnded());
        EXPECT_EQ("", rig.leftovers());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << "seed " << seed << ": " << messages << " messages in " << took.count() << " ms" << std::endl;
    }
}
