/*
 * Hands out voices, which lie in vectors of four lanes and belong to clusters, and takes them
 * back. requestVoices prices a note plan, steals clusters when vectors or streams are short, and
 * reserves what the plan needs; allocateVoices turns a reservation into bound voices, and
 * startQueuedVoices begins queued voices within a limit per block. Stolen voices that had already
 * begun wait in the Retiring lists until retireStolenClusters frees them. The usage lists, the
 * vector and stream counters and the SystemCost sums describe the same voices, so a change to one
 * must be carried into the others.
 */
#include "Engine/VoicePool.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Context/SynthLimits.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingManager.h"
#include "Engine/SynthesisThread.h"
#include "Performance/Notes/NotePlan.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Voices/StealRequest.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "SubRate/Midi/MidiStatus.h"
#include "Thread/CycleCounter.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{
namespace
{
// Called while startQueue is initialised, so a negative count throws before the constructor body
// casts it to size_t, where it would become a huge reserve. Zero passes and gives a pool without
// vectors or clusters.
size_t checkedCapacity(int32_t maxNumVoices)
{
    if (maxNumVoices < 0)
        throw std::length_error("circular_buffer");
    return static_cast<size_t>(maxNumVoices);
}

/** value -= amount, not below 0. */
void lower(int32_t& value, int32_t amount)
{
    // With value 3 and amount 5 the result is 0, not -2. The clamp lets callers take back an
    // amount that was only partly booked, or already reset, without leaving a negative count
    // behind.
    value = value > amount ? value - amount : 0;
}

void lower(SharedCount& value, int32_t amount)
{
    value = value > amount ? value - amount : 0;
}

// The test in startQueuedVoices is "less than", so when no SystemCost exists and this value itself
// stands in for the headroom, the full number of starts is allowed.
constexpr float lowHeadroom = 3.0f;
} // namespace

VoicePool::VoicePool(Context& owner) : VoicePool(owner, SynthLimits::getMaxNumVoices())
{
}

// The count of vectors is rounded down: 10 voices give 10 / 4 = 2 vectors, thus 8 lanes, while 10
// clusters are still made. One cluster for each voice is enough even if every note uses a single
// voice.
VoicePool::VoicePool(Context& owner, int32_t maxNumVoices)
    : context(owner), engineParts(owner.get<EngineResources>()), numVectors(maxNumVoices > 0 ? maxNumVoices / 4 : 0),
      startQueue(checkedCapacity(maxNumVoices))
{
    // steal puts a cluster into a group once and into a batch once per pass, so room for all the
    // clusters keeps its push_back calls from allocating memory.
    for (std::vector<VoiceCluster*>& group : stealGroups)
        group.reserve(static_cast<size_t>(maxNumVoices));
    stealBatchScratch.reserve(static_cast<size_t>(maxNumVoices));
    vectors.reserve(static_cast<size_t>(numVectors));
    for (int32_t i = 0; i < numVectors; ++i)
    {
        vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
        SoundingVoiceVector& vector = *vectors.back();
        freeVectors.append(vector);
        for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            voiceUsage.moveTo(vector.getVoice(lane), Free);
    }
    clusters.reserve(static_cast<size_t>(maxNumVoices));
    for (int32_t i = 0; i < maxNumVoices; ++i)
    {
        clusters.push_back(std::make_unique<VoiceCluster>(context, i));
        clusterUsage.moveTo(*clusters.back(), Free);
    }
}

VoicePool::~VoicePool()
{
    // The synthesis threads must not keep links into vectors that are gone.
    if (AudioThreadManager* manager = threads())
        for (const auto& vector : vectors)
            if (vector->getThreadIndex() >= 0)
                manager->removeVector(*vector);
}

void VoicePool::prepareVectors()
{
    for (const auto& vector : vectors)
    {
        vector->allocateLaneModelBlock();
        vector->allocateHeaderModelBlock();
        vector->allocateProcessorModelBlock();
    }
}

// --- Helpers ----------------------------------------------------------------------

SystemCost::Sums* VoicePool::voiceCostSums() const
{
    // Null while there is no engine or the engine has no SystemCost. Callers then skip the cost
    // sums but still keep the pool's own counts.
    Engine* engine = engineParts.engine;
    SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    return cost != nullptr ? &cost->getVoiceSums() : nullptr;
}

AudioThreadManager* VoicePool::threads() const
{
    return engineParts.audioThreadManager;
}

VoicePool::Usage VoicePool::getUsage(Voice& voice) const
{
    // A voice that is in none of the usage lists gives a negative index and is reported as Free.
    const int index = voiceUsage.indexOf(voice);
    return index < 0 ? Free : static_cast<Usage>(index);
}

VoicePool::Usage VoicePool::getUsage(VoiceCluster& cluster) const
{
    const int index = clusterUsage.indexOf(cluster);
    return index < 0 ? Free : static_cast<Usage>(index);
}

void VoicePool::bindVoice(Voice& voice, VoiceNoteRecord& record)
{
    voiceUsage.moveTo(voice, Active);
    voice.setNoteRecord(&record);
}

bool VoicePool::hasFreeLane(SoundingVoiceVector& vector)
{
    return countTakenLanes(vector) < SoundingVoiceVector::numLanes;
}

// A lane is taken when its voice is not in the Free list, so a Retiring voice still holds its
// lane. A vector therefore stays with its patch until its stopped voices are freed as well.
int VoicePool::countTakenLanes(SoundingVoiceVector& vector)
{
    int taken = 0;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
        if (!voiceUsage[Free].contains(vector.getVoice(lane)))
            ++taken;
    return taken;
}

// Sends all three stream counts together. Whoever changes one of them calls this afterwards, so
// that the manager's figures follow the pool's.
void VoicePool::syncStreams()
{
    if (StreamingManager* streaming = engineParts.streamingManager)
    {
        streaming->setStreamsInUse(streamsInUse);
        streaming->setStreamsReserved(streamsReserved);
        streaming->setStreamsReleasing(streamsBeingFreed);
    }
}

void VoicePool::setStreamsReserved(int32_t n)
{
    streamsReserved = n;
    syncStreams();
}

