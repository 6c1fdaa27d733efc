// The voice pool: vectors handed to patches four lanes at a time, the start
// queue, freeing with its cost, clusters, stolen clusters, and the load
// balancer that moves vectors through the pool.
#include "../samples/TestBank.h"
#include "../support/EngineOptions.h"
#include "../support/SlotPerformances.h"
#include "../support/TempFolder.h"
#include "../support/TestTrackData.h"
#include "../support/TestTransition.h"
#include "AudioTestSupport.h"
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "Performance/Programs/ProgramResources.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SynthesisThread.h"
#include "Engine/VoicePool.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Programs/PatchThreadAssignment.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Voices/StealRequest.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace AudioTest;

namespace
{

// Base cost is ten times the default voice cost of 10, so a sum shows both parts: a vector with
// one voice costs 110, a full one 140.
constexpr int32_t baseCost = 100;

/** Records what the pool tells a cluster's owner. */
class OwnerDouble : public VoiceClusterOwner
{
public:
    void voiceFreed(VoiceCluster&, Voice&) override { ++voicesFreed; }
    void clusterFinished(VoiceCluster&) override { ++clustersFinished; }

    // Plain ints, so the tests read them after runBlocks has returned and not while a block may be
    // calling the owner.
    int voicesFreed = 0;
    int clustersFinished = 0;
};

/** A context with its pool and one patch (vector base cost 100). */
struct PoolFixture
{
    PoolFixture() : context(TestSupport::clockedOptions(4)), pool(*context.get<EngineResources>().voicePool)
    {
        patch.setPerVectorBaseCost(baseCost);
        // With this off, a cost update with little headroom does not start stealing by itself. The
        // overloaded block test turns it on again, because there the steal is what gets measured.
        cost().setReactiveStealingEnabled(false);
    }

    SystemCost& cost() { return *context.get<EngineResources>().engine->getSystemCost(); }

    /** An entry of n voices of the patch, each costing voiceCost with one stream. */
    PatchEntry entryOf(int n, int32_t voiceCost = 10, ProgramPatchBase* owner = nullptr)
    {
        PatchEntry entry;
        // A null owner means the fixture's own patch. The records must carry the same patch as the
        // entry, which is why the loop copies entry.patch and not the argument.
        entry.patch = owner != nullptr ? owner : &patch;
        for (int i = 0; i < n; ++i)
        {
            VoiceNoteRecord* record = context.get<ProgramResources>().noteRecordPool->take();
            record->patch = entry.patch;
            record->cost = voiceCost;
            record->soundingCost = voiceCost;
            // One stream per voice makes getStreamsInUse() equal to the number of allocated
            // voices.
            record->streamCount = 1;
            entry.append(*record);
        }
        return entry;
    }

    /** Allocates an entry of n voices; returns the voices. */
    std::vector<Voice*> allocate(int n, int32_t voiceCost = 10, ProgramPatchBase* owner = nullptr)
    {
        PatchEntry entry = entryOf(n, voiceCost, owner);
        // allocateVoices writes through a raw pointer, so the vector needs room for n voices
        // before the call. It then shrinks to the returned count, so a caller that needs all n has
        // to check size().
        std::vector<Voice*> voices(static_cast<size_t>(n));
        voices.resize(static_cast<size_t>(pool.allocateVoices(entry, voices.data())));
        return voices;
    }

    /** A cluster holding n started voices. */
    VoiceCluster& note(int n, OwnerDouble* owner = nullptr)
    {
        // The voices end up started but neither queued nor sounding. Tests go on from there with
        // queueVoiceStart or beginSounding, depending on which path they follow.
        VoiceCluster* cluster = pool.takeCluster();
        cluster->setOwner(owner);
        for (Voice* voice : allocate(n))
        {
            cluster->addVoice(*voice);
            voice->start(voice->getNoteRecord(), false);
        }
        return *cluster;
    }

    // Members are built in the order they are declared. The context must stay ahead of the pool
    // reference, which the constructor fetches out of the context's engine resources.
    EngineContext context;
    VoicePool& pool;
    ProgramPatchBase patch;
};

} // namespace

TEST(VoicePool, StartsWithEverythingFree)
{
    PoolFixture f;
    // 24 vectors of four lanes give 96 voices, and there are as many clusters as voices, so even
    // notes of a single voice can fill the pool.
    EXPECT_EQ(f.pool.getNumVectors(), 24);
    EXPECT_EQ(f.pool.getNumClusters(), 96);
    EXPECT_EQ(f.pool.getFreeVectors().size(), 24);
    EXPECT_EQ(f.pool.getVoices(VoicePool::Free).size(), 96);
    EXPECT_EQ(f.pool.getClusters(VoicePool::Free).size(), 96);
    EXPECT_EQ(f.pool.getVectorsInUse(), 0);
    for (int32_t i = 0; i < f.pool.getNumVectors(); ++i)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&f.pool.getVector(i)) % 64, 0u) << i;
    // A negative vector count is refused with an exception, whereas a count of zero is accepted
    // and gives a pool without clusters, as the takeCluster test shows.
    EXPECT_THROW(VoicePool(f.context, -4), std::length_error);
}

