/*
 * Takes a sound through its transition states and ramps its gain. The operations mostly set a
 * state and a signed step; advanceBlock applies the step, so a fade makes no progress without it.
 * Operations list and unlist the machine through changeListing, which remembers a request that
 * found the lock busy.
 */
#include "Performance/Shared/QftStateMachine.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"

#include <algorithm>

namespace Calypter
{

QftStateMachine::QftStateMachine(Context& owner, int startMode) : context(owner), buses(owner.get<AudioBusResources>())
{
    if (startMode == 1)
        start();
}

QftStateMachine::~QftStateMachine()
{
    std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
    if (listed)
        context.removeSoundTransition(*this);
    listed = false;
}

void QftStateMachine::releaseVoices(StealRequest&)
{
}

bool QftStateMachine::changeListing(bool add, bool tryOnly)
{
    std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(tryOnly || context.isAudioThread());
    if (!lock.owns_lock())
    {
        // Only the latest request is kept: an unlisting that finds the lock busy replaces a
        // listing still waiting.
        listingPending = true;
        listingWanted = add;
        return false;
    }
    listingPending = false;
    if (add && !listed)
        listed = context.addSoundTransition(*this);
    else if (!add && listed)
    {
        context.removeSoundTransition(*this);
        listed = false;
    }
    // True means that the lock was had, not that the machine is listed: a refused addition leaves
    // listed false and is not retried.
    return true;
}

void QftStateMachine::initialise(int mode)
{
    if (mode == 1)
    {
        start();
        return;
    }
    setState(Idle);
    stopped.store(false, std::memory_order_relaxed);
    killed.store(false, std::memory_order_relaxed);
    setLevel(0);
    // At level 0 this step is harmless: advanceBlock gets -1, which is under silenceFloor, and
    // stores 0 again.
    step = -1;
}

void QftStateMachine::start()
{
    const int32_t current = getState();
    if (current == Idle)
    {
        setLevel(unityLevel);
        step = 1;
    }
    else if (current == FadingOut || current == Finished)
        // Rounded up, so that the level is back at unity within fadeInBlocks.
        step = std::max(1, (unityLevel - getLevel() + fadeInBlocks - 1) / fadeInBlocks);
    setState(Active);
    stopped.store(false, std::memory_order_relaxed);
    killed.store(false, std::memory_order_relaxed);
}

void QftStateMachine::release()
{
    if (getState() != Active)
        return;
    changeListing(true);
    if (!isReleased())
        setState(Waiting);
    else if (wantsHoldAfterRelease())
        beginHold();
    else
        beginFadeOut(fadeWithoutHoldBlocks);
}

void QftStateMachine::beginHold()
{
    holdCountdown = std::max(0, context.getQftHoldTimeTicks());
    setState(Holding);
}

void QftStateMachine::stop()
{
    const int32_t current = getState();
    if (current == Idle || current == Finished)
        return;
    if (current == Active)
        changeListing(true);
    beginFadeOut(stopFadeBlocks);
    stopped.store(true, std::memory_order_relaxed);
}

void QftStateMachine::kill()
{
    const int32_t current = getState();
    if (current == Idle || current == Finished)
        return;
    changeListing(false);
    beginFadeOut(killFadeBlocks);
    killed.store(true, std::memory_order_relaxed);
}

void QftStateMachine::reset()
{
    changeListing(false);
    initialise(0);
}

void QftStateMachine::settleListing()
{
    if (listingPending)
        changeListing(listingWanted);
}

void QftStateMachine::restart()
{
    changeListing(false);
    start();
}

void QftStateMachine::beginFadeOut(int32_t blocks)
{
    const int32_t current = getLevel();
    // The division drops a remainder smaller than blocks, which silenceFloor absorbs: from unity
    // over 23 blocks the step is -46684427, and the 3 left after the last block become 0. At least
    // -1, so that a tiny level still falls.
    const int32_t fade = std::min(-1, -(current / std::max(1, blocks)));
    if (getState() != FadingOut)
    {
        setState(FadingOut);
        step = fade;
        // advanceBlock sets endTime only when the level drops to 0 from above, so a fade that
        // starts silent needs it set here.
        if (current == 0)
            endTime = static_cast<int32_t>(context.getBlockCounter()) + 1;
    }
    else if (fade < step)
        step = fade;
}

void QftStateMachine::advanceBlock()
{
    // The per-block step runs on the block thread: it only tries the lock.
    if (listingPending)
        changeListing(listingWanted, true);

    if (getState() == Holding)
    {
        if (holdCountdown > 0)
            --holdCountdown;
        else
            beginFadeOut(fadeAfterHoldBlocks);
    }

    // A level that reaches 0 in block 100 sets endTime to 101, so the state becomes Finished in
    // block 102 at the earliest. changeListing stands last in the condition, so the lock is tried
    // only when the rest holds.
    const int32_t now = static_cast<int32_t>(context.getBlockCounter());
    // With the lock busy the machine stays faded in state 4 and ends at a later block.
    if (getState() == FadingOut && getLevel() == 0 && now > endTime && changeListing(false, true))
        setState(Finished);

    const int32_t before = getLevel();
    if (step < 0)
    {
        int32_t after = before + step;
        if (after <= silenceFloor)
        {
            after = 0;
            if (before > 0)
                endTime = now + 1;
        }
        setLevel(after);
    }
    else
        setLevel(before + std::min(step, unityLevel - before));
}

} // namespace Calypter
