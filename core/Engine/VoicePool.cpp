#include "Engine/VoicePool.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/Context.h"
#include "Engine/Engine.h"
#include "Engine/StreamingManager.h"
#include "Performance/PatchEntry.h"
#include "Performance/ProgramPatchBase.h"
#include "Performance/SynthLimits.h"
#include "Performance/VoiceNoteRecord.h"
#include "Thread/CycleCounter.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{
namespace
{
size_t checkedCapacity(int32_t maxNumVoices)
{
    if (maxNumVoices < 0)
        throw std::length_error("circular_buffer");
    return static_cast<size_t>(maxNumVoices);
}

/** value -= amount, not below 0. */
void lower(int32_t& value, int32_t amount)
{
    value = value > amount ? value - amount : 0;
}

constexpr float lowHeadroom = 3.0f;
} // namespace

VoicePool::VoicePool(Context& owner) : VoicePool(owner, SynthLimits::getMaxNumVoices())
{
}

VoicePool::VoicePool(Context& owner, int32_t maxNumVoices)
    : context(owner), numVectors(maxNumVoices > 0 ? maxNumVoices / 4 : 0), startQueue(checkedCapacity(maxNumVoices))
{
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
    // The vectors' processing blocks come with the voice processing.
}

// --- Helpers ----------------------------------------------------------------------

SystemCost::Sums* VoicePool::voiceCostSums() const
{
    Engine* engine = context.getEngine();
    SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    return cost != nullptr ? &cost->getVoiceSums() : nullptr;
}

AudioThreadManager* VoicePool::threads() const
{
    return context.getAudioThreadManager();
}

VoicePool::Usage VoicePool::getUsage(Voice& voice) const
{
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

int VoicePool::countTakenLanes(SoundingVoiceVector& vector)
{
    int taken = 0;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
        if (!voiceUsage[Free].contains(vector.getVoice(lane)))
            ++taken;
    return taken;
}

void VoicePool::syncStreams()
{
    if (StreamingManager* streaming = context.getStreamingManager())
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

void VoicePool::returnVector(SoundingVoiceVector& vector)
{
    if (SystemCost::Sums* sums = voiceCostSums())
    {
        lower(sums->active, vector.getCost());
        lower(sums->releasing, vector.getCost());
    }
    if (AudioThreadManager* manager = threads())
        manager->removeVector(vector);
    vector.setThreadIndex(-1);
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
    VoiceClusterOwner* owner = cluster.getOwner();
    cluster.setOwner(nullptr);
    if (owner != nullptr)
        owner->clusterFinished(cluster);
}

// --- Allocation -------------------------------------------------------------------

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
        SoundingVoiceVector* next = freeLanes.next(*vector);
        int32_t taken = 0;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes && remaining > 0 && record != nullptr; ++lane)
            if (voiceUsage[Free].contains(vector->getVoice(lane)))
                taken += takeLane(vector->getVoice(lane));
        voiceCost += taken;
        if (!hasFreeLane(*vector))
            freeLanes.remove(*vector);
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
        SoundingVoiceVector& vector = *freeVectors.head();
        freeVectors.remove(vector);
        int32_t cost = 0;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes && remaining > 0 && record != nullptr; ++lane)
            cost += takeLane(vector.getVoice(lane));
        voiceCost += cost;
        vector.setCost(baseCost + cost);
        int thread = 0;
        if (forcedThread >= 0)
            thread = std::min(forcedThread, AudioThreadManager::numSynthesisThreads - 1);
        else if (balanceThreads && manager != nullptr)
            thread = manager->leastLoadedSynthesisThread();
        else
            thread = vector.getVectorIndex() % AudioThreadManager::numSynthesisThreads;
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
    streamsInUse += streams;
    lower(streamsReserved, streams);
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
            if (voiceUsage[Free].contains(voice) || voice.getState() == Voice::stateFree)
                continue;
            VoiceCluster* cluster = voice.getCluster();
            freeVoice(voice, false);
            if (cluster != nullptr && cluster->getNumVoices() == 0)
                releaseCluster(*cluster);
        }
    }
    return freeVectors.size() >= numFree;
}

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
    startQueue.push_back(&voice);
}