TEST(VoicePool, VoicesOfAPatchArePackedFourToAVector)
{
    PoolFixture f;
    // Four voices fill the first vector and the fifth opens a second. That gives costs of 140 and
    // 110, and an active sum of 250: five voices of 10 plus two base costs.
    const std::vector<Voice*> five = f.allocate(5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(f.pool.getVectorsInUse(), 2);
    SoundingVoiceVector& first = five[0]->getVector();
    SoundingVoiceVector& second = five[4]->getVector();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(&five[static_cast<size_t>(i)]->getVector(), &first);
    EXPECT_NE(&first, &second);
    // The patch lists just those of its vectors that still have a free lane. The full first vector
    // is not on the list, and the second leaves it once its last lane is taken.
    EXPECT_EQ(f.patch.getFreeLaneVectors().size(), 1);
    EXPECT_TRUE(f.patch.getFreeLaneVectors().contains(second));
    EXPECT_EQ(first.getCost(), baseCost + 40);
    EXPECT_EQ(second.getCost(), baseCost + 10);
    EXPECT_EQ(f.cost().getVoiceSums().active, 50 + 2 * baseCost);
    EXPECT_EQ(f.pool.getStreamsInUse(), 5);
    EXPECT_EQ(f.patch.allocatedVoices, 5);

    // Three more voices fit exactly into the second vector's three free lanes, so no new vector
    // and no further base cost is added.
    const std::vector<Voice*> three = f.allocate(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(f.pool.getVectorsInUse(), 2);
    for (Voice* voice : three)
        EXPECT_EQ(&voice->getVector(), &second);
    EXPECT_TRUE(f.patch.getFreeLaneVectors().empty());
    EXPECT_EQ(second.getCost(), baseCost + 40);
    // The loads of all three threads are added up because the test does not depend on which thread
    // the pool chose. Together they must carry both full vectors, 280.
    const int32_t threadLoads = f.context.get<EngineResources>().audioThreadManager->getSynthesisThread(0).getLoad()
                                + f.context.get<EngineResources>().audioThreadManager->getSynthesisThread(1).getLoad()
                                + f.context.get<EngineResources>().audioThreadManager->getSynthesisThread(2).getLoad();
    EXPECT_EQ(threadLoads, 2 * (baseCost + 40));
}

TEST(VoicePool, FreeingGivesBackTheVoiceOrTheWholeVector)
{
    PoolFixture f;
    const std::vector<Voice*> voices = f.allocate(5);
    SoundingVoiceVector& full = voices[0]->getVector();
    SoundingVoiceVector& single = voices[4]->getVector();

    // freeVoice returns the cost it gave back. With three voices left in the vector that is the
    // voice's own 10, and the base cost stays booked: 250 falls to 240.
    EXPECT_EQ(f.pool.freeVoice(*voices[1], false), 10);
    EXPECT_EQ(full.getCost(), baseCost + 30);
    EXPECT_TRUE(f.patch.getFreeLaneVectors().contains(full));
    EXPECT_EQ(f.cost().getVoiceSums().active, 40 + 2 * baseCost);

    // This voice was alone in its vector, so the base cost goes with it and the call returns 110.
    // The active sum falls from 240 to 130, three voices and one vector.
    EXPECT_EQ(f.pool.freeVoice(*voices[4], false), baseCost + 10);
    EXPECT_TRUE(f.pool.getFreeVectors().contains(single));
    // A vector on the free list belongs to no patch and no thread. The index -1 stands for no
    // thread, and the patch must not list the vector any more, or it could put a voice into a
    // vector it no longer owns.
    EXPECT_EQ(single.getOwningPatch(), nullptr);
    EXPECT_EQ(single.getThreadIndex(), -1);
    EXPECT_FALSE(f.patch.getFreeLaneVectors().contains(single));
    EXPECT_EQ(f.pool.getVectorsInUse(), 1);
    EXPECT_EQ(f.cost().getVoiceSums().active, 30 + baseCost);
    EXPECT_EQ(f.pool.getStreamsInUse(), 3);
    EXPECT_EQ(f.patch.allocatedVoices, 3);
    EXPECT_EQ(f.pool.freeVoice(*voices[4], false), 0) << "a free voice holds nothing";

    // The freed lane is refilled before any new vector is taken.
    const std::vector<Voice*> again = f.allocate(1);
    EXPECT_EQ(&again[0]->getVector(), &full);
    EXPECT_EQ(f.pool.getVectorsInUse(), 1);
    // Five voices were allocated, two freed and one allocated again, so four records are still
    // out.
    EXPECT_EQ(f.context.get<ProgramResources>().noteRecordPool->getNumFree(),
              f.context.get<ProgramResources>().noteRecordPool->getNumRecords() - 4)
        << "freed voices gave their records back";
}

TEST(VoicePool, VoiceFreedWhileQueuedLeavesTheQueueInOrder)
{
    PoolFixture f;
    // Powers of two make each sum unique, so a total shows which voices are in it: 5 can only be
    // the first and the third.
    const std::array<int32_t, 4> costs{{1, 2, 4, 8}};
    std::vector<Voice*> queued;
    for (int32_t voiceCost : costs)
    {
        Voice* voice = f.allocate(1, voiceCost).front();
        voice->start(voice->getNoteRecord(), false);
        f.pool.queueVoiceStart(*voice);
        queued.push_back(voice);
    }
    // Taking a voice out of the middle must close the gap and keep the order, leaving 1, 4, 8.
    // Asking for the cost of ten starts when three are queued adds up those three and gives 13.
    f.pool.freeVoice(*queued[1], false);
    EXPECT_EQ(f.pool.getNumQueuedStarts(), 3);
    EXPECT_EQ(f.pool.queuedStartCost(1), 1);
    EXPECT_EQ(f.pool.queuedStartCost(2), 1 + 4);
    EXPECT_EQ(f.pool.queuedStartCost(10), 1 + 4 + 8);

    // A headroom of 4.0 allows two starts in a block, so the voices costing 1 and 4 start and the
    // one costing 8 stays queued.
    f.cost().update(0.1f, 4.0f, 0);
    EXPECT_EQ(f.pool.startQueuedVoices(), 2);
    EXPECT_EQ(queued[0]->getState(), Voice::stateSounding);
    EXPECT_EQ(queued[2]->getState(), Voice::stateSounding);
    EXPECT_EQ(queued[3]->getState(), Voice::stateQueuedForStart);
    EXPECT_EQ(f.pool.getSoundingCost(), 1 + 4);
}

// The cases sit on both sides of the limit: a headroom of 2.99 allows one start and 3.0 allows
// two. Zero headroom still starts one voice, so the queue keeps moving, and 8.0 gives no more than
// two. A passed deadline stops even the first start.
TEST(VoicePool, StartsPerBlockFollowHeadroomAndDeadline)
{
    struct Case
    {
        float headroom;
        bool deadlinePassed;
        int32_t expected;
    };
    for (const Case& c :
         {Case{2.99f, false, 1}, Case{0.0f, false, 1}, Case{3.0f, false, 2}, Case{8.0f, false, 2}, Case{8.0f, true, 0}})
    {
        // A new fixture for each case keeps the queue at exactly four voices, so starts and
        // remaining voices can be checked against each other.
        PoolFixture f;
        for (int i = 0; i < 4; ++i)
        {
            Voice* voice = f.allocate(1).front();
            voice->start(voice->getNoteRecord(), false);
            f.pool.queueVoiceStart(*voice);
        }
        f.cost().update(0.1f, c.headroom, 0);
        // A deadline of 0 counts as one that has already passed, not as having no deadline.
        if (c.deadlinePassed)
            f.pool.setStartDeadline(0);
        EXPECT_EQ(f.pool.startQueuedVoices(), c.expected) << c.headroom;
        EXPECT_EQ(f.pool.getNumQueuedStarts(), 4 - c.expected);
    }
}

namespace
{
// The counter is a plain function without an object, so its state lives at namespace scope. It is
// atomic so that readings from different threads stay distinct. It also runs on from one case to
// the next, so only differences between readings mean anything.
std::atomic<uint64_t> countedCycles{1000000};

/** A cycle counter that advances by 1000 per reading. */
uint64_t countingCycleCounter()
{
    // fetch_add returns the value from before the addition, so the step is added once more to
    // return the new count. The first reading is 1001000.
    return countedCycles.fetch_add(1000) + 1000;
}
} // namespace

TEST(VoicePool, QueuedStartsKeepToTheDeadlineTheSubRateStepArms)
{
    struct Case
    {
        uint32_t normalBudget;
        int32_t expected;
    };
    // A headroom of 2000 cycles arms 800 for deferred work: the first start is
    // already past it and waits with the others for a block with room.
    for (const Case& c : {Case{2000u, 0}, Case{1000000000u, 12}})
    {
        SCOPED_TRACE(c.normalBudget);
        PoolFixture f;
        Engine& engine = *f.context.get<EngineResources>().engine;
        SubrateEventProcessor& processor = *engine.getSubrateEventProcessor();
        processor.setCycleCounter(&countingCycleCounter);
        processor.setCycleBudgets({c.normalBudget, c.normalBudget / 2u, c.normalBudget});
        // The limit of 16 lies above the 12 queued voices, so the deadline alone decides how many
        // of them start.
        f.pool.setMaxStartsPerBlock(16);
        for (int i = 0; i < 12; ++i)
        {
            Voice* voice = f.allocate(1).front();
            voice->start(voice->getNoteRecord(), false);
            f.pool.queueVoiceStart(*voice);
        }
        f.cost().update(0.0f, 4.0f, 0);
        engine.processBlock();
        // Deferred work gets 0.4 of the normal budget. For 2000 cycles that is 800, less than the
        // 1000 cycles a single reading advances the counter, so no voice starts.
        EXPECT_EQ(processor.getDeadlineBudget(), static_cast<int32_t>(static_cast<float>(c.normalBudget) * 0.4f));
        EXPECT_EQ(12 - f.pool.getNumQueuedStarts(), c.expected);
        // With the large budgets a second block drains whatever is left, which shows that a passed
        // deadline postpones the starts and does not drop them.
        processor.setCycleBudgets({1000000000u, 500000000u, 1000000000u});
        engine.processBlock();
        EXPECT_EQ(f.pool.getNumQueuedStarts(), 0);
    }
}

TEST(VoicePool, UnisonLeaderWaitsForRoomForItsFollowers)
{
    PoolFixture f;
    std::vector<Voice*> voices = f.allocate(3);
    // One follower makes the second voice a leader that needs two starts at once, for itself and
    // for the voice queued right behind it. The count has to be in the record before the voice is
    // queued and considered.
    voices[1]->getNoteRecord()->unisonFollowers = 1;
    for (Voice* voice : voices)
    {
        voice->start(voice->getNoteRecord(), false);
        f.pool.queueVoiceStart(*voice);
    }
    f.cost().update(0.1f, 4.0f, 0);
    // The first voice uses one start; the leader needs two: it waits.
    EXPECT_EQ(f.pool.startQueuedVoices(), 1);
    // The second call has its full allowance of two again, which the leader and its follower use
    // up together.
    EXPECT_EQ(f.pool.startQueuedVoices(), 2);
}

TEST(VoicePool, ReleasedBeforeStartGoesStraightToRelease)
{
    PoolFixture f;
    Voice* voice = f.allocate(1).front();
    voice->start(voice->getNoteRecord(), false);
    // The release arrives after start() but before the voice is queued, so the voice has to
    // remember it until its turn comes.
    voice->keyReleasedEarly(100);
    f.pool.queueVoiceStart(*voice);
    f.cost().update(0.1f, 4.0f, 0);
    EXPECT_EQ(f.pool.startQueuedVoices(), 1);
    EXPECT_EQ(voice->getState(), Voice::stateReleasing);
    EXPECT_EQ(voice->getReleaseVelocity(), 64);
    // Going straight to release skips the sounding state but not the activation of the lane. The
    // voice still has to be rendered while it releases.
    EXPECT_TRUE(voice->getVector().isLaneActive(voice->getLane()));
}

TEST(VoicePool, TakeClusterReclaimsButNeverTakesFromAnEmptyList)
{
    // Every cluster bound, none holding voices: an empty one comes back first.
    {
        PoolFixture f;
        std::vector<VoiceCluster*> taken;
        for (int i = 0; i < 96; ++i)
            taken.push_back(f.pool.takeCluster());
        EXPECT_TRUE(f.pool.getClusters(VoicePool::Free).empty());
        OwnerDouble owner;
        // The owner is attached to this one cluster, so a count of one finished cluster proves
        // that this cluster was reclaimed and that its owner was told before it was handed out
        // again.
        taken[0]->setOwner(&owner);
        EXPECT_EQ(f.pool.takeCluster(), taken[0]);
        EXPECT_EQ(owner.clustersFinished, 1);
    }
    // Every cluster holding a voice: the oldest voice is freed, its cluster reused.
    {
        PoolFixture f;
        OwnerDouble owner;
        std::vector<VoiceCluster*> notes;
        for (int i = 0; i < 96; ++i)
            notes.push_back(&f.note(1, &owner));
        // 96 notes of one voice use every lane, since voices of the same patch pack four to a
        // vector. Neither a free voice nor an empty cluster is left to fall back on.
        EXPECT_TRUE(f.pool.getVoices(VoicePool::Free).empty());
        VoiceCluster* reused = f.pool.takeCluster();
        EXPECT_EQ(reused, notes[0]);
        // The oldest note had a single voice. Freeing it empties the cluster, so the owner hears
        // of one freed voice and one finished cluster, and exactly one voice is free afterwards.
        EXPECT_EQ(owner.voicesFreed, 1);
        EXPECT_EQ(owner.clustersFinished, 1);
        EXPECT_EQ(f.pool.getVoices(VoicePool::Free).size(), 1);
    }
    // No cluster at all.
    {
        EngineContext context;
        VoicePool empty(context, 0);
        // A pool without clusters answers with null instead of failing, so a caller that may meet
        // such a pool has to check the result.
        EXPECT_EQ(empty.takeCluster(), nullptr);
    }
}

TEST(VoicePool, FullPoolFreesVoicesFromVectorZeroForNewVectors)
{
    PoolFixture f;
    // It has to be a different patch: a vector holds voices of one patch, so the new voices cannot
    // use single freed lanes and need whole vectors.
    ProgramPatchBase other;
    for (int i = 0; i < 24; ++i)
        f.note(4);
    EXPECT_TRUE(f.pool.getFreeVectors().empty());
    // Five voices of another patch need two vectors: vectors 0 and 1 are emptied.
    const std::vector<Voice*> voices = f.allocate(5, 10, &other);
    ASSERT_EQ(voices.size(), 5u);
    EXPECT_EQ(voices[0]->getVector().getVectorIndex(), 0);
    EXPECT_EQ(voices[4]->getVector().getVectorIndex(), 1);
    // Emptying vectors 0 and 1 costs the first patch eight of its 96 voices. The two vectors go
    // straight to the other patch, so all 24 stay in use.
    EXPECT_EQ(f.patch.allocatedVoices, 88);
    EXPECT_EQ(f.pool.getVectorsInUse(), 24);
    // Each note filled one vector, so two emptied vectors mean two finished clusters out of 24.
    // The new voices were allocated directly and belong to no cluster.
    EXPECT_EQ(f.pool.getClusters(VoicePool::Active).size(), 22) << "the emptied notes' clusters were released";
}

TEST(VoicePool, StolenClusterEndsInTheNextBlockAtTheEarliest)
{
    PoolFixture f;
    OwnerDouble owner;
    OfflineAudioDriver driver(f.context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(2);

    VoiceCluster& cluster = f.note(4, &owner);
    for (Voice* voice = cluster.getVoices().head(); voice != nullptr; voice = cluster.getVoices().next(*voice))
        voice->beginSounding();
    StealRequest request;
    // Stealing only marks: the cluster moves to Retiring and its four voices count as stopping,
    // but they keep their lanes until a later block retires the cluster.
    f.pool.stealCluster(request, cluster);
    EXPECT_EQ(request.stolenVoices, 4);
    EXPECT_EQ(f.pool.getUsage(cluster), VoicePool::Retiring);
    EXPECT_EQ(f.patch.stoppingVoices, 4);

    driver.runBlocks(1);
    EXPECT_EQ(f.pool.getUsage(cluster), VoicePool::Retiring) << "not in the block it was stolen in";
    driver.runBlocks(1);
    // Once the cluster is retired, everything it held must be back: the owner has heard of four
    // voices and one cluster, the patch has none stopping, all vectors are free and no active cost
    // remains.
    EXPECT_EQ(f.pool.getUsage(cluster), VoicePool::Free);
    EXPECT_EQ(owner.clustersFinished, 1);
    EXPECT_EQ(owner.voicesFreed, 4);
    EXPECT_EQ(f.patch.stoppingVoices, 0);
    EXPECT_EQ(f.pool.getFreeVectors().size(), 24);
    EXPECT_EQ(f.cost().getVoiceSums().active, 0);
    driver.stop();
}

TEST(VoicePool, EveryVoiceStopsBeforeASampleBankGoes)
{
    // Directly while no driver runs blocks; between two blocks of a running
    // driver, the bank closing on another thread.
    for (const bool blocksRunning : {false, true})
    {
        SCOPED_TRACE(blocksRunning ? "driver running" : "no driver");
        PoolFixture f;
        OwnerDouble owner;
        TestSupport::TempFolder folder("qftbanks");
        OfflineAudioDriver driver(f.context);
        if (blocksRunning)
        {
            ASSERT_TRUE(driver.start());
            driver.runBlocks(1);
        }
        VoiceCluster& cluster = f.note(3, &owner);
        for (Voice* voice = cluster.getVoices().head(); voice != nullptr; voice = cluster.getVoices().next(*voice))
            voice->beginSounding();
        // An old sound kept for its transition while the pedal holds it.
        TestSupport::TestTransition kept(f.context);
        // With hold set and released false, release() leaves the transition in Waiting instead of
        // ending it. The check below makes sure of that, since otherwise closing the bank would
        // have nothing left to kill.
        kept.hold = true;
        kept.released = false;
        kept.release();
        ASSERT_EQ(kept.getState(), QftStateMachine::Waiting);

        // A listener added later hears of the closing bank after the voices
        // stopped (looked at only while no block runs beside it).
        struct Witness : SampleBankManager::Listener
        {
            void sampleBankWillClose(SampleBankManager&, Poco::UUID) override
            {
                if (!blocksRunning)
                    stoppingAtClose = patch->stoppingVoices;
            }
            bool blocksRunning = false;
            ProgramPatchBase* patch = nullptr;
            // The start value of -1 cannot be a voice count, so a witness that was never called
            // fails the comparison with 3.
            int32_t stoppingAtClose = -1;
        } witness;
        // A local class cannot use the variables of the function around it, so the flag and the
        // patch are handed over by hand. This has to happen before the witness is added as a
        // listener.
        witness.blocksRunning = blocksRunning;
        witness.patch = &f.patch;
        SampleBankManager& banks = *f.context.get<SampleResources>().sampleBankManager;
        banks.addListener(&witness);
        banks.registerBank(5, std::make_unique<SampleTest::TestBank>(&f.context, folder.path, 0, 5, 0));

        std::atomic<bool> closed{false};
        // The thread works on banks and closed by reference, so both must live until the join. The
        // flag is set after closeBank has returned, and the loop below therefore keeps blocks
        // running for as long as the close takes.
        std::thread closer([&] {
            banks.closeBank(5);
            closed = true;
        });
        // With a running driver the close falls between two blocks, so this thread must keep
        // producing them. Without a driver the loop does nothing and the join waits for the direct
        // close.
        while (blocksRunning && !closed.load())
            driver.runBlocks(1);
        closer.join();
        // The witness lives on the stack of this pass, so the manager must let go of it before the
        // pass ends.
        banks.removeListener(&witness);
        EXPECT_TRUE(kept.isKilled()) << "the kept sound ends with the voices";
        EXPECT_EQ(kept.voiceReleases, 1);
        // No block runs in this case, so nothing retires the cluster. The voices remain stopping,
        // and the checks on freed voices apply to the other case.
        if (!blocksRunning)
        {
            EXPECT_EQ(witness.stoppingAtClose, 3);
            continue;
        }
        // Two blocks are enough for the retirement, because a stolen cluster may still be held
        // back in the first one.
        driver.runBlocks(2);
        EXPECT_EQ(f.pool.getUsage(cluster), VoicePool::Free);
        EXPECT_EQ(owner.voicesFreed, 3);
        driver.stop();
    }
}

TEST(VoicePool, QueuedVoicesStartInTheEngineBlocks)
{
    PoolFixture f;
    OfflineAudioDriver driver(f.context);
    ASSERT_TRUE(driver.start());
    VoiceCluster& cluster = f.note(3);
    for (Voice* voice = cluster.getVoices().head(); voice != nullptr; voice = cluster.getVoices().next(*voice))
        f.pool.queueVoiceStart(*voice);
    // Two a block at the driver's headroom of 4.0, each block within its own
    // time (a preempted block may start fewer).
    for (int block = 0; block < 50 && f.pool.getNumQueuedStarts() > 0; ++block)
        driver.runBlocks(1);
    // The bound of 50 blocks turns a queue that never drains into a failure here instead of an
    // endless loop.
    EXPECT_EQ(f.pool.getNumQueuedStarts(), 0);
    EXPECT_EQ(cluster.getVoices().head()->getState(), Voice::stateSounding);
    driver.stop();
}

namespace
{

/** A patch whose voices' sound has ended once the test says so. */
class EndingPatch : public ProgramPatchBase
{
public:
    // The answer is looked up by the voice's address, so a test controls it by changing the set
    // between blocks.
    bool hasVoiceEnded(const Voice& voice) const override { return ended.count(&voice) != 0; }
    std::set<const Voice*> ended;
};

} // namespace

TEST(VoicePool, EndedVoicesPastTheirStartAreFreedInTheNextEngineBlock)
{
    PoolFixture f;
    EndingPatch patch;
    OwnerDouble owner;
    OfflineAudioDriver driver(f.context);
    ASSERT_TRUE(driver.start());
    VoiceCluster* cluster = f.pool.takeCluster();
    cluster->setOwner(&owner);
    // The voices are allocated here and not through note(), which would give them the fixture's
    // patch instead of the one that reports ended voices.
    const std::vector<Voice*> voices = f.allocate(3, 10, &patch);
    for (Voice* voice : voices)
    {
        cluster->addVoice(*voice);
        voice->start(voice->getNoteRecord(), false);
        f.pool.queueVoiceStart(*voice);
    }
    for (int block = 0; block < 50 && f.pool.getNumQueuedStarts() > 0; ++block)
        driver.runBlocks(1);
    ASSERT_EQ(f.pool.getNumQueuedStarts(), 0);

    // Ended but still sounding (not released): it stays.
    patch.ended = {voices[0], voices[1]};
    // The three voices now cover the combinations: the first has ended but is not released, the
    // second is released and has ended, the third is released but still sounds. Both conditions
    // are needed, so just the second is freed.
    voices[1]->beginRelease(64);
    voices[2]->beginRelease(64);
    driver.runBlocks(1);
    EXPECT_EQ(f.pool.getVoices(VoicePool::Active).size(), 2);
    EXPECT_TRUE(voices[1]->isFree()) << "released and ended";
    EXPECT_EQ(voices[2]->getState(), Voice::stateReleasing) << "released, still sounding";
    EXPECT_EQ(owner.clustersFinished, 0);

    // Cutting the first voice takes it past its sounding state, and the third is now marked as
    // ended. Both meet the two conditions in the same block, and the cluster finishes with them.
    voices[0]->cut();
    patch.ended.insert(voices[2]);
    driver.runBlocks(1);
    EXPECT_EQ(f.pool.getVoices(VoicePool::Active).size(), 0);
    EXPECT_EQ(owner.clustersFinished, 1) << "its last voice took the cluster along";
    EXPECT_EQ(f.pool.getVectorsInUse(), 0);
    driver.stop();
}

TEST(VoicePool, MovingAVoiceFillsTheTargetAndReturnsAnEmptySource)
{
    PoolFixture f;
    const std::vector<Voice*> voices = f.allocate(5);
    Voice& moving = *voices[4];
    SoundingVoiceVector& source = moving.getVector();
    SoundingVoiceVector& target = voices[0]->getVector();
    // Freeing the third voice opens lane 2 in the full first vector, the one place the fifth voice
    // can move to.
    f.pool.freeVoice(*voices[2], false);
    // The voice is made to sound before the move, so that the test can see the lane's active state
    // arrive in the target along with it.
    moving.start(moving.getNoteRecord(), false);
    moving.beginSounding();

    ASSERT_TRUE(f.pool.moveVoiceToVector(target, moving));
    EXPECT_EQ(&moving.getVector(), &target);
    EXPECT_EQ(moving.getLane(), 2);
    EXPECT_EQ(&target.getVoice(2), &moving);
    EXPECT_TRUE(target.isLaneActive(2));
    // The target had three voices left at 130 and rises to 140. The source held nothing but the
    // moved voice, so it returns to the free list and its base cost is gone.
    EXPECT_EQ(target.getCost(), baseCost + 40);
    EXPECT_TRUE(f.pool.getFreeVectors().contains(source));
    EXPECT_EQ(f.pool.getVectorsInUse(), 1);
    EXPECT_TRUE(f.patch.getFreeLaneVectors().empty());
    // The target is full again and already holds this voice, so the move is refused with false.
    EXPECT_FALSE(f.pool.moveVoiceToVector(target, *voices[0]));
}

TEST(VoicePool, NoAllocationOverNoteCycles)
{
    PoolFixture f;
    // The headroom set here applies to all rounds, since no driver updates it. At most two of the
    // four queued voices start per round, and the others must leave the queue with their cluster.
    f.cost().update(0.1f, 4.0f, 0);
    OwnerDouble owner;
    NoteRecordPool& records = *f.context.get<ProgramResources>().noteRecordPool;
    // A fixed array takes the place of the fixture's allocate(), whose std::vector would show up
    // in the count.
    std::array<Voice*, 8> voices{};
    // The counter begins after the fixture, the owner and the array exist, so setup is not counted
    // and the 200 rounds are.
    TestSupport::AllocationCounter counter;
    for (uint32_t round = 0; round < 200; ++round)
    {
        PatchEntry entry;
        entry.patch = &f.patch;
        for (int i = 0; i < 4; ++i)
        {
            VoiceNoteRecord* record = records.take();
            record->patch = &f.patch;
            record->cost = 10;
            entry.append(*record);
        }
        VoiceCluster* cluster = f.pool.takeCluster();
        cluster->setOwner(&owner);
        const int32_t n = f.pool.allocateVoices(entry, voices.data());
        for (int32_t i = 0; i < n; ++i)
        {
            cluster->addVoice(*voices[static_cast<size_t>(i)]);
            voices[static_cast<size_t>(i)]->start(voices[static_cast<size_t>(i)]->getNoteRecord(), false);
            f.pool.queueVoiceStart(*voices[static_cast<size_t>(i)]);
        }
        f.pool.startQueuedVoices();
        // Rounds alternate between the two ways a cluster ends: even rounds steal it and retire it
        // later, odd rounds release it at once.
        if (round % 2 == 0)
        {
            StealRequest request;
            f.pool.stealCluster(request, *cluster);
            // A stolen cluster is not retired in the block it was stolen in. No driver runs here,
            // so the block counter is advanced by hand before the retirement.
            f.context.incrementBlockCounter();
            f.pool.retireStolenClusters();
        }
        else
        {
            f.pool.releaseCluster(*cluster);
        }
    }
    EXPECT_EQ(counter.getCount(), 0u);
    // 200 rounds of four voices are 800 allocations from a pool of 96, so voices that were not
    // returned would have run it dry long before.
    EXPECT_EQ(f.pool.getVoices(VoicePool::Free).size(), 96);
    EXPECT_EQ(f.pool.getNumQueuedStarts(), 0);
}

// --- The load balancer ----------------------------------------------------------

namespace
{

/** Places pool vectors with the given costs on the three threads. */
void placeVectors(PoolFixture& f, const std::vector<std::pair<int32_t, int>>& costsAndThreads)
{
    // Vectors are taken from the pool in list order, so getVector(k) in a test is the k-th pair of
    // its list. They hold no voices and belong to no patch; only cost and thread matter.
    int index = 0;
    for (const auto& [cost, thread] : costsAndThreads)
    {
        SoundingVoiceVector& vector = f.pool.getVector(index++);
        vector.setCost(cost);
        f.context.get<EngineResources>().audioThreadManager->assignVector(vector, thread);
    }
}

// Comparing all three loads at once also shows a vector that left the right thread but arrived on
// the wrong one.
std::array<int32_t, 3> loadsOf(PoolFixture& f)
{
    AudioThreadManager& manager = *f.context.get<EngineResources>().audioThreadManager;
    return {{manager.getSynthesisThread(0).getLoad(), manager.getSynthesisThread(1).getLoad(),
             manager.getSynthesisThread(2).getLoad()}};
}

/** An active instrument track whose program's patches carry fixed synthesis work (slot-bound when they have any). */
class PatchTrack : public DynamicTrack
{
public:
    // The data member is made current for this very track, so the patches added later are reached
    // through the track.
    explicit PatchTrack(Context& context) : data(context) { data.makeCurrentOf(*this); }

    ProgramPatchBase& add(int32_t fixedCost, int32_t slot)
    {
        ProgramPatchBase& patch = data.addLivePatch();
        patch.setFixedSynthesisCost(fixedCost);
        // A patch without fixed cost stays unbound. A test that needs a costly but unbound patch
        // has to clear the flag after add().
        patch.setSlotBound(fixedCost > 0);
        // A slot of -1 means the patch has none, which makes the assignment pass report failure.
        patch.setSlotIndex(slot);
        return patch;
    }

    TestSupport::TestTrackData data;
};

} // namespace

TEST(VoicePool, RefreshingTheSamplesInUseStopsTheVoicesAndTellsTheLivePatchesAroundTheCallbacks)
{
    PoolFixture f;
    // The watching patch and both callbacks write to this one list, so its order is the order in
    // which they ran.
    std::vector<std::string> record;
    TestSupport::TestTrackData data(f.context);
    data.addLivePatch(std::make_unique<TestSupport::BankWatchingPatch>(record, "patch"));
    DynamicTrack track;
    data.makeCurrentOf(track);
    TestSupport::SlotPerformances performances(f.context);
    performances.play({&track});
    QftManager& qft = *f.context.get<EngineResources>().qftManager;
    OwnerDouble owner;
    VoiceCluster& cluster = f.note(3, &owner);
    for (Voice* voice = cluster.getVoices().head(); voice != nullptr; voice = cluster.getVoices().next(*voice))
        voice->beginSounding();

    // An empty "between" fails after the voices stopped and the patches heard of it.
    EXPECT_THROW(qft.refreshSamplesInUse({}, [] { return true; }), std::bad_function_call);
    // Calling an empty std::function throws. The record stops at "patch closing", so voices and
    // patches were dealt with before "between" was called, and no change was announced after the
    // failure.
    EXPECT_EQ(f.patch.stoppingVoices, 3) << "every voice stops";
    EXPECT_EQ(record, std::vector<std::string>{"patch closing"});

    record.clear();
    const bool answer = qft.refreshSamplesInUse([&] { record.push_back("between"); },
                                                [&] {
                                                    record.push_back("after");
                                                    return false;
                                                });
    EXPECT_FALSE(answer) << "after's answer";
    EXPECT_EQ(record, (std::vector<std::string>{"patch closing", "between", "patch changed", "after"}));

    record.clear();
    EXPECT_THROW(qft.refreshSamplesInUse([] {}, {}), std::bad_function_call);
    // Here "between" succeeds and the empty "after" throws. The patches have already heard of the
    // change, so they are told before "after" is called.
    EXPECT_EQ(record, (std::vector<std::string>{"patch closing", "patch changed"}));
}

TEST(LoadBalancer, RebalanceMovesTheCheapestVectorsWithinHalfTheDifference)
{
    PoolFixture f;
    placeVectors(f, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}});
    EXPECT_EQ(loadsOf(f), (std::array<int32_t, 3>{{10, 4, 4}}));
    f.context.get<EngineResources>().audioThreadManager->getLoadBalancer().rebalance();
    // The difference between 10 and 4 is 6, so up to 3 may move. The vectors costing 1 and 2 use
    // that up exactly, and the next, costing 3, would exceed it. Threads 1 and 2 tie at 4 and the
    // lower index receives them.
    EXPECT_EQ(loadsOf(f), (std::array<int32_t, 3>{{7, 7, 4}}));
    EXPECT_EQ(f.pool.getVector(0).getThreadIndex(), 1);
    EXPECT_EQ(f.pool.getVector(1).getThreadIndex(), 1);
    EXPECT_EQ(f.pool.getVector(2).getThreadIndex(), 0);
}

TEST(LoadBalancer, RebalanceMovesNothingWhenDisabledOrForced)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        PoolFixture f;
        LoadBalancer& balancer = f.context.get<EngineResources>().audioThreadManager->getLoadBalancer();
        if (mode == 0)
            balancer.setBalancingEnabled(false);
        else
            balancer.setForcedSynthesisThread(2);
        // The same layout as in the previous test, where two vectors moved, so unchanged loads
        // come from the mode. Forcing thread 2 does not redirect vectors that are assigned to a
        // thread explicitly.
        placeVectors(f, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}});
        balancer.rebalance();
        EXPECT_EQ(loadsOf(f), (std::array<int32_t, 3>{{10, 4, 4}})) << mode;
    }
}

