/*
 * Edits a list of modulator slots and checks that the source ids held by selectors keep pointing
 * at the right slot and output. An id is the owner's first id plus four times the slot index plus
 * the output number, so adding, removing or moving slots changes the ids behind them, and a
 * selector whose source disappears falls back to 0. Delete and type-change actions are performed
 * and undone to see the lost routings return. Other tests cover the limit of 32 slots, the names,
 * the change announcements and reading from stored messages.
 */
#include "ModulatorTestSupport.h"
#include "Engine/EngineContext.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "SubRate/Components/Modulator/ChildModulatorDeleteAction.h"
#include "SubRate/Components/Modulator/DynamicModulatorTypeChangeAction.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

class ModulatorListTest : public ::testing::Test
{
protected:
    EngineContext context;
    Owner<CommonModulatorList> program{&context, 458, "Program"};
    CommonModulatorList& list = program.getModulatorList();

    DynamicCommonModulator& slot(int index) { return *list.getSlot(index); }
    // Creation may yield fewer slots than asked for once the list is nearly full, so the loop runs
    // to the real slot count. Taking first beforehand leaves the types of existing slots alone.
    void addSlots(int count, int32_t type)
    {
        const int first = list.getNumSlots();
        list.createChildren(-1, count, Object::ChangedInternallyDirect);
        for (int i = first; i < list.getNumSlots(); ++i)
            setType(slot(i), type);
    }
};

} // namespace

TEST_F(ModulatorListTest, HoldsAtMostThirtyTwoSlotsNamedByTheirIndex)
{
    EXPECT_EQ(list.getNumCreatableChildren(5), 5);
    addSlots(30, 0);
    // A request is cut to the room left: 32 - 30 = 2. createChildren returns the number it really
    // made, so a full list gives 0 and not an error.
    EXPECT_EQ(list.getNumCreatableChildren(5), 2);
    EXPECT_EQ(list.createChildren(-1, 5, Object::ChangedInternallyDirect), 2);
    EXPECT_EQ(list.getNumSlots(), 32);
    EXPECT_EQ(list.createChildren(-1, 1, Object::ChangedInternallyDirect), 0) << "the 33rd slot";
    EXPECT_EQ(slot(31).getName(), "31");
    // Removes two slots from the front; the other 30 move down and their names follow, so the last
    // is now "29".
    list.deleteChildren(0, 2, Object::ChangedInternallyDirect);
    EXPECT_EQ(slot(0).getName(), "0");
    EXPECT_EQ(slot(29).getName(), "29");
}

TEST(ModulatorOwner, SlotsPublishFourIdsAndOnlyTheOutputsTheirModulatorHas)
{
    EngineContext context;
    Owner<CommonModulatorList> performance(&context, 318, "Performance");
    CommonModulatorList& list = performance.getModulatorList();
    list.createChildren(-1, 4, Object::ChangedInternallyDirect);
    DynamicCommonModulator& third = *list.getSlot(3);
    setType(third, 1);
    // The range covers all 32 possible slots and not just the four created: 318 + 4 * 32 - 1 =
    // 445.
    EXPECT_EQ(performance.getMaxSourceId(), 445);
    // Slot 3 starts at 318 + 4 * 3 = 330 and owns the ids up to 333. How many of them resolve
    // depends on its type: only 330 for type 1, while 331 and 333 are found as well for type 10.
    EXPECT_EQ(performance.findLocalSource(330), &third);
    EXPECT_EQ(performance.findLocalSource(331), nullptr) << "an LFO has output 0 only";
    setType(third, 10);
    EXPECT_EQ(performance.findLocalSource(331), &third);
    EXPECT_EQ(performance.findLocalSource(333), &third);
    EXPECT_EQ(performance.findLocalSource(334), nullptr) << "slot 4 does not exist";
    EXPECT_EQ(performance.findLocalSource(317), nullptr);
    EXPECT_EQ(third.getName(), "3");
    // With an id the name is built from the owner, the modulator type and the output. The number
    // in it is not the slot index: slot 3 shows 1 here.
    EXPECT_EQ(third.getName(331), "Performance Classic Vector EG 1 X-");
}

