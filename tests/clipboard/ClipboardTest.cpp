#include "ClipboardTree.h"

#include "Clipboard.h"
#include "Modulation/Modulation.h"
#include "Modulation/ModulationSourceSelector.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Calypter;
using namespace ClipboardTest;

namespace
{

const std::string context = "Program";

/** Fixed slots whose child type is "Program" (it creates none itself). */
class Bank : public ServerObject
{
public:
    Bank() : ServerObject("Bank") {}
    std::string getChildStorageTypeName() const override { return "Program"; }
};

/** A tree as the object service sees it: the context's server root with
    "Programs" (a list of programs), "Bank" (fixed slots and one track) and
    "Tracks". The test holds the context's exclusive lock, as a service does. */
class ClipboardFixture : public ::testing::Test
{
protected:
    ClipboardFixture()
    {
        root.appendChild(&programs);
        root.appendChild(&bank);
        root.appendChild(&tracks);
        for (TestItem* slot : {&slot1, &slot2, &drums, &slot3})
            bank.appendChild(slot);
        setUpList(programs, 3);
        setUpList(tracks, 2);
    }

    ~ClipboardFixture() override
    {
        bank.removeChildren(0, bank.getNumChildren(), false);
        programs.resize(0);
        tracks.resize(0);
    }

    /** count items with the levels 100, 101, ... */
    static void setUpList(ItemList& list, int count)
    {
        list.resize(0);
        list.resize(count);
        for (int i = 0; i < count; ++i)
            list.item(i).getLevel().setValue(ParameterValue(int32_t(100 + i)), Object::ChangedInternallyDirect);
    }

    static std::vector<int> levels(ItemList& list)
    {
        std::vector<int> result;
        for (int i = 0; i < list.getNumChildren(); ++i)
            result.push_back(list.item(i).levelValue());
        return result;
    }

    std::string undoName() { return root.undoManager.getUndoDescription(); }

    /** Copies the three program slots of the bank (levels 11, 22, 44). */
    void copyThreeSlots() { ASSERT_TRUE(clipboard.copyObjects({&slot1, &slot2, &slot3}, std::nullopt, context)); }

    Context engineContext;
    Context::WriteLock lock{engineContext};
    TreeRoot root{engineContext};
    ItemList programs{"Programs", "Program"};
    Bank bank;
    ItemList tracks{"Tracks", "Track"};
    TestItem slot1{"Slot 1", "Program", "Empty", 11};
    TestItem slot2{"Slot 2", "Program", "Lead", 22};
    TestItem drums{"Drums", "Track", "Kit", 33};
    TestItem slot3{"Slot 3", "Program", "Pad", 44};
    Clipboard clipboard{nullptr};
};

} // namespace

TEST_F(ClipboardFixture, TheNameChildNamesTheContentAndTheTransaction)
{
    programs.item(0).getItemName().setValue(ParameterValue("Init"), Object::ChangedInternallyDirect);
    ASSERT_TRUE(clipboard.copy(&programs.item(0), context));
    EXPECT_EQ(clipboard.getTypeName(), "Program");
    EXPECT_EQ(clipboard.getDisplayName(), "Init");
    EXPECT_EQ(clipboard.getNumBuffers(), 1);

    ASSERT_TRUE(clipboard.paste({&slot1}, true, std::nullopt, 0));
    EXPECT_EQ(undoName(), "Paste Program 'Init' to 'Slot 1'");
    EXPECT_EQ(slot1.levelValue(), 100);
    EXPECT_EQ(slot1.getItemName().getStoredValue(), "Init");

    ASSERT_TRUE(root.undoManager.undo());
    EXPECT_EQ(slot1.levelValue(), 11);
    EXPECT_EQ(slot1.getItemName().getStoredValue(), "Empty");

    ASSERT_TRUE(clipboard.paste({&slot2}, true, std::string("Paste Program"), 0));
    EXPECT_EQ(undoName(), "Paste Program");

    // Without the flag no transaction is named.
    root.undoManager.clearUndoHistory();
    ASSERT_TRUE(clipboard.paste({&slot3}, false, std::string("Unused"), 0));
    EXPECT_EQ(slot3.levelValue(), 100);
    EXPECT_NE(undoName(), "Unused");
}