// Takes a vector away from its patch and thread and puts it back into freeVectors. No lane may be
// needed any more: moveVoiceToVector calls this when all lanes are free, freeVoice when the last
// taken one is about to be.
void VoicePool::returnVector(SoundingVoiceVector& vector)
{
    // The vector's whole cost, base cost included, leaves the sums here, so a caller must not take
    // off a voice's own cost as well. This has to come before the cost is set to 0 below.
    if (SystemCost::Sums* sums = voiceCostSums())
    {
        lower(sums->active, vector.getCost());
        lower(sums->releasing, vector.getCost());
    }
    if (AudioThreadManager* manager = threads())
        manager->removeVector(vector);
    vector.setThreadIndex(-1);
    // The owning patch is asked for before setPatch(nullptr); afterwards the vector could no
    // longer be found in the patch's list of vectors with free lanes, and allocateVoices would go
    // on filling it.
    if (ProgramPatchBase* patch = vector.getOwningPatch())
        patch->getFreeLaneVectors().remove(vector);
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
        vector.setLaneActive(lane, false);
    vector.setPatch(nullptr);
    vector.setCost(0);
    // The per-thread list of the patch uses the same link: this unlinks it there.
    freeVectors.append(vector);
    lower(vectorsInUse, 1);
    lower(vectorsBeingFreed, 1);
}

void VoicePool::finishCluster(VoiceCluster& cluster)
{
    clusterUsage.moveTo(cluster, Free);
    // The owner is remembered, then cleared, then told. When clusterFinished runs, the cluster is
    // already in the Free list and without an owner.
    VoiceClusterOwner* owner = cluster.getOwner();
    cluster.setOwner(nullptr);
    if (owner != nullptr)
        owner->clusterFinished(cluster);
}

// --- Allocation -------------------------------------------------------------------

int VoicePool::threadForNewVector(const SoundingVoiceVector& vector, AudioThreadManager* manager) const
{
    // Three rules in this order: a forced thread, cut to the last synthesis thread; the least
    // loaded thread when balancing is on and a manager exists; otherwise the vector's index modulo
    // the thread count, which spreads the vectors evenly.
    const int32_t forced = getForcedThread();
    if (forced >= 0)
        return std::min(forced, AudioThreadManager::numSynthesisThreads - 1);
    if (isBalancingThreads() && manager != nullptr)
        return manager->leastLoadedSynthesisThread();
    return vector.getVectorIndex() % AudioThreadManager::numSynthesisThreads;
}

// Binds the records of one entry to voices, first in open lanes of the patch, then in new vectors,
// and turns the entry's reservation into use. The result is the number of voices written to
// voicesOut, which needs room for entry.count pointers. It is smaller than entry.count when the
// record chain ends early or no free vector is left.
int32_t VoicePool::allocateVoices(PatchEntry& entry, Voice** voicesOut)
{
    ProgramPatchBase* patch = entry.patch;
    if (patch == nullptr || entry.count <= 0 || voicesOut == nullptr)
        return 0;
    AudioThreadManager* manager = threads();
    VoiceNoteRecord* record = entry.head;
    int32_t remaining = entry.count;
    int32_t handedOut = 0;
    int32_t voiceCost = 0;
    int32_t streams = 0;

    // Reads the current record and then steps to the next one, so both loops test record and
    // remaining before each call. The cost is returned because the caller sums it per vector,
    // while the streams are summed over the whole entry.
    const auto takeLane = [&](Voice& voice) {
        bindVoice(voice, *record);
        voicesOut[handedOut++] = &voice;
        streams += record->streamCount;
        const int32_t cost = record->cost;
        record = record->nextInEntry;
        --remaining;
        return cost;
    };

    // The free lanes of the patch's vectors first.
    LinkedList<SoundingVoiceVector>& freeLanes = patch->getFreeLaneVectors();
    for (SoundingVoiceVector* vector = freeLanes.head(); vector != nullptr && remaining > 0 && record != nullptr;)
    {
        // Read before the vector can leave the list: once its last lane is taken it is removed,
        // and its link could no longer be followed.
        SoundingVoiceVector* next = freeLanes.next(*vector);
        int32_t taken = 0;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes && remaining > 0 && record != nullptr; ++lane)
            if (voiceUsage[Free].contains(vector->getVoice(lane)))
                taken += takeLane(vector->getVoice(lane));
        voiceCost += taken;
        if (!hasFreeLane(*vector))
            freeLanes.remove(*vector);
        // Here taken is a sum of costs, not a number of lanes. The vector is already in use, so
        // only the cost of the added voices is new; its base cost was booked when it was taken
        // from freeVectors.
        if (taken != 0 && manager != nullptr)
            manager->addVectorCost(*vector, taken);
        vector = next;
    }

    // Then new vectors.
    const int32_t needed = (remaining + 3) / 4;
    if (remaining > 0 && freeVectors.size() < needed)
        freeVoicesUntilVectorsFree(needed);
    const int32_t baseCost = patch->getPerVectorBaseCost();
    int32_t newVectors = 0;
    while (remaining > 0 && record != nullptr && !freeVectors.empty())
    {
        // Taken from the head while returnVector appends, so the vector that has been free the
        // longest is used first.
        SoundingVoiceVector& vector = *freeVectors.head();
        freeVectors.remove(vector);
        int32_t cost = 0;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes && remaining > 0 && record != nullptr; ++lane)
            cost += takeLane(vector.getVoice(lane));
        voiceCost += cost;
        vector.setCost(baseCost + cost);
        const int thread = threadForNewVector(vector, manager);
        if (manager != nullptr)
            manager->assignVector(vector, thread);
        else
            vector.setThreadIndex(thread);
        patch->getThreadVectors(thread).append(vector);
        if (hasFreeLane(vector))
            freeLanes.append(vector);
        vector.setPatch(patch);
        vector.clearBlockWords();
        ++newVectors;
    }

    // Reserved vectors become vectors in use. requestVoices adds both counts, so its deficit does
    // not change through this step.
    vectorsInUse += newVectors;
    lower(vectorsReserved, newVectors);
    const int32_t added = voiceCost + newVectors * baseCost;
    SystemCost::Sums* sums = voiceCostSums();
    if (sums != nullptr)
    {
        sums->active += added;
        lower(sums->requested, added);
    }
    patch->allocatedVoices += handedOut;
    lower(patch->reservedVoices, entry.count);
    // The entry's reservation ends here as a whole, even if fewer vectors were taken than planned;
    // the larger number also covers the case where more were needed.
    lower(patch->reservedVectors, std::max(entry.newVectors, newVectors));
    streamsInUse += streams;
    lower(streamsReserved, streams);
    // Fewer vectors than planned are enough when, for instance, more open lanes have appeared
    // since the request. With 3 planned and 2 taken, one vector leaves the reserved and the
    // being-freed counts, and one base cost leaves the requested and the releasing sums.
    if (entry.newVectors > newVectors)
    {
        const int32_t unused = entry.newVectors - newVectors;
        lower(vectorsReserved, unused);
        lower(vectorsBeingFreed, unused);
        if (sums != nullptr)
        {
            lower(sums->requested, unused * baseCost);
            lower(sums->releasing, unused * baseCost);
        }
    }
    syncStreams();
    return handedOut;
}