TEST(LoadBalancer, RebalanceMovesAPatchVectorToItsNewThreadList)
{
    PoolFixture f;
    // Forcing thread 0 puts both vectors there, and -1 lifts the force again so that the rebalance
    // sees a pool without one.
    f.pool.setForcedThread(0);
    const std::vector<Voice*> voices = f.allocate(8, 50);
    f.pool.setForcedThread(-1);
    EXPECT_EQ(f.patch.getThreadVectors(0).size(), 2);
    f.context.get<EngineResources>().audioThreadManager->getLoadBalancer().rebalance();
    EXPECT_EQ(f.patch.getThreadVectors(0).size(), 1);
    EXPECT_EQ(f.patch.getThreadVectors(1).size(), 1);
    // A full vector costs 100 plus four times 50, so thread 0 began with 600 against 0. Half the
    // difference is 300, which lets exactly one vector go, and the patch's own lists per thread
    // must follow the move.
    EXPECT_EQ(loadsOf(f), (std::array<int32_t, 3>{{300, 300, 0}}));
}

TEST(LoadBalancer, TheBusiestThreadsAreThoseWithTheMostVectors)
{
    struct Case
    {
        std::array<int, 3> counts;
        int32_t busiest;
    };
    // A tie counts every thread in it, even at zero: three empty threads give 3. In {5, 5, 2} two
    // threads share the highest count, and in {7, 3, 3} one has it alone.
    for (const Case& c : {Case{{5, 5, 5}, 3}, Case{{5, 5, 2}, 2}, Case{{7, 3, 3}, 1}, Case{{0, 0, 0}, 3}, Case{{1, 4, 4}, 2}})
    {
        PoolFixture f;
        std::vector<std::pair<int32_t, int>> placed;
        for (int thread = 0; thread < 3; ++thread)
            for (int i = 0; i < c.counts[static_cast<size_t>(thread)]; ++i)
                placed.push_back({10, thread});
        placeVectors(f, placed);
        EXPECT_EQ(f.context.get<EngineResources>().audioThreadManager->getLoadBalancer().countBusiestThreads(),
                  c.busiest)
            << c.counts[0] << ", " << c.counts[1] << ", " << c.counts[2];
    }

    // Vector counts, not loads: threads 0 and 1 hold two vectors each at very different costs.
    PoolFixture f;
    placeVectors(f, {{1, 0}, {1, 0}, {500, 1}, {700, 1}, {900, 2}});
    EXPECT_EQ(loadsOf(f), (std::array<int32_t, 3>{{2, 1200, 900}}));
    // Threads 0 and 1 hold two vectors each and count as busiest, though thread 0 carries a load
    // of just 2 and thread 2, with its single vector, carries 900.
    EXPECT_EQ(f.context.get<EngineResources>().audioThreadManager->getLoadBalancer().countBusiestThreads(), 2);
}

