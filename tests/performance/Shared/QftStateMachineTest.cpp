// The sound-transition state machine and the manager's early ending of transitions.

#include "../../support/EngineOptions.h"
#include "../../support/TestTransition.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemPreferences.h"
#include "Object/ParameterValue.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Voices/StealRequest.h"
#include "SubRate/Fx/EffectSlotManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::TestTransition;

namespace
{

constexpr int32_t unity = QftStateMachine::unityLevel;

class QftStateMachineTest : public ::testing::Test
{
protected:
    QftStateMachineTest() : context(TestSupport::clockedOptions(2)) {}

    /** One block: the block counter moves on, then the machine steps. */
    void block(QftStateMachine& machine)
    {
        context.incrementBlockCounter();
        machine.advanceBlock();
    }

    /** Blocks until the machine's state is reached (at most limit); the blocks run. */
    int blocksUntilState(QftStateMachine& machine, int32_t state, int limit = 5000)
    {
        // The count starts at 1 and a block runs before the first check, so a machine already in
        // the state still reports 1. On a timeout the result is -1, which no expected count
        // equals.
        for (int n = 1; n <= limit; ++n)
        {
            block(machine);
            if (machine.getState() == state)
                return n;
        }
        return -1;
    }

    // Counts like blocksUntilState, but waits for an exact level; a level that is stepped over is
    // not seen.
    int blocksUntilLevel(QftStateMachine& machine, int32_t level, int limit = 5000)
    {
        for (int n = 1; n <= limit; ++n)
        {
            block(machine);
            if (machine.getLevel() == level)
                return n;
        }
        return -1;
    }

    // Sets the hold time through the engine's own preference, looked up by name. A failed ASSERT
    // returns only from this helper, so the calling test would run on with the old setting.
    void setHoldTime(int32_t halfSeconds)
    {
        Object* hold = context.get<EngineResources>().engine->getSystemPreferences()->findChildByName("QFT Hold Time");
        ASSERT_NE(hold, nullptr);
        hold->setValue(ParameterValue(halfSeconds), Object::ChangedInternallyDirect);
    }

    QftManager& manager() { return *context.get<EngineResources>().qftManager; }
    bool listed(const QftStateMachine& machine)
    {
        // The lock is recursive, so this also works in a test that already holds it.
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        for (std::size_t i = 0; i < manager().getNumActiveStateMachines(); ++i)
            if (manager().getActiveStateMachine(i) == &machine)
                return true;
        return false;
    }