// Goes through the vectors by index and frees voices without regard to age, score or priority, so
// it is the last resort when the reserved vectors are not there. Returns false if the vectors ran
// out first.
bool VoicePool::freeVoicesUntilVectorsFree(int32_t numFree)
{
    for (int32_t i = 0; i < numVectors && freeVectors.size() < numFree; ++i)
    {
        SoundingVoiceVector& vector = *vectors[static_cast<size_t>(i)];
        if (freeVectors.contains(vector))
            continue;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes && freeVectors.size() < numFree; ++lane)
        {
            Voice& voice = vector.getVoice(lane);
            // A voice that is bound but still in stateFree is passed over too, not only one in the
            // Free list.
            if (voiceUsage[Free].contains(voice) || voice.getState() == Voice::stateFree)
                continue;
            // Fetched first, because freeVoice takes the voice out of its cluster. An emptied
            // cluster is released here since freeVoice leaves that to its callers.
            VoiceCluster* cluster = voice.getCluster();
            freeVoice(voice, false);
            if (cluster != nullptr && cluster->getNumVoices() == 0)
                releaseCluster(*cluster);
        }
    }
    return freeVectors.size() >= numFree;
}

// Looks for a cluster in steps that cost more and more: a free one, an Active one without voices,
// then the voices at the head of the Retiring list, and Active voices last. The result is null
// only when nothing more can be freed.
VoiceCluster* VoicePool::takeCluster()
{
    if (clusterUsage[Free].empty())
    {
        LinkedList<VoiceCluster>& active = clusterUsage[Active];
        for (VoiceCluster* cluster = active.head(); cluster != nullptr; cluster = active.next(*cluster))
            if (cluster->getNumVoices() == 0)
            {
                releaseCluster(*cluster);
                break;
            }
    }
    // Voices are freed one at a time, and a cluster becomes free only with its last voice, so
    // several rounds may be needed for a cluster of several voices.
    while (clusterUsage[Free].empty())
    {
        if (!clusterUsage[Retiring].empty() && freeOldestVoices(1, Retiring) > 0)
            continue;
        if (freeOldestVoices(1, Active) == 0)
            break;
    }
    VoiceCluster* cluster = clusterUsage[Free].head();
    if (cluster != nullptr)
        clusterUsage.moveTo(*cluster, Active);
    return cluster;
}

// --- Starts -------------------------------------------------------------------------

void VoicePool::queueVoiceStart(Voice& voice)
{
    // The queue has room for one entry per voice of the pool, so a voice must not be queued twice.
    // freeVoice erases a single entry; a second one would stay behind and start a freed voice.
    startQueue.push_back(&voice);
}

// Starts voices strictly in queue order. When the front voice has to wait, the loop ends, so no
// later voice overtakes it. Returns the number started.
int32_t VoicePool::startQueuedVoices()
{
    if (startQueue.empty())
        return 0;
    Engine* engine = engineParts.engine;
    SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    const float headroom = cost != nullptr ? cost->getLastHeadroom() : lowHeadroom;
    const int32_t maxStarts = getMaxStartsPerBlock();
    int32_t allowance = headroom < lowHeadroom ? 1 : maxStarts;
    int32_t started = 0;
    int32_t startCost = 0;
    while (allowance > 0 && !startQueue.empty())
    {
        // Past the deadline the starts wait for a later block, the first one too.
        if (deadlineCounter() >= startDeadline)
            break;
        Voice& voice = *startQueue.front();
        const VoiceNoteRecord* record = voice.getNoteRecord();
        const ProgramPatchBase* patch = voice.getPatch();
        if (patch != nullptr && patch->isSoundTransitionPending())
            break;
        const int32_t followers = record != nullptr ? record->unisonFollowers : 0;
        // A voice with followers begins only if the whole unison group fits into this block: 3
        // followers need 4 starts, so with an allowance of 3 the test 3 >= 3 makes it wait. A
        // group with as many followers as maxStarts or more could never fit, so it is let through
        // and spreads over several blocks.
        if (followers >= allowance && followers < maxStarts)
            break;
        if (record != nullptr)
            startCost += record->cost;
        if (patch != nullptr && !voice.getVector().hasActiveLane())
            startCost += patch->getPerVectorBaseCost();
        voice.beginSounding();
        startQueue.pop_front();
        --allowance;
        ++started;
        if (record != nullptr)
            soundingCost += record->soundingCost;
    }
    if (cost != nullptr && startCost != 0)
        cost->addStartedVoiceCost(startCost);
    return started;
}

int32_t VoicePool::queuedStartCost(int32_t count) const
{
    int32_t sum = 0;
    // A negative count is read as 0, and one beyond the end of the queue is cut to its length.
    const size_t n = std::min(startQueue.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < n; ++i)
        if (const VoiceNoteRecord* record = startQueue[i]->getNoteRecord())
            sum += record->cost;
    return sum;
}

// --- Freeing ------------------------------------------------------------------------

