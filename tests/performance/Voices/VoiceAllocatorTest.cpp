// Notes to voices: the timbre voice allocator of a track (holding states,
// pedals, limits, waiting notes), mono assignment and retrigger, and the
// voice pool's stealing.
#include "../../audio/AudioTestSupport.h"
#include "../../audio/PerformanceTestHelpers.h"
#include "../../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Performance/Programs/ProgramResources.h"
#include "Performance/Voices/VoiceResources.h"

#include "Bank/NoteAndVelocity.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/VoicePool.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/Program.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/StealRequest.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "Performance/Voices/VoiceAllocatorTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <limits>
#include <thread>

using namespace Calypter;
using namespace AudioTest;

namespace
{

using State = TimbreVoiceAllocator::ClusterHoldingState;

/** A program of one patch on a track, in a context whose blocks the test steps. */
struct AllocatorTrack
{
    AllocatorTrack(Context& owner, int voicesPerNote = 1,
                   std::unique_ptr<ProgramPatchBase> patch = std::make_unique<ProgramPatchBase>())
        : context(owner)
    {
        ProgramPatchBase& added = program.addPatch(std::move(patch));
        added.getNoteVoices().voices = voicesPerNote;
        added.getNoteVoices().cost = 10;
        added.setPerVectorBaseCost(100);
        // A key struck again keeps its earlier voices (unless "Single Trigger").
        added.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
        data = std::make_unique<SoundingInstrumentTrackData>(context, program);
        allocator().setActive();
    }

    TimbreVoiceAllocator& allocator() { return data->getVoiceAllocator(); }
    ProgramPatchBase& patch() { return program.getPatch(0); }
    Program::VoiceAssignment& assignment() { return program.getVoiceAssignment(); }

    // Status bytes 0x90, 0x80 and 0xB0 are note-on, note-off and controller on the first MIDI
    // channel. The messages enter through the sounding data and not the allocator, so the track's
    // own handling of them is tested too.
    void on(int note, int velocity = 100) { data->receiveMidiMessage(message(0x90, note, velocity)); }
    void off(int note, int velocity = 64) { data->receiveMidiMessage(message(0x80, note, velocity)); }
    void controller(int number, int value) { data->receiveMidiMessage(message(0xB0, number, value)); }

    int count(State state) { return allocator().getClusters(state).size(); }
    /** The notes of a holding list, oldest first. */
    std::vector<int> notes(State state)
    {
        std::vector<int> out;
        LinkedList<VoiceCluster>& list = allocator().getClusters(state);
        for (VoiceCluster* cluster = list.head(); cluster != nullptr; cluster = list.next(*cluster))
            out.push_back(cluster->getNote());
        return out;
    }
    // Counts from the oldest cluster, so index 0 is the list's head; null when the list has no
    // cluster at that index.
    VoiceCluster* cluster(State state, int index = 0)
    {
        LinkedList<VoiceCluster>& list = allocator().getClusters(state);
        VoiceCluster* cluster = list.head();
        for (int i = 0; i < index && cluster != nullptr; ++i)
            cluster = list.next(*cluster);
        return cluster;
    }

    Context& context;
    // Declared before data, which refers to it, so the data is destroyed first and can still
    // detach from the program.
    Program program;
    std::unique_ptr<SoundingInstrumentTrackData> data;
};

/** A context whose blocks the test runs: the control work, then the block counter. */
struct Engine2
{
    Engine2() : context(TestSupport::clockedOptions(4)), pool(*context.get<EngineResources>().voicePool)
    {
        SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
        cost.setReactiveStealingEnabled(false);
        cost.update(0.1f, 4.0f, 0);
    }

    /** One block's control work, as the engine runs it. */
    void block()
    {
        // The order matters. Retiring first frees the vectors of clusters stolen earlier, so the
        // allocators can start a waiting note on them in this same block; voices queued by that
        // note can then be started before the counter moves to the next block.
        pool.retireStolenClusters();
        context.get<VoiceResources>().voiceAllocatorTable->processBlock();
        pool.startQueuedVoices();
        context.incrementBlockCounter();
    }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i)
            block();
    }
    /** Starts every queued voice now. */
    void startAll()
    {
        pool.setStartDeadline(std::numeric_limits<uint64_t>::max());
        while (pool.startQueuedVoices() > 0)
        {
        }
    }

    EngineContext context;
    VoicePool& pool;
};

