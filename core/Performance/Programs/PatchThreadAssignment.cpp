/*
 * Spreads patches greedily over the synthesis threads: each call reads the loads earlier calls
 * left behind, so the order of calls shapes the result.
 */
#include "Performance/Programs/PatchThreadAssignment.h"

#include "Context/Context.h"
#include "Performance/Programs/ProgramPatchBase.h"

namespace Calypter
{

PatchThreadAssignment::PatchThreadAssignment(Context& owner, int32_t forced) : context(owner), forcedThread(forced)
{
}

void PatchThreadAssignment::assignPatch(ProgramPatchBase& patch, int32_t cost)
{
    int thread = 0;
    // A forced thread outside the range falls back to choosing. Loads of 50, 20 and 20 pick thread
    // 1.
    if (forcedThread >= 0 && forcedThread < numThreads)
        thread = forcedThread;
    else
        for (int candidate = 1; candidate < numThreads; ++candidate)
            if (loads[static_cast<std::size_t>(candidate)] < loads[static_cast<std::size_t>(thread)])
                thread = candidate;
    context.setPatchSlotThread(patch.getSlotIndex(), thread);
    patch.setSynthesisThread(thread);
    loads[static_cast<std::size_t>(thread)] += cost;
}

} // namespace Calypter