TEST_F(ClipboardFixture, WhatCanTakeAPaste)
{
    EXPECT_FALSE(clipboard.canPaste(&slot1, context));
    ASSERT_TRUE(clipboard.copy(&slot2, context));

    programs.limit = 3;
    const struct Case
    {
        const char* what;
        Object* object;
        std::string context;
        bool expected;
    } cases[] = {
        {"same type", &slot1, context, true},
        {"another context", &slot1, "Program Name", false},
        {"another type", &drums, context, false},
        {"container of the type", &tracks, context, false},
        {"full container", &programs, context, false},
        {"no object", nullptr, context, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clipboard.canPaste(c.object, c.context), c.expected) << c.what;
    programs.limit = 0;
    EXPECT_TRUE(clipboard.canPaste(&programs, context));
}

TEST_F(ClipboardFixture, OneBufferOntoSeveralTargets)
{
    ASSERT_TRUE(clipboard.copy(&programs.item(2), context));
    ASSERT_TRUE(clipboard.paste({&slot1, &drums, &slot2, &slot3}, true, std::nullopt, 0));
    EXPECT_EQ(slot1.levelValue(), 102);
    EXPECT_EQ(slot2.levelValue(), 102);
    EXPECT_EQ(slot3.levelValue(), 102);
    EXPECT_EQ(drums.levelValue(), 33);

    // One transaction holds every write.
    ASSERT_TRUE(root.undoManager.undo());
    EXPECT_EQ(slot1.levelValue(), 11);
    EXPECT_EQ(slot2.levelValue(), 22);
    EXPECT_EQ(slot3.levelValue(), 44);
}

TEST_F(ClipboardFixture, MoreBuffersThanTargetsFillTheFollowingSiblings)
{
    const struct Case
    {
        int children, target, limit;
        std::vector<int> expected;
    } cases[] = {
        {5, 1, 0, {100, 11, 22, 44, 104}},
        {3, 1, 0, {100, 11, 22, 44}},
        {2, 1, 3, {100, 11, 22}},
        {3, 2, 3, {100, 101, 11}},
        {1, 0, 0, {11, 22, 44}},
    };
    copyThreeSlots();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.children) + " children, target " + std::to_string(c.target));
        setUpList(programs, c.children);
        EXPECT_TRUE(clipboard.paste({&programs.item(c.target)}, true, std::nullopt, c.limit));
        EXPECT_EQ(levels(programs), c.expected);
    }

    // Buffers are reused cyclically over more targets than buffers.
    setUpList(programs, 5);
    EXPECT_TRUE(clipboard.paste({&programs.item(0), &programs.item(1), &programs.item(2), &programs.item(3)}, false,
                                std::nullopt, 0));
    EXPECT_EQ(levels(programs), (std::vector<int>{11, 22, 44, 11, 104}));
}

TEST_F(ClipboardFixture, AContainerTakesNewChildrenUpToTheLimit)
{
    copyThreeSlots();
    setUpList(programs, 9);
    EXPECT_TRUE(clipboard.paste({&programs}, true, std::nullopt, 10));
    EXPECT_EQ(programs.getNumChildren(), 10);
    EXPECT_EQ(programs.item(9).levelValue(), 11);
    EXPECT_EQ(undoName(), "Paste Program 'Programs' to 'Programs'");

    // A container at its limit takes nothing and opens no transaction.
    root.undoManager.clearUndoHistory();
    EXPECT_FALSE(clipboard.paste({&programs}, true, std::string("Nothing"), 10));
    EXPECT_FALSE(clipboard.paste({&programs}, true, std::string("Nothing"), 4));
    EXPECT_EQ(programs.getNumChildren(), 10);
    EXPECT_NE(undoName(), "Nothing");

    EXPECT_TRUE(clipboard.paste({&programs}, true, std::string("All"), 0));
    EXPECT_EQ(programs.getNumChildren(), 13);
    const std::vector<int> all = levels(programs);
    EXPECT_EQ((std::vector<int>{all.begin() + 10, all.end()}), (std::vector<int>{11, 22, 44}));
    // The children's creation is undone with their contents.
    ASSERT_TRUE(root.undoManager.undo());
    EXPECT_EQ(programs.getNumChildren(), 10);

    // A container that cannot hold the type takes nothing.
    EXPECT_FALSE(clipboard.paste({&tracks}, true, std::nullopt, 0));
    EXPECT_EQ(tracks.getNumChildren(), 2);
}