/** A patch whose voices end once they are released. */
class EndingPatch : public ProgramPatchBase
{
public:
    // Compares by the order of the states: releasing and every state numbered above it count as
    // ended.
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

void setLevels(VoiceCluster& cluster, float level)
{
    LinkedList<Voice>& voices = cluster.getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        voice->setLevel(level);
}

} // namespace

// One key carries at most three clusters. The fourth strike damps one of the earlier three and
// then joins the other two, so three stay on the key and the damped one leaves the key's list.
// Levels 0.9, 0.2, 0.9 pick index 1; three times 0.5 pick index 0.
TEST(VoiceAllocator, FourthClusterOnAKeyDampsTheWeakest)
{
    struct Case
    {
        std::array<float, 3> levels;
        int damped;
    };
    // The quietest goes; on equal scores the earliest start.
    for (const Case& c : {Case{{{0.9f, 0.2f, 0.9f}}, 1}, Case{{{0.5f, 0.5f, 0.5f}}, 0}})
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        std::vector<VoiceCluster*> clusters;
        for (int i = 0; i < 3; ++i)
        {
            track.on(60);
            engine.startAll();
            // Moves the block counter on, so the three clusters start in different blocks and the
            // tie between equal levels can be settled by start.
            engine.block();
            clusters.push_back(track.cluster(State::KeyDown, i));
            setLevels(*clusters.back(), c.levels[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(track.count(State::KeyDown), 3);
        track.on(60);
        EXPECT_EQ(track.count(State::KeyDown), 3);
        EXPECT_EQ(track.count(State::Damped), 1);
        EXPECT_EQ(track.cluster(State::Damped), clusters[static_cast<size_t>(c.damped)]);
        EXPECT_EQ(track.allocator().getClustersOnNote(60).size(), 3);
    }
}

// With the limit at 4, a fifth note damps one cluster and the sounding count stays 4. A released
// cluster goes before a held one.
TEST(VoiceAllocator, NoteLimitDampsTheOldestReleasedElseTheOldestKeyDown)
{
    for (bool withReleased : {true, false})
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        track.assignment().maxNotes = 4;
        for (int note : {60, 62, 64, 65})
        {
            track.on(note);
            engine.startAll();
        }
        if (withReleased)
        {
            // Released in the opposite order to their start: 62 is older by start, 64 by release,
            // so damping 64 shows that the order of release counts.
            track.off(64);
            track.off(62);
        }
        track.on(67);
        // 64 was released first.
        EXPECT_EQ(track.notes(State::Damped), std::vector<int>{withReleased ? 64 : 60}) << withReleased;
        EXPECT_EQ(track.allocator().getNumSoundingClusters(), 4);
    }
}

// Two cases of one rule, that a note-off belongs to one note-on. With two clusters on a key it
// releases the older; with the note-on still waiting it waits behind it, and is carried out after
// the note has started.
TEST(VoiceAllocator, NoteOffsReleaseTheOlderClusterOrFollowTheirWaitingNote)
{
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        track.on(60);
        track.on(60);
        engine.startAll();
        VoiceCluster* older = track.cluster(State::KeyDown, 0);
        track.off(60);
        EXPECT_EQ(track.cluster(State::Released), older);
        EXPECT_EQ(track.count(State::KeyDown), 1);
    }
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        // Vectors being freed make a new note wait for the next block.
        engine.pool.setVectorsBeingFreed(1);
        track.on(60);
        EXPECT_EQ(track.allocator().getNumDelayedEvents(), 1);
        // The first note-off joins the waiting note-on, which makes 2 events. The second finds no
        // other note-on to match, so the count stays 2.
        track.off(60);
        track.off(60);
        EXPECT_EQ(track.allocator().getNumDelayedEvents(), 2) << "a second note-off is dropped";
        engine.pool.setVectorsBeingFreed(0);
        engine.block();
        engine.block();
        EXPECT_EQ(track.count(State::KeyDown), 1) << "the note started";
        // The release comes a block after the start, so even a note let go while it waited sounds
        // for a block.
        engine.block();
        EXPECT_EQ(track.count(State::Released), 1) << "and was released one block later";
        EXPECT_EQ(track.allocator().getNumDelayedEvents(), 0);
    }
}

