#pragma once

#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "Performance/Oscillators/WaveSequencerBase.h"
#include "Utility/BlockPoolLists.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Calypter
{

class Context;
class WaveSequencerBase;
struct VoiceNoteRecord;

/** The context's store of wave-sequencer run-time blocks: one block serves
    the two oscillator voices of a note, and other notes may follow it.

    The most voices' blocks are made at construction. Off the audio threads
    an empty free list makes 16 more; on them acquire answers none (the
    note then plays without a block) and nothing is allocated. The pool
    holds at most maxBlocks blocks.

    Threads, with no lock: the lists change on one thread only, the list
    thread (the one that takes blocks and runs forEachRunning). A synthesis
    thread that lets a block go calls releaseFromThread: the block's state
    becomes 0 at once and the block is queued in that thread's own ring,
    which the list thread applies before it takes or runs blocks. Any
    thread may search the active lists (findForOwner); searches and
    forEachRunning skip blocks in state 0. */
class WaveSequencerSubRateParamsPool : public WaveSequenceBlockLender
{
public:
    /** Answers whether the calling thread may allocate; empty: always. */
    using GrowthCheck = std::function<bool()>;
    static constexpr int32_t growthStep = 16;
    static constexpr int numActiveLists = 2;
    static constexpr int32_t maxBlocks = 1024;

    /** SynthLimits::getMaxNumVoices blocks, all free. */
    explicit WaveSequencerSubRateParamsPool(Context* context, GrowthCheck mayGrow = GrowthCheck());
    ~WaveSequencerSubRateParamsPool() override;

    WaveSequencerSubRateParamsPool(const WaveSequencerSubRateParamsPool&) = delete;
    WaveSequencerSubRateParamsPool& operator=(const WaveSequencerSubRateParamsPool&) = delete;

    // --- List thread ------------------------------------------------------------
    /** A block reset for use, stamped with the context's frame count and
        appended to the slot's active list; null when the free list is empty
        and growing is not allowed here (or the pool is at maxBlocks). */
    WaveSequencerSubRateParams* acquire(int slotIndex);
    /** acquire, then the sequencer as owner and the block's outputs 0. */
    WaveSequencerSubRateParams* acquireFor(int slotIndex, WaveSequencerBase* sequencer) override;
    /** The attached voice records lose their reference to the block, the
        attachments are cleared, state 0; the block goes back to the free list. */
    void release(int slotIndex, WaveSequencerSubRateParams* block);
    /** State 0 and back to the free list; the attachments stay as they are. */
    void releaseIdle(int slotIndex, WaveSequencerSubRateParams* block);
    /** The record lets go of its block: while the block's other user
        remains, its state becomes 3; otherwise it goes back (releaseIdle).
        A record the block no longer lists (a block released meanwhile) only
        loses its reference. */
    void detach(VoiceNoteRecord& record) override;
    /** Its context's role names a wave-sequencer pool (false without a context). */
    bool isContextPool() const override { return resources != nullptr && resources->waveSequencerPool != nullptr; }
    /** Applies the queued releases, then calls run(block) for every block of
        the slot's active list that has an owner and state 2, in list order. */
    template <class Run>
    void forEachRunning(int slotIndex, Run&& run)
    {
        applyQueuedReleases();
        lists.forEachActive(slotIndex, [&run](WaveSequencerSubRateParams* block) {
            if (block->getSequencer() != nullptr && block->getState() == WaveSequencerSubRateParams::stateRunning)
                run(*block);
            return false;
        });
    }
    /** forEachRunning with the owner's per-block run. */
    void runBlocks(int slotIndex);
    /** Applies the releases the synthesis threads queued. */
    void applyQueuedReleases();
    /** n more free blocks (within maxBlocks). Allocates: never on the audio threads. */
    void grow(int32_t n);
    /** Empties the lists and destroys every block. */
    void clear();

    // --- A synthesis thread -----------------------------------------------------
    /** State 0 now; the block goes back to the free list at the list
        thread's next step. thread: the synthesis thread's index. False when
        the thread index is out of range (nothing changes then). */
    bool releaseFromThread(int thread, int slotIndex, WaveSequencerSubRateParams* block);

    // --- Any thread ---------------------------------------------------------------
    /** In the slot's active list: the first block owned by the sequencer;
        else, among blocks whose sequencer has "Sync All Notes" on and runs
        in tempo mode, the one with the oldest start stamp (the earlier in
        the list on a tie); else null. Blocks in state 0 and exclude (the
        searching note's own block) are skipped. */
    WaveSequencerSubRateParams* findForOwner(int slotIndex, const WaveSequencerBase* sequencer,
                                             const WaveSequencerSubRateParams* exclude = nullptr) const override;

    int32_t getNumBlocks() const { return static_cast<int32_t>(blocks.size()); }
    int32_t getNumFree() const { return lists.getNumFree(); }
    int32_t getNumActive(int slotIndex) const { return lists.getNumActive(slotIndex); }

private:
    void returnToFree(int slotIndex, WaveSequencerSubRateParams* block);

    Context* context;
    /** The context's role, taken at construction; null without a context. */
    const WaveSequenceResources* resources;
    GrowthCheck mayGrow;
    /** The notes of one sequencer that runBlocks runs together. */
    std::array<WaveSequencerSubRateParams*, WaveSequencerBase::maxBatch> batch{};
    std::vector<std::unique_ptr<WaveSequencerSubRateParams>> blocks;
    BlockPoolLists<WaveSequencerSubRateParams> lists;
};

} // namespace Calypter
