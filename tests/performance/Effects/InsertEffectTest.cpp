// Insert-effect slots: names, processing-slot activation, the cost of
// switched-on effects, the limits of racks and performances, and the stored
// form with effect types this program does not know.
#include "../../effects/EffectsTestSupport.h"
#include "../../support/EngineOptions.h"

#include "../../support/AllocationCounter.h"
#include "../../support/EditThreadHold.h"
#include "../../support/WaitFor.h"

#include "Context/SoundTransitionLock.h"
#include "Engine/EngineContext.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Performance.h"
#include "SubRate/Fx/Effect.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Calypter;
using namespace EffectsTest;

TEST(InsertEffect, DefaultNamesFollowThePlaceInTheRackUnlessEdited)
{
    GroupFixture f;
    ASSERT_EQ(f.group.createChildrenAt(0, 3), 3);
    // The object's own name is its index counted from 0, while the default text of the name
    // parameter counts from 1. The slot at index 2 is thus "2" and "Effect 3".
    EXPECT_EQ(f.effect(2).getName(), "2");
    EXPECT_EQ(f.effect(2).getNameParameter().getValue().toString(), "Effect 3");

    f.effect(1).getNameParameter().setValue(ParameterValue(std::string("Mine")), Object::ChangedInternallyDirect);
    // Removing the first slot moves the others forward. "Mine" goes from index 1 to 0 unchanged
    // because it was edited, while the untouched "Effect 3" goes from 2 to 1 and becomes "Effect
    // 2".
    f.group.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(f.effect(0).getNameParameter().getValue().toString(), "Mine");
    EXPECT_EQ(f.effect(1).getNameParameter().getValue().toString(), "Effect 2") << "renumbered after the removal";
}

TEST(InsertEffect, ATypeOutsideTheAlgorithmListGivesTheBypass)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    // The caller owns the object that createObjectForType() returns, hence the unique_ptr. The
    // slot itself keeps its current effect, and an unknown type yields a usable bypass object
    // rather than null.
    std::unique_ptr<EffectBase> effect(f.effect(0).createObjectForType(1000));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getName(), "Object");
    EXPECT_EQ(f.effect(0).getEffectMixerCost(), 0);
}

TEST(InsertEffect, ActiveGroupGivesEachSlotAProcessingSlotAndFillsTheRestWith255)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 2);
    f.block();
    // The output has four entries but a rack writes three. The fourth keeps its 0 and so shows
    // that the group does not write past its own range.
    EXPECT_EQ(f.out, (std::array<uint8_t, 4>{255, 255, 255, 0})) << "inactive: nothing but 255 in the rack's entries";

    // The argument is the rack's number, which comes back below as rackByte 1 in the parameters of
    // the processing slot.
    f.group.activate(1);
    EXPECT_EQ(f.effect(0).getActivationState(), DelayedActivationBase::Active);
    EXPECT_EQ(f.slots().getNumActiveInsertEffects(), 2);
    f.block();
    EXPECT_EQ(f.out[0], f.effect(0).getProcessorSlot());
    EXPECT_EQ(f.out[1], f.effect(1).getProcessorSlot());
    EXPECT_NE(f.out[0], f.out[1]);
    EXPECT_EQ(f.out[2], 255);
    EXPECT_EQ(f.slots().getParams(f.out[0])->rackByte, 1) << "the record names the rack";
    EXPECT_EQ(f.group.countActiveEffects(), 2);

    f.group.deactivate();
    // Deactivation returns the processing slots at once, whereas the output entries change with
    // the next block, so a block has to run before they are read.
    EXPECT_EQ(f.slots().getNumUsed(), 0);
    EXPECT_EQ(f.slots().getNumActiveInsertEffects(), 0);
    f.block();
    EXPECT_EQ(f.out[0], 255);
}