// The damper holds the keys let go while it is down. The sostenuto pedal holds only the keys that
// were down when it was pressed, so 60 and 62 are held and 64, struck later, is released at once.
TEST(VoiceAllocator, DamperAndSostenutoHoldReleasedKeys)
{
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        track.controller(64, 127);
        track.on(60);
        track.on(62);
        engine.startAll();
        track.off(60);
        track.off(62);
        EXPECT_EQ(track.count(State::DamperHeld), 2);
        track.controller(64, 0);
        EXPECT_EQ(track.count(State::DamperHeld), 0);
        EXPECT_EQ(track.count(State::Released), 2);
    }
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        track.on(60);
        track.on(62);
        engine.startAll();
        track.controller(66, 127);
        track.off(60);
        track.off(62);
        track.on(64);
        engine.startAll();
        track.off(64);
        EXPECT_EQ(track.notes(State::SostenutoHeld), (std::vector<int>{60, 62}));
        EXPECT_EQ(track.notes(State::Released), std::vector<int>{64});
        track.controller(66, 0);
        EXPECT_EQ(track.count(State::SostenutoHeld), 0);
        EXPECT_EQ(track.notes(State::Released), (std::vector<int>{64, 60, 62}));
    }
}

// block() moves the counter after starting voices, so the starting block is the counter minus 1.
// With a start of 3 and a delay of 10, the voice starts in block 13 and the counter then reads 14.
TEST(VoiceAllocator, CountdownVoiceIsQueuedOnceItsBlocksHavePassed)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.patch().getNoteVoices().startKind = VoiceNoteRecord::startAfterDelay;
    track.patch().getNoteVoices().delay = 10;
    engine.blocks(3);
    const uint32_t start = engine.context.getBlockCounter();
    track.on(60);
    Voice* voice = track.cluster(State::KeyDown)->getVoices().head();
    ASSERT_NE(voice, nullptr);
    while (voice->getState() != Voice::stateSounding && engine.context.getBlockCounter() < start + 20)
        engine.block();
    // Started in the block of the countdown's end: 10 blocks after its own.
    EXPECT_EQ(engine.context.getBlockCounter() - 1, start + 10);
}

// Activation state 1 makes the track hold its notes back as delayed events and 2 lets them go. The
// keys come as 67, 60, 64, neither rising nor falling, so a start sorted by pitch would be
// noticed.
TEST(VoiceAllocator, NotesOfABlockedTrackWaitAndStartInArrivalOrder)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.data->setActivationState(1);
    for (int note : {67, 60, 64})
        track.on(note);
    engine.blocks(2);
    EXPECT_EQ(track.allocator().getNumSoundingClusters(), 0);
    EXPECT_EQ(track.allocator().getNumDelayedEvents(), 3);
    track.data->setActivationState(2);
    engine.blocks(2);
    EXPECT_EQ(track.notes(State::KeyDown), (std::vector<int>{67, 60, 64}));
}

// Fills the ring: capacity - 1 notes on key 40, then 79 in the last place, so 90 is dropped.
// Whether a note is played, dropped or cancelled, its records must return to the pool, which the
// final comparison checks.
TEST(VoiceAllocator, FullDelayedEventRingDropsNotesWithoutLosingRecords)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    NoteRecordPool& records = *engine.context.get<ProgramResources>().noteRecordPool;
    track.data->setActivationState(1);
    for (int i = 0; i < TimbreVoiceAllocator::delayedEventCapacity - 1; ++i)
        track.on(40);
    track.on(79);
    track.on(90);
    EXPECT_EQ(track.allocator().getNumDelayedEvents(), TimbreVoiceAllocator::delayedEventCapacity);
    // The note-off finds no room: its waiting note-on is cancelled instead.
    track.off(79);
    track.data->setActivationState(2);
    for (int i = 0; i < 5 && track.allocator().getNumDelayedEvents() > 0; ++i)
        engine.block();
    EXPECT_EQ(track.allocator().getNumDelayedEvents(), 0);
    EXPECT_EQ(track.allocator().getClustersOnNote(79).size(), 0) << "no note hangs";
    EXPECT_EQ(track.allocator().getClustersOnNote(90).size(), 0) << "dropped";
    EXPECT_EQ(track.allocator().getClustersOnNote(40).size(), 3);
    EXPECT_EQ(engine.context.get<VoiceResources>().voiceAllocatorTable->pendingPlannedNotes, 0);
    track.allocator().freeAllClusters();
    EXPECT_EQ(records.getNumFree(), records.getNumRecords()) << "no record lost";
}

