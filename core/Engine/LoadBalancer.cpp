/*
 * Decides which synthesis thread does which work, in two separate ways. assignPatchThreads places
 * the patches' fixed cost through the sound-transition manager and keeps the sums per thread,
 * while rebalance moves sounding voice vectors between threads through the voice pool. Neither
 * touches the pending flags; clearing them is left to the caller.
 */
#include "Engine/LoadBalancer.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/SynthesisThread.h"
#include "Engine/VoicePool.h"
#include "Performance/Programs/PatchThreadAssignment.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"

#include <algorithm>

namespace Calypter
{
namespace
{
constexpr int numThreads = AudioThreadManager::numSynthesisThreads;
} // namespace

LoadBalancer::LoadBalancer(Context& owner) : context(owner), engineParts(owner.get<EngineResources>()) {}

LoadBalancer::~LoadBalancer() = default;

bool LoadBalancer::assignPatchThreads()
{
    // Cleared first, so a pass without a sound-transition manager leaves zeros and not the sums of
    // the pass before.
    fixedCosts = {};
    QftManager* qft = engineParts.qftManager;
    if (qft == nullptr)
        return true;
    PatchThreadAssignment assignment(context, getForcedSynthesisThread());
    bool allPlaced = qft->assignPatchThreads(assignment);
    // A patch bound to its slot before its sounding data was active is placed by a later pass.
    if (const PatchSlotManager* slots = engineParts.patchSlotManager)
        for (int32_t i = 0; i < slots->getNumRecords() && allPlaced; ++i)
        {
            const PatchSlotManager::SlotRecord* record = slots->getSlotRecord(i);
            // An occupied slot whose first thread byte is still noByte has no thread yet; one such
            // slot ends the search and makes the answer false.
            allPlaced = record->pointer == nullptr || record->threadBytes[0] != PatchSlotManager::noByte;
        }
    for (int thread = 0; thread < numThreads; ++thread)
        fixedCosts[static_cast<size_t>(thread)] = assignment.getLoad(thread);
    return allPlaced;
}

int32_t LoadBalancer::countBusiestThreads() const
{
    const AudioThreadManager* manager = engineParts.audioThreadManager;
    if (manager == nullptr)
        return numThreads;
    int32_t counts[numThreads];
    for (int i = 0; i < numThreads; ++i)
        counts[i] = manager->getSynthesisThread(i).getNumVectors();
    const int32_t largest = *std::max_element(counts, counts + numThreads);
    const int32_t smallest = *std::min_element(counts, counts + numThreads);
    if (largest == smallest)
        return numThreads;
    // Vector counts of 5, 5 and 2 give 2, and 5, 2 and 2 give 1; equal counts were answered above.
    return static_cast<int32_t>(std::count(counts, counts + numThreads, largest));
}

void LoadBalancer::rebalance()
{
    if (!isBalancingEnabled() || getForcedSynthesisThread() >= 0)
        return;
    AudioThreadManager* manager = engineParts.audioThreadManager;
    VoicePool* pool = engineParts.voicePool;
    if (manager == nullptr || pool == nullptr)
        return;

    int32_t loads[numThreads];
    for (int i = 0; i < numThreads; ++i)
        loads[i] = manager->getSynthesisThread(i).getLoad();
    if (loads[0] == 0 && loads[1] == 0 && loads[2] == 0)
        return;
    const int32_t largest = *std::max_element(loads, loads + numThreads);
    int32_t headroom[numThreads];
    // Headroom is the distance to the busiest thread: loads of 90, 50 and 20 give 0, 40 and 70.
    for (int i = 0; i < numThreads; ++i)
        headroom[i] = largest - loads[i];

    for (;;)
    {
        int source = 0;
        int target = 0;
        for (int i = 1; i < numThreads; ++i)
        {
            // The strict comparisons keep the lowest index on ties. With equal headroom
            // everywhere, source and target both stay 0, which ends the loop below.
            if (headroom[i] < headroom[source])
                source = i;
            if (headroom[i] > headroom[target])
                target = i;
        }
        // Moving half the difference would level the two threads; more would make the target the
        // busier one. Headrooms of 0 and 70 allow 35.
        int32_t allowance = (headroom[target] - headroom[source]) / 2;
        SynthesisThread& from = manager->getSynthesisThread(source);
        if (from.getFirstVector() == nullptr || source == target)
            return;
        int32_t moved = 0;
        for (SoundingVoiceVector* vector = from.getFirstVector(); vector != nullptr;)
        {
            // Read before the move, since assigning the vector to another thread can change its
            // links in this list.
            SoundingVoiceVector* next = vector->getNode(SoundingVoiceVector::synthesisThreadNode).next;
            const int32_t cost = vector->getCost();
            // With an allowance of 35, vectors costing 10 and 20 move and leave 5, so one costing
            // 30 stops the walk. Later vectors are not tried, which relies on the list starting
            // with the cheapest.
            if (cost > allowance)
                break;
            pool->assignVectorToThread(*vector, target);
            allowance -= cost;
            moved += cost;
            vector = next;
        }
        // Ends the loop when not even the first vector fitted, or when only vectors of cost 0 were
        // moved.
        if (moved == 0)
            return;
        for (int32_t& room : headroom)
            room = std::max(room - moved, 0);
    }
}

} // namespace Calypter