int32_t VoicePool::freeVoice(Voice& voice, bool stolen)
{
    // Returns the cost given back: that of the whole vector if this was its last taken lane,
    // otherwise the voice's own, and 0 for a voice that is free already. A cluster left empty is
    // not released here; callers must check for it.
    if (voiceUsage[Free].contains(voice))
        return 0;
    const VoiceNoteRecord* record = voice.getNoteRecord();
    const int32_t voiceCost = record != nullptr ? record->cost : 0;
    const int32_t streams = record != nullptr ? record->streamCount : 0;
    SoundingVoiceVector& vector = voice.getVector();
    // Kept in a local because returnVector clears the vector's patch, and the patch's voice counts
    // are still lowered at the end.
    ProgramPatchBase* patch = vector.getOwningPatch();

    VoiceCluster* cluster = voice.getCluster();
    if (cluster != nullptr)
        cluster->removeVoice(voice);

    // Read before voice.free(). From stateSounding on, the voice has been added to soundingCost;
    // below that it may still be in startQueue and has to be erased, or startQueuedVoices would
    // begin it after it was freed.
    const int32_t state = voice.getState();
    if (state >= Voice::stateSounding)
    {
        lower(soundingCost, record != nullptr ? record->soundingCost : 0);
    }
    else if (!startQueue.empty())
    {
        const auto it = std::find(startQueue.begin(), startQueue.end(), &voice);
        if (it != startQueue.end())
            startQueue.erase(it);
    }

    int32_t givenBack = 0;
    // The voice is moved to the Free list only further down, so it still counts itself: 1 means
    // that no other lane is taken and the whole vector can go back.
    if (countTakenLanes(vector) == 1)
    {
        givenBack = vector.getCost();
        returnVector(vector);
    }
    else
    {
        givenBack = voiceCost;
        if (SystemCost::Sums* sums = voiceCostSums())
        {
            lower(sums->active, voiceCost);
            lower(sums->releasing, voiceCost);
        }
        if (AudioThreadManager* manager = threads(); manager != nullptr && voiceCost != 0)
            manager->addVectorCost(vector, -voiceCost);
        // Put at the front, so the next allocateVoices for this patch fills the lane just opened
        // before it turns to the other vectors.
        if (patch != nullptr && !patch->getFreeLaneVectors().contains(vector))
            patch->getFreeLaneVectors().prepend(vector);
    }

    lower(streamsInUse, streams);
    lower(streamsBeingFreed, streams);
    syncStreams();

    voice.free();
    voiceUsage.moveTo(voice, Free);
    // The owner is told last, when the voice is already in the Free list. Its reaction may free
    // further voices, so callers that walk a list must not trust a saved neighbour without
    // checking it.
    if (cluster != nullptr && cluster->getOwner() != nullptr)
        cluster->getOwner()->voiceFreed(*cluster, voice);

    if (patch != nullptr)
    {
        lower(patch->allocatedVoices, 1);
        // Takes back the count raised in stealVoice. The state is tested too, because a stopped
        // voice can also be freed by a path that passes false, such as releaseCluster.
        if (stolen || state == Voice::stateStopped)
            lower(patch->stoppingVoices, 1);
    }
    return givenBack;
}

int32_t VoicePool::freeVoiceIfActive(Voice& voice, bool stolen)
{
    // Retiring voices are freed as well, since only the Free list is excluded. Unlike freeVoice,
    // this also releases the cluster when its last voice has gone.
    if (voiceUsage[Free].contains(voice))
        return 0;
    VoiceCluster* cluster = voice.getCluster();
    const int32_t givenBack = freeVoice(voice, stolen);
    if (cluster != nullptr && cluster->getNumVoices() == 0)
        releaseCluster(*cluster);
    return givenBack;
}

bool VoicePool::releaseCluster(VoiceCluster& cluster)
{
    if (clusterUsage[Free].contains(cluster))
        return false;
    // The loop ends because freeVoice takes each voice out of the cluster. Only then is
    // finishCluster called, so the owner hears of the end of the cluster after the end of its
    // voices.
    while (Voice* voice = cluster.getVoices().head())
        freeVoice(*voice, false);
    finishCluster(cluster);
    return true;
}

int32_t VoicePool::freeOldestVoices(int32_t count, Usage list)
{
    count = std::min(count, clusterUsage[list].size());
    int32_t freed = 0;
    while (freed < count)
    {
        Voice* voice = voiceUsage[list].head();
        // When the Retiring list has no voice left, the head of the Active list is used instead,
        // so a call for Retiring can also end a voice that is still Active.
        if (voice == nullptr && list != Active)
            voice = voiceUsage[Active].head();
        if (voice == nullptr)
            break;
        VoiceCluster* cluster = voice->getCluster();
        freeVoice(*voice, false);
        ++freed;
        if (cluster != nullptr && cluster->getNumVoices() == 0)
            releaseCluster(*cluster);
    }
    return freed;
}

int32_t VoicePool::freeOldestVoicesRetiringFirst(int32_t count)
{
    const int32_t freed = freeOldestVoices(count, Retiring);
    // If the first call frees 2 of 5 voices, the second asks for the remaining 3.
    return freed + freeOldestVoices(count - freed, Active);
}

// --- Ended voices ---------------------------------------------------------------------

int32_t VoicePool::freeEndedVoices()
{
    int32_t freed = 0;
    // Only the Active list is searched. Stolen voices sit in Retiring and are freed by
    // retireStolenClusters, whether or not their sound has ended.
    LinkedList<Voice>& active = voiceUsage[Active];
    for (Voice* voice = active.head(); voice != nullptr;)
    {
        Voice* next = active.next(*voice);
        const ProgramPatchBase* patch = voice->getPatch();
        // A voice before stateReleasing is kept even if it is silent at the moment. A voice
        // without a patch is kept too, since only the patch can tell that it has ended.
        if (voice->getState() >= Voice::stateReleasing && patch != nullptr && patch->hasVoiceEnded(*voice))
        {
            freeVoiceIfActive(*voice, false);
            ++freed;
            // The cluster's owner may have freed more voices: start over
            // when the next one left the list.
            if (next != nullptr && !active.contains(*next))
                next = active.head();
        }
        voice = next;
    }
    return freed;
}

// --- Stolen clusters ------------------------------------------------------------------

void VoicePool::retireStolenClusters()
{
    const uint32_t now = context.getBlockCounter();
    while (VoiceCluster* cluster = clusterUsage[Retiring].head())
    {
        // The signed difference stays right when the block counter wraps. A cluster stolen in
        // block 100 gives 0 in block 100 and stays, and gives -1 in block 101 and is freed. With
        // release time 4294967295 and counter 0 the difference is also -1. The first cluster that
        // is not due ends the search.
        if (static_cast<int32_t>(cluster->releaseTime - now) >= 0)
            break;
        while (Voice* voice = cluster->getVoices().head())
            freeVoice(*voice, true);
        finishCluster(*cluster);
    }
    // Stealing counts a whole vector as coming free whenever a patch's live
    // voices reach a multiple of four, though the stopped voices may lie in
    // several vectors: once no stopped voice is left, nothing is being freed.
    if (voiceUsage[Retiring].empty() && (vectorsBeingFreed != 0 || streamsBeingFreed != 0))
    {
        vectorsBeingFreed = 0;
        streamsBeingFreed = 0;
        if (SystemCost::Sums* sums = voiceCostSums())
            sums->releasing = 0;
        syncStreams();
    }
}

