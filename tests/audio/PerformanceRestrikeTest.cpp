// A key struck again and again, through the engine's input and blocks: one
// note-off ends one note-on however many note-ons of the key one block
// brings (the per-key limit cuts some of them at once), the note vector
// envelopes of a key struck again end one per note-off, and a burst of
// program changes with keys held never deletes the sound that plays.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A one-voice patch whose released voices end while endReleased is set,
    so that a test can look at what a note-off released before it goes. */
class RestrikePatch : public ProgramPatchBase
{
public:
    explicit RestrikePatch(const std::atomic<bool>& endReleased) : endReleased(endReleased)
    {
        getNoteVoices().voices = 1;
        // A key struck again sounds again beside its older notes, as on a piano.
        setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
    }
    bool hasVoiceEnded(const Voice& voice) const override
    {
        return voice.getState() >= Voice::stateReleasing && endReleased.load();
    }

private:
    const std::atomic<bool>& endReleased;
};

/** A performance of instrument tracks selected through the sound-transition
    manager, played from the instrument's keys, its MIDI queued as the
    engine's input and its blocks stepped here. Track 0 listens on the
    global channel 1, track i > 0 on channel i + 1. */
class RestrikeRig
{
public:
    explicit RestrikeRig(int numTracks = 1)
    {
        engine.get<EngineResources>().qftManager->stopTimer();
        // A loaded machine makes the blocks late: no voice may be stolen for that.
        engine.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
        MidiTest::handleAllMidi(engine);
        engine.get<EngineResources>().engine->getInternalMidiGroup().addInput(&local);
        performance = std::make_unique<Performance>("Performance", engine);
        EXPECT_EQ(numTracks,
                  performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int i = 0; i < numTracks; ++i)
        {
            setDirect(slot(i).getTypeParameter(), TrackTypeInstrument);
            track(i).getProgram()->addPatch(std::make_unique<RestrikePatch>(endReleased));
            if (i > 0)
            {
                setDirect(track(i).getUseGlobalMidiChannel(), 0);
                setDirect(track(i).getMidiInputChannelParameter(), i);
            }
            performance->addTrack(slot(i));
        }
        performance->setLoadState(PoolObject::Loaded);
    }
    ~RestrikeRig()
    {
        driver.stop();
        engine.get<EngineResources>().qftManager->releaseAll();
        engine.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&local);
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
    /** Queued at the engine's input together, so that one block takes them
        all; then blocks until it did, and two more. */
    void send(const std::vector<std::vector<uint8_t>>& messages)
    {
        SubrateEventProcessor& queue = *engine.get<EngineResources>().engine->getSubrateEventProcessor();
        for (const std::vector<uint8_t>& bytes : messages)
            ASSERT_TRUE(queue.queueMidiMessage(&local, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()))));
        ASSERT_TRUE(runBlocksUntil([&] { return queue.getNumQueued() == 0; }));
        driver.runBlocks(2);
    }
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 100000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }

    int numTracks() { return performance->getTrackList().getNumChildren(); }
    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    InstrumentTrack& track(int i) { return dynamic_cast<InstrumentTrack&>(*slot(i).getTrack()); }
    TimbreVoiceAllocator& allocator(int i)
    {
        return dynamic_cast<SoundingInstrumentTrackData&>(*slot(i).getCurrentSoundingData()).getVoiceAllocator();
    }
    VoicePool& pool() { return *engine.get<EngineResources>().voicePool; }
    int voices() { return pool().getVoices(VoicePool::Active).size(); }
    /** Blocks until count voices sound (the pool starts a few a block, within the block's time). */
    bool runBlocksUntilSounding(int count)
    {
        return runBlocksUntil(
            [&]
            {
                int sounding = 0;
                LinkedList<Voice>& active = pool().getVoices(VoicePool::Active);
                for (Voice* voice = active.head(); voice != nullptr; voice = active.next(*voice))
                    sounding += voice->getState() == Voice::stateSounding ? 1 : 0;
                return sounding == count;
            });
    }
    /** The voice of the pool on note, or null. */
    Voice* voiceOn(int note)
    {
        LinkedList<Voice>& active = pool().getVoices(VoicePool::Active);
        for (Voice* voice = active.head(); voice != nullptr; voice = active.next(*voice))
            if (voice->getNote() == note)
                return voice;
        return nullptr;
    }

    /** What is left once released voices may end: empty when nothing holds
        a voice, a cluster, a key, a waiting event or a note-off owed to a
        key, and no note is remembered. */
    std::string leftovers()
    {
        endReleased = true;
        runBlocksUntil([&] { return voices() == 0; }, 2000);
        std::ostringstream left;
        if (voices() != 0)
            left << voices() << " voices; ";
        if (const int busy = pool().getNumClusters() - pool().getClusters(VoicePool::Free).size(); busy != 0)
            left << busy << " clusters not free; ";
        for (int i = 0; i < numTracks(); ++i)
        {
            if (const int held = track(i).getChannelValues()->getNumHeldKeys(); held != 0)
                left << "track " << i << " holds " << held << " keys; ";
            if (slot(i).getCurrentSoundingData() == nullptr)
                continue;
            TimbreVoiceAllocator& notes = allocator(i);
            for (int state = TimbreVoiceAllocator::KeyDown; state < TimbreVoiceAllocator::numHoldingStates; ++state)
                if (const int n =
                        notes.getClusters(static_cast<TimbreVoiceAllocator::ClusterHoldingState>(state)).size();
                    n != 0)
                    left << "track " << i << ": " << n << " clusters in holding state " << state << "; ";
            if (notes.getNumDelayedEvents() != 0)
                left << "track " << i << ": " << notes.getNumDelayedEvents() << " waiting events; ";
            for (int key = 0; key < TimbreVoiceAllocator::numKeys; ++key)
                if (const int32_t owed = notes.countKeyDownNotes(key); owed != 0)
                    left << "track " << i << ": key " << key << " still waits for " << owed << " note-offs; ";
        }
        if (!performance->getActiveNotes().empty())
            left << performance->getActiveNotes().size() << " remembered notes; ";
        return left.str();
    }

    AudioTest::AudioTestProduct product;
    EngineContext engine{TestSupport::clockedOptions(2)};
    MidiInputDevice local{&engine, nullptr, "Local Keys"};
    std::atomic<bool> endReleased{true};
    std::unique_ptr<Performance> performance;
    OfflineAudioDriver driver{engine};
};

} // namespace

