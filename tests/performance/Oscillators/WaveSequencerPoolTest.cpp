// The context's pool of wave-sequencer run-time blocks: growth, release,
// partner search and the start stamps.
#include "../../support/AllocationCounter.h"
#include "../../support/EngineOptions.h"
#include "Performance/Oscillators/WaveSequenceResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Calypter;

namespace
{

void setIntDirect(Object& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

/** A sequencer with "Sync All Notes" and timing "Mode" as given. */
std::unique_ptr<XR9WaveSequencer> makeSequencer(bool syncAllNotes, bool tempo)
{
    auto sequencer = std::make_unique<XR9WaveSequencer>("Wave Sequence", 0);
    setIntDirect(sequencer->getSyncAllNotes(), syncAllNotes ? 1 : 0);
    setIntDirect(sequencer->getTimingLane().getModeParameter(), tempo ? TimingLane::modeTempo : 0);
    return sequencer;
}

} // namespace

TEST(WaveSequencerPoolTest, GrowsOnlyWhereGrowingIsAllowed)
{
    // The pool's growth check captures this flag by reference, so each later assignment changes
    // what the pool may do without building a new one.
    bool mayGrow = true;
    WaveSequencerSubRateParamsPool pool(nullptr, [&] { return mayGrow; });
    EXPECT_EQ(pool.getNumBlocks(), 96);
    // `i & 1` alternates between active lists 0 and 1, 48 blocks each, which shows that both lists
    // draw on the same 96 blocks.
    for (int i = 0; i < 96; ++i)
        ASSERT_NE(pool.acquire(i & 1), nullptr) << i;
    EXPECT_EQ(pool.getNumBlocks(), 96) << "the first 96 come from construction";

    mayGrow = false; // as on the audio side
    {
        // Counting starts with no block free and growth forbidden, so acquire has to report
        // failure by a null pointer and must not touch the heap on the way.
        TestSupport::AllocationCounter counter;
        EXPECT_EQ(pool.acquire(0), nullptr);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_EQ(pool.getNumBlocks(), 96);

    mayGrow = true;
    EXPECT_NE(pool.acquire(0), nullptr);
    // Growth comes in a batch: 96 + 16 = 112, and as one of the new blocks is handed out at once,
    // 15 stay free.
    EXPECT_EQ(pool.getNumBlocks(), 112);
    EXPECT_EQ(pool.getNumFree(), 15);
    // With 15 blocks free, the null result can only come from the list index; lists 0 and 1 are
    // the valid ones.
    EXPECT_EQ(pool.acquire(2), nullptr) << "no such active list";
}

TEST(WaveSequencerPoolTest, ReleaseClearsTheRecordsReleaseIdleDoesNot)
{
    WaveSequencerSubRateParamsPool pool(nullptr);
    auto sequencer = makeSequencer(false, false);
    VoiceNoteRecord first;
    VoiceNoteRecord second;
    // The plain release runs first because it leaves both records cleared; the idle pass leaves
    // them pointing at the block.
    for (const bool idle : {false, true})
    {
        WaveSequencerSubRateParams* block = pool.acquireFor(1, sequencer.get());
        ASSERT_NE(block, nullptr);
        first.waveSequencerState = block;
        second.waveSequencerState = block;
        // The link is set by hand in both directions, since release reaches the records through
        // the block's own array.
        block->attachedVoiceRecords = {&first, &second};
        EXPECT_EQ(pool.getNumActive(1), 1);
        if (idle)
            pool.releaseIdle(1, block);
        else
            pool.release(1, block);
        EXPECT_EQ(pool.getNumActive(1), 0);
        EXPECT_EQ(pool.getNumFree(), 96);
        // Both sides are booleans: with idle false the pointer must be null, with idle true it
        // must still be set.
        EXPECT_EQ(first.waveSequencerState == nullptr, !idle) << idle;
        EXPECT_EQ(second.waveSequencerState == nullptr, !idle) << idle;
        EXPECT_EQ(block->attachedVoiceRecords[0] == nullptr, !idle) << idle;
        EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateIdle);
    }
}

TEST(WaveSequencerPoolTest, FindForOwnerAndStartStamps)
{
    EngineContext context(TestSupport::sampleMemoryOptions(4));
    WaveSequencerSubRateParamsPool& pool = *context.get<WaveSequenceResources>().waveSequencerPool;
    auto self = makeSequencer(true, true);
    auto timeMode = makeSequencer(true, false);
    auto notSynced = makeSequencer(false, true);
    auto olderTempo = makeSequencer(true, true);
    auto newerTempo = makeSequencer(true, true);

    std::vector<WaveSequencerSubRateParams*> taken;
    // The two unsuitable owners, one in time mode and one not synced, are taken first and so hold
    // the oldest blocks. A search that went by age alone would return one of them.
    for (XR9WaveSequencer* owner : {timeMode.get(), notSynced.get(), olderTempo.get(), newerTempo.get()})
    {
        taken.push_back(pool.acquireFor(0, owner));
        // Moving the block counter on between two acquires is what sets their start stamps apart.
        context.incrementBlockCounter();
    }
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_LE(taken[i - 1]->getStartStamp(), taken[i]->getStartStamp()) << "a later block is never older";
    EXPECT_LT(taken[2]->getStartStamp(), taken[3]->getStartStamp());

    EXPECT_EQ(pool.findForOwner(0, self.get()), taken[2]) << "the oldest synced block in tempo mode";
    EXPECT_EQ(pool.findForOwner(1, self.get()), nullptr) << "another slot's list";
    // This is the newest block of the list, so finding it first shows that ownership counts before
    // age.
    WaveSequencerSubRateParams* own = pool.acquireFor(0, self.get());
    EXPECT_EQ(pool.findForOwner(0, self.get()), own) << "its own block first";
    // The third argument leaves a block out of the search, so the oldest suitable partner comes up
    // again.
    EXPECT_EQ(pool.findForOwner(0, self.get(), own), taken[2]);

    // Released on a synthesis thread: skipped at once, free after the next block.
    const int32_t freeBefore = pool.getNumFree();
    EXPECT_TRUE(pool.releaseFromThread(2, 0, taken[2]));
    EXPECT_FALSE(pool.releaseFromThread(1, 0, taken[2])) << "a second release does nothing";
    EXPECT_EQ(pool.findForOwner(0, self.get(), own), taken[3]);
    EXPECT_EQ(pool.getNumFree(), freeBefore);
    int running = 0;
    // The walk calls the visitor for running blocks only, but it also gives back blocks released
    // from a thread: the visitor never runs, yet the free count rises by one.
    pool.forEachRunning(0, [&](WaveSequencerSubRateParams&) { ++running; });
    EXPECT_EQ(running, 0) << "no block is running yet";
    EXPECT_EQ(pool.getNumFree(), freeBefore + 1);
    // Five blocks were acquired, four in the loop and one for self, and one has gone back.
    EXPECT_EQ(pool.getNumActive(0), 4);
    EXPECT_FALSE(pool.releaseFromThread(3, 0, taken[3])) << "no fourth synthesis thread";
}

TEST(WaveSequencerPoolTest, ANoteRecordLetsGoOfItsBlock)
{
    WaveSequencerSubRateParamsPool pool(nullptr);
    auto sequencer = makeSequencer(false, false);
    VoiceNoteRecord first;
    VoiceNoteRecord second;
    WaveSequencerSubRateParams* block = pool.acquireFor(0, sequencer.get());
    ASSERT_NE(block, nullptr);
    block->attach(0, first);
    block->attach(1, second);
    EXPECT_EQ(second.waveSequencerState, block);

    pool.detach(first);
    EXPECT_EQ(first.waveSequencerState, nullptr);
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateOneUserLeft) << "the other user remains";
    EXPECT_EQ(pool.getNumActive(0), 1);
    pool.detach(second);
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateIdle);
    EXPECT_EQ(pool.getNumActive(0), 0) << "the last user gives the block back";
    EXPECT_EQ(pool.getNumFree(), 96);

    // A record whose block went back and was taken again only loses its reference.
    VoiceNoteRecord stale;
    // The pool hands out the block returned last, which the next assertion makes sure of. The
    // reference is set without attach, so the block does not know this record as a user.
    stale.waveSequencerState = pool.acquireFor(0, sequencer.get());
    ASSERT_EQ(stale.waveSequencerState, block);
    pool.detach(stale);
    EXPECT_EQ(stale.waveSequencerState, nullptr);
    EXPECT_EQ(pool.getNumActive(0), 1);
    // Had detach counted the stale record as a user, the new owner's block would have changed
    // state or gone back to the pool.
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateStarting);
}