TEST(InsertEffect, AnIdleBypassRackShowsEveryChangeOfItsSlotsFromTheNextBlockOn)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 3);
    f.group.activate(0);
    // The processors are noted while the rack is unchanged. After the removal below, the remaining
    // slots must still hold the same ones, moved forward by one entry: {first, second, third}
    // becomes {second, third, 255}.
    const uint8_t first = f.effect(0).getProcessorSlot();
    const uint8_t second = f.effect(1).getProcessorSlot();
    const uint8_t third = f.effect(2).getProcessorSlot();
    f.block();
    // A rack holds three: the fourth entry stays untouched.
    f.out.fill(0);
    // The output was wiped to 0 and nothing in the rack has changed, so the three processors can
    // come back only if an idle rack writes its entries again.
    f.block();
    EXPECT_EQ(f.out, (std::array<uint8_t, 4>{first, second, third, 0})) << "an unchanged idle rack";

    f.group.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    f.block();
    EXPECT_EQ(f.out, (std::array<uint8_t, 4>{second, third, 255, 0})) << "a slot removed";

    // Taken while the rack holds bypass slots, so the later differences are the costly effect's
    // alone: one cost more after the type change, and none after the way back.
    const int32_t before = f.activeMixerCost();
    f.setType(1, costlyType());
    f.block();
    EXPECT_EQ(f.out[1], f.effect(1).getProcessorSlot());
    EXPECT_NE(f.out[1], 255);
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost) << "a type change";
    f.setType(1, 0);
    f.block();
    EXPECT_EQ(f.out[1], f.effect(1).getProcessorSlot()) << "back to the bypass";
    EXPECT_EQ(f.activeMixerCost(), before);

    f.group.deactivate();
    f.block();
    EXPECT_EQ(f.out, (std::array<uint8_t, 4>{255, 255, 255, 0})) << "the rack deactivated";
    f.group.activate(0);
    f.block();
    // The slots are compared with what they hold now and not with second and third, because a new
    // activation need not hand out the same processors as before.
    EXPECT_EQ(f.out[0], f.effect(0).getProcessorSlot());
    EXPECT_EQ(f.out[1], f.effect(1).getProcessorSlot());
    EXPECT_NE(f.out[0], 255);
    EXPECT_NE(f.out[1], 255);
    EXPECT_NE(f.out[0], f.out[1]) << "active again";
}

TEST(InsertEffect, ASlotAddedToAnActiveRackActivatesAtOnceOrOnceAProcessorIsFree)
{
    GroupFixture f;
    f.group.activate(0);
    const int32_t before = f.activeMixerCost();
    // The rack is already active and empty here, so the new slot has to activate as part of being
    // added. No block runs before the check.
    f.group.createChildrenAt(0, 1);
    EXPECT_EQ(f.effect(0).getActivationState(), DelayedActivationBase::Active) << "at once";
    f.setType(0, costlyType());
    f.group.createChildrenAt(1, 1);
    f.setType(1, costlyType());
    // The two slots reach the costly type after they became active, by a type change. Exactly two
    // costs show that neither the activation nor the change books an effect twice.
    EXPECT_EQ(f.activeMixerCost(), before + 2 * CostlyAlgorithm::cost) << "each effect's cost once";
    EXPECT_EQ(f.slots().getNumActiveInsertEffects(), 2);
    f.group.deleteChildren(1, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost) << "a removed slot gives its cost back";

    // Every processor taken by others: the next slot waits.
    std::vector<int32_t> taken;
    // takeSlot() gives a negative number once no processor is free, which ends the loop. The
    // numbers are kept so that the test can give them back.
    for (int32_t slot = f.slots().takeSlot(); slot >= 0; slot = f.slots().takeSlot())
        taken.push_back(slot);
    f.group.createChildrenAt(1, 1);
    f.block();
    EXPECT_EQ(f.effect(1).getActivationState(), DelayedActivationBase::ActivationPending);
    EXPECT_EQ(f.out[1], 255);

    // One processor becomes free, so the waiting slot can get no other: its entry in the next
    // block must be this very number.
    f.slots().giveBackSlot(taken.back());
    f.block();
    EXPECT_EQ(f.effect(1).getActivationState(), DelayedActivationBase::Active) << "the next block";
    EXPECT_EQ(f.out[1], taken.back());
    // The loop stops one short of the end. The last processor was already given back above and now
    // belongs to the second effect, so returning it again would take it from an active slot.
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        f.slots().giveBackSlot(taken[i]);
}