// Under skipSameNote the second strike gets no voices. The cluster taken for it must go back to
// the pool, and the patch's voice reservation to 0, or each such strike would use up one more
// cluster.
TEST(VoiceAllocator, ClusterLeftWithoutVoicesIsHandedBack)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.patch().setSameNoteRule(ProgramPatchBase::skipSameNote);
    track.on(60);
    const int32_t freeClusters = engine.pool.getClusters(VoicePool::Free).size();
    track.on(60);
    EXPECT_EQ(engine.pool.getClusters(VoicePool::Free).size(), freeClusters);
    EXPECT_EQ(track.count(State::KeyDown), 1);
    EXPECT_EQ(track.patch().reservedVoices, 0);
}

// Allocators enter and leave the shared table from two threads while a driver runs blocks. A
// change made from a stale copy of the table would drop the other thread's entry, so the size must
// grow by exactly 2 x 12 = 24 and each allocator must be found.
TEST(VoiceAllocator, TracksMadeOnTwoThreadsWhileBlocksRunAllJoinTheTable)
{
    EngineContext context(TestSupport::clockedOptions(4));
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    const size_t before = context.get<VoiceResources>().voiceAllocatorTable->getAllocators().size();
    constexpr int perThread = 12;
    std::vector<std::unique_ptr<TimbreVoiceAllocator>> made[2];
    auto make = [&](int side) {
        for (int i = 0; i < perThread; ++i)
            made[side].push_back(std::make_unique<TimbreVoiceAllocator>(context));
    };
    std::thread other(make, 1);
    make(0);
    other.join();
    const auto& table = context.get<VoiceResources>().voiceAllocatorTable->getAllocators();
    EXPECT_EQ(table.size(), before + 2 * perThread) << "no change of one thread lost the other's";
    for (const auto& side : made)
        for (const auto& allocator : side)
            EXPECT_NE(std::find(table.begin(), table.end(), allocator.get()), table.end());

    std::thread remover([&] { made[1].clear(); });
    made[0].clear();
    remover.join();
    EXPECT_EQ(context.get<VoiceResources>().voiceAllocatorTable->getAllocators().size(), before);
    driver.stop();
}

// The lowest held key sounds. 62 is ignored above 60; 59 takes over the same cluster, note and
// voice, instead of starting a new one. When 59 is let go, 60 and 62 are still held and the lower
// of them, 60, returns.
TEST(MonoAssignment, LowPriorityIgnoresHigherKeysAndReturnsToTheHeldKey)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.assignment().mode = Program::MODE_MONO;
    track.assignment().monoPriority = Program::MONO_PRIORITY_LOW;
    track.patch().setRetriggerMode(2);
    track.on(60);
    engine.startAll();
    VoiceCluster* cluster = track.cluster(State::KeyDown);
    track.on(62);
    EXPECT_EQ(track.cluster(State::KeyDown), cluster);
    EXPECT_EQ(cluster->getNote(), 60) << "D4 above the held C4 is ignored";
    track.on(59);
    EXPECT_EQ(track.count(State::KeyDown), 1);
    EXPECT_EQ(track.cluster(State::KeyDown), cluster);
    EXPECT_EQ(cluster->getNote(), 59);
    EXPECT_EQ(cluster->getVoices().head()->getNote(), 59);
    track.off(59);
    EXPECT_EQ(track.cluster(State::KeyDown), cluster);
    EXPECT_EQ(cluster->getNote(), 60);
}

// One cluster carries two notes here: getNote() is the lowest held key and getHighNote() the
// highest. 48 and 55 set both ends, and 52 lies between them and changes neither.
TEST(MonoAssignment, DuoPlaysTheLowestAndHighestHeldKeys)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.assignment().mode = Program::MODE_MONO;
    track.assignment().monoPriority = Program::MONO_PRIORITY_DUO;
    track.assignment().monoLegato = true;
    track.patch().setRetriggerMode(1);
    track.on(48);
    engine.startAll();
    track.on(55);
    VoiceCluster* cluster = track.cluster(State::KeyDown);
    ASSERT_EQ(track.count(State::KeyDown), 1);
    EXPECT_EQ(cluster->getNote(), 48);
    EXPECT_EQ(cluster->getHighNote(), 55);
    track.on(52);
    EXPECT_EQ(track.count(State::KeyDown), 1);
    EXPECT_EQ(cluster->getNote(), 48);
    EXPECT_EQ(cluster->getHighNote(), 55) << "E3 between the held keys is ignored";
}