TEST_F(ClipboardFixture, CopyingSeveralObjects)
{
    ASSERT_TRUE(clipboard.copyObjects({&tracks.item(0), &tracks.item(1)}, std::nullopt, "Track"));
    EXPECT_EQ(clipboard.getDisplayName(), "Tracks");
    EXPECT_EQ(clipboard.getTypeName(), "Track");
    EXPECT_EQ(clipboard.getNumBuffers(), 2);

    // Failures keep the content.
    EXPECT_FALSE(clipboard.copyObjects({&slot1, &drums}, std::string("Mixed"), context));
    EXPECT_FALSE(clipboard.copyObjects({}, std::nullopt, context));
    EXPECT_FALSE(clipboard.copy(&bank, context));
    EXPECT_FALSE(clipboard.copy(nullptr, context));
    EXPECT_EQ(clipboard.getDisplayName(), "Tracks");

    ASSERT_TRUE(clipboard.copyObjects({&slot1, &slot2}, std::string("Two Slots"), context));
    EXPECT_EQ(clipboard.getDisplayName(), "Two Slots");
}

TEST_F(ClipboardFixture, ASiblingOfAnotherTypeEndsThePaste)
{
    copyThreeSlots();
    EXPECT_FALSE(clipboard.paste({&slot2}, true, std::nullopt, 0));
    EXPECT_EQ(slot2.levelValue(), 11);
    EXPECT_EQ(drums.levelValue(), 33);
    EXPECT_EQ(drums.getItemName().getStoredValue(), "Kit");
    EXPECT_EQ(slot3.levelValue(), 44);
}

TEST_F(ClipboardFixture, AFailedWriteEndsThePasteAndKeepsTheWorkDone)
{
    ASSERT_TRUE(clipboard.copy(&programs.item(1), context));
    slot2.refuseReads = true;
    EXPECT_FALSE(clipboard.paste({&slot1, &slot2, &slot3}, true, std::string("Paste test"), 0));
    EXPECT_EQ(slot1.levelValue(), 101);
    EXPECT_EQ(slot2.levelValue(), 22);
    EXPECT_EQ(slot3.levelValue(), 44);
    // The undo manager drops its history after a failed action and stays dirty.
    EXPECT_TRUE(root.undoManager.isDirty());

    // In the sibling walk too.
    ASSERT_TRUE(clipboard.copyObjects({&slot3, &slot2}, std::nullopt, context));
    setUpList(programs, 3);
    programs.item(1).refuseReads = true;
    EXPECT_FALSE(clipboard.paste({&programs.item(0)}, true, std::nullopt, 0));
    EXPECT_EQ(levels(programs), (std::vector<int>{44, 101, 102}));
}

TEST_F(ClipboardFixture, ModulationRoutingsCopyAndPaste)
{
    IntParameter& source = slot1.getLevel();
    const auto addRouting = [](IntParameter& parameter, int32_t from, int32_t depth, int32_t depthFrom) {
        const int index = parameter.getNumChildren();
        parameter.createChildren(-1, 1, Object::ChangedInternallyDirect);
        auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(index));
        modulation.getSourceSelector().setValue(ParameterValue(from), Object::ChangedInternallyDirect);
        modulation.getIntensityParameter().setValue(ParameterValue(depth), Object::ChangedInternallyDirect);
        modulation.getIntensityModSourceSelector().setValue(ParameterValue(depthFrom), Object::ChangedInternallyDirect);
    };
    addRouting(source, 313, 50, 0);
    addRouting(source, 20, -10, 314);

    EXPECT_FALSE(clipboard.copyModulation({&source}));
    ASSERT_TRUE(clipboard.copy(&slot1, context));
    ASSERT_TRUE(clipboard.copyModulation({&source}));

    IntParameter& target = slot2.getLevel();
    for (int i = 0; i < 3; ++i)
        addRouting(target, 1, 1, 1);
    EXPECT_FALSE(clipboard.pasteModulation({&target, &slot3.getLevel()}));
    ASSERT_TRUE(clipboard.pasteModulation({&target}));
    EXPECT_EQ(target.getValue().toInt(), 11);
    ASSERT_EQ(target.getNumChildren(), 2);
    auto& second = dynamic_cast<Modulation&>(*target.getChild(1));
    EXPECT_EQ(second.getSourceId(), 20);
    EXPECT_EQ(second.getIntensityValue().toInt(), -10);
    EXPECT_EQ(second.getIntensityModSourceId(), 314);
    EXPECT_EQ(dynamic_cast<Modulation&>(*target.getChild(0)).getSourceId(), 313);

    // Objects whose children are no modulations cannot give routings.
    EXPECT_FALSE(clipboard.copyModulation({&bank}));
    EXPECT_FALSE(clipboard.copyModulation({nullptr}));
    copyThreeSlots();
    EXPECT_FALSE(clipboard.copyModulation({&source}));
    EXPECT_FALSE(clipboard.pasteModulation({&target}));
    source.resize(0);
    target.resize(0);
}