TEST(InsertEffect, ASwitchedOnEffectHoldsItsCostAndGivesItBackOnlyOnceFadedOut)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.setType(0, costlyType());
    const int32_t before = f.activeMixerCost();
    f.group.activate(0);
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost);
    EXPECT_EQ(f.group.getTotalCost().fixedMixer, CostlyAlgorithm::cost);
    EXPECT_TRUE(f.effect(0).getEffect()->isEnabled());

    // The slot's DSP fades the effect in to "On".
    const uint8_t slot = f.effect(0).getProcessorSlot();
    EffectSlotDsp& dsp = *f.slots().getDsp(slot);
    // The bound of 80 blocks keeps a fade-in that does not finish from looping forever, and the
    // assertion after the loop then fails. The fade must be complete here, since the length of the
    // fade-out is measured from "On".
    for (int i = 0; i < 80 && std::string(dsp.getStateName()) != "On"; ++i)
        f.blockWithDsp(slot);
    ASSERT_STREQ(dsp.getStateName(), "On");

    f.switchEffect(0, false);
    EXPECT_EQ(f.effect(0).getEnablement().getActivationState(), DelayedActivationBase::DeactivationPending);
    // The DSP reaches "Off" and acknowledges in a block; the next frame's
    // step gives the cost back.
    int offFrame = -1;
    int frames = 0;
    // The loop runs until the cost is back. offFrame keeps the first block after which the DSP is
    // "Off", counted from 1. Off is seen in block 56 with the cost still held, block 57 returns
    // it, and so frames ends at 57 = 56 + 1.
    for (; frames < 100 && f.activeMixerCost() != before; ++frames)
    {
        f.blockWithDsp(slot);
        if (offFrame < 0 && std::string(dsp.getStateName()) == "Off")
            offFrame = frames + 1;
    }
    EXPECT_EQ(f.activeMixerCost(), before) << "released once faded out";
    EXPECT_EQ(offFrame, 56) << "the fade-out lasts 56 blocks";
    EXPECT_EQ(frames, offFrame + 1) << "held until the frame after the fade-out ended";
    EXPECT_EQ(f.group.getTotalCost().fixedMixer, 0);
    EXPECT_FALSE(f.effect(0).getEffect()->isEnabled());

    // On and off again before any frame turned the record on: nothing to
    // fade out, still at least 2 frames.
    f.switchEffect(0, true);
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost);
    f.switchEffect(0, false);
    f.block();
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost) << "1 frame later";
    f.block();
    f.block();
    EXPECT_EQ(f.activeMixerCost(), before);
}

TEST(InsertEffect, ARefusedCostLeavesTheSlotActiveWithoutItsEffect)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    // The huge effect's cost is refused, which separates two states that otherwise go together:
    // the slot's own activation, which succeeds, and the enablement of its effect, which stays
    // inactive.
    f.setType(0, typeOf<HugeAlgorithm>());
    const int32_t before = f.activeMixerCost();
    f.group.activate(0);
    f.block();
    EXPECT_EQ(f.effect(0).getActivationState(), DelayedActivationBase::Active);
    EXPECT_NE(f.out[0], 255) << "the slot keeps its processor";
    EXPECT_EQ(f.effect(0).getEnablement().getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_FALSE(f.effect(0).getEffect()->isEnabled());
    EXPECT_EQ(f.activeMixerCost(), before);
    // The refused request must not stay on the books either, or it would count as still waiting
    // for room in the budget.
    EXPECT_EQ(f.requestedMixerCost(), 0);
    EXPECT_EQ(f.group.getTotalCost().fixedMixer, 0);
}

