#pragma once

#include "Context/CostRecord.h"
#include "Performance/Shared/AudioBusResources.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
struct StealRequest;

/** The sound-transition state of one sound (a performance, or the sounding
    data of a track): when the instrument switches away from it, it keeps
    sounding while keys or pedals hold it, may hold on for the "QFT Hold Time"
    after release, then fades out while the new sound plays.

    It keeps a state, a gain level in fixed point (unity 2^30) and a step
    added to the level once per block; the owner calls advanceBlock once per
    block and applies getLevel. While a transition is under way the machine is
    listed with the context's sound-transition manager, which may end it early
    (kill) when resources run short.

    Threads: the fields change on the engine's processing thread; the
    manager's list changes under the sound-transition lock. advanceBlock,
    and any operation on an audio thread, only tries the lock: a busy lock leaves a faded machine in
    state 4 at level 0 until a later advanceBlock gets the lock, and an
    addition that could not be made is retried there. State, level and the
    two flags may be read from any thread. Allocates nothing. The destructor
    takes the machine out of the manager's list, waiting for the lock. */
class QftStateMachine
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Active = 1,
        Waiting = 2,
        Holding = 3,
        FadingOut = 4,
        Finished = 5
    };

    static constexpr int32_t unityLevel = 1 << 30;
    /** A level at or below it counts as 0 (about -100 dB). */
    static constexpr int32_t silenceFloor = 10737;
    /** Fade lengths in blocks. */
    static constexpr int32_t fadeAfterHoldBlocks = 500;
    static constexpr int32_t fadeWithoutHoldBlocks = 23;
    static constexpr int32_t stopFadeBlocks = 18;
    static constexpr int32_t killFadeBlocks = 1;
    static constexpr int32_t fadeInBlocks = 75;

    /** Fields as after reset, without touching the manager; startMode 1 then
        starts the machine. */
    QftStateMachine(Context& context, int startMode);
    virtual ~QftStateMachine();
    QftStateMachine(const QftStateMachine&) = delete;
    QftStateMachine& operator=(const QftStateMachine&) = delete;

    // --- What the owner reports to the manager --------------------------------------
    /** Releases the sound's voices for the request; nothing here. */
    virtual void releaseVoices(StealRequest& request);
    /** The owner's cost summed over its parts: fixedSynthesis and fixedMixer. */
    virtual CostRecord getResourceCost() const = 0;
    /** Audio buses, effect slots and patch slots the owner holds. */
    virtual int32_t getNumBuses() const = 0;
    virtual int32_t getNumEffectSlots() const = 0;
    virtual int32_t getNumPatchSlots() const = 0;
    /** True when nothing (keys, damper, sostenuto, Hold) keeps the sound any more. */
    virtual bool isReleased() const = 0;
    /** True when the sound is held for the hold time after its release. */
    virtual bool wantsHoldAfterRelease() const = 0;

    // --- Operations -----------------------------------------------------------------
    /** Mode 0: state 0, flags 0, level 0, step -1, without touching the
        manager; mode 1: start. */
    void initialise(int mode);
    /** From 0: unity at once; from 4 or 5: back to unity within 75 blocks
        (the remaining distance / 75 per block, rounded up);
        from 1 to 3: state 1, level and step kept. Clears both flags. */
    void start();
    /** Only in state 1: listed with the manager, then holding (hold wanted),
        fading over 23 blocks (no hold) or waiting (not released yet). */
    void release();
    /** Holding for the hold time; owners call it when a waiting sound is released. */
    void beginHold();
    /** Not in states 0 and 5: a fade over 18 blocks (listed first from state 1); stopped. */
    void stop();
    /** Not in states 0 and 5: unlisted, silent after one block; killed. */
    void kill();
    /** Unlisted; state 0, flags 0, level 0, step -1. */
    void reset();
    /** Unlisted, then start. */
    void restart();
    /** Off the audio threads, while no block step runs for the machine (an
        idle one): a listing change that an audio thread could only try is
        made now, waiting for the lock. */
    void settleListing();
    /** Once per block: the hold countdown, the end of a fade, the level. */
    void advanceBlock();
    /** Fades over blocks (at least 1); an ongoing fade only gets steeper. */
    void beginFadeOut(int32_t blocks);

    int32_t getState() const { return state.load(std::memory_order_relaxed); }
    int32_t getLevel() const { return level.load(std::memory_order_relaxed); }
    int32_t getStep() const { return step; }
    int32_t getEndTime() const { return endTime; }
    int32_t getHoldCountdown() const { return holdCountdown; }
    bool isStopped() const { return stopped.load(std::memory_order_relaxed); }
    bool isKilled() const { return killed.load(std::memory_order_relaxed); }
    /** Whether the manager lists the machine; under the sound-transition lock. */
    bool isListed() const { return listed; }
    /** The manager dropped the entry itself; under the sound-transition lock. */
    void leftTransitionList() { listed = false; }

    Context& getQftContext() const { return context; }
    /** The mixer channels of the machine's context (null without them), as its role held them at construction. */
    AudioBusRegistry* getAudioBusRegistry() const { return buses.audioBusRegistry; }

private:
    void setState(int32_t newState) { state.store(newState, std::memory_order_relaxed); }
    void setLevel(int32_t newLevel) { level.store(newLevel, std::memory_order_relaxed); }
    /** Lists or unlists the machine; false when the lock could not be had
        (tryOnly, or on an audio thread, only tries it). Listing fails too
        when the list is full. */
    bool changeListing(bool add, bool tryOnly = false);

    Context& context;
    const AudioBusResources& buses;
    std::atomic<int32_t> state{Idle};
    std::atomic<bool> stopped{false};
    std::atomic<bool> killed{false};
    std::atomic<int32_t> level{0};
    int32_t step = -1;
    int32_t endTime = 0;
    int32_t holdCountdown = 0;
    /** Guarded by the sound-transition lock. */
    bool listed = false;
    /** A listing that waits for the lock (audio thread); retried per block. */
    bool listingPending = false;
    bool listingWanted = false;
};

} // namespace Calypter
