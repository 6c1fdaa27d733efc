/*
 * Owns a slot's patch and takes back pauses of its per-block work.
 */
#include "Performance/DynamicProgramPatch.h"

#include <cassert>
#include <utility>

namespace Calypter
{

DynamicProgramPatch::DynamicProgramPatch(std::unique_ptr<ProgramPatchBase> ownedPatch) : patch(std::move(ownedPatch))
{
    assert(patch != nullptr && "a patch slot always holds a patch");
}

DynamicProgramPatch::~DynamicProgramPatch() = default;

void DynamicProgramPatch::resume()
{
    int32_t count = pauseCount.load();
    // A failed exchange reloads count, so 0 is tested again: of two resumes racing at 1, one
    // writes 0 and the other stops.
    while (count > 0 && !pauseCount.compare_exchange_weak(count, count - 1))
    {
    }
}

} // namespace Calypter