TEST(VoicePool, AStealForLoadFreesOneVectorForEachThreadWithTheMostVectors)
{
    // Vector counts (7, 3, 3) at equal loads: only thread 0 holds the most.
    PoolFixture f;
    const std::array<int, 3> counts{{7, 3, 3}};
    // The base costs even out the different counts: seven vectors of 20 + 10 and three of 60 + 10
    // both come to 210. No thread stands out by load.
    const std::array<int32_t, 3> baseCosts{{20, 60, 60}};
    std::vector<std::unique_ptr<ProgramPatchBase>> patches;
    for (int thread = 0; thread < 3; ++thread)
    {
        f.pool.setForcedThread(thread);
        for (int i = 0; i < counts[static_cast<size_t>(thread)]; ++i)
        {
            // Each voice gets a patch of its own, since voices of one patch would share a vector.
            // One voice per vector also lets the count of retiring voices stand for vectors.
            patches.push_back(std::make_unique<ProgramPatchBase>());
            patches.back()->setPerVectorBaseCost(baseCosts[static_cast<size_t>(thread)]);
            VoiceCluster* cluster = f.pool.takeCluster();
            const std::vector<Voice*> voices = f.allocate(1, 10, patches.back().get());
            ASSERT_EQ(voices.size(), 1u);
            cluster->addVoice(*voices[0]);
            voices[0]->start(voices[0]->getNoteRecord(), false);
            voices[0]->beginSounding();
        }
    }
    f.pool.setForcedThread(-1);
    ASSERT_EQ(loadsOf(f), (std::array<int32_t, 3>{{210, 210, 210}}));
    ASSERT_EQ(f.context.get<EngineResources>().audioThreadManager->getSynthesisThread(0).getNumVectors(), 7);

    // A cost of 1 is covered by any single voice, so the amount asked for does not push the steal
    // beyond one vector.
    f.pool.stealForLoad(1);
    EXPECT_EQ(f.pool.getVoices(VoicePool::Retiring).size(), 1) << "one whole vector freed";
}

