#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;

/** Spreads the sounding voice vectors and the patches' fixed synthesis work
    over the three synthesis threads. Part of the audio thread manager; its
    placement and rebalancing run on the audio callback thread at the end of
    a block when they are pending.

    So far no patch carries fixed synthesis work and the voice pool moves no
    vectors: the placement finds every patch placed and the rebalancing has
    nothing to move. The flags are set from the engine's processing path.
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

    /** Gives every patch with fixed synthesis work a synthesis thread; false
        while some patch has no slot yet. */
    bool placeFixedCosts();
    /** Moves vectors from the most to the least loaded synthesis thread. */
    void rebalance();

private:
    Context& context;
    std::atomic<bool> balancingEnabled{true};
    std::atomic<int32_t> forcedSynthesisThread{-1};
    std::atomic<bool> fixedCostPlacementPending{false};
    std::atomic<bool> rebalancePending{false};
};

} // namespace Calypter
