#pragma once

#include "Context/CostRecord.h"
#include "Engine/BlockMean.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
struct EngineResources;

/** The books of the processor cycles of one engine's audio blocks: what the
    always-on parts of the sound (fixed synthesis and fixed mixer cost) and
    the sounding voices (voice cost) have been granted, have requested and
    are giving back, what the blocks actually take, and when voices must be
    stolen to stay within the budgets. Amounts are cycles per block.

    The engine makes it; the audio callback updates it once per block; the
    owners of fixed cost request, activate, cancel and release through their
    trackers on the engine's processing path. Every subtraction stops at 0.
    Allocates nothing.
*/
class SystemCost
{
public:
    /** What the books ask of the context's voice pool. */
    class VoicePoolAccess
    {
    public:
        virtual ~VoicePoolAccess() = default;
        /** Steals voices worth at least cycles. */
        virtual void stealCost(int32_t cycles) = 0;
        /** Steals voices to bring the measured load down by cycles. */
        virtual void stealForLoad(int32_t cycles) = 0;
        /** The cost of the first 2 × (maximum starts per block) queued voice
            starts; 0 when none is queued. */
        virtual int32_t queuedStartCost() = 0;
        /** The voices stolen since the last call (the count restarts at 0). */
        virtual int32_t takeStolenVoiceCount() = 0;
    };

    struct Budgets
    {
        int32_t fixedSynthesis = 0;
        int32_t fixedMixer = 0;
        /** Fixed synthesis and voice cost together. */
        int32_t synthesis = 0;
        /** The limit of the measured synthesis cycles. */
        int32_t reactive = 0;
        int32_t fifth = 0;
    };

    struct Sums
    {
        int32_t active = 0;
        int32_t requested = 0;
        int32_t releasing = 0;
    };

    static constexpr int32_t minLoadSteal = 10000;
    static constexpr int32_t maxLoadSteal = 300000;
    static constexpr int32_t overloadSteal = 10000;

    /** Budgets from the processor's cycles per block and core count (CpuInfo). */
    explicit SystemCost(Context& context);
    SystemCost(Context& context, uint32_t cyclesPerBlock, int32_t numCores);
    virtual ~SystemCost();

    SystemCost(const SystemCost&) = delete;
    SystemCost& operator=(const SystemCost&) = delete;

    /** The budgets for B cycles per block: one core gets int(int(B × 0.8) ×
        0.5), int(B × 0.3), int(B × 0.75f), int(B × 0.79999995f) and
        int(B × 0.85); any other count int(B × 0.65f), int(B × 0.82),
        int(B × 2.75f), int(B × 0.82f) and int(B × 0.98). Factors written
        with f are single-precision products. */
    static Budgets computeBudgets(uint32_t cyclesPerBlock, int32_t numCores);
    /** A copy of the budgets (each field read on its own). */
    Budgets getBudgets() const { return budgets.load(); }
    /** The debug settings' limits: each budget becomes int(float(B) ×
        percent × 0.01f). */
    void setBudgetPercentages(float fixedSynthesisPercent, float synthesisPercent, float reactivePercent);
    /** One of those limits alone: int(float(B) × percent × 0.01f). */
    void setFixedSynthesisBudgetPercent(float percent);
    void setSynthesisBudgetPercent(float percent);
    void setReactiveBudgetPercent(float percent);
    /** B: the cycles per block the budgets are computed from. */
    uint32_t getCyclesPerBlock() const { return cyclesPerBlock; }

    // --- Fixed cost ---------------------------------------------------------
    /** Requests fixed synthesis cycles. With fixed-cost stealing on, a
        request beyond the fixed synthesis budget first has the faded-out
        performance retire fixed cost; when that is not enough and force is
        not set, the request is refused (false, nothing changed). Otherwise
        it is granted: overBudget is set when the requests exceed what the
        budget leaves, and voices are stolen for any excess over the
        synthesis budget. */
    bool requestFixedSynthesisCost(int32_t amount, bool force, bool& overBudget, const char* label);
    /** The same on the fixed mixer budget (no voices are stolen). */
    bool requestFixedMixerCost(int32_t amount, bool force, bool& overBudget, const char* label);
    void activateFixedSynthesisCost(int32_t amount, bool fromRequest);
    void activateFixedMixerCost(int32_t amount, bool fromRequest);
    void cancelFixedSynthesisCost(int32_t amount);
    void cancelFixedMixerCost(int32_t amount);
    /** Active and releasing drop by amount; the placement of fixed cost on
        the synthesis threads becomes pending. */
    void releaseFixedSynthesisCost(int32_t amount);
    void releaseFixedMixerCost(int32_t amount);
    /** Cost being released: the record's fixed synthesis and mixer cycles. */
    void add(const CostRecord& record);