// --- Moving -----------------------------------------------------------------------------

bool VoicePool::moveVoiceToVector(SoundingVoiceVector& target, Voice& voice)
{
    // Swaps the voice with a free voice of the target. The voice keeps its note record, cluster
    // and usage list; only its place changes. Returns false, with nothing changed, if it is
    // already there or the target has no free lane.
    SoundingVoiceVector& source = voice.getVector();
    if (&source == &target)
        return false;
    int targetLane = -1;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes && targetLane < 0; ++lane)
        if (voiceUsage[Free].contains(target.getVoice(lane)))
            targetLane = lane;
    if (targetLane < 0)
        return false;

    // Whether the voice sounds and its old lane are noted before the exchange, since the voice
    // takes on a new vector and lane with it. The old lane is switched off before the swap and the
    // new one on after initLane, so the free voice that lands in the source is not left active.
    const bool sounding = voice.isSounding();
    const int sourceLane = voice.getLane();
    if (sounding)
    {
        source.setLaneActive(sourceLane, false);
        source.stampChanged();
    }
    source.exchangeVoice(sourceLane, target, targetLane);
    voice.initLane();
    if (sounding)
        target.setLaneActive(targetLane, true);

    // The cost moves between the two vectors while the SystemCost sums stay as they are. It has to
    // leave the source before returnVector below, which takes all the cost the source still has
    // off those sums.
    const VoiceNoteRecord* record = voice.getNoteRecord();
    if (record != nullptr && record->cost != 0)
        if (AudioThreadManager* manager = threads())
        {
            manager->addVectorCost(source, -record->cost);
            manager->addVectorCost(target, record->cost);
        }

    ProgramPatchBase* patch = target.getOwningPatch();
    if (patch != nullptr && !hasFreeLane(target))
        patch->getFreeLaneVectors().remove(target);
    // The test is for 0 here, not 1 as in freeVoice, because the exchange has already put a free
    // voice into the source lane.
    if (countTakenLanes(source) == 0)
        returnVector(source);
    else if (ProgramPatchBase* sourcePatch = source.getOwningPatch();
             sourcePatch != nullptr && !sourcePatch->getFreeLaneVectors().contains(source))
        sourcePatch->getFreeLaneVectors().prepend(source);
    return true;
}

// Does nothing for the thread the vector already has or for an index out of range. A vector with a
// negative thread index has no old thread to leave, so it is assigned rather than moved.
void VoicePool::assignVectorToThread(SoundingVoiceVector& vector, int thread)
{
    const int old = vector.getThreadIndex();
    if (old == thread || thread < 0 || thread >= AudioThreadManager::numSynthesisThreads)
        return;
    if (AudioThreadManager* manager = threads())
    {
        if (old >= 0)
            manager->moveVector(vector, thread, old);
        else
            manager->assignVector(vector, thread);
    }
    vector.stampChanged();
    // The patch's lists per thread share one link in the vector, so appending it here also takes
    // it out of the list of the old thread.
    if (ProgramPatchBase* patch = vector.getOwningPatch())
        patch->getThreadVectors(thread).append(vector);
}

// --- The cost books --------------------------------------------------------------------

int32_t VoicePool::queuedStartCost()
{
    // Looks two full blocks ahead: with 4 starts per block, the first 8 queued voices are counted.
    return queuedStartCost(2 * getMaxStartsPerBlock());
}

// Reading resets the count, so each stolen voice is reported once and a second reader would get 0.
int32_t VoicePool::takeStolenVoiceCount()
{
    const int32_t stolen = stolenSoundingVoices;
    stolenSoundingVoices = 0;
    return stolen;
}


// --- Stealing -------------------------------------------------------------------------------

bool VoicePool::compareStealScore(const VoiceCluster* a, const VoiceCluster* b)
{
    // The lower score is stolen first; among equal scores it is the cluster that started earlier.
    // The signed difference keeps that order when the counter wraps: a start at 4294967290 against
    // one at 5 gives -11, so the first counts as earlier.
    if (a->score != b->score)
        return a->score < b->score;
    return static_cast<int32_t>(a->startTime - b->startTime) < 0;
}

bool VoicePool::isStartDeadlinePassed() const
{
    return deadlineCounter() >= startDeadline;
}

// Counts the lanes the patch can still fill without a new vector. The reservation part can be
// negative: 2 reserved vectors and 5 reserved voices give 8 - 5 = 3 spare lanes, but 1 reserved
// voice without a reserved vector gives -1, because it will take one of the open lanes added
// below.
int32_t VoicePool::openLanes(ProgramPatchBase& patch)
{
    // The notes that wait were promised voices in these lanes and in the
    // vectors reserved for them.
    int32_t lanes = patch.reservedVectors * SoundingVoiceVector::numLanes - patch.reservedVoices;
    if (voiceUsage[Retiring].empty())
    {
        LinkedList<SoundingVoiceVector>& partly = patch.getFreeLaneVectors();
        for (SoundingVoiceVector* vector = partly.head(); vector != nullptr; vector = partly.next(*vector))
            lanes += SoundingVoiceVector::numLanes - countTakenLanes(*vector);
        return lanes;
    }
    // Stopped voices are freed in the next block, before a waiting note
    // starts: their lanes are open in the vectors the patch keeps. A vector
    // left without an Active voice comes free whole (vectorsBeingFreed).
    for (int thread = 0; thread < AudioThreadManager::numSynthesisThreads; ++thread)
    {
        LinkedList<SoundingVoiceVector>& owned = patch.getThreadVectors(thread);
        for (SoundingVoiceVector* vector = owned.head(); vector != nullptr; vector = owned.next(*vector))
        {
            int active = 0;
            for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
                if (voiceUsage[Active].contains(vector->getVoice(lane)))
                    ++active;
            // A vector with one Active voice, two Retiring ones and a free lane adds 3. One with
            // Retiring voices only adds nothing, so that it is not counted both as open lanes and
            // as a vector coming free.
            if (active > 0)
                lanes += SoundingVoiceVector::numLanes - active;
        }
    }
    return lanes;
}