namespace
{

/** Block time that moves two block periods at each reading: every block
    takes twice its period, a load of 2. */
class OverloadedClock : public AudioDriverThread::Clock
{
public:
    int64_t nowNanoseconds() override
    {
        // The time moves when it is read, not while code runs, so the measured load does not
        // depend on the speed of the machine.
        now += static_cast<int64_t>(2.0 * AudioDriverThread::blockNanoseconds);
        return now;
    }
    // Taking the larger value keeps the clock from running backwards when the deadline has already
    // passed.
    void sleepUntil(int64_t deadlineNs) override { now = std::max(now, deadlineNs); }

private:
    int64_t now = 0;
};

} // namespace

TEST(VoicePool, AnOverloadedBlockFreesOneVectorWhenOneThreadHoldsTheMostVectors)
{
    // Vector counts (7, 3, 3) at equal loads; each voice costs more than the
    // largest steal for load, so the vector count alone decides how many go.
    PoolFixture f;
    constexpr int32_t voiceCost = 300000;
    const std::array<int, 3> counts{{7, 3, 3}};
    // The costs even out the loads again: seven times 300000 is 2100000, and so is three times
    // 400000 + 300000. Thread 2 shares the second entry through the std::min below, so the third
    // is not read.
    const std::array<int32_t, 3> baseCosts{{0, (4 * voiceCost) / 3}};
    std::vector<std::unique_ptr<ProgramPatchBase>> patches;
    std::vector<VoiceCluster*> clusters;
    for (int thread = 0; thread < 3; ++thread)
    {
        f.pool.setForcedThread(thread);
        for (int i = 0; i < counts[static_cast<size_t>(thread)]; ++i)
        {
            patches.push_back(std::make_unique<ProgramPatchBase>());
            patches.back()->setPerVectorBaseCost(baseCosts[static_cast<size_t>(std::min(thread, 1))]);
            VoiceCluster* cluster = f.pool.takeCluster();
            const std::vector<Voice*> voices = f.allocate(1, voiceCost, patches.back().get());
            ASSERT_EQ(voices.size(), 1u);
            cluster->addVoice(*voices[0]);
            voices[0]->start(voices[0]->getNoteRecord(), false);
            voices[0]->beginSounding();
            clusters.push_back(cluster);
        }
    }
    f.pool.setForcedThread(-1);
    AudioThreadManager& threads = *f.context.get<EngineResources>().audioThreadManager;
    ASSERT_EQ(loadsOf(f)[0], loadsOf(f)[1]);
    ASSERT_EQ(loadsOf(f)[1], loadsOf(f)[2]);

    // The driver is given this clock from outside, so the clock is declared first and outlives it.
    OverloadedClock clock;
    OfflineAudioDriver driver(f.context, OfflineAudioDriver::Mode::stepped, 1.0, clock);
    driver.setHeadroom(2.0f);
    // The fixture turned this off. It is switched on after the vectors are in place, so the setup
    // itself causes no steal.
    f.cost().setReactiveStealingEnabled(true);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    EXPECT_TRUE(f.pool.getVoices(VoicePool::Retiring).empty()) << "the first block has no load behind it";
    // The second block sees the first's load of 2 at a headroom of 2: a steal for load.
    driver.runBlocks(1);
    EXPECT_EQ(f.pool.getVoices(VoicePool::Retiring).size(), 1) << "one whole vector";
    EXPECT_EQ(f.pool.getVoices(VoicePool::Active).size(), 12);
    // Threads 1 and 2 keep their three vectors, so the one that went came from thread 0, which
    // held the most.
    EXPECT_EQ(threads.getSynthesisThread(1).getNumVectors(), 3);
    EXPECT_EQ(threads.getSynthesisThread(2).getNumVectors(), 3);
    driver.stop();
}