    const Sums& getFixedSynthesis() const { return fixedSynthesis; }
    const Sums& getFixedMixer() const { return fixedMixer; }
    /** The voice sums; the voice pool keeps them. */
    Sums& getVoiceSums() { return voice; }
    const Sums& getVoiceSums() const { return voice; }
    void addFreedVoiceCost(int32_t cycles);
    void addStartedVoiceCost(int32_t cycles);
    int32_t getRecentlyFreedVoiceCost() const { return recentlyFreed; }
    int32_t getRecentlyStartedVoiceCost() const { return recentlyStarted; }

    // --- The block update -----------------------------------------------------
    /** Once per block on the audio callback thread with the driver's figures
        of the last block: load (share of the block period, 1.0 = all of it),
        headroom (larger is safer) and the callback's own cycles. Keeps the
        four-block means; with reactive stealing on, steals voices (10000 to
        300000 cycles) on overload, low headroom or a measured load above the
        reactive budget, each rule after its hold-off. */
    void update(float load, float headroom, uint32_t callbackCycles);

    uint32_t getMeanLoadCycles() const { return loadMean.get(); }
    uint32_t getMeanCallbackCycles() const { return cycleMean.get(); }
    float getLastLoad() const { return lastLoad; }
    float getLastHeadroom() const { return lastHeadroom; }
    /** A headroom or overload steal holds off further ones: blocks should shed
        work meanwhile. Audio thread. */
    bool isHoldingOff() const { return headroomHoldOff > 0 || overloadHoldOff > 0; }
    int32_t getOverloadCount() const { return overloadCount; }

    // The switches and budgets are written by the debug settings on another
    // thread while the audio thread reads them: atomics, relaxed.
    bool isReactiveStealingEnabled() const { return reactiveStealing.load(std::memory_order_relaxed); }
    void setReactiveStealingEnabled(bool enabled) { reactiveStealing.store(enabled, std::memory_order_relaxed); }
    bool isFixedCostStealingEnabled() const { return fixedCostStealing.load(std::memory_order_relaxed); }
    void setFixedCostStealingEnabled(bool enabled) { fixedCostStealing.store(enabled, std::memory_order_relaxed); }

    /** The pool asked to steal voices (not owned); null for none. */
    void setVoicePool(VoicePoolAccess* pool) { voicePool = pool; }

private:
    int64_t fixedSynthesisNeed(int32_t amount) const;
    int64_t fixedMixerNeed(int32_t amount) const;
    void stealFixedCost(int64_t synthesisCycles, int64_t mixerCycles);
    /** A sustained overload ends every sound kept for a transition (the
        lock only tried on an audio thread). */
    void finishTransitions();
    void setFixedCostPlacementPending();

    Context& context;
    const EngineResources& engineParts;
    const uint32_t cyclesPerBlock;
    /** Budgets with atomic fields. */
    struct SharedBudgets
    {
        explicit SharedBudgets(const Budgets& b)
            : fixedSynthesis(b.fixedSynthesis), fixedMixer(b.fixedMixer), synthesis(b.synthesis),
              reactive(b.reactive), fifth(b.fifth)
        {
        }
        Budgets load() const
        {
            Budgets b;
            b.fixedSynthesis = fixedSynthesis.load(std::memory_order_relaxed);
            b.fixedMixer = fixedMixer.load(std::memory_order_relaxed);
            b.synthesis = synthesis.load(std::memory_order_relaxed);
            b.reactive = reactive.load(std::memory_order_relaxed);
            b.fifth = fifth.load(std::memory_order_relaxed);
            return b;
        }
        std::atomic<int32_t> fixedSynthesis;
        std::atomic<int32_t> fixedMixer;
        std::atomic<int32_t> synthesis;
        std::atomic<int32_t> reactive;
        std::atomic<int32_t> fifth;
    };
    SharedBudgets budgets;
    Sums fixedSynthesis;
    Sums fixedMixer;
    Sums voice;
    int32_t recentlyFreed = 0;
    int32_t recentlyStarted = 0;
    int32_t freedThisBlock = 0;
    int32_t startedThisBlock = 0;
    BlockMean<2> cycleMean;
    BlockMean<2> loadMean;
    int32_t reactiveHoldOff = 0;
    int32_t headroomHoldOff = 0;
    int32_t overloadHoldOff = 0;
    int32_t overloadCount = 0;
    float lastLoad = 0.0f;
    float lastHeadroom = 0.0f;
    std::atomic<bool> reactiveStealing{true};
    std::atomic<bool> fixedCostStealing{true};
    VoicePoolAccess* voicePool = nullptr;
};

} // namespace Calypter