// With 6 voices and 3 open lanes, k is 3 and one vector is needed; with 8 open lanes, k is
// negative and none is. A negative lane count is raised to 0, so it does not enlarge this entry.
// The entry must have a patch.
int32_t VoicePool::newVectorsFor(const PatchEntry& entry)
{
    // The patch's open lanes take voices before any new vector does.
    const int32_t k = entry.count - std::max(openLanes(*entry.patch), 0);
    return k > 0 ? (k + 3) / 4 : 0;
}

// Writes the vector count and cost into each entry and returns the total cost. Nothing is
// reserved, so requestVoices can call it again after stealing. An entry without a patch is charged
// for its records but gets no vectors.
int32_t VoicePool::computeEntries(NotePlan& plan, int32_t& newVectors)
{
    int32_t cost = 0;
    newVectors = 0;
    for (int e = 0; e < plan.numEntries; ++e)
    {
        PatchEntry& entry = plan.entries[static_cast<size_t>(e)];
        int32_t entryCost = 0;
        for (const VoiceNoteRecord* record = entry.head; record != nullptr; record = record->nextInEntry)
            entryCost += record->cost;
        entry.newVectors = 0;
        if (ProgramPatchBase* patch = entry.patch)
        {
            entry.newVectors = newVectorsFor(entry);
            entryCost += entry.newVectors * patch->getPerVectorBaseCost();
        }
        entry.cost = entryCost;
        cost += entryCost;
        newVectors += entry.newVectors;
    }
    return cost;
}

// Without a plan, after a takeover or at the voice limit, the request's own deficits decide.
// Otherwise the need is worked out anew from the plan, because each stolen voice may open lanes
// that make a planned vector unnecessary.
bool VoicePool::isCovered(const StealRequest& request)
{
    if (request.plan == nullptr || request.takenOver
        || (request.maxVoices > 0 && request.stolenVoices >= request.maxVoices))
        return request.isSatisfied();
    // The note fits once the new vectors its entries still need are free or
    // coming free; a vector it no longer needs takes its base cost off the
    // cost it asked for.
    int32_t vectors = 0;
    int32_t unneededCost = 0;
    const NotePlan& plan = *request.plan;
    for (int e = 0; e < plan.numEntries; ++e)
    {
        const PatchEntry& entry = plan.entries[static_cast<size_t>(e)];
        if (entry.patch == nullptr)
            continue;
        const int32_t needed = newVectorsFor(entry);
        vectors += needed;
        if (entry.newVectors > needed)
            unneededCost += (entry.newVectors - needed) * entry.patch->getPerVectorBaseCost();
    }
    // With 32 vectors, of which 30 are in use, 1 is reserved and 1 is coming free, a need of 2
    // gives 2 + 30 + 1 - 32 - 1 = 0, and the note fits.
    return vectors + vectorsInUse + vectorsReserved - numVectors - vectorsBeingFreed <= 0
           && request.costDeficit <= unneededCost && request.streamDeficit <= 0;
}

int32_t VoicePool::availableStreams() const
{
    const StreamingManager* streaming = engineParts.streamingManager;
    // Without a streaming manager the limit is the largest int32_t, so the stream deficit in
    // requestVoices comes out as 0.
    return streaming != nullptr ? streaming->getNumAvailableBuffers() : std::numeric_limits<int32_t>::max();
}

// Reserves voices, vectors, streams and cost for the whole plan, unless the note was taken over by
// a sounding cluster; then nothing is reserved. A reservation is given back by allocateVoices or
// cancelReservation, so each entry has to reach one of them.
VoiceRequestResult VoicePool::requestVoices(NotePlan& plan, TimbreVoiceAllocator* allocator, const MidiMessage& message,
                                            bool retriggerAllowed)
{
    int32_t newVectors = 0;
    int32_t cost = computeEntries(plan, newVectors);
    const int32_t vectorDeficit =
        std::max(0, newVectors + vectorsInUse + vectorsReserved - numVectors - vectorsBeingFreed);
    const int32_t streamDeficit = std::max(0, plan.totalStreams - availableStreams());
    VoiceRequestResult result = VoiceRequestResult::StartNow;
    // Cost alone does not lead to stealing here. Once vectors or streams are short, however, the
    // cost deficit is part of the request and has to be covered too.
    if (vectorDeficit > 0 || streamDeficit > 0)
    {
        StealRequest request;
        request.allocator = allocator;
        request.plan = &plan;
        request.message = message;
        request.retriggerAllowed = retriggerAllowed;
        request.vectorDeficit = vectorDeficit;
        request.streamDeficit = streamDeficit;
        request.costDeficit = costDeficit(cost);
        if (!isCovered(request))
        {
            finishHoldingTransitions(request);
            if (!isCovered(request))
                steal(request);
        }
        if (request.takenOver)
            return VoiceRequestResult::TakenOver;
        // Stealing may have opened lanes in the patch, so the entries are priced again; the
        // reservation below must use these figures and not those from before.
        cost = computeEntries(plan, newVectors);
        result = VoiceRequestResult::Wait;
    }

    for (int e = 0; e < plan.numEntries; ++e)
    {
        PatchEntry& entry = plan.entries[static_cast<size_t>(e)];
        if (entry.patch != nullptr)
        {
            // Raised only after all entries are computed: openLanes reads these counts, and the
            // note would otherwise be charged for its own reservation.
            entry.patch->reservedVoices += entry.count;
            entry.patch->reservedVectors += entry.newVectors;
        }
    }
    vectorsReserved += newVectors;
    streamsReserved += plan.totalStreams;
    if (SystemCost::Sums* sums = voiceCostSums())
        sums->requested += cost;
    syncStreams();
    // The deficit counted vectors that are still coming free as available. Although nothing is
    // short on paper, the note has to wait until the stopped voices have really left.
    if (result == VoiceRequestResult::StartNow && (vectorsBeingFreed != 0 || streamsBeingFreed != 0))
        result = VoiceRequestResult::Wait;
    return result;
}

// Undoes what requestVoices booked for one entry, using the newVectors and cost stored in it, so
// these must not change in between.
void VoicePool::cancelReservation(const PatchEntry& entry)
{
    if (entry.patch != nullptr)
    {
        lower(entry.patch->reservedVoices, entry.count);
        lower(entry.patch->reservedVectors, entry.newVectors);
    }
    lower(vectorsReserved, entry.newVectors);
    int32_t streams = 0;
    for (const VoiceNoteRecord* record = entry.head; record != nullptr; record = record->nextInEntry)
        streams += record->streamCount;
    lower(streamsReserved, streams);
    if (SystemCost::Sums* sums = voiceCostSums())
        lower(sums->requested, entry.cost);
    syncStreams();
}

