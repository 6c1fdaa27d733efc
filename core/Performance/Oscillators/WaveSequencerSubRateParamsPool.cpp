/*
 * Hands out, runs and takes back the run-time blocks of wave-sequencer notes. A block moves from
 * the free list to a slot's active list in acquire, is ticked by runBlocks while its state is
 * running, and returns through returnToFree. Releases from synthesis threads reach that same
 * function later, by way of the rings that applyQueuedReleases empties. The block's state ties the
 * threads together: going idle hides a block from searches and runs before it has left its list.
 */
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Oscillators/WaveSequencerBase.h"

#include <algorithm>

namespace Calypter
{

WaveSequencerSubRateParamsPool::WaveSequencerSubRateParamsPool(Context* context, GrowthCheck mayGrow)
    : context(context), resources(context != nullptr ? &context->get<WaveSequenceResources>() : nullptr),
      mayGrow(std::move(mayGrow)), lists(numActiveLists, SynthLimits::numSynthesisThreads, maxBlocks)
{
    // Room for the largest pool is reserved here, so a later grow adds its pointers without moving
    // the vector.
    blocks.reserve(static_cast<size_t>(maxBlocks));
    grow(SynthLimits::getMaxNumVoices());
}

WaveSequencerSubRateParamsPool::~WaveSequencerSubRateParamsPool()
{
    clear();
}

void WaveSequencerSubRateParamsPool::grow(int32_t n)
{
    // The request is cut to the room left: with 1020 blocks made, a call for 16 adds 4, and at
    // 1024 it adds none.
    const int32_t room = maxBlocks - getNumBlocks();
    for (int32_t i = 0; i < std::min(n, room); ++i)
    {
        blocks.push_back(std::make_unique<WaveSequencerSubRateParams>());
        lists.pushFree(blocks.back().get());
    }
}

void WaveSequencerSubRateParamsPool::clear()
{
    // Queued releases are taken out and dropped first, and the lists emptied next, so that no ring
    // or list still points to a block when the vector destroys it.
    lists.drainReleases([](int, WaveSequencerSubRateParams*) {});
    lists.clearActive();
    lists.clearFree();
    blocks.clear();
}

void WaveSequencerSubRateParamsPool::applyQueuedReleases()
{
    lists.drainReleases([this](int slotIndex, WaveSequencerSubRateParams* block) { returnToFree(slotIndex, block); });
}

WaveSequencerSubRateParams* WaveSequencerSubRateParamsPool::acquire(int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= numActiveLists)
        return nullptr;
    // Blocks the synthesis threads have let go count as free from here on, which can spare the
    // growth below.
    applyQueuedReleases();
    if (lists.getNumFree() == 0)
    {
        // The audio thread is refused before mayGrow is asked. Without a context only mayGrow
        // decides, and an empty one permits growth.
        const bool onAudioThread = context != nullptr && context->isAudioThread();
        if (onAudioThread || (mayGrow && !mayGrow()))
            return nullptr;
        grow(growthStep);
    }
    // Still null when grow had no room left at maxBlocks.
    WaveSequencerSubRateParams* block = lists.popFree();
    if (block == nullptr)
        return nullptr;
    block->resetForUse(context);
    block->setStartStamp(context != nullptr ? context->getBlockCounter() : 0u);
    // detach is given only a voice record, so the block itself has to remember which active list
    // it is in.
    block->poolList = slotIndex;
    block->lender = this;
    lists.appendActive(slotIndex, block);
    return block;
}

WaveSequencerSubRateParams* WaveSequencerSubRateParamsPool::acquireFor(int slotIndex, WaveSequencerBase* sequencer)
{
    WaveSequencerSubRateParams* block = acquire(slotIndex);
    if (block == nullptr)
        return nullptr;
    block->owner = sequencer;
    block->setSequencer(sequencer);
    block->clearOutputs();
    // The block is already in the active list, but forEachRunning passes it by until
    // startVoiceSequence makes it running. findForOwner can find it while it is starting.
    block->setState(WaveSequencerSubRateParams::stateStarting);
    return block;
}

void WaveSequencerSubRateParamsPool::returnToFree(int slotIndex, WaveSequencerSubRateParams* block)
{
    if (block == nullptr)
        return;
    // Idle comes before the unlinking, so a search on another thread skips the block from now on.
    // Only a block that was really taken out of the active list is pushed, which keeps a second
    // release from listing it as free twice.
    block->setState(WaveSequencerSubRateParams::stateIdle);
    if (lists.removeActive(slotIndex, block))
        lists.pushFree(block);
}

void WaveSequencerSubRateParamsPool::release(int slotIndex, WaveSequencerSubRateParams* block)
{
    if (block == nullptr)
        return;
    for (VoiceNoteRecord*& record : block->attachedVoiceRecords)
    {
        // A record may have moved on to another block since it was attached; that newer reference
        // must survive.
        if (record != nullptr && record->waveSequencerState == block)
            record->waveSequencerState = nullptr;
        record = nullptr;
    }
    block->attachedVoices = {};
    returnToFree(slotIndex, block);
}