// A cluster was built for the unison snapshot of its time, so after a change it no longer fits and
// must be damped and replaced, even though these settings would otherwise reuse it. Checked for
// mono and for poly single trigger, which both reuse clusters.
TEST(MonoAssignment, ClusterOfAnotherUnisonSnapshotIsNeverRetriggered)
{
    for (bool mono : {true, false})
    {
        Engine2 engine;
        AllocatorTrack track(engine.context);
        track.assignment().mode = mono ? Program::MODE_MONO : Program::MODE_POLY;
        track.assignment().monoPriority = Program::MONO_PRIORITY_LAST;
        track.assignment().singleTrigger = true;
        track.patch().setRetriggerMode(2);
        track.on(60);
        engine.startAll();
        VoiceCluster* first = track.cluster(State::KeyDown);
        UnisonSnapshot other;
        other.count = 2;
        track.program.setUnisonSnapshot(other);
        track.on(60);
        EXPECT_EQ(track.cluster(State::Damped), first) << mono;
        EXPECT_EQ(track.count(State::KeyDown), 1);
        EXPECT_NE(track.cluster(State::KeyDown), first);
    }
}

// The second strike finds the key's cluster in the released list and moves it back to key-down, so
// the same object sounds on and the released list is empty.
TEST(MonoAssignment, PolySingleTriggerReusesTheSoundingCluster)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.assignment().singleTrigger = true;
    track.patch().setRetriggerMode(2);
    track.on(60);
    engine.startAll();
    VoiceCluster* first = track.cluster(State::KeyDown);
    track.off(60);
    track.on(60);
    EXPECT_EQ(track.cluster(State::KeyDown), first);
    EXPECT_EQ(track.count(State::Released), 0);
}

// --- Stealing ---------------------------------------------------------------------

TEST(VoiceStealing, FullPoolStealsTheReleasedClusterAndTheNoteWaits)
{
    Engine2 engine;
    // Four voices a note fill a whole vector, so 24 notes take all 24 vectors of the pool's 96
    // voices.
    AllocatorTrack track(engine.context, 4);
    for (int i = 0; i < 24; ++i)
    {
        track.on(30 + i);
        engine.startAll();
    }
    EXPECT_TRUE(engine.pool.getFreeVectors().empty());
    track.off(40);
    VoiceCluster* released = track.cluster(State::Released);
    ASSERT_NE(released, nullptr);

    // No vector is free, so the pool steals the released cluster and the note is kept as a delayed
    // event. The stolen cluster still owns its vector while it retires: the first block leaves it
    // retiring, and the second frees it and starts the note in the same block, leaving 23 + 1 = 24
    // in use.
    track.on(90);
    EXPECT_EQ(engine.pool.getUsage(*released), VoicePool::Retiring);
    EXPECT_EQ(track.allocator().getNumDelayedEvents(), 1) << "requestVoices answered Wait";
    EXPECT_EQ(engine.pool.getVectorsBeingFreed(), 1);
    engine.block();
    EXPECT_EQ(engine.pool.getUsage(*released), VoicePool::Retiring);
    EXPECT_EQ(track.allocator().getClustersOnNote(90).size(), 0);
    engine.block();
    EXPECT_EQ(engine.pool.getUsage(*released), VoicePool::Free);
    EXPECT_EQ(track.allocator().getClustersOnNote(90).size(), 1) << "started in a later block";
    EXPECT_EQ(engine.pool.getVectorsInUse(), 24);
    EXPECT_EQ(engine.pool.getVectorsBeingFreed(), 0);
}

// The notes of the two tracks alternate, so age does not separate them, and 12 + 12 fill the 24
// vectors. A deficit of 13 takes the 12 clusters of the plain track and then one protected one,
// leaving 11: the priority delays stealing but does not forbid it.
TEST(VoiceStealing, ClustersOfTheUnprotectedTrackGoFirst)
{
    Engine2 engine;
    AllocatorTrack plain(engine.context, 4);
    AllocatorTrack protectedTrack(engine.context, 4);
    protectedTrack.assignment().stealingPriority = true;
    for (int i = 0; i < 12; ++i)
    {
        protectedTrack.on(30 + i);
        plain.on(60 + i);
        engine.startAll();
    }
    StealRequest request;
    request.vectorDeficit = 13;
    engine.pool.steal(request);
    EXPECT_EQ(plain.allocator().getNumSoundingClusters(), 0);
    EXPECT_EQ(protectedTrack.allocator().getNumSoundingClusters(), 11);
}

