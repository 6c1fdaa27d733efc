#pragma once

#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Voices/VoiceCluster.h"
#include "Performance/Voices/VoiceProvider.h"
#include "Thread/CycleCounter.h"
#include "Utility/LinkedListGroup.h"
#include "Utility/SharedCount.h"

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstdint>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace Calypter
{

class AudioThreadManager;
class Context;
class MidiMessage;
class ProgramPatchBase;
class TimbreVoiceAllocator;
struct NotePlan;
struct PatchEntry;
struct StealRequest;

/** The engine context's one store of voices: every voice, every vector of
    four voices and every voice cluster exist from construction on and move
    between intrusive lists. The pool hands voices to patches four lanes to a
    vector, queues their starts (at most two a block), gives them back, keeps
    the engine's voice-cost and stream counters in step and places each vector
    on a synthesis thread. The voice allocators reach it as the context's
    VoiceProvider.

    Every operation runs on the engine's block thread (the audio callback that
    runs the block's control work) and allocates nothing after construction;
    the pool takes no lock. Counters never go below 0. */
class VoicePool final : public SystemCost::VoicePoolAccess, public PatchVoiceAccess, public VoiceProvider
{
public:
    enum Usage
    {
        /** Not allocated. */
        Free = 0,
        /** Allocated to a note (voice: queued to releasing; cluster: bound to a note). */
        Active = 1,
        /** Stolen, waiting to be freed. */
        Retiring = 2
    };
    static constexpr int numUsages = 3;

    /** The pool for the engine's maximum of voices. */
    explicit VoicePool(Context& context);
    /** maxNumVoices / 4 vectors and maxNumVoices clusters.
        @throws std::length_error "circular_buffer" for a negative count */
    VoicePool(Context& context, int32_t maxNumVoices);
    ~VoicePool() override;

    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    /** The vectors' voice-model blocks (lane, header, processor), sized for
        the registered voice models; once, by the engine's initialisation.
        Throws std::bad_alloc. */
    void prepareVectors();

    /** Gives a patch entry of a note plan its voices: first the free lanes of
        the patch's vectors, then new vectors (voices of other notes are freed
        from vector 0 on when too few vectors are free). Each voice is bound
        to its note record (in entry order) and written to voicesOut, which
        has room for the entry's count. Returns how many voices were handed
        out; records beyond that stay the caller's. */
    int32_t allocateVoices(PatchEntry& entry, Voice** voicesOut) override;

    /** A free cluster, now Active. When none is free, an Active cluster
        without voices is handed back, else the oldest voices are freed
        until a cluster is free. Null only when no cluster can be freed. */
    VoiceCluster* takeCluster() override;

    /** Queues a started voice; a full queue drops its oldest entry (that
        voice stays Active without starting until it is freed). */
    void queueVoiceStart(Voice& voice) override;
    /** Starts queued voices within the block's allowance (one below a
        headroom of 3.0, else the maximum per block), none once the start
        deadline has passed (the block's first included), nor during a sound
        transition of the front voice's performance. Returns how many
        started. */
    int32_t startQueuedVoices();
    /** The sum of the note-record costs of the first count queued voices. */
    int32_t queuedStartCost(int32_t count) const;
    int32_t getNumQueuedStarts() const { return static_cast<int32_t>(startQueue.size()); }
    /** The block's start deadline on the time-stamp counter; set by the
        block's control work. */
    void setStartDeadline(uint64_t cycles)
    {
        startDeadline = cycles;
        deadlineCounter = &readCycleCounter;
    }
    /** The deadline of the block's deferred work, armed by the sub-rate step
        on its own cycle counter; the queued starts that follow keep to it. */
    void armDeferredDeadline(uint64_t cycles, uint64_t (*counter)())
    {
        startDeadline = cycles;
        deadlineCounter = counter != nullptr ? counter : &readCycleCounter;
    }

    /** Ends a voice and gives back what it held; returns the cost given back
        (the vector's whole cost when it was the vector's last voice). */
    int32_t freeVoice(Voice& voice, bool stolen);
    /** 0 for a free voice; else freeVoice, and releaseCluster when its
        cluster is left without voices. */
    int32_t freeVoiceIfActive(Voice& voice, bool stolen);
    /** False when the cluster is free already; else frees its voices, makes
        it free and tells its owner. */
    bool releaseCluster(VoiceCluster& cluster) override;
    /** Frees up to count voices, the oldest of the list's voices each time
        (Active voices once a Retiring list has none), releasing clusters
        left empty; count is first capped at the number of clusters in that
        list. Returns how many were freed. */
    int32_t freeOldestVoices(int32_t count, Usage list = Active);
    /** The same from the Retiring clusters first, then the Active ones. */
    int32_t freeOldestVoicesRetiringFirst(int32_t count);
    /** Frees voices lane by lane, vector by vector from vector 0 (skipping
        free voices and voices not yet started), until numFree vectors are
        free. Returns whether they are. */
    bool freeVoicesUntilVectorsFree(int32_t numFree);

    /** Ends the clusters stolen before the current block; once per block. */
    void retireStolenClusters();
    /** Frees the Active voices past their start whose patch reports their
        sound ended (ProgramPatchBase::hasVoiceEnded), releasing clusters left
        empty; once per block. Returns how many were freed. */
    int32_t freeEndedVoices();

    /** Moves a voice into the first free lane of another vector of its
        patch; false when that vector has no free lane. */
    bool moveVoiceToVector(SoundingVoiceVector& target, Voice& voice) override;
    /** freeVoiceIfActive, not stolen (for the patches and the allocators). */
    void releaseVoice(Voice& voice) override { freeVoiceIfActive(voice, false); }
    /** Moves a vector to another synthesis thread (and its patch's list of
        that thread). */
    void assignVectorToThread(SoundingVoiceVector& vector, int thread);

    // --- Stealing --------------------------------------------------------------------
    /** Reserves what a note plan needs: StartNow when it is free now, Wait
        when the note must wait (resources are being freed, stealing them if
        need be), TakenOver when a retrigger of a cluster of the same
        allocator took it over (nothing reserved). Sets each entry's new
        vectors and cost. */
    VoiceRequestResult requestVoices(NotePlan& plan, TimbreVoiceAllocator* allocator, const MidiMessage& message,
                                     bool retriggerAllowed) override;
    /** Gives back what requestVoices reserved for an entry that will not start. */
    void cancelReservation(const PatchEntry& entry) override;
    /** Stops whole clusters, weakest first in a fixed order of preference,
        until the request is satisfied: the clusters of programs without
        "Stealing Priority" first; duplicates, then damped, released and held
        ones, then keys down (a track's lowest held note last), then the rest. */
    void steal(StealRequest& request);
    /** Steals the clusters in score order; true when the request is done. */
    bool stealBatch(VoiceCluster** clusters, int32_t count, StealRequest& request);
    /** Stops every voice of an Active cluster, which ends in the next block
        (or is taken over by a retrigger of the requesting allocator). */
    void stealCluster(StealRequest& request, VoiceCluster& cluster) override;
    void stealVoice(StealRequest& request, Voice& voice);
    /** a before b: lower score, then earlier start. */
    static bool compareStealScore(const VoiceCluster* a, const VoiceCluster* b);
    /** Ends every sound kept for a transition and stops every Active voice;
        their clusters end in the next block. */
    int32_t stopAllVoices();
    bool isStartDeadlinePassed() const override;

    // --- What the cost books ask --------------------------------------------------
    /** Steals voices worth cycles. */
    void stealCost(int32_t cycles) override;
    /** Sheds load: oldest clusters first, at most max(Active voices / 4, 12) voices. */
    void stealForLoad(int32_t cycles) override;
    int32_t queuedStartCost() override;
    int32_t takeStolenVoiceCount() override;

    // --- State ---------------------------------------------------------------------
    int32_t getNumVectors() const { return numVectors; }
    SoundingVoiceVector& getVector(int32_t index) const { return *vectors[static_cast<size_t>(index)]; }
    int32_t getNumClusters() const { return static_cast<int32_t>(clusters.size()); }
    VoiceCluster& getCluster(int32_t index) const { return *clusters[static_cast<size_t>(index)]; }
    const LinkedList<SoundingVoiceVector>& getFreeVectors() const { return freeVectors; }
    LinkedList<Voice>& getVoices(Usage usage) { return voiceUsage[usage]; }
    LinkedList<VoiceCluster>& getClusters(Usage usage) { return clusterUsage[usage]; }
    Usage getUsage(Voice& voice) const;
    Usage getUsage(VoiceCluster& cluster) const;
    bool isClusterFree(VoiceCluster& cluster) const override { return getUsage(cluster) == Free; }

    int32_t getVectorsInUse() const { return vectorsInUse; }
    int32_t getVectorsReserved() const { return vectorsReserved; }
    void setVectorsReserved(int32_t n) { vectorsReserved = n; }
    int32_t getVectorsBeingFreed() const { return vectorsBeingFreed; }
    void setVectorsBeingFreed(int32_t n) { vectorsBeingFreed = n; }
    int32_t getSoundingCost() const { return soundingCost; }
    int32_t getStreamsInUse() const { return streamsInUse; }
    int32_t getStreamsReserved() const { return streamsReserved; }
    void setStreamsReserved(int32_t n);
    int32_t getStreamsBeingFreed() const { return streamsBeingFreed; }

    // The debug settings write these from another thread while the audio
    // thread reads them: atomics, relaxed.
    int32_t getMaxStartsPerBlock() const { return maxStartsPerBlock.load(std::memory_order_relaxed); }
    void setMaxStartsPerBlock(int32_t n) { maxStartsPerBlock.store(n, std::memory_order_relaxed); }
    bool isStealingEnabled() const { return stealingEnabled.load(std::memory_order_relaxed); }
    void setStealingEnabled(bool enabled) { stealingEnabled.store(enabled, std::memory_order_relaxed); }
    bool isBalancingThreads() const { return balanceThreads.load(std::memory_order_relaxed); }
    void setBalanceThreads(bool enabled) { balanceThreads.store(enabled, std::memory_order_relaxed); }
    /** -1: not forced. */
    int32_t getForcedThread() const { return forcedThread.load(std::memory_order_relaxed); }
    void setForcedThread(int32_t thread) { forcedThread.store(thread, std::memory_order_relaxed); }

private:
    SystemCost::Sums* voiceCostSums() const;
    AudioThreadManager* threads() const;
    void bindVoice(Voice& voice, VoiceNoteRecord& record);
    bool hasFreeLane(SoundingVoiceVector& vector);
    int countTakenLanes(SoundingVoiceVector& vector);
    /** The synthesis thread of a vector a patch takes: the forced thread, else
        the least loaded one while balancing, else one by the vector's index. */
    int threadForNewVector(const SoundingVoiceVector& vector, AudioThreadManager* manager) const;
    /** The vector leaves its thread and patch and goes back to the free vectors. */
    void returnVector(SoundingVoiceVector& vector);
    void finishCluster(VoiceCluster& cluster);
    void syncStreams();
    /** The lanes a note of the patch may take without a new vector: the free
        lanes of its vectors, those of its stopped voices in vectors it keeps
        and those of the vectors reserved for it, less the voices its waiting
        notes were promised. */
    int32_t openLanes(ProgramPatchBase& patch);
    /** The new vectors an entry of a note plan needs beyond its patch's open lanes. */
    int32_t newVectorsFor(const PatchEntry& entry);
    int32_t computeEntries(NotePlan& plan, int32_t& newVectors);
    /** Whether a steal for a note plan has freed enough for the plan's
        entries to fit in the open lanes and in the vectors free or coming
        free; StealRequest::isSatisfied for other requests. */
    bool isCovered(const StealRequest& request);
    int32_t availableStreams() const;
    int32_t costDeficit(int32_t cost) const;
    /** Lets the sound-transition manager end the transitions that hold or
        fade, lowering the request's cost deficit by what they freed (only
        when its lock is free). */
    void finishHoldingTransitions(StealRequest& request);

    Context& context;
    // Taken once: the audio side looks no role up per block or voice.
    const EngineResources& engineParts;
    // Read by the meters on the timer thread.
    SharedCount vectorsInUse;
    int32_t vectorsReserved = 0;
    int32_t vectorsBeingFreed = 0;
    std::atomic<int32_t> maxStartsPerBlock{2};
    int32_t stolenSoundingVoices = 0;
    SharedCount soundingCost;
    std::atomic<bool> stealingEnabled{true};
    std::atomic<bool> balanceThreads{true};
    std::atomic<int32_t> forcedThread{-1};
    int32_t streamsInUse = 0;
    int32_t streamsReserved = 0;
    int32_t streamsBeingFreed = 0;
    uint64_t startDeadline = std::numeric_limits<uint64_t>::max();
    uint64_t (*deadlineCounter)() = &readCycleCounter;
    const int32_t numVectors;
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    LinkedList<SoundingVoiceVector> freeVectors{&SoundingVoiceVector::patchThreadLinkOf};
    std::vector<std::unique_ptr<VoiceCluster>> clusters;
    LinkedListGroup<Voice, numUsages, Usage> voiceUsage{&Voice::usageLinkOf};
    LinkedListGroup<VoiceCluster, numUsages, Usage> clusterUsage{&VoiceCluster::usageLinkOf};
    boost::circular_buffer<Voice*> startQueue;
    std::array<std::vector<VoiceCluster*>, 2> stealGroups;
    std::vector<VoiceCluster*> stealBatchScratch;
};

} // namespace Calypter
