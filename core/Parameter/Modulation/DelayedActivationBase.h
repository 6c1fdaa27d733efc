#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** The activation state of an object that starts and stops on the engine a
    while after it was asked to: 0 inactive, 1 activation pending, 2 active,
    3 deactivation pending. A pending change takes effect once the engine's
    sub-rate frame counter has passed the due frame (isDue). The state changes
    by compare-and-exchange, as the processing and synthesis threads both
    advance it; the due frame and the flag are written by the thread that
    owns the pending change. */
class DelayedActivationBase
{
public:
    enum State : int32_t
    {
        Inactive = 0,
        ActivationPending = 1,
        Active = 2,
        DeactivationPending = 3
    };

    /** frameCounter: the engine's sub-rate frame counter; null counts as frame 0. */
    explicit DelayedActivationBase(const std::atomic<uint32_t>* frameCounter = nullptr) : frameCounter(frameCounter) {}
    virtual ~DelayedActivationBase() = default;

    int32_t getActivationState() const { return activationState.load(); }
    /** Sets desired when the state is still expected; false (and nothing
        changed) when another thread changed it first. */
    bool changeActivationState(int32_t expected, int32_t desired)
    {
        return activationState.compare_exchange_strong(expected, desired);
    }
    /** Sets the state whatever it was (the owner's stop). */
    void setActivationState(int32_t state) { activationState.store(state); }
    /** State 2 or 3. */
    bool isActivated() const
    {
        const int32_t state = getActivationState();
        return state == Active || state == DeactivationPending;
    }

    uint32_t getCurrentFrame() const { return frameCounter != nullptr ? frameCounter->load() : 0; }
    void setFrameCounter(const std::atomic<uint32_t>* counter) { frameCounter = counter; }
    int32_t getDueFrame() const { return dueFrame.load(std::memory_order_relaxed); }
    void setDueFrame(int32_t frame) { dueFrame.store(frame, std::memory_order_relaxed); }
    bool getDeactivateAfterActivation() const { return deactivateAfterActivation.load(std::memory_order_relaxed); }
    void setDeactivateAfterActivation(bool flag) { deactivateAfterActivation.store(flag, std::memory_order_relaxed); }

    /** The frame counter has passed the due frame: (counter - due) > 0 as
        signed 32-bit, so it holds across the counter's wrap. */
    virtual bool isDue() const;
    /** Whether a pending activation may take effect now; isDue here. */
    virtual bool isReadyToActivate();
    /** Runs when a pending activation took effect; nothing here. */
    virtual void activate() {}
    /** Asks for the object to leave the engine; nothing here. */
    virtual void deactivate() {}

    /** Active at once: activate, then deactivate at once when that was
        asked for meanwhile. */
    void activateNow();
    /** Activation pending until the frame counter has passed frames more
        blocks (isDue). */
    void activateAfter(int32_t frames);

    /** The per-block step: a pending activation that is ready becomes
        active (deactivating at once when asked to meanwhile); a pending
        deactivation runs once due. */
    void update()
    {
        const int32_t state = getActivationState();
        if (state == ActivationPending || state == DeactivationPending)
            updatePending(state);
    }

private:
    void updatePending(int32_t state);

    const std::atomic<uint32_t>* frameCounter;
    std::atomic<int32_t> activationState{Inactive};
    std::atomic<int32_t> dueFrame{0};
    std::atomic<bool> deactivateAfterActivation{false};
};

} // namespace Calypter