// Two of three clusters must go. In the first case 40 is the quietest at 0.1 but, as the lowest
// held note, it stays and 50 and 60 go. In the second, 40 sounds twice, so neither copy is
// protected; both go and the louder 50 stays.
TEST(VoiceStealing, LowestHeldNoteSurvivesPassThreeUnlessDoubled)
{
    struct Case
    {
        std::vector<int> notes;
        std::vector<float> levels;
        std::vector<int> survivors;
    };
    for (const Case& c : {Case{{40, 50, 60}, {0.1f, 0.5f, 0.9f}, {40}}, Case{{40, 40, 50}, {0.1f, 0.1f, 0.9f}, {50}}})
    {
        Engine2 engine;
        AllocatorTrack track(engine.context, 4);
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            track.on(c.notes[i]);
            engine.startAll();
            setLevels(*track.cluster(State::KeyDown, static_cast<int>(i)), c.levels[i]);
        }
        StealRequest request;
        request.vectorDeficit = 2;
        engine.pool.steal(request);
        EXPECT_EQ(track.notes(State::KeyDown), c.survivors) << c.notes[1];
    }
}

// With a retrigger mode that allows it, a full pool hands a sounding cluster to the new note
// instead of stealing and waiting. The count stays 24 and nothing is delayed.
TEST(VoiceStealing, TakeoverByRetriggerAnswersTakenOver)
{
    Engine2 engine;
    AllocatorTrack track(engine.context, 4);
    track.patch().setRetriggerMode(2);
    for (int i = 0; i < 24; ++i)
    {
        track.on(30 + i);
        engine.startAll();
    }
    NotePlan plan;
    const MidiMessage noteOn = message(0x90, 90, 100);
    plan.message = noteOn;
    ASSERT_TRUE(track.program.buildNotePlan(noteOn, plan, *engine.context.get<ProgramResources>().noteRecordPool));
    EXPECT_EQ(engine.pool.requestVoices(plan, &track.allocator(), noteOn, true), VoiceRequestResult::TakenOver);
    EXPECT_EQ(track.allocator().getClustersOnNote(90).size(), 1);
    EXPECT_EQ(track.allocator().getNumSoundingClusters(), 24);

    // Through the allocator: the note is absorbed and its records go back.
    NoteRecordPool& records = *engine.context.get<ProgramResources>().noteRecordPool;
    // Read after the hand-made plan was built, so the records that plan took do not enter the
    // comparison.
    const int32_t free = records.getNumFree();
    track.on(91);
    EXPECT_EQ(records.getNumFree(), free);
    EXPECT_EQ(track.allocator().getClustersOnNote(91).size(), 1);
    EXPECT_EQ(track.allocator().getNumDelayedEvents(), 0);
}

// The cap is the larger of 12 and a quarter of the sounding voices: 96 / 4 = 24, while 20 / 4 = 5
// is raised to 12. The load asked for is large enough in both cases for the cap to end the
// stealing.
TEST(VoiceStealing, StealForLoadStopsAtMostAQuarterOrTwelve)
{
    struct Case
    {
        int notes;
        int cap;
    };
    for (const Case& c : {Case{96, 24}, Case{20, 12}})
    {
        Engine2 engine;
        AllocatorTrack track(engine.context, 1);
        for (int i = 0; i < c.notes; ++i)
        {
            track.on(i);
            engine.startAll();
        }
        engine.pool.stealForLoad(300000);
        EXPECT_EQ(engine.pool.getVoices(VoicePool::Retiring).size(), std::min(c.cap, c.notes)) << c.notes;
    }
}

