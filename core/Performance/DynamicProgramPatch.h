#pragma once

#include "Performance/ProgramPatchBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

/** A patch slot of a program: it owns the slot's current patch, is
    activated while the program is active on sounding track data, and
    counts the pauses of the patch's per-block work (a patch being
    replaced). The engine's patch passes reach the patch only while the
    slot is live: activated and not paused.

    The flag and the count are atomic: they change between blocks and the
    audio threads read them. */
class DynamicProgramPatch
{
public:
    /** Owns patch (never null). */
    explicit DynamicProgramPatch(std::unique_ptr<ProgramPatchBase> patch);
    ~DynamicProgramPatch();
    DynamicProgramPatch(const DynamicProgramPatch&) = delete;
    DynamicProgramPatch& operator=(const DynamicProgramPatch&) = delete;

    ProgramPatchBase& getPatch() const { return *patch; }

    bool isActivated() const { return activated.load(std::memory_order_relaxed); }
    void activate() { activated.store(true, std::memory_order_relaxed); }
    void deactivate() { activated.store(false, std::memory_order_relaxed); }

    int32_t getPauseCount() const { return pauseCount.load(std::memory_order_relaxed); }
    void pause() { pauseCount.fetch_add(1); }
    /** Lowers the count, not below 0. */
    void resume();

    /** Activated and not paused. */
    bool isLive() const { return isActivated() && getPauseCount() == 0; }

private:
    std::unique_ptr<ProgramPatchBase> patch;
    std::atomic<bool> activated{false};
    std::atomic<int32_t> pauseCount{0};
};

} // namespace Calypter
