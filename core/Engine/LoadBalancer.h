#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

class Context;
struct EngineResources;

/** Spreads the sounding voice vectors and the patches' fixed synthesis work
    over the three synthesis threads. Part of the audio thread manager; its
    placement and rebalancing run on the audio callback thread at the end of
    a block when they are pending.

    The flags are set from the engine's processing path. Allocates nothing.
*/
class LoadBalancer
{
public:
    explicit LoadBalancer(Context& context);
    virtual ~LoadBalancer();

    /** The debug setting "Voice Load Balancing"; on by default. */
    bool isBalancingEnabled() const { return balancingEnabled.load(); }
    void setBalancingEnabled(bool enabled) { balancingEnabled.store(enabled); }
    /** The debug setting "Force Synthesis Thread"; -1 (none) by default. */
    int32_t getForcedSynthesisThread() const { return forcedSynthesisThread.load(); }
    void setForcedSynthesisThread(int32_t thread) { forcedSynthesisThread.store(thread); }

    /** Set whenever fixed synthesis cost is requested or released. */
    bool isFixedCostPlacementPending() const { return fixedCostPlacementPending.load(); }
    void setFixedCostPlacementPending() { fixedCostPlacementPending.store(true); }
    void clearFixedCostPlacementPending() { fixedCostPlacementPending.store(false); }
    /** Set whenever a vector leaves a thread or changes cost. */
    bool isRebalancePending() const { return rebalancePending.load(); }
    void setRebalancePending() { rebalancePending.store(true); }
    void clearRebalancePending() { rebalancePending.store(false); }

    /** One assignment pass (QftManager::assignPatchThreads): every
        slot-bound patch of the sounding programs gets a synthesis thread,
        the forced one when set, else the thread with the smallest synthesis
        cost assigned so far in the pass (the first on ties). A slot-bound
        patch without a slot is skipped and makes the answer false. */
    bool assignPatchThreads();
    /** How many synthesis threads hold the largest number of voice vectors:
        3 when all hold as many, else 1 or 2. */
    int32_t countBusiestThreads() const;
    /** Nothing when balancing is disabled, a thread is forced or every load
        is 0. Otherwise moves the cheapest vectors of the thread with the
        least headroom to the one with the most, within half the difference,
        through the voice pool, until nothing more fits. */
    void rebalance();
    /** The per-thread fixed-cost sums of the last placement. */
    int32_t getFixedCost(int thread) const { return fixedCosts[static_cast<std::size_t>(thread)]; }

private:
    Context& context;
    const EngineResources& engineParts;
    std::atomic<bool> balancingEnabled{true};
    std::atomic<int32_t> forcedSynthesisThread{-1};
    std::atomic<bool> fixedCostPlacementPending{false};
    std::atomic<bool> rebalancePending{false};
    std::array<int32_t, 3> fixedCosts{};
};

} // namespace Calypter