TEST(PatchThreadAssignment, TheLightestThreadTakesThePatchUnlessOneIsForced)
{
    PoolFixture f;
    PatchTrack track(f.context);
    PatchSlotManager& slots = *f.context.get<EngineResources>().patchSlotManager;
    struct Case
    {
        /** Booked first, one patch each; without a forced thread they land on threads 0, 1, 2. */
        std::array<int32_t, 3> loads;
        int32_t forced;
        int32_t expected;
    };
    // Equal loads go to the lowest index: {5, 5, 5} picks thread 0 and {5, 3, 3} picks thread 1. A
    // forced thread wins even when another is lighter, as in {3, 5, 5} with thread 2.
    const Case cases[] = {
        {{5, 5, 5}, -1, 0},
        {{5, 3, 3}, -1, 1},
        {{5, 5, 3}, -1, 2},
        {{5, 5, 5}, 2, 2},
        {{3, 5, 5}, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // Slots start again at 0 in each case, while the track keeps the patches of earlier cases.
        // The slot record read below therefore holds what this case's last assignment wrote.
        int32_t nextSlot = 0;
        PatchThreadAssignment assignment(f.context, c.forced);
        for (int32_t cost : c.loads)
            assignment.assignPatch(track.add(cost, nextSlot++), cost);
        if (c.forced < 0)
            EXPECT_EQ((std::array<int32_t, 3>{{assignment.getLoad(0), assignment.getLoad(1), assignment.getLoad(2)}}),
                      c.loads);
        ProgramPatchBase& patch = track.add(7, nextSlot++);
        // The load is read before the assignment because it depends on the case: a forced thread 2
        // already carries all three bookings, 15 or 13, while a free choice finds just one there.
        const int32_t before = assignment.getLoad(c.expected);
        assignment.assignPatch(patch, 7);
        EXPECT_EQ(patch.getSynthesisThread(), c.expected);
        const PatchSlotManager::SlotRecord* record = slots.getSlotRecord(patch.getSlotIndex());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->threadBytes[0], c.expected);
        EXPECT_EQ(record->threadBytes[1], c.expected);
        EXPECT_EQ(assignment.getLoad(c.expected), before + 7);
    }
}