int32_t VoicePool::costDeficit(int32_t cost) const
{
    Engine* engine = engineParts.engine;
    const SystemCost* books = engine != nullptr ? engine->getSystemCost() : nullptr;
    // Without cost books the deficit is 0, so cost never asks for a voice to be stolen.
    if (books == nullptr)
        return 0;
    const SystemCost::Sums& fixed = books->getFixedSynthesis();
    const SystemCost::Sums& voice = books->getVoiceSums();
    // Summed in 64 bits, since several int32_t sums together could overflow. A note of 50 on top
    // of 980 committed makes 1030; a budget of 1000 with 10 being released leaves 1010, so the
    // deficit is 20. The result is cut to the range from 0 to the largest int32_t.
    const int64_t committed = int64_t{cost} + fixed.active + fixed.requested + voice.active + voice.requested;
    const int64_t free = int64_t{books->getBudgets().synthesis} + fixed.releasing + voice.releasing;
    return static_cast<int32_t>(std::clamp<int64_t>(committed - free, 0, std::numeric_limits<int32_t>::max()));
}

void VoicePool::finishHoldingTransitions(StealRequest& request)
{
    QftManager* qft = engineParts.qftManager;
    if (qft == nullptr)
        return;
    // The block thread never waits for the lock: when it is busy, the kept
    // sounds stay for this block and stealing goes on.
    std::unique_lock<std::recursive_mutex> lock(getSoundTransitionLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const CostRecord freed = qft->finishHoldingTransitions(request);
    lower(request.costDeficit, freed.fixedSynthesis);
}

void VoicePool::steal(StealRequest& request)
{
    // The second group is touched only when the first has gone through all four passes without
    // covering the request. Sounds kept for transitions are given up before any voice.
    if (voiceUsage[Active].empty())
        return;
    finishHoldingTransitions(request);
    if (isCovered(request))
        return;

    // The clusters of programs without "Stealing Priority" go first.
    stealGroups[0].clear();
    stealGroups[1].clear();
    LinkedList<VoiceCluster>& active = clusterUsage[Active];
    for (VoiceCluster* cluster = active.head(); cluster != nullptr; cluster = active.next(*cluster))
    {
        const VoiceClusterOwner* owner = cluster->getOwner();
        stealGroups[owner != nullptr && owner->hasStealingPriority() ? 1 : 0].push_back(cluster);
    }
    // Only a channel message names a note.
    const bool channelMessage = request.message.getSize() >= 2 && request.message.getData()[0] < MidiStatus::system;
    const int note = channelMessage ? MidiData::bitsOf(request.message.getData()[1]) : -1;
    for (std::vector<VoiceCluster*>& group : stealGroups)
        for (int pass = 1; pass <= 4; ++pass)
        {
            stealBatchScratch.clear();
            for (VoiceCluster*& cluster : group)
            {
                if (cluster == nullptr)
                    continue;
                const VoiceClusterOwner* owner = cluster->getOwner();
                const int holding = owner != nullptr ? owner->getHoldingState(*cluster) : -1;
                const bool lowest = owner != nullptr && owner->holdsLowestNote(*cluster);
                // Pass 1 takes duplicates, pass 2 the holding states 5, 4 and 1 to 3, pass 3 state
                // 0, and pass 4 whatever is left, including clusters without an owner. A cluster
                // in state 2 that holds the lowest note is passed over until pass 4.
                int category = -1;
                if (pass == 1 && cluster->duplicate)
                    category = 0;
                else if (pass == 2 && holding == 5)
                    category = 0;
                else if (pass == 2 && holding == 4)
                    category = 1;
                else if (pass == 2 && holding >= 1 && holding <= 3 && !lowest)
                    category = 2;
                else if (pass == 3 && holding == 0 && !lowest)
                    category = 4;
                else if (pass == 4)
                    category = 0;
                if (category < 0)
                    continue;
                cluster->updateStealScore(category, request.allocator, note);
                stealBatchScratch.push_back(cluster);
                // Emptying the slot keeps the cluster from being offered again in a later pass.
                cluster = nullptr;
            }
            if (!stealBatchScratch.empty()
                && stealBatch(stealBatchScratch.data(), static_cast<int32_t>(stealBatchScratch.size()), request))
                return;
        }
}

bool VoicePool::stealBatch(VoiceCluster** batch, int32_t count, StealRequest& request)
{
    // The score decides within one pass only; a cluster from an earlier pass goes first whatever
    // its score. True tells steal to stop altogether.
    std::sort(batch, batch + count, compareStealScore);
    for (int32_t i = 0; i < count; ++i)
    {
        stealCluster(request, *batch[i]);
        if (request.takenOver || (request.maxVoices > 0 && request.stolenVoices >= request.maxVoices)
            || isCovered(request))
            return true;
    }
    return false;
}

void VoicePool::stealCluster(StealRequest& request, VoiceCluster& cluster)
{
    // The batch was collected beforehand, and the owner of a cluster stolen earlier may have freed
    // this one in the meantime.
    if (!clusterUsage[Active].contains(cluster))
        return;
    VoiceClusterOwner* owner = cluster.getOwner();
    if (request.retriggerAllowed && request.allocator != nullptr && owner == request.allocator)
    {
        // Counted before the takeover is tried, because afterwards the voices may no longer be in
        // the state to be judged. The number is used only if the allocator accepts; the cluster
        // then stays Active instead of being stopped.
        int32_t audible = 0;
        LinkedList<Voice>& voices = cluster.getVoices();
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        {
            const ProgramPatchBase* patch = voice->getVector().getOwningPatch();
            if (voiceUsage[Active].contains(*voice) && voice->isSounding()
                && (patch == nullptr || !patch->isVoiceQuiet(*voice)))
                ++audible;
        }
        if (request.allocator->legatoTakeover(cluster, request))
        {
            request.takenOver = true;
            stolenSoundingVoices += audible;
            return;
        }
    }
    // The current block as release time means that retireStolenClusters leaves the cluster alone
    // in this block and frees it in a later one.
    cluster.releaseTime = context.getBlockCounter();
    // Must come before the voices are stolen. stealVoice may free the last one and thereby release
    // the cluster; moving it afterwards would pull a free cluster back into Retiring.
    clusterUsage.moveTo(cluster, Retiring);
    LinkedList<Voice>& voices = cluster.getVoices();
    for (Voice* voice = voices.head(); voice != nullptr;)
    {
        // Read first, because stealVoice can free the voice and take it out of this list.
        Voice* next = voices.next(*voice);
        stealVoice(request, *voice);
        voice = next;
    }
    // A cluster whose voices were all freed at once is free already.
    if (owner != nullptr && clusterUsage[Retiring].contains(cluster))
        owner->clusterStolen(cluster);
}

// Books the voice's cost, its streams and possibly its vector as coming free, then either frees
// the voice at once or stops it and leaves the rest to retireStolenClusters.
void VoicePool::stealVoice(StealRequest& request, Voice& voice)
{
    if (!voiceUsage[Active].contains(voice))
        return;
    const VoiceNoteRecord* record = voice.getNoteRecord();
    const int32_t voiceCost = record != nullptr ? record->cost : 0;
    const int32_t streams = record != nullptr ? record->streamCount : 0;
    ProgramPatchBase* patch = voice.getVector().getOwningPatch();
    ++request.stolenVoices;
    if (patch != nullptr)
        ++patch->stoppingVoices;

    lower(request.streamDeficit, streams);
    streamsBeingFreed += streams;
    lower(request.costDeficit, voiceCost);
    Engine* engine = engineParts.engine;
    SystemCost* books = engine != nullptr ? engine->getSystemCost() : nullptr;
    if (books != nullptr)
    {
        books->getVoiceSums().releasing += voiceCost;
        books->addFreedVoiceCost(voiceCost);
    }
    // A whole vector comes free when no other lane of it stays Active.
    int otherActive = 0;
    // The voice itself is still Active here, so it is left out by address. If the other lanes hold
    // one Retiring voice and two free ones, the count is 0 and the vector is booked as coming
    // free.
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
    {
        Voice& other = voice.getVector().getVoice(lane);
        if (&other != &voice && voiceUsage[Active].contains(other))
            ++otherActive;
    }
    if (patch != nullptr)
    {
        if (otherActive == 0)
        {
            // A whole vector of the patch comes free.
            const int32_t base = patch->getPerVectorBaseCost();
            // The vector's base cost is given up only together with its last Active voice, so it
            // is booked here on top of the voice's own cost.
            lower(request.costDeficit, base);
            lower(request.vectorDeficit, 1);
            ++vectorsBeingFreed;
            if (books != nullptr)
            {
                books->getVoiceSums().releasing += base;
                books->addFreedVoiceCost(base);
            }
        }
    }
    syncStreams();

    VoiceCluster* cluster = voice.getCluster();
    // A voice that has not got past the queue needs no block to stop. It is freed only after the
    // booking above, because freeVoice lowers the same releasing and being-freed amounts; true
    // makes it take back stoppingVoices as well.
    if (voice.getState() <= Voice::stateQueuedAndReleased)
    {
        freeVoiceIfActive(voice, true);
        return;
    }
    // Judged before stop() changes the voice.
    const bool audible = voice.isSounding() && (patch == nullptr || !patch->isVoiceQuiet(voice));
    voiceUsage.moveTo(voice, Retiring);
    voice.stop();
    if (audible)
        ++stolenSoundingVoices;
    if (cluster != nullptr && cluster->getOwner() != nullptr)
        cluster->getOwner()->voiceStolen(*cluster, voice);
}

void VoicePool::stealCost(int32_t cost)
{
    // Without a plan, isCovered goes by the request's own deficits, and without an allocator no
    // cluster can be taken over, so clusters are really stopped.
    StealRequest request;
    request.costDeficit = cost;
    steal(request);
}

void VoicePool::stealForLoad(int32_t cost)
{
    if (voiceUsage[Active].empty())
        return;
    StealRequest request;
    // A quarter of the Active voices, but at least 12: 80 voices allow 20, and 20 voices allow 12.
    request.maxVoices = std::max(voiceUsage[Active].size() / 4, 12);
    request.costDeficit = cost;
    // One vector for each thread that holds the most vectors.
    if (AudioThreadManager* manager = threads())
        request.vectorDeficit = manager->getLoadBalancer().countBusiestThreads();
    finishHoldingTransitions(request);
    if (request.takenOver)
        return;
    LinkedList<VoiceCluster>& active = clusterUsage[Active];
    while (VoiceCluster* cluster = active.head())
    {
        // Clusters are stolen whole, in list order and without scores. With a limit of 12 and 10
        // voices stolen, a cluster of 3 would make 13, so the loop ends there. It also ends once
        // both deficits are gone.
        if (request.stolenVoices + cluster->getNumVoices() > request.maxVoices
            || (request.costDeficit <= 0 && request.vectorDeficit <= 0))
            break;
        stealCluster(request, *cluster);
    }
}

int32_t VoicePool::stopAllVoices()
{
    StealRequest request;
    // The sounds kept for transitions end with the voices (the lock only
    // tried: when it is busy, they fade out on their own).
    if (QftManager* qft = engineParts.qftManager)
    {
        std::unique_lock<std::recursive_mutex> lock(getSoundTransitionLock(), std::try_to_lock);
        if (lock.owns_lock())
            qft->finishAllTransitions(request);
    }
    // Each voice leaves the Active list in stealVoice, either to Retiring or to Free, so taking
    // the head again and again comes to an end.
    LinkedList<Voice>& active = voiceUsage[Active];
    while (Voice* voice = active.head())
        stealVoice(request, *voice);
    // Their clusters end with them in the next block.
    LinkedList<VoiceCluster>& clusters = clusterUsage[Active];
    while (VoiceCluster* cluster = clusters.head())
    {
        // A cluster without voices has nothing to wait for and goes back at once; the others get
        // the current block as release time, like in stealCluster.
        if (cluster->getNumVoices() == 0)
        {
            releaseCluster(*cluster);
            continue;
        }
        cluster->releaseTime = context.getBlockCounter();
        clusterUsage.moveTo(*cluster, Retiring);
        if (VoiceClusterOwner* owner = cluster->getOwner())
            owner->clusterStolen(*cluster);
    }
    return request.stolenVoices;
}

} // namespace Calypter