// The scope's source list changes with its slots: its descriptors tell their listeners.
TEST_F(ModulatorListTest, SlotChangesHaveTheSourceDescriptorsAnnounceTheSourceList)
{
    struct Counter : ParameterDescriptorListener
    {
        void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }
        int changes = 0;
    } counter;
    ParameterDescriptor& sources = program.getSourceDescriptor();
    sources.addListener(&counter);
    // Resets the count before each change, so an announcement from an earlier step cannot satisfy
    // a later check. The checks ask for more than 0 and not an exact number, since one step may
    // announce several times: addSlots(2, 0) creates slots and then sets two types.
    const auto changesOf = [&](auto&& change)
    {
        counter.changes = 0;
        change();
        return counter.changes;
    };
    EXPECT_GT(changesOf([&] { addSlots(2, 0); }), 0) << "slots added";
    EXPECT_GT(changesOf([&] { setType(slot(1), 1); }), 0) << "a type";
    EXPECT_GT(changesOf(
                  [&] {
                      slot(1).getNameParameter().setValue(ParameterValue(std::string("Wobble")),
                                                          Object::ChangedInternallyDirect);
                  }),
              0)
        << "a name";
    EXPECT_GT(changesOf([&] { list.rearrangeChildren({1, 0}, Object::ChangedInternallyDirect); }), 0) << "a move";
    EXPECT_GT(changesOf([&] { list.deleteChildren(0, 1, Object::ChangedInternallyDirect); }), 0) << "a removal";
    // Adding no slots is no change and must stay silent.
    EXPECT_EQ(changesOf([&] { addSlots(0, 0); }), 0);
    // The counter is local while the descriptor belongs to the fixture's program, so it must not
    // stay registered beyond this test.
    sources.removeListener(&counter);
}

// Follows three selectors, on slots 0, 1 and 2, through a deletion, an insertion and a move. Each
// slot step shifts an id by 4, so the selector on slot 1 goes from 462 to 458, back to 462 and
// then to 466.
TEST_F(ModulatorListTest, DeletingASlotRenumbersTheRoutingsBehindIt)
{
    addSlots(3, 1);
    ModulationSourceSelector& onFirst = program.select(458);
    ModulationSourceSelector& onSecond = program.select(462);
    ModulationSourceSelector& onThird = program.select(466);
    EXPECT_EQ(onSecond.getCachedSource(), &slot(1));
    EXPECT_EQ(slot(1).getSelectorList().size(), 1);

    list.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(onFirst.getSourceId(), 0) << "the deleted slot's routing is reset";
    EXPECT_EQ(onSecond.getSourceId(), 458);
    EXPECT_EQ(onThird.getSourceId(), 462);
    EXPECT_EQ(onSecond.getCachedSource(), &slot(0));

    // An insertion in front moves them back; a rearrangement follows the slots.
    list.createChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(onSecond.getSourceId(), 462);
    EXPECT_EQ(onThird.getSourceId(), 466);
    // The list names the old index for each new place, so slots 1 and 2 swap and their selectors
    // swap ids with them.
    list.rearrangeChildren({0, 2, 1}, Object::ChangedInternallyDirect);
    EXPECT_EQ(onSecond.getSourceId(), 466);
    EXPECT_EQ(onThird.getSourceId(), 462);
}

TEST_F(ModulatorListTest, UndoingADeletionRestoresTheDeletedSlotsRoutings)
{
    addSlots(3, 10);
    // With type 10 in slot 2, id 468 is 458 + 4 * 2 + 2, its output 2. Id 463 is output 1 of slot
    // 1, which the first deletion must leave alone.
    ModulationSourceSelector& lastOutput2 = program.select(468);
    ModulationSourceSelector& lastOutput0 = program.select(466);
    ModulationSourceSelector& middle = program.select(463);
    ChildModulatorDeleteAction<DynamicCommonModulator> deleteLast(list, 2, 1);
    ASSERT_TRUE(deleteLast.perform());
    // Records are counted per slot and not per selector: two selectors read slot 2, yet there is
    // one record.
    EXPECT_EQ(deleteLast.getNumRecords(), 1) << "only the deleted slot's routings";
    EXPECT_EQ(list.getNumSlots(), 2);
    EXPECT_EQ(lastOutput2.getSourceId(), 0);
    EXPECT_EQ(lastOutput0.getSourceId(), 0);
    ASSERT_TRUE(deleteLast.undo());
    ASSERT_EQ(list.getNumSlots(), 3);
    EXPECT_EQ(slot(2).getObjectType(), 10);
    EXPECT_EQ(lastOutput2.getSourceId(), 468) << "each selector gets its own id back";
    EXPECT_EQ(lastOutput0.getSourceId(), 466);
    EXPECT_EQ(middle.getSourceId(), 463);
    EXPECT_EQ(lastOutput2.getCachedSource(), &slot(2));

    ChildModulatorDeleteAction<DynamicCommonModulator> deleteFirst(list, 0, 2);
    ASSERT_TRUE(deleteFirst.perform());
    EXPECT_EQ(deleteFirst.getNumRecords(), 1) << "slot 0 has no routing";
    // Two slots in front are gone, so slot 2 becomes slot 0 and the id drops by 8, from 468 to
    // 460; output 2 is kept.
    EXPECT_EQ(lastOutput2.getSourceId(), 460);
    ASSERT_TRUE(deleteFirst.undo());
    EXPECT_EQ(middle.getSourceId(), 463);
    EXPECT_EQ(lastOutput2.getSourceId(), 468);
}

