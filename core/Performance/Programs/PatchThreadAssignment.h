#pragma once

#include "Context/SynthLimits.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class Context;
class ProgramPatchBase;

/** One pass that gives the slot-bound patches of the sounding programs a
    synthesis thread: the forced thread when there is one, else the thread
    with the least synthesis cost assigned so far in this pass (ties to the
    lower index). The thread goes into the patch and into the context's
    patch-slot record of the patch's slot.

    Runs on the audio callback thread; allocates nothing. */
class PatchThreadAssignment
{
public:
    static constexpr int numThreads = SynthLimits::numSynthesisThreads;

    /** forcedThread below 0: choose. Loads start at 0. */
    PatchThreadAssignment(Context& context, int32_t forcedThread);

    /** Gives patch (which holds a patch slot) its thread and books cost there. */
    void assignPatch(ProgramPatchBase& patch, int32_t cost);

    int32_t getForcedThread() const { return forcedThread; }
    /** The synthesis cost assigned to thread (0..2) in this pass. */
    int32_t getLoad(int thread) const { return loads[static_cast<std::size_t>(thread)]; }

private:
    Context& context;
    int32_t forcedThread;
    std::array<int32_t, numThreads> loads{};
};

} // namespace Calypter