// Overfills the pool at several rates and note sizes. Whatever the timing, the end is a full pool
// of whole notes, 96 clusters of one voice or 48 of two, with no reservation left over; then the
// note-offs must empty it again.
TEST(VoiceStealing, NotesBeyondTheFullPoolWaitForTheirStolenVoicesAndAllStart)
{
    // 128 keys struck on a pool of 96 voices: all in one block (a sequencer's
    // chord), a few a block, or one a block.
    struct Case
    {
        int voicesPerNote;
        int notesPerBlock;
    };
    for (const Case& c : {Case{1, 128}, Case{1, 4}, Case{1, 1}, Case{2, 128}, Case{2, 4}})
    {
        SCOPED_TRACE(::testing::Message()
                     << c.voicesPerNote << " voices a note, " << c.notesPerBlock << " notes a block");
        Engine2 engine;
        AllocatorTrack track(engine.context, c.voicesPerNote, std::make_unique<EndingPatch>());
        OfflineAudioDriver driver(engine.context);
        ASSERT_TRUE(driver.start());
        // Bounded at 1000 blocks, so a note that waits for ever fails the checks after it instead
        // of hanging the test.
        const auto runUntil = [&](const std::function<bool()>& done)
        {
            for (int i = 0; i < 1000 && !done(); ++i)
                driver.runBlocks(1);
        };
        for (int note = 0; note < 128; ++note)
        {
            track.on(note);
            // With 128 notes a block this is true only at note 127, so the whole chord arrives
            // before one block runs; with 4 it is true at notes 3, 7, 11 and so on.
            if ((note + 1) % c.notesPerBlock == 0)
                driver.runBlocks(1);
        }
        // Each note that waits for stopped voices starts once they are gone:
        // the pool ends full of whole notes, the newest among them.
        runUntil([&] { return track.allocator().getNumDelayedEvents() == 0; });
        EXPECT_EQ(track.allocator().getNumDelayedEvents(), 0);
        EXPECT_EQ(engine.pool.getVoices(VoicePool::Active).size(), 96);
        EXPECT_EQ(track.count(State::KeyDown), 96 / c.voicesPerNote);
        for (VoiceCluster* cluster = track.cluster(State::KeyDown); cluster != nullptr;
             cluster = track.allocator().getClusters(State::KeyDown).next(*cluster))
            EXPECT_EQ(cluster->getNumVoices(), c.voicesPerNote) << "note " << cluster->getNote();
        EXPECT_EQ(track.allocator().getClustersOnNote(127).size(), 1);
        EXPECT_EQ(engine.pool.getVectorsReserved(), 0);
        EXPECT_EQ(track.patch().reservedVoices, 0);
        EXPECT_EQ(track.patch().reservedVectors, 0);

        // Every note that sounds ends with its note-off.
        for (int note = 0; note < 128; ++note)
        {
            track.off(note);
            if ((note + 1) % c.notesPerBlock == 0)
                driver.runBlocks(1);
        }
        runUntil([&] { return engine.pool.getVoices(VoicePool::Active).empty(); });
        EXPECT_EQ(engine.pool.getVoices(VoicePool::Active).size(), 0);
        EXPECT_EQ(track.allocator().getNumSoundingClusters(), 0);
        EXPECT_EQ(engine.pool.getVectorsInUse(), 0);
        driver.stop();
    }
}

// Plays long enough on two tracks to pass through the note limit of 8, a crowded pool, the damper
// and note-offs, and asks that none of it allocates memory or adds note records.
TEST(VoiceStealing, NoAllocationOnTheNotePath)
{
    Engine2 engine;
    AllocatorTrack track(engine.context, 4);
    AllocatorTrack other(engine.context, 2);
    track.assignment().maxNotes = 8;
    // Warm up: the first pass through every path.
    for (int i = 0; i < 40; ++i)
    {
        track.on(30 + i);
        other.on(50 + i);
        engine.block();
    }
    const int32_t recordsBefore = engine.context.get<ProgramResources>().noteRecordPool->getNumRecords();
    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 300; ++round)
    {
        const int note = 30 + round % 60;
        track.on(note);
        other.on(note + 1);
        track.controller(64, round % 7 == 0 ? 127 : 0);
        engine.block();
        track.off(note);
        if (round % 3 == 0)
            other.off(note + 1);
        engine.block();
    }
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(engine.context.get<ProgramResources>().noteRecordPool->getNumRecords(), recordsBefore);
}

// Here the engine's own blocks, not the hand-run steps of Engine2, must start the waiting note.
// The count of vectors being freed is 1 just for the note-on, which makes the note wait, and is
// back at 0 before the driver runs.
TEST(VoiceAllocator, EngineBlocksDriveTheAllocators)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    engine.pool.setVectorsBeingFreed(1);
    track.on(60);
    engine.pool.setVectorsBeingFreed(0);
    OfflineAudioDriver driver(engine.context);
    ASSERT_TRUE(driver.start());
    for (int i = 0; i < 50 && track.allocator().getNumSoundingClusters() == 0; ++i)
        driver.runBlocks(1);
    EXPECT_EQ(track.count(State::KeyDown), 1);
    driver.stop();
}