TEST(LoadBalancer, AssignPatchThreadsPicksTheLightestThreadOrTheForcedOne)
{
    PoolFixture f;
    PatchTrack track(f.context);
    ProgramPatchBase& a = track.add(5, 0);
    ProgramPatchBase& b = track.add(3, 1);
    ProgramPatchBase& c = track.add(4, 2);
    ProgramPatchBase& d = track.add(1, 3);
    ProgramPatchBase& none = track.add(0, 4);
    ProgramPatchBase& unbound = track.add(9, 6);
    // add() binds any patch that has a fixed cost, so the flag is taken back here to get a patch
    // whose cost of 9 must not be booked.
    unbound.setSlotBound(false);
    TestSupport::SlotPerformances performances(f.context);
    performances.play({&track});
    LoadBalancer& balancer = f.context.get<EngineResources>().audioThreadManager->getLoadBalancer();
    // Marks that show which patches the pass leaves where they were.
    none.setSynthesisThread(2);
    unbound.setSynthesisThread(2);

    {
        TestSupport::AllocationCounter counter;
        EXPECT_TRUE(balancer.assignPatchThreads());
        EXPECT_EQ(balancer.countBusiestThreads(), 3);
        EXPECT_EQ(counter.getCount(), 0u) << "the block-end passes allocate nothing";
    }
    // The patches are placed in the order they were added: 5, 3 and 4 go to the empty threads 0, 1
    // and 2. The last, costing 1, joins thread 1, the lightest with 3, and brings it to 4.
    EXPECT_EQ(a.getSynthesisThread(), 0);
    EXPECT_EQ(b.getSynthesisThread(), 1);
    EXPECT_EQ(c.getSynthesisThread(), 2);
    EXPECT_EQ(d.getSynthesisThread(), 1);
    EXPECT_EQ(none.getSynthesisThread(), 2) << "left in place";
    EXPECT_EQ(unbound.getSynthesisThread(), 2) << "not slot-bound: no thread for its fixed work";
    EXPECT_EQ(balancer.getFixedCost(1), 4);
    EXPECT_EQ(f.context.get<EngineResources>().patchSlotManager->getSlotRecord(3)->threadBytes[0], 1);

    // A forced thread takes all four bound patches whatever the loads are.
    balancer.setForcedSynthesisThread(2);
    track.add(2, -1);
    EXPECT_FALSE(balancer.assignPatchThreads()) << "a patch without a slot";
    for (ProgramPatchBase* patch : {&a, &b, &c, &d})
        EXPECT_EQ(patch->getSynthesisThread(), 2);
    // 5 + 3 + 4 + 1 is 13. The pass starts its sums afresh, or the 4 booked on thread 2 before
    // would be in there too, and the patch without a slot adds nothing.
    EXPECT_EQ(balancer.getFixedCost(2), 13);

    // Pending work stays pending while a patch has no slot.
    balancer.setFixedCostPlacementPending();
    OfflineAudioDriver driver(f.context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    EXPECT_TRUE(balancer.isFixedCostPlacementPending());
    // Index 6 is the seventh patch added, the one without a slot. Slot 5 is the gap the others
    // left, as they use 0 to 4 and 6. With it the next block can finish the placement and clear
    // the pending flag.
    track.data.getProgram()->getPatch(6).setSlotIndex(5);
    driver.runBlocks(1);
    EXPECT_FALSE(balancer.isFixedCostPlacementPending());
    driver.stop();
}