TEST(InsertEffect, ASwitchOffTheFullEditQueueRefusesIsPostedAgainInALaterBlock)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.setType(0, typeOf<HugeAlgorithm>());
    f.switchEffect(0, true);
    // The stored value is checked to be 1 before the refusal, so the later change to 0 can come
    // from nothing but the switch-off under test.
    BoolParameter& enable = f.effect(0).getEffect()->getEnableSwitch();
    ASSERT_EQ(1, enable.getStoredValue());
    const int32_t before = f.activeMixerCost();
    const EditTransactionFifo& fifo = f.context.get<EditResources>().editTransactionFifoSet->getFallbackFifo();
    {
        // The refused cost comes while the edit thread is held and this
        // thread's FIFO is full: the switch-off is refused.
        TestSupport::EditThreadHold hold(f.context);
        // Without the hold the edit thread could empty the FIFO again before the cost is refused,
        // and the switch-off would find room. The hold ends with this scope.
        ASSERT_TRUE(hold.isHolding());
        hold.fillCallingThreadsFifo();
        f.group.activate(0);
        f.block();
        EXPECT_EQ(f.effect(0).getEnablement().getActivationState(), DelayedActivationBase::Inactive);
    }
    // Waiting until the FIFO is empty makes the next check mean something: the filling has been
    // worked off and Enable is still 1, so the switch-off was not among the entries. The following
    // block has to post it again, and the edit thread then applies it, hence the second wait.
    ASSERT_TRUE(TestSupport::waitFor([&] { return fifo.getNumEntries() == 0; }));
    EXPECT_EQ(1, enable.getStoredValue()) << "nothing was queued";
    f.block();
    EXPECT_TRUE(TestSupport::waitFor([&] { return enable.getStoredValue() == 0; }))
        << "switched off once there is room";
    EXPECT_EQ(f.activeMixerCost(), before);
}

TEST(InsertEffect, ATypeChangeOfAnActiveSlotMovesTheCostToTheNewEffect)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.group.activate(0);
    // Measured with the slot already active as a bypass, so the type change alone accounts for the
    // difference. At the end one slot is active, not two: the change replaces the effect and
    // leaves no second activation behind.
    const int32_t before = f.activeMixerCost();
    f.setType(0, costlyType());
    EXPECT_EQ(f.effect(0).getActivationState(), DelayedActivationBase::Active) << "active again in its rack";
    EXPECT_EQ(f.activeMixerCost(), before + CostlyAlgorithm::cost);
    f.setType(0, 0);
    EXPECT_EQ(f.activeMixerCost(), before);
    EXPECT_EQ(f.slots().getNumActiveInsertEffects(), 1);
}