// The argument is the patch's timbre index, so 1 changes nothing in a program of one patch. For
// index 0 the outcome depends on the voice: one that sounds is damped, one still queued has
// nothing to fade and becomes free at once.
TEST(VoiceAllocator, QuickReleaseOfAPatchCutsItsSoundingVoicesAndFreesWaitingOnes)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    EXPECT_EQ(&track.allocator(), track.program.getVoiceControl()) << "the program sounds through its track's allocator";
    EXPECT_EQ(0, track.patch().getTimbreIndex());

    track.on(60);
    engine.startAll();
    engine.block();
    Voice* sounding = track.cluster(State::KeyDown, 0)->getVoices().head();
    ASSERT_EQ(Voice::stateSounding, sounding->getState());
    track.on(62);
    Voice* waiting = track.cluster(State::KeyDown, 1)->getVoices().head();
    ASSERT_EQ(Voice::stateQueuedForStart, waiting->getState());

    track.allocator().quickReleaseTimbre(1);
    EXPECT_EQ(Voice::stateSounding, sounding->getState()) << "no patch list 1";
    track.allocator().quickReleaseTimbre(0);
    EXPECT_EQ(Voice::stateDamped, sounding->getState());
    EXPECT_EQ(Voice::stateFree, waiting->getState());

    // Destroying the sounding data must clear the program's pointer to the allocator it owned, or
    // the program would be left with a dangling one.
    track.data.reset();
    EXPECT_EQ(nullptr, track.program.getVoiceControl()) << "the allocator left the program";
}

// 79 and 80 lie on the two sides of the damper threshold. Below it the patch yields no voices, so
// the note makes no cluster; raising the damper later does not bring note 60 back, and only 62
// sounds.
TEST(VoiceAllocator, DamperControlledPatchGetsVoicesFromDamper80)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.patch().registerParameters();
    track.patch().getDamperControlParameter().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);

    track.controller(64, 79);
    track.on(60);
    EXPECT_EQ(0, track.allocator().getVoiceCount()) << "damper 79: the patch gets no voices";
    EXPECT_EQ(0, track.count(State::KeyDown));
    track.controller(64, 80);
    track.on(62);
    EXPECT_EQ(1, track.allocator().getVoiceCount());
    EXPECT_EQ(std::vector<int>{62}, track.notes(State::KeyDown));
}

TEST(VoiceAllocator, ProgramUnisonAndChordMultiplyTheVoicesOfANote)
{
    Engine2 engine;
    AllocatorTrack track(engine.context, 2);
    VoiceAssignmentSettings& settings = track.program.getVoiceAssignSettings();
    settings.getNumUnisonVoices().setValue(ParameterValue(int32_t(3)), Object::ChangedInternallyDirect);
    ProgramChordProcessor& chord = settings.getChordProcessor();
    chord.getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    ServerObject& notes = chord.getNotes();
    notes.resize(2);
    dynamic_cast<NoteAndVelocity&>(*notes.getChild(0)).getNoteParameter().setValue(ParameterValue(int32_t(60)), Object::ChangedInternallyDirect);
    dynamic_cast<NoteAndVelocity&>(*notes.getChild(1)).getNoteParameter().setValue(ParameterValue(int32_t(67)), Object::ChangedInternallyDirect);
    // Taken after the two notes are set, so the chord holds 60 and 67, and followed by a sub-rate
    // update before the note-on that uses it.
    track.program.takeChordAndHold();
    track.program.updateSubRate();

    track.on(60);
    EXPECT_EQ(12, track.allocator().getVoiceCount()) << "2 chord notes x 3 unison voices x 2 patch voices";
}

// Changing the patch list hands back the voices of the whole program, not just those of the patch
// concerned, and renumbers the patches by position: the added one is 1, and 0 once the first is
// removed.
TEST(VoiceAllocator, PatchListChangesReachTheAllocatorThroughTheProgram)
{
    Engine2 engine;
    AllocatorTrack track(engine.context);
    track.data->activateProgram(false);
    EXPECT_TRUE(track.program.isActive());
    EXPECT_TRUE(track.program.getPatchSlot(0).isActivated());
    track.on(60);
    engine.startAll();
    ASSERT_EQ(1, track.count(State::KeyDown));

    // A new patch: the program's voices go back and the lists are rebuilt.
    ProgramPatchBase& added = track.program.addPatch(std::make_unique<ProgramPatchBase>());
    EXPECT_EQ(0, track.count(State::KeyDown));
    EXPECT_EQ(1, added.getTimbreIndex());
    EXPECT_TRUE(track.program.getPatchSlot(1).isActivated()) << "a slot added while active is activated";

    track.on(62);
    engine.startAll();
    EXPECT_EQ(2, track.allocator().getVoiceCount());
    track.program.removePatch(0);
    EXPECT_EQ(0, track.allocator().getVoiceCount());
    EXPECT_EQ(0, added.getTimbreIndex());

    track.data->deactivateProgram();
    EXPECT_FALSE(track.program.isActive());
    EXPECT_FALSE(track.program.getPatchSlot(0).isActivated());
}