    EngineContext context;
};

TEST_F(QftStateMachineTest, StartsAtUnityAndReleasedWithoutHoldFadesIn23Blocks)
{
    TestTransition sound(context);
    EXPECT_EQ(sound.getState(), QftStateMachine::Active);
    EXPECT_EQ(sound.getLevel(), unity);
    EXPECT_FALSE(listed(sound));

    sound.release();
    EXPECT_EQ(sound.getState(), QftStateMachine::FadingOut);
    // Integer division rounds the step down, so 23 steps can leave up to 22 units of level, which
    // the silence floor has to remove.
    EXPECT_EQ(sound.getStep(), -(unity / 23));
    EXPECT_TRUE(listed(sound));
    // The last remainder falls under the silence floor in block 23 and becomes exactly 0.
    EXPECT_EQ(blocksUntilLevel(sound, 0), 23);
    block(sound);
    EXPECT_EQ(sound.getState(), QftStateMachine::FadingOut) << "the end time is not passed yet";
    block(sound);
    EXPECT_EQ(sound.getState(), QftStateMachine::Finished);
    EXPECT_FALSE(listed(sound));

    // Nothing ends a finished machine again; release only acts in state 1.
    sound.kill();
    sound.release();
    EXPECT_EQ(sound.getState(), QftStateMachine::Finished);
    EXPECT_FALSE(sound.isKilled());
}

TEST_F(QftStateMachineTest, KillStopAndStartChangeTheFade)
{
    struct Case
    {
        const char* name;
        bool stop;          // stop (18 blocks) or kill (1 block)
        // Blocks until the level is 0, not until the machine is finished; that takes two more
        // blocks in both cases.
        int blocksToZero;
        // A kill takes the machine off the manager's list at once, although its fade has still to
        // run. A stopped machine stays listed until it finishes.
        bool staysListed;
    };
    const Case cases[] = {{"kill", false, 1, false}, {"stop", true, 18, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestTransition sound(context);
        // With hold set, release enters Holding instead of fading at once, so both endings are
        // tried on a sound still at full level.
        sound.hold = true;
        sound.release();
        ASSERT_EQ(sound.getState(), QftStateMachine::Holding);
        if (c.stop)
            sound.stop();
        else
            sound.kill();
        EXPECT_EQ(sound.isStopped(), c.stop);
        EXPECT_EQ(sound.isKilled(), !c.stop);
        EXPECT_EQ(listed(sound), c.staysListed);
        EXPECT_EQ(blocksUntilLevel(sound, 0), c.blocksToZero);
        EXPECT_EQ(blocksUntilState(sound, QftStateMachine::Finished), 2);
        EXPECT_FALSE(listed(sound));
    }

    // A slower fade does not replace a faster one; a faster one does.
    TestTransition sound(context);
    sound.stop();
    EXPECT_TRUE(listed(sound)) << "stop from state 1 lists the machine";
    const int32_t stopStep = sound.getStep();
    // A 500-block fade has a much smaller step than the 18-block stop, so the request leaves the
    // step alone.
    sound.beginFadeOut(500);
    EXPECT_EQ(sound.getStep(), stopStep);
    sound.kill();
    // The step is the whole of unity, which brings any level to 0 in one block.
    EXPECT_EQ(sound.getStep(), -unity);
}

TEST_F(QftStateMachineTest, StartWhileFadingReturnsToUnityWithin75Blocks)
{
    TestTransition sound(context);
    sound.stop();
    // Half of the 18 blocks a stop takes, so the level is well between 0 and unity.
    for (int i = 0; i < 9; ++i)
        block(sound);
    const int32_t faded = sound.getLevel();
    ASSERT_GT(faded, 0);
    ASSERT_LT(faded, unity);

    sound.start();
    EXPECT_EQ(sound.getState(), QftStateMachine::Active);
    EXPECT_FALSE(sound.isStopped());
    // The division rounds up so that 75 steps are enough. For a distance of 7501 it gives 7575 /
    // 75 = 101, and 75 steps cover 7575; rounded down to 100 they would end at 7500, one short.
    EXPECT_EQ(sound.getStep(), (unity - faded + 74) / 75);
    EXPECT_EQ(blocksUntilLevel(sound, unity), 75);
    // The rounded-up step may overshoot, so one more block checks that the level is held at unity.
    block(sound);
    EXPECT_EQ(sound.getLevel(), unity) << "a rising level stops at unity";

    // From a finished, silent machine: the whole way up in 75 blocks.
    sound.kill();
    // One block for the level to reach 0 and two more until the state becomes Finished.
    ASSERT_EQ(blocksUntilState(sound, QftStateMachine::Finished), 3);
    sound.start();
    EXPECT_FALSE(sound.isKilled());
    EXPECT_EQ(blocksUntilLevel(sound, unity), 75);
}

TEST_F(QftStateMachineTest, TheHoldLastsTheSettingAndAWaitingSoundHoldsOnceReleased)
{
    struct Case
    {
        int32_t halfSeconds;
        int heldBlocks;
    };
    // The setting counts half seconds: 2 is one second, or 750 blocks, and 0 means no hold at all.
    for (const Case c : {Case{0, 0}, Case{2, 750}})
    {
        SCOPED_TRACE(c.halfSeconds);
        setHoldTime(c.halfSeconds);
        EXPECT_EQ(context.getQftHoldTimeTicks(), c.heldBlocks);
        TestTransition sound(context);
        sound.hold = true;
        sound.release();
        ASSERT_EQ(sound.getState(), QftStateMachine::Holding);
        // The fade begins in the block after the held ones: block 1 without a hold time, block 751
        // with 750.
        EXPECT_EQ(blocksUntilState(sound, QftStateMachine::FadingOut), c.heldBlocks + 1);
        // After a hold the fade is spread over 500 blocks, against 23 for a sound released without
        // one.
        EXPECT_EQ(sound.getStep(), -(unity / 500));
        EXPECT_LT(sound.getLevel(), unity) << "the fade's first step is in the block that begins it";
    }

    setHoldTime(2);
    TestTransition pedal(context);
    // With released still false, release leads to Waiting instead of Holding.
    pedal.released = false;
    pedal.hold = true;
    pedal.release();
    EXPECT_EQ(pedal.getState(), QftStateMachine::Waiting);
    EXPECT_TRUE(listed(pedal));
    // Well past the 750 blocks of the hold time, so a hold clock already running would have
    // started the fade.
    for (int i = 0; i < 1000; ++i)
        block(pedal);
    EXPECT_EQ(pedal.getState(), QftStateMachine::Waiting) << "a waiting sound waits for its owner";
    EXPECT_EQ(pedal.getLevel(), unity);
    // The hold is counted from this call and not from the release, so the full 750 blocks are
    // still ahead and the fade begins in block 751.
    pedal.beginHold();
    EXPECT_EQ(blocksUntilState(pedal, QftStateMachine::FadingOut), 751);

    // Called in the middle of a fade: reset goes straight to Idle at level 0 and takes the machine
    // off the list without waiting for the fade to end.
    pedal.reset();
    EXPECT_EQ(pedal.getState(), QftStateMachine::Idle);
    EXPECT_EQ(pedal.getLevel(), 0);
    EXPECT_EQ(pedal.getStep(), -1);
    EXPECT_FALSE(listed(pedal));
}

// --- The manager's early endings ------------------------------------------------------

class QftEarlyEndingTest : public QftStateMachineTest
{
protected:
    /** A released sound in transition, holding (or waiting when pedal is set). */
    TestTransition& addSound(int32_t synthesis, int32_t mixer, bool pedal = false)
    {
        // Each sound has its own allocation, so the returned references and the addresses in the
        // manager's list stay valid when the vector grows.
        sounds.push_back(std::make_unique<TestTransition>(context));
        TestTransition& sound = *sounds.back();
        sound.cost.fixedSynthesis = synthesis;
        sound.cost.fixedMixer = mixer;
        // The three amounts differ so that the reserved counts of buses, effect slots and patch
        // slots cannot be mistaken for one another.
        sound.buses = 1;
        sound.effectSlots = 2;
        sound.patchSlots = 3;
        sound.hold = true;
        sound.released = !pedal;
        // Comes after the fields are set, because hold and released decide the state it enters.
        sound.release();
        return sound;
    }

    std::size_t listSize()
    {
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        return manager().getNumActiveStateMachines();
    }

    SystemCost& cost() { return *context.get<EngineResources>().engine->getSystemCost(); }

    // Belongs to the derived fixture, so the sounds are destroyed before the context they were
    // built with.
    std::vector<std::unique_ptr<TestTransition>> sounds;
};

TEST_F(QftEarlyEndingTest, FreeCostAndFreeResourcesEndTheOldestFirstAndCreditWhatTheyHeld)
{
    TestTransition& first = addSound(100, 10);
    TestTransition& second = addSound(200, 20);
    TestTransition& third = addSound(300, 30);
    // Held to the end of the test, around the manager's calls and the checks on its list. The
    // helpers lock it again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());

    manager().freeResources(0, 0, 0);
    EXPECT_EQ(listSize(), 3u) << "nothing is asked, nothing ends";

    // Unlike freeResources, a request of zero still ends the oldest transition here.
    manager().freeCost(0, 0);
    EXPECT_TRUE(first.isKilled()) << "at least one transition ends";
    EXPECT_EQ(first.voiceReleases, 0) << "without a synthesis need no voices are released";
    EXPECT_EQ(listSize(), 2u);
    // The fixed cost of an ended sound is booked as releasing: 100 and 10 from the first one.
    EXPECT_EQ(cost().getFixedSynthesis().releasing, 100);
    EXPECT_EQ(cost().getFixedMixer().releasing, 10);

    manager().freeCost(0, 25);
    EXPECT_TRUE(second.isKilled() && third.isKilled()) << "20 is below 25: the next one ends too";
    // The credit adds up over the calls: 10 + 20 + 30.
    EXPECT_EQ(cost().getFixedMixer().releasing, 60);

    TestTransition& fourth = addSound(0, 0);
    TestTransition& fifth = addSound(0, 0);
    // Only effect slots are asked for. One sound gives 2, which is below 3, and the second brings
    // it to 4.
    manager().freeResources(0, 3, 0);
    EXPECT_TRUE(fourth.isKilled() && fifth.isKilled()) << "two slots each: two transitions for three";
    // Five sounds have ended by now, each with 1 bus, 2 effect slots and 3 patch slots, which
    // gives 5, 10 and 15. The sounds ended by freeCost count here too.
    EXPECT_EQ(context.get<AudioBusResources>().audioBusRegistry->getReserved(), 5);
    EXPECT_EQ(context.get<MixerResources>().effectSlotManager->getReserved(), 10);
    EXPECT_EQ(context.get<EngineResources>().patchSlotManager->getReserved(), 15);

    manager().freeCost(1000, 0);
    EXPECT_EQ(listSize(), 0u) << "an empty list ends nothing";
}

TEST_F(QftEarlyEndingTest, HoldingTransitionsEndWhileWaitingOnesStay)
{
    TestTransition& waiting = addSound(100, 0, true);
    TestTransition& holding = addSound(200, 0);
    TestTransition& fading = addSound(400, 0);
    // Leaves the hold for a fade but stays listed, so finishHoldingTransitions has to end a fading
    // sound as well as a holding one.
    fading.stop();
    ASSERT_EQ(waiting.getState(), QftStateMachine::Waiting);

    std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
    StealRequest request;
    const CostRecord ended = manager().finishHoldingTransitions(request);
    // 200 from the holding sound and 400 from the fading one; the 100 of the waiting sound is not
    // included.
    EXPECT_EQ(ended.fixedSynthesis, 600);
    EXPECT_TRUE(holding.isKilled() && fading.isKilled());
    EXPECT_EQ(holding.voiceReleases, 1);
    EXPECT_FALSE(waiting.isKilled());
    ASSERT_EQ(listSize(), 1u);
    EXPECT_EQ(manager().getActiveStateMachine(0), &waiting);

    // This call does not spare waiting sounds, so it returns the 100 left over from before.
    EXPECT_EQ(manager().finishAllTransitions(request).fixedSynthesis, 100);
    EXPECT_EQ(waiting.voiceReleases, 1);
    EXPECT_FALSE(manager().finishAllTransitionsQuietly()) << "nothing left to end";
    addSound(0, 0);
    // The result tells whether anything was ended: false on the empty list above, true with one
    // sound listed.
    EXPECT_TRUE(manager().finishAllTransitionsQuietly());
    EXPECT_EQ(listSize(), 0u);
}

TEST_F(QftEarlyEndingTest, AFullListLeavesFurtherSoundsFadingUnlisted)
{
    const std::size_t capacity = QftManager::getTransitionCapacity();
    // 42 places in all.
    EXPECT_EQ(capacity, 2u + 8u * 5u);
    for (std::size_t i = 0; i < capacity; ++i)
        addSound(0, 0);
    // Release changes the state even when the list has no room, so this sound holds like the
    // others but the manager cannot reach it to end it early.
    TestTransition& extra = addSound(0, 0);
    EXPECT_EQ(listSize(), capacity);
    EXPECT_FALSE(listed(extra));
    EXPECT_EQ(extra.getState(), QftStateMachine::Holding);
    extra.kill();
    // An unlisted machine still runs its fade when stepped: one block to silence and two more to
    // Finished.
    EXPECT_EQ(blocksUntilState(extra, QftStateMachine::Finished), 3);

    // A machine that goes while listed leaves the list.
    sounds.front().reset();
    EXPECT_EQ(listSize(), capacity - 1);
}

} // namespace