TEST(InsertEffect, WithTheSoundTransitionLockHeldElsewhereBlocksRunOnAndStateWaits)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.group.activate(0);
    std::vector<int32_t> taken;
    for (int32_t slot = f.slots().takeSlot(); slot >= 0; slot = f.slots().takeSlot())
        taken.push_back(slot);
    f.group.createChildrenAt(1, 1);
    // A processor is free again, so the next block could activate the waiting slot. If it does
    // not, the lock must be the reason.
    f.slots().giveBackSlot(taken.back());
    {
        std::mutex started;
        std::condition_variable cv;
        bool held = false, done = false;
        // The lock is recursive, so this thread could take it again even while holding it. Another
        // thread has to hold it for the block to meet a lock it cannot get.
        std::thread holder([&] {
            std::unique_lock<std::recursive_mutex> lock(getSoundTransitionLock());
            std::unique_lock<std::mutex> guard(started);
            // The flag is set after the sound transition lock was taken, so once the test sees it
            // the lock is surely held. Waiting on the condition variable gives up the small mutex
            // but keeps the transition lock.
            held = true;
            cv.notify_all();
            cv.wait(guard, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> guard(started);
            cv.wait(guard, [&] { return held; });
        }
        // This block has to return while the lock is taken. If it waited for the lock, the test
        // would hang, because the holder lets go only after done is set further down.
        f.block();
        EXPECT_EQ(f.effect(1).getActivationState(), DelayedActivationBase::ActivationPending);
        EXPECT_EQ(f.out[0], f.effect(0).getProcessorSlot()) << "the active slot still reports its processor";
        {
            std::lock_guard<std::mutex> guard(started);
            done = true;
        }
        cv.notify_all();
        // Joining makes sure that the transition lock is free before the next block, which is
        // expected to activate the slot on its first try.
        holder.join();
    }
    f.block();
    EXPECT_EQ(f.effect(1).getActivationState(), DelayedActivationBase::Active) << "the first block after";
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        f.slots().giveBackSlot(taken[i]);
}

TEST(InsertEffect, RacksHoldThreeEffectsAndAPerformanceFourteen)
{
    EngineContext context(TestSupport::clockedOptions(2));
    Performance performance("Performance", context);
    std::vector<std::unique_ptr<InsertEffectGroup>> racks;
    int created = 0;
    for (int i = 0; i < 5; ++i)
    {
        racks.push_back(std::make_unique<InsertEffectGroup>(&context, InsertEffectContainerInfo::outputRack));
        // The owner is set before the effects are created, since the limit of fourteen is counted
        // per performance and the rack has to know whose count it adds to.
        racks.back()->setOwner(&performance);
        // Each rack asks for four. The first four racks get three each, which makes 12, and the
        // fifth gets the remaining two: 14 in all.
        created += racks.back()->createChildrenAt(0, 4);
    }
    EXPECT_EQ(racks[0]->getNumChildren(), 3) << "a fourth effect in a rack is refused";
    EXPECT_EQ(created, 14) << "a fifteenth in a performance is refused";
    EXPECT_EQ(racks[4]->getNumChildren(), 2);
    EXPECT_FALSE(racks[4]->canCreateChild());

    racks[0]->deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(racks[4]->createChildrenAt(2, 1), 1) << "room again after a removal";
    // A rack without its owner takes its effects out of the count. The removal and the new effect
    // had brought it back to 14, so three fewer leaves 11. Destroying the racks then brings it to
    // 0.
    racks[1]->setOwner(nullptr);
    EXPECT_EQ(performance.getInsertEffectCount(), 11);
    racks.clear();
    EXPECT_EQ(performance.getInsertEffectCount(), 0);
}

TEST(InsertEffect, AnEffectOfAnUnknownTypeLoadsAsBypassAndWritesBackByteForByte)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    DynamicInsertEffect& slot = f.effect(0);

    ZarvProtocolMessage::Effect stored;
    stored.set_name("Far Away");
    // The lengths are given explicitly here and below so that the strings hold exactly the
    // intended bytes, whatever their values.
    stored.set_type_uuid(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16));
    stored.set_data(std::string("\x08\x96\x01", 3));
    stored.set_copied_from_uuid(std::string(16, '\x22'));
    std::string bytes;
    ASSERT_TRUE(stored.SerializeToString(&bytes));
    // The literal is split before "abc" because a hex escape takes in every hex digit that
    // follows, and a, b and c are such digits. Three bytes of tag and length plus three of content
    // make 6.
    bytes += std::string("\xa2\x06\x03" "abc", 6); // field 100, length-delimited, unknown here

    // The second form has a name and an unknown field but no type at all. Both go through the same
    // slot in turn, so the second read must also replace what was kept from the first. This is why
    // the name is "Old" at the end.
    const std::vector<std::string> forms = {bytes, std::string("\x0a\x03" "Old" "\xa2\x06\x01" "x", 9)};
    for (const std::string& form : forms)
    {
        ASSERT_TRUE(slot.readFromBuffer(form));
        EXPECT_EQ(slot.getObjectType(), 0) << "bypass";
        EXPECT_TRUE(slot.keepsUnknownEffect());
        std::string written;
        ASSERT_TRUE(slot.writeToBuffer(written));
        EXPECT_EQ(written, form) << "kept byte for byte";
    }

    // Setting the type ends the keeping.
    f.setType(0, costlyType());
    // From here the slot writes its own state again: the name from the last read and the 16-byte
    // type of the new effect, no longer the kept bytes.
    EXPECT_FALSE(slot.keepsUnknownEffect());
    ZarvProtocolMessage::Effect rewritten;
    slot.writeToMessage(rewritten);
    EXPECT_EQ(rewritten.name(), "Old");
    EXPECT_EQ(rewritten.type_uuid().size(), 16u);
}

