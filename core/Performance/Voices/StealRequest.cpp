/*
 * Decides when a steal has freed enough: a takeover or the voice limit ends it at once, otherwise
 * all three deficits must be covered.
 */
#include "Performance/Voices/StealRequest.h"

#include "Performance/Notes/NotePlan.h"
#include "Performance/Programs/ProgramPatchBase.h"

namespace Calypter
{

bool StealRequest::isSatisfied() const
{
    if (takenOver)
        return true;
    if (maxVoices > 0 && stolenVoices >= maxVoices)
        return true;
    if (plan == nullptr || (costDeficit == 0 && vectorDeficit == 0))
        return costDeficit <= 0 && vectorDeficit <= 0 && streamDeficit <= 0;
    int32_t cost = costDeficit;
    int32_t vectors = vectorDeficit;
    for (int i = 0; i < plan->numEntries; ++i)
    {
        const PatchEntry& entry = plan->entries[static_cast<size_t>(i)];
        const ProgramPatchBase* patch = entry.patch;
        if (patch == nullptr)
            continue;
        const int32_t live = patch->reservedVoices + patch->allocatedVoices - patch->stoppingVoices;
        const int32_t d = live % 4;
        const int32_t f = entry.count % 4;
        // With 6 live voices and 5 wanted, d is 2 and f is 1, so one vector and, if cost is still
        // short, one base cost are credited; streams get no such credit.
        if (d > 0 && f > 0 && d >= f)
        {
            if (cost > 0)
                cost -= patch->getPerVectorBaseCost();
            vectors -= 1;
        }
    }
    return cost <= 0 && vectors <= 0 && streamDeficit <= 0;
}

} // namespace Calypter