TEST(PerformanceRestrikeTest, EachNoteOffEndsOneOfTheNoteOnsOneBlockBrings)
{
    constexpr int key = 0x44;
    struct Row
    {
        int strikes;
        bool velocityZero;
        bool damper;
    };
    std::vector<Row> rows;
    for (const bool damper : {false, true})
        for (const bool velocityZero : {false, true})
            for (const int strikes : {4, 5, 8})
                rows.push_back({strikes, velocityZero, damper});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.strikes) + " note-ons, " + (row.velocityZero ? "9n velocity-0" : "8n")
                     + " note-offs" + (row.damper ? ", under the damper" : ""));
        RestrikeRig rig;
        rig.play();
        if (row.damper)
            rig.send({{0xB0, 64, 127}});
        rig.send(std::vector<std::vector<uint8_t>>(static_cast<size_t>(row.strikes), {0x90, key, 0x6C}));
        EXPECT_EQ(3, rig.voices()) << "a key keeps three notes sounding";
        EXPECT_EQ(row.strikes, rig.allocator(0).countKeyDownNotes(key)) << "each note-on waits for its note-off";
        // The voices sound before their keys come up, as 200 ms later.
        ASSERT_TRUE(rig.runBlocksUntilSounding(3));
        rig.driver.runBlocks(50);
        const std::vector<uint8_t> noteOff =
            row.velocityZero ? std::vector<uint8_t>{0x90, key, 0} : std::vector<uint8_t>{0x80, key, 0};
        for (int ended = 1; ended <= row.strikes; ++ended)
        {
            rig.send({noteOff});
            EXPECT_EQ(row.strikes - ended, rig.allocator(0).countKeyDownNotes(key))
                << "note-off " << ended << " ends one note-on";
        }
        if (row.damper)
        {
            EXPECT_EQ(3, rig.voices()) << "the damper holds the notes";
            rig.send({{0xB0, 64, 0}});
        }
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceRestrikeTest, ANoteOffReleasesTheOldestNoteVectorEGOfItsChannelAndKeyOnly)
{
    RestrikeRig rig(2);
    rig.play();
    // Released voices stay until the releases below were looked at.
    rig.endReleased = false;
    VectorEGPool& pool = *rig.engine.get<PerformanceResources>().vectorEGPool;
    const auto strike = [&](uint8_t status)
    {
        rig.send({{status, 60, 100}});
        EXPECT_GE(pool.getLastAllocated(), 0);
        return &pool.getNoteVectorEG(pool.getLastAllocated());
    };
    PerformanceNoteVectorEG* first = strike(0x90);
    PerformanceNoteVectorEG* again = strike(0x90);
    PerformanceNoteVectorEG* otherChannel = strike(0x91);
    ASSERT_EQ(3, pool.getNumActive());
    // Each run starts in the block after its voice began to sound.
    ASSERT_TRUE(rig.runBlocksUntil(
        [&]
        {
            for (const PerformanceNoteVectorEG* note : {first, again, otherChannel})
                if (note->getNumVoices() == 0 || note->isStartPending())
                    return false;
            return true;
        }));
    const auto released = [&](const PerformanceNoteVectorEG* note)
    {
        // The run's timing lane goes to its release step when it is released.
        const int step = pool.getNoteBlock(*note).records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
        EXPECT_EQ(note->isReleased(), step == 4) << "released as flagged";
        return note->isReleased();
    };
    const struct
    {
        const char* what;
        std::vector<uint8_t> noteOff;
        std::vector<bool> releasedAfter; // first, again, otherChannel
    } steps[] = {
        {"channel 1's first note-off", {0x80, 60, 20}, {true, false, false}},
        {"channel 2's note-off", {0x81, 60, 30}, {true, false, true}},
        {"channel 1's second note-off", {0x90, 60, 0}, {true, true, true}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        rig.send({step.noteOff});
        EXPECT_EQ(step.releasedAfter, (std::vector<bool>{released(first), released(again), released(otherChannel)}));
    }
    EXPECT_EQ(20, first->getReleaseVelocity());
    EXPECT_EQ(30, otherChannel->getReleaseVelocity());
    EXPECT_EQ(64, again->getReleaseVelocity());
    EXPECT_EQ("", rig.leftovers());
    EXPECT_EQ(0, pool.getNumActive()) << "every note vector EG goes with its voices";
}

TEST(PerformanceProgramBurstTest, ABurstOfProgramChangesNeverDeletesTheSoundThatPlays)
{
    RestrikeRig rig;
    rig.play();
    InstrumentTrack& track = rig.track(0);
    // More changes than the track keeps older sounds, each with a new key held in the sound it ends.
    constexpr int changes = Track::maxPreviousSoundingData + 4;
    for (int i = 0; i < changes; ++i)
    {
        SCOPED_TRACE("change " + std::to_string(i));
        const int key = 60 + i;
        rig.send({{0x90, static_cast<uint8_t>(key), 100}});
        // Sounding: a sound whose voices have not begun counts as released and may be stopped.
        ASSERT_TRUE(rig.runBlocksUntil(
            [&]
            {
                const Voice* voice = rig.voiceOn(key);
                return voice != nullptr && voice->getState() == Voice::stateSounding;
            }));
        auto change = std::make_shared<InstrumentTrack::ProgramChangeContext>();
        change->engineContext = &rig.engine;
        change->byId = true;
        change->track = &track;
        auto program = std::make_shared<Program>("Burst " + std::to_string(i), &rig.engine);
        program->addPatch(std::make_unique<RestrikePatch>(rig.endReleased));
        changeWhilePlaying(rig.driver,
                           [&]
                           {
                               Context::WriteLock exclusive(rig.engine);
                               track.installProgram(change, program);
                           });
        const Voice* held = rig.voiceOn(key);
        ASSERT_NE(nullptr, held) << "the retired sound still plays its key";
        EXPECT_EQ(Voice::stateSounding, held->getState());
        EXPECT_LE(track.getNumPreviousSoundingData(), Track::maxPreviousSoundingData);
    }
    std::vector<std::vector<uint8_t>> noteOffs;
    for (int i = 0; i < changes; ++i)
        noteOffs.push_back({0x80, static_cast<uint8_t>(60 + i), 0});
    rig.send(noteOffs);
    EXPECT_EQ("", rig.leftovers());
}