TEST_F(ModulatorListTest, ATypeWithoutTheSelectedOutputResetsItAndUndoBringsItBack)
{
    addSlots(1, 10);
    ModulationSourceSelector& output2 = program.select(460);
    ModulationSourceSelector& output0 = program.select(458);
    // Goes from type 10 to type 1, which has output 0 only. The selector on 460 therefore loses
    // its source, while the one on 458 remains valid and keeps its id.
    DynamicModulatorTypeChangeAction change(slot(0).getTypeParameter(), slot(0), ParameterValue(int32_t(1)));
    ASSERT_TRUE(change.perform());
    EXPECT_TRUE(change.hasRoutingRecord());
    EXPECT_EQ(slot(0).getObjectType(), 1);
    EXPECT_EQ(output2.getSourceId(), 0) << "an LFO has no output 2";
    EXPECT_EQ(output0.getSourceId(), 458);
    ASSERT_TRUE(change.undo());
    EXPECT_EQ(slot(0).getObjectType(), 10);
    EXPECT_EQ(output2.getSourceId(), 460);
    EXPECT_EQ(output0.getSourceId(), 458);
    // Undo uses up the record, so performing the action again has to collect the routings afresh.
    EXPECT_FALSE(change.hasRoutingRecord()) << "a redo records anew";
}

TEST_F(ModulatorListTest, IndexPlacementLeavesUnreadSlotsForCompaction)
{
    CommonModulatorList::MessageList messages;
    // Stored ids count from 1, so 1, 3 and 4 belong at indices 0, 2 and 3, and index 1 stays a
    // gap.
    for (uint32_t id : {1u, 3u, 4u})
    {
        auto* message = messages.Add();
        message->set_id(id);
        message->set_name("Stored " + std::to_string(id));
        // Calling the mutable accessor is enough to make the submessage present, even with no
        // field set in it.
        message->mutable_lfo();
    }
    list.readFromMessages(messages, true);
    ASSERT_EQ(list.getNumSlots(), 4);
    EXPECT_EQ(slot(1).getObjectType(), 0) << "slot 1 was not read";
    EXPECT_EQ(slot(3).getNameParameter().getValue().toString(), "Stored 4");
    // Maps each placed index to its index after compaction, with -1 for a slot that was not read:
    // the slot at 2 will move to 1 and the one at 3 to 2.
    EXPECT_EQ(list.getIndexMap(), (std::vector<int32_t>{0, -1, 1, 2}));
    // Removes the gap and clears the map, which describes only the layout before compaction.
    list.compactByIndex();
    ASSERT_EQ(list.getNumSlots(), 3);
    EXPECT_TRUE(list.getIndexMap().empty());
    EXPECT_EQ(slot(1).getNameParameter().getValue().toString(), "Stored 3");
    EXPECT_EQ(slot(2).getNameParameter().getValue().toString(), "Stored 4");

    // Without index placement the messages are read in order.
    list.readFromMessages(messages);
    // Reading replaces the slots already there, so the count is 3 again and not 6. The gap in the
    // ids has no effect in this mode.
    ASSERT_EQ(list.getNumSlots(), 3);
    EXPECT_EQ(slot(1).getNameParameter().getValue().toString(), "Stored 3");
    // Ids in order with no gap need no compaction.
    messages.Mutable(1)->set_id(2);
    messages.Mutable(2)->set_id(3);
    // The ids are now 1, 2 and 3, so every slot is already in its final place and the map stays
    // empty.
    list.readFromMessages(messages, true);
    EXPECT_TRUE(list.getIndexMap().empty());
}