namespace
{

/** An effect that keeps the settings bytes it reads. */
class SettingsEffect : public EffectBase
{
public:
    explicit SettingsEffect(const EffectSlotConfiguration& configuration)
        : EffectBase(configuration, 0, 0, EffectBase::enableFlag)
    {
    }
    void writeSettings(std::string& bytes) const override { bytes = settings; }
    // Accepts whatever it is given and writeSettings() returns the same bytes, so a test can
    // follow the settings through reading and writing unchanged.
    bool readSettings(const std::string& bytes) override
    {
        settings = bytes;
        return true;
    }
    std::string settings;
};

/** The built-in effect of index 80, which older effects name by field 47. */
class LegacyFieldAlgorithm : public EffectAlgorithmBase
{
public:
    // The type's UUID is derived from index 80. The test below builds the same UUID to check what
    // the slot writes.
    LegacyFieldAlgorithm() : EffectAlgorithmBase(makeBuiltInEffectUuid(80)) {}
    const char* getName() const override { return "Legacy 80"; }
    EffectBase* createEffect(const EffectSlotConfiguration& configuration, DynamicInsertEffect*) const override
    {
        return new SettingsEffect(configuration);
    }
};

} // namespace

TEST(InsertEffect, AnOlderEffectIsReadByItsLegacyFieldAndKeepsItsSettings)
{
    GroupFixture f;
    const int32_t legacyType = EffectsTest::typeOf<LegacyFieldAlgorithm>();
    f.group.createChildrenAt(0, 1);
    DynamicInsertEffect& slot = f.effect(0);

    ZarvProtocolMessage::Effect stored;
    stored.set_name("Older");
    // The field is added through the unknown fields, and no type UUID is set, so the slot has
    // nothing but field number 47 to find the effect by. Its content is the settings.
    stored.GetReflection()->MutableUnknownFields(&stored)->AddLengthDelimited(47, "settings");
    ASSERT_TRUE(slot.readFromBuffer(stored.SerializeAsString()));
    EXPECT_EQ(slot.getObjectType(), legacyType);
    EXPECT_FALSE(slot.keepsUnknownEffect());
    // The cast fails unless the slot really made its effect through the legacy algorithm, and it
    // gives access to the settings that were passed on.
    const auto* effect = dynamic_cast<const SettingsEffect*>(slot.getEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->settings, "settings");

    ZarvProtocolMessage::Effect written;
    slot.writeToMessage(written);
    std::string typeBytes;
    uuidToBytes(makeBuiltInEffectUuid(80), typeBytes);
    EXPECT_EQ(written.type_uuid(), typeBytes) << "written in the current form";
    EXPECT_EQ(written.data(), "settings");
}

TEST(InsertEffect, AKnownTypeIsReadByItsUuidWhateverTheName)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    ZarvProtocolMessage::Effect stored;
    stored.set_name("Off");
    // The string must have its 16 bytes before copyTo() writes into them, as the call gets a bare
    // pointer and cannot make room itself.
    std::string uuid(16, '\0');
    EffectAlgorithmManager::getInstance()->getAlgorithm(costlyType()).getTypeUuid().copyTo(&uuid[0]);
    stored.set_type_uuid(uuid);
    f.effect(0).readFromMessage(stored);
    EXPECT_EQ(f.effect(0).getObjectType(), costlyType());
    EXPECT_FALSE(f.effect(0).keepsUnknownEffect());
    ZarvProtocolMessage::Effect written;
    f.effect(0).writeToMessage(written);
    EXPECT_EQ(written.type_uuid(), uuid);
    EXPECT_EQ(written.name(), "Off");
    // No source UUID was stored, so none may be written: the slot does not make one up when it
    // loads a known effect.
    EXPECT_TRUE(written.copied_from_uuid().empty());
}

TEST(InsertEffect, TheSlotStepsAllocateNothing)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 3);
    f.setType(1, costlyType());
    f.group.activate(0);
    // Switched off before the counter starts. As in the on-and-off case above, the cost is still
    // held after one block, so its return falls into the eight counted blocks, and that step must
    // not allocate either.
    f.switchEffect(1, false);
    f.block();
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        f.block();
    EXPECT_EQ(counter.getCount(), 0u);
}