void WaveSequencerSubRateParamsPool::releaseIdle(int slotIndex, WaveSequencerSubRateParams* block)
{
    returnToFree(slotIndex, block);
}

void WaveSequencerSubRateParamsPool::detach(VoiceNoteRecord& record)
{
    // The record's reference goes first, whatever follows. With two users, the first detach finds
    // the other still pointing here and sets stateOneUserLeft; the second finds nobody and returns
    // the block.
    WaveSequencerSubRateParams* block = record.waveSequencerState;
    record.waveSequencerState = nullptr;
    if (block == nullptr)
        return;
    bool listed = false;
    bool otherUser = false;
    for (VoiceNoteRecord*& user : block->attachedVoiceRecords)
    {
        if (user == &record)
        {
            user = nullptr;
            listed = true;
        }
        else if (user != nullptr && user->waveSequencerState == block)
            otherUser = true;
    }
    if (!listed)
        return;
    if (otherUser)
    {
        // An idle block may already wait in a release ring; giving it another state would make
        // searches find it again.
        if (block->getState() != WaveSequencerSubRateParams::stateIdle)
            block->setState(WaveSequencerSubRateParams::stateOneUserLeft);
        return;
    }
    releaseIdle(block->poolList, block);
}

bool WaveSequencerSubRateParamsPool::releaseFromThread(int thread, int slotIndex, WaveSequencerSubRateParams* block)
{
    if (block == nullptr || thread < 0 || thread >= lists.getNumRings())
        return false;
    // Only the release that takes the block out of use queues it: a second
    // one must not remove the block from a later user's list.
    int32_t state = block->sequencerState.load(std::memory_order_acquire);
    // A failed exchange reloads state, so the idle test is repeated with the current value. Of two
    // threads releasing the same block, one makes it idle and queues it, and the other gets false.
    do
    {
        if (state == WaveSequencerSubRateParams::stateIdle)
            return false;
    } while (!block->sequencerState.compare_exchange_weak(state, WaveSequencerSubRateParams::stateIdle,
                                                          std::memory_order_acq_rel));
    return lists.queueRelease(thread, slotIndex, block);
}

void WaveSequencerSubRateParamsPool::runBlocks(int slotIndex)
{
    // Consecutive notes of one sequencer run together, its lanes taken once.
    WaveSequencerBase* owner = nullptr;
    WaveSequencerBase::TickLanes tick;
    int count = 0;
    // Runs the collected notes with the current owner and lanes, so it must be called before
    // either is replaced.
    const auto flush = [&] {
        if (owner != nullptr && count > 0)
            owner->runBlocks(batch.data(), count, tick);
        count = 0;
    };
    forEachRunning(slotIndex, [&](WaveSequencerSubRateParams& block) {
        WaveSequencerBase* blockOwner = block.getSequencer();
        // Forty consecutive notes of one sequencer run as 32 and then 8 with a single prepareTick.
        // Notes ordered A, B, A make three batches, because only neighbours in the list are
        // joined.
        if (blockOwner != owner || count == static_cast<int>(batch.size()))
        {
            flush();
            if (blockOwner != owner)
            {
                owner = blockOwner;
                owner->prepareTick(tick);
            }
        }
        batch[static_cast<size_t>(count++)] = &block;
    });
    flush();
}

WaveSequencerSubRateParams* WaveSequencerSubRateParamsPool::findForOwner(
    int slotIndex, const WaveSequencerBase* sequencer, const WaveSequencerSubRateParams* exclude) const
{
    WaveSequencerSubRateParams* own = nullptr;
    WaveSequencerSubRateParams* oldest = nullptr;
    uint32_t oldestStamp = 0;
    lists.forEachActive(slotIndex, [&](WaveSequencerSubRateParams* block) {
        if (block == exclude || block->getState() == WaveSequencerSubRateParams::stateIdle)
            return false;
        const WaveSequencerBase* owner = block->getSequencer();
        if (owner == nullptr)
            return false;
        if (owner == sequencer)
        {
            // An own block ends the search at once and needs no "Sync All Notes". Until one turns
            // up the walk goes on, even with a candidate in oldest.
            own = block;
            return true;
        }
        const uint32_t stamp = block->getStartStamp();
        // The strict comparison keeps the earlier block on a tie: stamps 900, 400, 400 give the
        // second block.
        if (owner->followsAllNotes() && (oldest == nullptr || stamp < oldestStamp))
        {
            oldest = block;
            oldestStamp = stamp;
        }
        return false;
    });
    return own != nullptr ? own : oldest;
}

} // namespace Calypter
