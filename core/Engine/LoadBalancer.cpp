#include "Engine/LoadBalancer.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/SynthesisThread.h"
#include "Engine/VoicePool.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"
#include "Performance/DynamicTrack.h"
#include "Performance/Performance.h"
#include "Performance/ProgramPatchBase.h"

#include <algorithm>

namespace Calypter
{
namespace
{
constexpr int numThreads = AudioThreadManager::numSynthesisThreads;
} // namespace

LoadBalancer::LoadBalancer(Context& owner) : context(owner)
{
}

LoadBalancer::~LoadBalancer() = default;

bool LoadBalancer::placeFixedCosts()
{
    fixedCosts = {};
    QftManager* qft = context.getQftManager();
    if (qft == nullptr)
        return true;
    PatchSlotManager* slots = context.getPatchSlotManager();
    const int32_t forced = getForcedSynthesisThread();
    bool allPlaced = true;
    for (int slot = 0; slot < QftManager::numSlots; ++slot)
    {
        Performance* performance = qft->getLivePerformance(slot);
        const int numTracks = performance != nullptr ? performance->getNumTracks() : 0;
        for (int t = 0; t < numTracks; ++t)
        {
            DynamicTrack* track = performance->getTrack(t);
            for (int i = 0; i < track->getNumPatches(); ++i)
            {
                ProgramPatchBase* patch = track->getPatch(i);
                if (patch == nullptr || patch->getFixedSynthesisCost() <= 0)
                    continue;
                if (patch->getSlotIndex() < 0)
                {
                    allPlaced = false;
                    continue;
                }
                const int thread = forced >= 0 && forced < numThreads ? forced
                                                                      : AudioThreadManager::indexOfSmallest(fixedCosts.data());
                fixedCosts[static_cast<size_t>(thread)] += patch->getFixedSynthesisCost();
                patch->setSynthesisThread(thread);
                if (slots != nullptr)
                    slots->setSlotThread(patch->getSlotIndex(), thread);
            }
        }
    }
    return allPlaced;
}

void LoadBalancer::rebalance()
{
    if (!isBalancingEnabled() || getForcedSynthesisThread() >= 0)
        return;
    AudioThreadManager* manager = context.getAudioThreadManager();
    VoicePool* pool = context.getVoicePool();
    if (manager == nullptr || pool == nullptr)
        return;

    int32_t loads[numThreads];
    for (int i = 0; i < numThreads; ++i)
        loads[i] = manager->getSynthesisThread(i).getLoad();
    if (loads[0] == 0 && loads[1] == 0 && loads[2] == 0)
        return;
    const int32_t largest = *std::max_element(loads, loads + numThreads);
    int32_t headroom[numThreads];
    for (int i = 0; i < numThreads; ++i)
        headroom[i] = largest - loads[i];

    for (;;)
    {
        int source = 0;
        int target = 0;
        for (int i = 1; i < numThreads; ++i)
        {
            if (headroom[i] < headroom[source])
                source = i;
            if (headroom[i] > headroom[target])
                target = i;
        }
        int32_t allowance = (headroom[target] - headroom[source]) / 2;
        SynthesisThread& from = manager->getSynthesisThread(source);
        if (from.getFirstVector() == nullptr || source == target)
            return;
        int32_t moved = 0;
        for (SoundingVoiceVector* vector = from.getFirstVector(); vector != nullptr;)
        {
            SoundingVoiceVector* next = vector->getNode(SoundingVoiceVector::synthesisThreadNode).next;
            const int32_t cost = vector->getCost();
            if (cost > allowance)
                break;
            pool->assignVectorToThread(*vector, target);
            allowance -= cost;
            moved += cost;
            vector = next;
        }
        if (moved == 0)
            return;
        for (int32_t& room : headroom)
            room = std::max(room - moved, 0);
    }
}

} // namespace Calypter