int32_t VoicePool::startQueuedVoices()
{
    if (startQueue.empty())
        return 0;
    Engine* engine = context.getEngine();
    SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    const float headroom = cost != nullptr ? cost->getLastHeadroom() : lowHeadroom;
    int32_t allowance = headroom < lowHeadroom ? 1 : maxStartsPerBlock;
    int32_t started = 0;
    int32_t startCost = 0;
    while (allowance > 0 && !startQueue.empty())
    {
        if (readCycleCounter() >= startDeadline)
            break;
        Voice& voice = *startQueue.front();
        const VoiceNoteRecord* record = voice.getNoteRecord();
        const ProgramPatchBase* patch = voice.getPatch();
        if (patch != nullptr && patch->isSoundTransitionPending())
            break;
        const int32_t followers = record != nullptr ? record->unisonFollowers : 0;
        if (followers >= allowance && followers < maxStartsPerBlock)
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
    const size_t n = std::min(startQueue.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < n; ++i)
        if (const VoiceNoteRecord* record = startQueue[i]->getNoteRecord())
            sum += record->cost;
    return sum;
}

// --- Freeing ------------------------------------------------------------------------

int32_t VoicePool::freeVoice(Voice& voice, bool stolen)
{
    if (voiceUsage[Free].contains(voice))
        return 0;
    const VoiceNoteRecord* record = voice.getNoteRecord();
    const int32_t voiceCost = record != nullptr ? record->cost : 0;
    const int32_t streams = record != nullptr ? record->streamCount : 0;
    SoundingVoiceVector& vector = voice.getVector();
    ProgramPatchBase* patch = vector.getOwningPatch();

    VoiceCluster* cluster = voice.getCluster();
    if (cluster != nullptr)
        cluster->removeVoice(voice);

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
        if (patch != nullptr && !patch->getFreeLaneVectors().contains(vector))
            patch->getFreeLaneVectors().prepend(vector);
    }

    lower(streamsInUse, streams);
    lower(streamsBeingFreed, streams);
    syncStreams();

    voice.free();
    voiceUsage.moveTo(voice, Free);
    if (cluster != nullptr && cluster->getOwner() != nullptr)
        cluster->getOwner()->voiceFreed(*cluster, voice);

    if (patch != nullptr)
    {
        lower(patch->allocatedVoices, 1);
        if (stolen || state == Voice::stateStopped)
            lower(patch->stoppingVoices, 1);
    }
    return givenBack;
}

int32_t VoicePool::freeVoiceIfActive(Voice& voice, bool stolen)
{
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
    return freed + freeOldestVoices(count - freed, Active);
}

// --- Stolen clusters ------------------------------------------------------------------

void VoicePool::retireCluster(VoiceCluster& cluster)
{
    if (!clusterUsage[Active].contains(cluster))
        return;
    cluster.releaseTime = context.getBlockCounter();
    clusterUsage.moveTo(cluster, Retiring);
    LinkedList<Voice>& voices = cluster.getVoices();
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
    {
        if (voice->isSounding())
            ++stolenSoundingVoices;
        if (voice->getState() != Voice::stateStopped)
        {
            voice->stop();
            if (ProgramPatchBase* patch = voice->getVector().getOwningPatch())
                ++patch->stoppingVoices;
        }
        voiceUsage.moveTo(*voice, Retiring);
    }
}

void VoicePool::retireStolenClusters()
{
    const uint32_t now = context.getBlockCounter();
    while (VoiceCluster* cluster = clusterUsage[Retiring].head())
    {
        if (static_cast<int32_t>(cluster->releaseTime - now) >= 0)
            break;
        while (Voice* voice = cluster->getVoices().head())
            freeVoice(*voice, true);
        finishCluster(*cluster);
    }
}

// --- Moving -----------------------------------------------------------------------------

bool VoicePool::moveVoiceToVector(SoundingVoiceVector& target, Voice& voice)
{
    SoundingVoiceVector& source = voice.getVector();
    if (&source == &target)
        return false;
    int targetLane = -1;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes && targetLane < 0; ++lane)
        if (voiceUsage[Free].contains(target.getVoice(lane)))
            targetLane = lane;
    if (targetLane < 0)
        return false;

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
    if (countTakenLanes(source) == 0)
        returnVector(source);
    else if (ProgramPatchBase* sourcePatch = source.getOwningPatch();
             sourcePatch != nullptr && !sourcePatch->getFreeLaneVectors().contains(source))
        sourcePatch->getFreeLaneVectors().prepend(source);
    return true;
}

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
    if (ProgramPatchBase* patch = vector.getOwningPatch())
        patch->getThreadVectors(thread).append(vector);
}

// --- The cost books --------------------------------------------------------------------

void VoicePool::stealCost(int32_t)
{
    // Stealing comes with the voice allocators.
}

void VoicePool::stealForLoad(int32_t)
{
    // Stealing comes with the voice allocators.
}

int32_t VoicePool::queuedStartCost()
{
    return queuedStartCost(2 * maxStartsPerBlock);
}

int32_t VoicePool::takeStolenVoiceCount()
{
    const int32_t stolen = stolenSoundingVoices;
    stolenSoundingVoices = 0;
    return stolen;
}

} // namespace Calypter
